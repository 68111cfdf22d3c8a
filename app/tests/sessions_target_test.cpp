// Session targets built from chats and projects, their identity and tmux names; the chat
// preview line; the launch choice tables; the attachment note.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <vector>

#include "link/ChatRecords.h"
#include "link/ReplyReading.h"
#include "sessions/Attachments.h"
#include "sessions/LaunchChoices.h"
#include "sessions/SessionTarget.h"
#include "store/Host.h"

using namespace vl::app;

namespace {

// The hex digits are lower case here on purpose of the comparison below, where id() must give them
// in upper case and without braces.
const QUuid kHostId = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));

Host host() {
  Host h;
  h.id = kHostId;
  h.name = QStringLiteral("Lab");
  return h;
}

// Chats are made by decoding JSON rather than by setting fields, so a case can tell a member that
// is absent from one that is an empty string.
ChatInfo chat(const char* json) { return decodeReply<ChatInfo>(json); }

}  // namespace

// A character here is a grapheme cluster, not a code unit. ASCII letters, digits, "-" and "_"
// stay, and each other cluster becomes a single "_", however many code points it holds.
TEST(SessionTargets, SanitizedNamesKeepOneCharacterPerCharacter) {
  struct Case {
    QString folder;
    QString name;
  };
  const Case cases[] = {
      {QString(""), QString("")},
      {QStringLiteral("web-app_2"), QStringLiteral("web-app_2")},
      {QStringLiteral("My App"), QStringLiteral("My_App")},
      {QStringLiteral("site.old"), QStringLiteral("site_old")},
      {QStringLiteral("caf\u00e9"), QStringLiteral("caf_")},                        // precomposed
      {QStringLiteral("cafe\u0301"), QStringLiteral("caf_")},                       // decomposed: one character
      {QStringLiteral("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"), QStringLiteral("a_b")},  // a ZWJ family
      {QStringLiteral("\U0001F1E9\U0001F1EA"), QStringLiteral("_")},                // a flag
      {QStringLiteral("\u05E4\u05E8\u05D5\u05D9\u05E7\u05D8"), QStringLiteral("______")},  // right to left
      {QStringLiteral("\uFF21"), QStringLiteral("_")},                              // a full-width A
      {QStringLiteral("a\r\nb"), QStringLiteral("a_b")},                            // CR LF is one character
      {QStringLiteral("tab\there"), QStringLiteral("tab_here")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizedSessionName(c.folder), c.name) << c.folder.toStdString();
  }
}

// The agent gives the target's name and the chat's own name gives its title. The tmux name goes
// into `terminal`, built from "vl-" and the sanitised last folder of the path, while `path` keeps
// the folder unchanged.
TEST(SessionTargets, FromAChat) {
  const ChatInfo withAgent = chat(R"({"id":"c1","dir":"/home/u/My App","title":"Fix it","name":"Named","agent":"a-7","updated":1})");
  const SessionTarget t(host(), withAgent);
  EXPECT_EQ(t.hostID, kHostId);
  EXPECT_EQ(t.name, QStringLiteral("a-7"));
  EXPECT_EQ(t.title, QStringLiteral("Named"));
  EXPECT_EQ(t.path, QStringLiteral("/home/u/My App"));
  EXPECT_EQ(t.resume, QStringLiteral("c1"));
  EXPECT_EQ(t.terminal, QStringLiteral("vl-My_App"));
  EXPECT_TRUE(t.chat);
  EXPECT_FALSE(t.shellOnly);
  EXPECT_EQ(t.commandOverride, std::nullopt);
  EXPECT_EQ(t.prompt, std::nullopt);

  struct Case {
    const char* json;
    const char* name;
    const char* title;
    const char* terminal;
  };
  // Without an agent the name is "c-" plus the chat id, and without a chat name the title is used;
  // empty strings count as absent for both. A trailing "/" is ignored, so "/srv/site.old/" gives
  // "vl-site_old". The root has no last folder and its "/" itself is sanitised to "_", whereas an
  // empty folder leaves the bare prefix "vl-".
  const Case cases[] = {
      {R"({"id":"c1","dir":"/srv/site.old/","title":"T","updated":1})", "c-c1", "T", "vl-site_old"},
      {R"({"id":"c1","dir":"/srv/x","title":"T","name":"","agent":"","updated":1})", "c-c1", "T", "vl-x"},
      {R"({"id":"c1","dir":"","title":"T","updated":1})", "c-c1", "T", "vl-"},
      {R"({"id":"c1","dir":"/","title":"T","updated":1})", "c-c1", "T", "vl-_"},
  };
  for (const Case& c : cases) {
    // This constructor takes the host id alone, where the target above was built from a whole
    // Host.
    const SessionTarget s(kHostId, chat(c.json));
    EXPECT_EQ(s.name, QString::fromUtf8(c.name)) << c.json;
    EXPECT_EQ(s.title, QString::fromUtf8(c.title)) << c.json;
    EXPECT_EQ(s.terminal, QString::fromUtf8(c.terminal)) << c.json;
  }
}

