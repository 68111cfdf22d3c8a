// The Chats page without a view: the search text's filter, the sections of a chat list over
// tables of chats, pins, hidden ids and search texts, the message search on the manual
// clock with a counting stand-in for the server, the row model growing without a reset,
// the project rows' counts and the rows' actions on the store.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <stdexcept>

#include "LaunchTestSupport.h"
#include "WindowTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/ChatSections.h"
#include "window/ChatsPage.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

using namespace vl::app;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kNow = 1'700'000'000;  // the manual clock's start, in seconds

ChatInfo chat(const QString& id, int64_t updated = kNow, const QString& dir = QStringLiteral("/srv/app"),
              const QString& title = QStringLiteral("t")) {
  ChatInfo c;
  c.id = id;
  c.dir = dir;
  c.title = title;
  c.updated = updated;
  return c;
}

QList<ChatInfo> chats(int n, const QString& prefix = QStringLiteral("c")) {
  QList<ChatInfo> out;
  for (int i = 0; i < n; ++i) out << chat(prefix + QString::number(i));
  return out;
}

// The rows in one line: "P:text", "H:text", a chat's id (with * when pinned), "more".
QString describe(const QList<ChatListRow>& rows) {
  QStringList out;
  for (const ChatListRow& r : rows) {
    switch (r.kind) {
      case ChatListRow::Kind::placeholder: out << "P:" + r.text; break;
      case ChatListRow::Kind::header: out << "H:" + r.text; break;
      case ChatListRow::Kind::chat: out << r.chat.id + (r.pinned ? "*" : ""); break;
      case ChatListRow::Kind::more: out << QStringLiteral("more"); break;
    }
  }
  return out.join(' ');
}

}  // namespace

TEST(ChatsFilter, TrimsBlanksAndTabsOnly) {
  EXPECT_EQ(trimmedSearch(QStringLiteral(" \tab c\t ")), QStringLiteral("ab c"));
  EXPECT_EQ(trimmedSearch(QStringLiteral("\nab\n")), QStringLiteral("\nab\n"));
  EXPECT_EQ(trimmedSearch(QStringLiteral("   ")), QString());
}

TEST(ChatsFilter, MatchesTitleFolderNameOrLastInOrder) {
  ChatInfo byTitle = chat("title", kNow, "/srv/x", "Fix The Build");
  ChatInfo byFolder = chat("folder", kNow, "/srv/builder");
  ChatInfo byName = chat("name");
  byName.name = QStringLiteral("rebuild");
  ChatInfo byLast = chat("last");
  byLast.last = QStringLiteral("the BUILD broke");
  ChatInfo inParent = chat("parent", kNow, "/build/x");
  ChatInfo special = chat("special", kNow, "/srv/x", "cost $5 (a|b) \"q\"");
  const QList<ChatInfo> all{byTitle, inParent, byFolder, byName, byLast, special};

  struct Case {
    const char* search;
    const char* ids;
  } cases[] = {
      {"", "title parent folder name last special"},
      {"   ", "title parent folder name last special"},
      {" build\t", "title folder name last"},
      {"(a|b)", "special"},
      {"$5", "special"},
      {"\"q\"", "special"},
      {"build\n", ""},
      {"x", "title parent special"},  // the folder's last component only: /build/x is "x"
  };
  for (const Case& c : cases) {
    QStringList ids;
    for (const ChatInfo& r : filterChats(all, QString::fromUtf8(c.search))) ids << r.id;
    EXPECT_EQ(ids.join(' '), QString::fromUtf8(c.ids)) << c.search;
  }
}