TEST(SessionTargets, FromAProject) {
  // For a project the "vl-" name is the target's own name, where a chat puts it in `terminal`. The
  // title is the last folder before sanitising, so the dot survives there, and the path keeps its
  // trailing slash.
  const SessionTarget t(host(), RepoInfo{QStringLiteral("/srv/site.old/"), QStringLiteral("main"), 3});
  EXPECT_EQ(t.name, QStringLiteral("vl-site_old"));
  EXPECT_EQ(t.title, QStringLiteral("site.old"));
  EXPECT_EQ(t.path, QStringLiteral("/srv/site.old/"));
  EXPECT_FALSE(t.chat);
  EXPECT_TRUE(t.shellOnly);
  // These optionals must be unset, not merely empty: an engaged empty string would fail the
  // comparison with std::nullopt.
  for (const auto& absent : {t.commandOverride, t.resume, t.terminal, t.prompt}) {
    EXPECT_EQ(absent, std::nullopt);
  }

  // folders that sanitise alike share the session: the server lists that name back
  const SessionTarget spaced(kHostId, RepoInfo{QStringLiteral("/a/my app"), QString(""), 0});
  // "my app" and "my.app" both sanitise to "my_app". With the same host the two targets are
  // therefore one identity, although their folders and titles differ.
  const SessionTarget dotted(kHostId, RepoInfo{QStringLiteral("/b/my.app"), QString(""), 0});
  EXPECT_EQ(spaced.name, QStringLiteral("vl-my_app"));
  EXPECT_EQ(dotted.name, spaced.name);
  EXPECT_NE(dotted.title, spaced.title);
}

TEST(SessionTargets, IdentityIsTheUpperCaseHostIdAndTheName) {
  SessionTarget a;
  a.hostID = kHostId;
  a.name = QStringLiteral("vl-web");
  a.title = QStringLiteral("web");
  EXPECT_EQ(a.id(), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/vl-web"));

  // Only fields outside the identity change in this copy, so it must still compare equal to the
  // first target.
  SessionTarget b = a;
  b.title = QStringLiteral("other");
  b.path = QStringLiteral("/elsewhere");
  b.chat = true;
  EXPECT_TRUE(a == b);
  // Equal targets must hash alike, or a QSet could look in different buckets and keep both.
  EXPECT_EQ(qHash(a), qHash(b));
  QSet<SessionTarget> set{a, b};
  EXPECT_EQ(set.size(), 1);

  // Names are compared with case, so "vl-Web" is another session than "vl-web". The second
  // variation keeps the name and changes only the last digit of the host id.
  SessionTarget otherName = a;
  otherName.name = QStringLiteral("vl-Web");
  SessionTarget otherHost = a;
  otherHost.hostID = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e}"));
  for (const SessionTarget& o : {otherName, otherHost}) {
    EXPECT_FALSE(o == a) << o.id().toStdString();
  }
}