TEST(ChatSectionsTable, RowsForChatsPinsHiddenAndSearch) {
  const ManualClock clock;
  const int64_t yesterday = kNow - 86400;
  struct Case {
    const char* what;
    ChatListInput in;
    const char* rows;
  };
  ChatListInput base;
  auto with = [&](auto f) {
    ChatListInput in = base;
    f(in);
    return in;
  };
  const Case cases[] = {
      {"loading", with([](ChatListInput& i) { i.scanning = true; }), "P:Loading"},
      {"no chats", base, "P:No chats yet"},
      {"nothing matches", with([](ChatListInput& i) { i.search = "zz"; }), "P:Nothing matches"},
      {"only found: no placeholder", with([](ChatListInput& i) {
         i.search = "zz";
         i.found = {chat("f1")};
       }),
       "H:In messages f1"},
      {"found less listed and hidden ids", with([](ChatListInput& i) {
         i.chats = {chat("a")};
         i.search = "zz";
         i.found = {chat("a"), chat("hid"), chat("f1", kNow, "/hidden/project")};
         i.hiddenChats = {"hid"};
       }),
       "H:Today a H:In messages f1"},
      {"found ignored without search", with([](ChatListInput& i) {
         i.chats = {chat("a")};
         i.found = {chat("f1")};
       }),
       "H:Today a"},
      {"pinned in list order, then days", with([](ChatListInput& i) {
         i.chats = {chat("a"), chat("b"), chat("c", yesterday), chat("d", yesterday)};
         i.pinned = {"d", "a", "gone"};
       }),
       "H:Pinned a* d* H:Today b H:Yesterday c"},
      {"pinned alone: no more row", with([](ChatListInput& i) {
         i.chats = chats(20);
         i.pinned = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};
       }),
       "H:Pinned c0* c1* c2* c3* c4* c5* c6* c7* H:Today c8 c9 c10 c11 c12 c13 c14 c15 c16 c17 c18 c19"},
      {"more row over the shown", with([](ChatListInput& i) {
         i.chats = chats(5);
         i.shown = 3;
       }),
       "H:Today c0 c1 c2 more"},
      {"more row before the matches", with([](ChatListInput& i) {
         i.chats = chats(3);
         i.shown = 2;
         i.search = "c";
         i.found = {chat("f1")};
       }),
       "H:Today c0 c1 more H:In messages f1"},
      {"future times count as today", with([](ChatListInput& i) { i.chats = {chat("a", kNow + 9000)}; }), "H:Today a"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(chatListSections(c.in, clock)), QString::fromUtf8(c.rows)) << c.what;

  // the folder flag and the row texts go to every chat row
  ChatListInput in = with([](ChatListInput& i) {
    i.chats = {chat("a", kNow - 2 * 3600)};
    i.chats[0].status = QStringLiteral("waiting");
    i.showFolder = true;
  });
  const QList<ChatListRow> rows = chatListSections(in, clock);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[1].showFolder);
  EXPECT_EQ(rows[1].time, QStringLiteral("2h ago"));
  EXPECT_FALSE(rows[1].statusLabel.isEmpty());
}

TEST(ChatSectionsTable, ShowsFortyUnpinnedInSteps) {
  const ManualClock clock;
  ChatListInput in;
  in.chats = chats(40);
  for (const auto& [shown, count, more] : {std::tuple{12, 12, true}, {37, 37, true}, {62, 40, false}}) {
    in.shown = shown;
    const QList<ChatListRow> rows = chatListSections(in, clock);
    qsizetype n = 0;
    for (const ChatListRow& r : rows) n += r.kind == ChatListRow::Kind::chat;
    EXPECT_EQ(n, count) << shown;
    EXPECT_EQ(rows.back().kind == ChatListRow::Kind::more, more) << shown;
  }
}

TEST(ChatSectionsTable, ProjectDetailCountsEveryChatOfTheFolder) {
  const QList<ChatInfo> all{chat("a", kNow, "/srv/one"), chat("b", kNow, "/srv/two"), chat("c", kNow, "/srv/two"),
                            chat("d", kNow, "/srv/two/sub")};
  EXPECT_EQ(projectDetail(all, RepoInfo{"/srv/one", "main", 0}), QStringLiteral("1 chat"));
  EXPECT_EQ(projectDetail(all, RepoInfo{"/srv/two", "main", 0}), QStringLiteral("2 chats"));
  EXPECT_EQ(projectDetail(all, RepoInfo{"/srv/none", "dev", 0}), QStringLiteral("dev"));
}

namespace {

class ChatsPageTest : public ::testing::Test {
 protected:
  ChatsPageTest() {
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings, QString());
    HostDetailView::Selection s{[this] { return selected; }, [this](std::optional<SessionTarget> t) { selected = t; }};
    page = windowtest::hostPage(link, std::move(s), *fx.store, settings, phase, fx.clock);
    // the server: answers after `answerAfter` on the clock, or fails for "fail"
    page->chatsPage().setSearcher(ChatsPage::Searcher{
        [this] { return connected; },
        [this](QString q) -> QCoro::Task<QList<ChatInfo>> {
          asked << q;
          co_await fx.clock.sleep(answerAfter);
          if (q == QLatin1String("fail")) throw std::runtime_error("no");
          co_return QList<ChatInfo>{chat("found-" + q)};
        }});
  }
  ~ChatsPageTest() override {
    page.reset();
    link.reset();
  }
  QStringList foundIDs() const {
    QStringList out;
    for (const ChatInfo& c : page->found()) out << c.id;
    return out;
  }
  void type(const char* text, std::chrono::milliseconds pause) {
    page->setSearch(QString::fromUtf8(text));
    fx.clock.advance(pause);
    QCoreApplication::processEvents();
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  ScenePhase phase;
  Host host;
  std::shared_ptr<HostLink> link;
  std::optional<SessionTarget> selected;
  std::unique_ptr<HostDetailView> page;
  bool connected = true;
  std::chrono::milliseconds answerAfter{0};
  QStringList asked;
};

}  // namespace

TEST_F(ChatsPageTest, SearchWaitsForAPauseAndSendsTheTrimmedText) {
  type("a", 700ms);
  EXPECT_TRUE(asked.isEmpty());
  // a long word typed with short pauses: one search, for the whole word
  for (const char* t : {"ab", "abc", "abcd", " abcde\t"}) type(t, 500ms);
  EXPECT_TRUE(asked.isEmpty());
  fx.clock.advance(100ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, QStringList{"abcde"});
  EXPECT_EQ(foundIDs(), QStringList{"found-abcde"});

  // one character or blanks alone empty `found` at once and send nothing
  type("x", 0ms);
  EXPECT_TRUE(foundIDs().isEmpty());
  type("    ", 1s);
  EXPECT_EQ(asked.size(), 1);
  // quotes, "$" and a line break go as they are
  type("it's $x\n", 600ms);
  EXPECT_EQ(asked.back(), QStringLiteral("it's $x\n"));
}

TEST_F(ChatsPageTest, TheSearchCountsCharactersAsTheUserSeesThem) {
  // one character each, though more than one UTF-16 unit: no search yet
  for (const char* one : {"\xF0\x9F\x98\x80",                    // an emoji (a surrogate pair)
                          "e\xCC\x81",                             // e and a combining acute accent
                          "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // a thumb with a skin tone
                          "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}) {  // a flag
    type(one, 700ms);
    EXPECT_TRUE(asked.isEmpty()) << one;
    EXPECT_TRUE(foundIDs().isEmpty());
  }
  // a second character starts one
  type("e\xCC\x81t", 600ms);
  EXPECT_EQ(asked, QStringList{QStringLiteral("e\u0301t")});
  type("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 600ms);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(asked.back(), QStringLiteral("\U0001F600\U0001F600"));
}

TEST_F(ChatsPageTest, FailuresDisconnectsAndLateAnswersKeepFound) {
  type("ab", 600ms);
  ASSERT_EQ(foundIDs(), QStringList{"found-ab"});
  type("fail", 600ms);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(foundIDs(), QStringList{"found-ab"});
  connected = false;
  type("cd", 600ms);
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(foundIDs(), QStringList{"found-ab"});

  // an older query's late answer is dropped
  connected = true;
  answerAfter = 5s;
  type("slow", 600ms);
  answerAfter = 1s;
  type("quick", 600ms);
  fx.clock.advance(1s);
  QCoreApplication::processEvents();
  EXPECT_EQ(foundIDs(), QStringList{"found-quick"});
  fx.clock.advance(5s);
  QCoreApplication::processEvents();
  EXPECT_EQ(foundIDs(), QStringList{"found-quick"});
}

TEST_F(ChatsPageTest, MoreRowGrowsTheListWithoutAReset) {
  ChatRowModel& rows = page->chatsPage().rows();
  int resets = 0, removed = 0;
  QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  link->setChats(chats(40));
  ASSERT_EQ(rows.rowCount(), 1 + 12 + 1);  // header, 12 chats, more
  const QPersistentModelIndex first = rows.index(1);
  for (int expected : {37, 62}) {
    page->chatsPage().showMoreChats();
    EXPECT_EQ(page->shown(), expected);
  }
  EXPECT_EQ(rows.rowCount(), 1 + 40);
  EXPECT_TRUE(first.isValid());
  EXPECT_EQ(first.row(), 1);
  EXPECT_EQ(resets, 0);
  // only the placeholder and at last the more row went
  EXPECT_EQ(removed, 2);
}

TEST_F(ChatsPageTest, RowActionsAndHiddenCount) {
  link->setChats({chat("a"), chat("b"), chat("c")});
  ChatsPage& cp = page->chatsPage();
  cp.togglePin("a");
  cp.togglePin("b");
  EXPECT_EQ(fx.store->hidden(host.id).pinned, (QStringList{"b", "a"}));
  EXPECT_EQ(describe(cp.rows().rows()), QStringLiteral("H:Pinned a* b* H:Today c"));
  cp.togglePin("a");
  EXPECT_EQ(fx.store->hidden(host.id).pinned, QStringList{"b"});

  cp.hideChat("b");
  cp.hideChat("gone");
  EXPECT_EQ(cp.hiddenCount(), 2);
  EXPECT_EQ(describe(cp.rows().rows()), QStringLiteral("H:Today a c"));

  ChatInfo named = chat("n");
  named.name = QStringLiteral("My name");
  link->setChats({chat("a"), named});
  cp.startRename("n");
  EXPECT_EQ(page->newName(), QStringLiteral("My name"));
  EXPECT_EQ(page->renaming()->id, QStringLiteral("n"));
  cp.askDelete("a");
  EXPECT_EQ(page->deleting()->id, QStringLiteral("a"));
  cp.choose("a");
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->resume, QStringLiteral("a"));
  cp.hideProject("/srv/app");
  EXPECT_EQ(fx.store->hidden(host.id).projects, QStringList{"/srv/app"});
  EXPECT_EQ(describe(cp.rows().rows()), QStringLiteral("P:No chats yet"));
}