TEST(SessionTargets, ChatSubtitles) {
  struct Case {
    const char* json;
    std::optional<QString> subtitle;
  };
  // The last message comes first, with "You: " in front when lastMine is true, unless it is empty
  // or repeats the shown title. The shown title is the name if there is one, else the title. After
  // that the title is used if a different name hides it: name "N" with last "N" gives "T". In the
  // last case the two spellings of the accented word look alike but differ in code units, so the
  // message is not taken for a repeat.
  const Case cases[] = {
      {R"({"id":"1","dir":"/d","title":"T","last":"Done.","updated":1})", QStringLiteral("Done.")},
      {R"({"id":"1","dir":"/d","title":"T","last":"Done.","lastMine":true,"updated":1})", QStringLiteral("You: Done.")},
      {R"({"id":"1","dir":"/d","title":"T","last":"Done.","lastMine":false,"updated":1})", QStringLiteral("Done.")},
      {R"({"id":"1","dir":"/d","title":"T","last":"T","updated":1})", std::nullopt},
      {R"({"id":"1","dir":"/d","title":"T","name":"N","last":"N","updated":1})", QStringLiteral("T")},
      {R"({"id":"1","dir":"/d","title":"T","name":"N","updated":1})", QStringLiteral("T")},
      {R"({"id":"1","dir":"/d","title":"T","name":"T","updated":1})", std::nullopt},
      {R"({"id":"1","dir":"/d","title":"T","name":"","last":"","updated":1})", std::nullopt},
      {R"({"id":"1","dir":"/d","title":"T","updated":1})", std::nullopt},
      {R"({"id":"1","dir":"/d","title":"Caf\u00e9","last":"Cafe\u0301","updated":1})", QStringLiteral("Cafe\u0301")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat(c.json).subtitle(), c.subtitle) << c.json;
  }
}

TEST(SessionTargets, LaunchChoiceTables) {
  // The generic parameter lets one lambda read the rows of all three tables, which need only an
  // `id` member here.
  auto ids = [](const auto& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.id;
    return out;
  };
  auto titles = [](const auto& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.title;
    return out;
  };
  // Whole lists are compared, so the order of the rows is checked too, and the lookups by index
  // further down depend on it.
  EXPECT_EQ(ids(permissionModes()), (QStringList{"manual", "plan", "acceptEdits", "bypassPermissions"}));
  EXPECT_EQ(titles(permissionModes()), (QStringList{"Ask every time", "Plan first", "Allow file edits", "Don't ask"}));
  EXPECT_EQ(ids(modelChoices()), (QStringList{"default", "fable", "opus", "sonnet", "haiku"}));
  EXPECT_EQ(titles(modelChoices()), (QStringList{"Default", "Fable", "Opus", "Sonnet", "Haiku"}));
  EXPECT_EQ(ids(effortLevels()), (QStringList{"low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(titles(effortLevels()), (QStringList{"Low", "Medium", "High", "Extra high", "Max"}));
  EXPECT_EQ(permissionModes()[3].detail,
            QStringLiteral("Claude acts without asking. Use only on a server you can afford to have changed."));

  // This has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(permissionMode(u"acceptEdits"), nullptr);
  EXPECT_EQ(permissionMode(u"acceptEdits")->title, QStringLiteral("Allow file edits"));
  // Comparing addresses shows that a lookup returns the table's own row and not a copy. It also
  // needs permissionModes() to hand out the same storage on each call.
  EXPECT_EQ(permissionMode(u"plan"), &permissionModes()[1]);
  // Only an exact id matches: another case, a trailing space, the visible title and an empty
  // string all find nothing.
  for (const char16_t* unknown : {u"Manual", u"", u"Allow file edits", u"manual "}) {
    EXPECT_EQ(permissionMode(unknown), nullptr);
  }
  EXPECT_EQ(modelChoice(u"Opus"), nullptr);
  EXPECT_EQ(effortLevel(u"xhigh"), &effortLevels()[3]);
  EXPECT_EQ(effortLevel(u"Extra high"), nullptr);
}

TEST(SessionTargets, AttachmentList) {
  EXPECT_EQ(appendAttachmentList(QStringLiteral("hi"), {}), QStringLiteral("hi"));
  EXPECT_EQ(appendAttachmentList(QStringLiteral("hi"), {QStringLiteral("/u/a.png"), QStringLiteral("/u/b c.txt")}),
            QStringLiteral("hi\n\nAttached files (read them from these paths):\n- /u/a.png\n- /u/b c.txt"));
  // The two line feeds are written even after an empty text. They are part of the marker that
  // splitAttachments looks for, so a message of attachments alone can still be split.
  EXPECT_EQ(appendAttachmentList(QString(""), {QStringLiteral("/x")}),
            QStringLiteral("\n\nAttached files (read them from these paths):\n- /x"));

  const PendingAttachment a{QUuid::createUuid(), QStringLiteral("shot.png"), QByteArray("\x89PNG", 4)};
  // A default-made attachment gets an id of its own, so two of them can be told apart without the
  // caller setting one.
  const PendingAttachment b{};
  EXPECT_FALSE(b.id.isNull());
  EXPECT_NE(a.id, b.id);
}

TEST(SessionTargets, SplitAttachments) {
  // This must stay equal to the heading that appendAttachmentList writes, its two leading line
  // feeds included. The line feed after the colon is not part of it.
  const QString marker = QStringLiteral("\n\nAttached files (read them from these paths):");
  struct Case {
    QString message;
    QString text;
    QStringList names;
  };
  // The text ends at the first marker, and each non-empty line after it gives the last component
  // of its path. Two leading pieces set off by "-" are then removed if a third piece follows:
  // "20260101-120000-photo-1.jpg" becomes "photo-1.jpg". The pieces need not be digits, so
  // "a--b-c-d" loses "a" and "b" and leaves "c-d". "a-b.txt" and "a-b-" have only two non-empty
  // pieces and stay whole.
  const std::vector<Case> cases = {
      {QStringLiteral("Fix this") + marker + QStringLiteral("\n- /a/b.txt\n- /c/d.png"), QStringLiteral("Fix this"),
       {QStringLiteral("b.txt"), QStringLiteral("d.png")}},
      {QStringLiteral("x") + marker + QStringLiteral("\n- /up/20260101-120000-photo-1.jpg"), QStringLiteral("x"),
       {QStringLiteral("photo-1.jpg")}},
      {QStringLiteral("x") + marker + QStringLiteral("\n- /up/20260101-120000-my-notes.txt\n- /up/a-b.txt"),
       QStringLiteral("x"), {QStringLiteral("my-notes.txt"), QStringLiteral("a-b.txt")}},
      // no marker, or its words without the two line feeds: unchanged, no names
      {QStringLiteral("plain text"), QStringLiteral("plain text"), {}},
      {QStringLiteral("x\nAttached files (read them from these paths):\n- /a"),
       QStringLiteral("x\nAttached files (read them from these paths):\n- /a"), {}},
      // only the marker and its lines; empty lines are ignored
      {marker + QStringLiteral("\n\n- /a/b\n\n"), QString(), {QStringLiteral("b")}},
      // the text before the marker is kept as it is, spaces and a second marker after it too
      {QStringLiteral("  a  ") + marker + QStringLiteral("\n- /p/q") + marker, QStringLiteral("  a  "),
       {QStringLiteral("q"), QStringLiteral("Attached files (read them from these paths):")}},
      // "- " only at the start; a trailing "/" is ignored; a line without "- " counts too
      {QStringLiteral("t") + marker + QStringLiteral("\n/x/- y\n- /dir/sub/\n-/z"), QStringLiteral("t"),
       {QStringLiteral("- y"), QStringLiteral("sub"), QStringLiteral("z")}},
      // empty pieces use up no split; more "-" stay in the name
      {QStringLiteral("t") + marker + QStringLiteral("\n- /u/a--b-c-d\n- /u/-a-b\n- /u/a-b-"), QStringLiteral("t"),
       {QStringLiteral("c-d"), QStringLiteral("-a-b"), QStringLiteral("a-b-")}},
      {QStringLiteral("Look at the attached.") + marker + QStringLiteral("\n- /u/20261216-093000-it's $(x).txt"),
       QStringLiteral("Look at the attached."), {QStringLiteral("it's $(x).txt")}},
  };
  for (const Case& c : cases) {
    const AttachmentSplit got = splitAttachments(c.message);
    EXPECT_EQ(got.text, c.text) << c.message.toStdString();
    EXPECT_EQ(got.names, c.names) << c.message.toStdString();
  }

  // the round trip through the list that a send appends
  const QStringList paths = {QStringLiteral("/h/.vl/up/20261216-093000-report.pdf"), QStringLiteral("/h/x y.png")};
  // The text has a blank line of its own, which must not be taken for the marker. Of the names,
  // only the first has enough "-" pieces to be shortened.
  const AttachmentSplit back = splitAttachments(appendAttachmentList(QStringLiteral("see\n\nthese"), paths));
  EXPECT_EQ(back.text, QStringLiteral("see\n\nthese"));
  EXPECT_EQ(back.names, (QStringList{QStringLiteral("report.pdf"), QStringLiteral("x y.png")}));
}
