// The replies of the health, project, git, key and file commands.
#include <gtest/gtest.h>

#include <QSet>

#include <concepts>

#include "LinkRecordTesting.h"
#include "link/FileRecords.h"
#include "link/GitRecords.h"
#include "link/HealthRecords.h"

using namespace vl::app;
using linktest::Field;
using linktest::Kind;

// Records that are compared only by their identity, or not at all, have no equality.
static_assert(!std::equality_comparable<HealthStatus>);
static_assert(!std::equality_comparable<AuditCheck>);
static_assert(!std::equality_comparable<GitStatus>);
static_assert(!std::equality_comparable<GitHubStatus>);
static_assert(!std::equality_comparable<GitHubRepos>);
static_assert(!std::equality_comparable<ProjectMade>);
static_assert(!std::equality_comparable<GitDone>);
static_assert(!std::equality_comparable<RemoteFile>);

namespace {

// The delimiter ~ is needed because the name holds )" after "bookworm", which would end a plain
// raw string in the middle of the value.
const std::string kSystem = R"~({"id":"debian","name":"Debian GNU/Linux 12 (bookworm)","version":"12","manager":"apt"})~";
// Adjacent literals join into one string, so this is a single JSON object. The comma that ends the
// first half belongs to it.
const std::string kUpdates =
    R"({"covered":true,"total":3,"security":1,"names":["bash","curl","tzdata"],"checked":1765800000,)"
    R"("restart":false,"auto":"on","unverified":["cli.github.com"]})";
const std::string kVersion = R"({"installed":"2.0.1","latest":"2.0.5"})";
const std::string kToolUpdate =
    R"({"id":"npm:pm2","name":"pm2","installed":"5.0.0","latest":"5.4.2","command":"npm install -g pm2@latest"})";
const std::string kCheck = R"({"id":"ssh_password","title":"Password sign-in","status":"warn","detail":"Turn it off."})";
// Built from the samples above, so a change to one of them also changes this reply and the values
// that HealthStatusReadsIntoItsFields expects from it.
const std::string kStatus = R"({"ok":true,"system":)" + kSystem + R"(,"updates":)" + kUpdates + R"(,"claude":)" + kVersion +
                            R"(,"tools":[)" + kToolUpdate + R"(],"helper":"0.6.1","adminWithoutPassword":false,"checks":[)" +
                            kCheck + "]}";
// Holds the four optional fields too (running, package, latest, update). A sample for the field
// check has to carry the optional fields, while ValuesReachTheRecordUnchanged decodes a tool
// without them.
const std::string kToolState =
    R"({"id":"docker","name":"Docker","kind":"service","installed":true,"version":"24.0.7","running":"active",)"
    R"("package":"docker.io","latest":"25.0.0","update":"sudo apt-get install -y docker.io"})";
const std::string kRepoSecurity =
    R"({"repo":"ops/app","path":"/home/ops/app","alerts":true,"fixes":false,"open":4,"canChange":true,"problem":"rate limited"})";
const std::string kGitHubStatus = R"({"ok":true,"gh":true,"signedIn":true,"user":"ops"})";
// Used on its own, as the one entry of kGitHubRepos, and as the complete second entry of a list
// whose first entry lacks the optional fields.
const std::string kGitHubRepo =
    R"({"nameWithOwner":"ops/app","name":"app","isPrivate":true,"description":"The app","pushedAt":"2025-12-01T10:00:00Z",)"
    R"("isArchived":false,"present":true})";
const std::string kGitHubRepos = R"({"ok":true,"repos":[)" + kGitHubRepo + "]}";
const std::string kProjectMade = R"({"ok":true,"path":"/home/ops/new","note":""})";
// A rename arrives as one path string with an arrow in it, and it is kept as one string.
const std::string kFile = R"({"path":"old.txt -> new.txt","status":"R"})";
const std::string kGitStatus = R"({"ok":true,"branch":"main","files":[)" + kFile + "]}";
// Inside a raw literal the \n is two characters, a JSON escape. It becomes a real line break when
// the reply is decoded.
const std::string kGitDone = R"({"ok":true,"summary":"[main 1a2b3c4] fix\n 1 file changed"})";
const std::string kKey =
    R"({"type":"ecdsa-sha2-nistp256","device":"Lab-Workstation-1a2b3c","key":"AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTY="})";
const std::string kEntry = R"({"name":"src","dir":true,"size":4096,"mtime":1765800000})";
// The size fits the decoded text: "hello" and one line break make 6.
const std::string kRemoteFile = R"({"ok":true,"kind":"text","size":6,"text":"hello\n"})";

}  // namespace

// Each table lists a record's JSON keys with the kind of value and whether the key is required. A
// false there matches an optional member: "tools" is marked false, and the next test reads a
// status without it. A new field in a record needs its entry here and a value in the sample above.
// The "ok" in some samples is not in the tables, since it is not a field of those records.
TEST(LinkCommandRecords, EveryFieldByTheRules) {
  linktest::checkFields<HealthSystem>(kSystem, {{"id", Kind::Text, true},
                                                {"name", Kind::Text, true},
                                                {"version", Kind::Text, true},
                                                {"manager", Kind::Text, true}});
  // The tables use the names in the JSON, which can differ from those of the members: "auto" is
  // read into autoUpdates.
  linktest::checkFields<HealthUpdates>(kUpdates, {{"covered", Kind::Bool, true},
                                                  {"total", Kind::Integer, true},
                                                  {"security", Kind::Integer, true},
                                                  {"names", Kind::Texts, true},
                                                  {"checked", Kind::Integer, true},
                                                  {"restart", Kind::Bool, true},
                                                  {"auto", Kind::Text, true},
                                                  {"unverified", Kind::Texts, false}});
  linktest::checkFields<HealthVersion>(kVersion, {{"installed", Kind::Text, true}, {"latest", Kind::Text, true}});
  linktest::checkFields<ToolUpdate>(kToolUpdate, {{"id", Kind::Text, true},
                                                  {"name", Kind::Text, true},
                                                  {"installed", Kind::Text, true},
                                                  {"latest", Kind::Text, true},
                                                  {"command", Kind::Text, true}});
  linktest::checkFields<AuditCheck>(kCheck, {{"id", Kind::Text, true},
                                             {"title", Kind::Text, true},
                                             {"status", Kind::Text, true},
                                             {"detail", Kind::Text, true}});
  linktest::checkFields<HealthStatus>(kStatus, {{"system", Kind::Record, true},
                                                {"updates", Kind::Record, true},
                                                {"claude", Kind::Record, true},
                                                {"tools", Kind::Records, false},
                                                {"helper", Kind::Text, true},
                                                {"adminWithoutPassword", Kind::Bool, true},
                                                {"checks", Kind::Records, true}});
  linktest::checkFields<ToolState>(kToolState, {{"id", Kind::Text, true},
                                                {"name", Kind::Text, true},
                                                {"kind", Kind::Text, true},
                                                {"installed", Kind::Bool, true},
                                                {"version", Kind::Text, true},
                                                {"running", Kind::Text, false},
                                                {"package", Kind::Text, false},
                                                {"latest", Kind::Text, false},
                                                {"update", Kind::Text, false}});
  linktest::checkFields<RepoSecurity>(kRepoSecurity, {{"repo", Kind::Text, true},
                                                      {"path", Kind::Text, true},
                                                      {"alerts", Kind::Bool, true},
                                                      {"fixes", Kind::Bool, true},
                                                      {"open", Kind::Integer, true},
                                                      {"canChange", Kind::Bool, true},
                                                      {"problem", Kind::Text, false}});
  linktest::checkFields<GitHubStatus>(kGitHubStatus, {{"gh", Kind::Bool, true}, {"signedIn", Kind::Bool, true}, {"user", Kind::Text, true}});
  linktest::checkFields<GitHubRepo>(kGitHubRepo, {{"nameWithOwner", Kind::Text, true},
                                                  {"name", Kind::Text, true},
                                                  {"isPrivate", Kind::Bool, true},
                                                  {"description", Kind::Text, false},
                                                  {"pushedAt", Kind::Text, false},
                                                  {"isArchived", Kind::Bool, false},
                                                  {"present", Kind::Bool, true}});
  linktest::checkFields<GitHubRepos>(kGitHubRepos, {{"repos", Kind::Records, true}});
  linktest::checkFields<ProjectMade>(kProjectMade, {{"path", Kind::Text, true}, {"note", Kind::Text, false}});
  // The nested File record is checked on its own sample first, then as a list inside GitStatus.
  linktest::checkFields<GitStatus::File>(kFile, {{"path", Kind::Text, true}, {"status", Kind::Text, true}});
  linktest::checkFields<GitStatus>(kGitStatus, {{"branch", Kind::Text, true}, {"files", Kind::Records, true}});
  linktest::checkFields<GitDone>(kGitDone, {{"summary", Kind::Text, true}});
  linktest::checkFields<EnrolledKey>(kKey, {{"type", Kind::Text, true}, {"device", Kind::Text, true}, {"key", Kind::Text, true}});
  linktest::checkFields<RemoteEntry>(kEntry, {{"name", Kind::Text, true},
                                              {"dir", Kind::Bool, true},
                                              {"size", Kind::Integer, true},
                                              {"mtime", Kind::Integer, true}});
  linktest::checkFields<RemoteFile>(kRemoteFile, {{"kind", Kind::Text, true}, {"size", Kind::Integer, true}, {"text", Kind::Text, false}});
}

// HealthStatus and AuditCheck have no equality, as asserted at the top, so the status and its
// check are compared member by member. The nested records that do have it are compared whole.
TEST(LinkCommandRecords, HealthStatusReadsIntoItsFields) {
  const HealthStatus s = decodeReply<HealthStatus>(kStatus);
  EXPECT_TRUE(s.system == (HealthSystem{QStringLiteral("debian"), QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
                                        QStringLiteral("12"), QStringLiteral("apt")}));
  // The values follow the order of the members: covered, total, security, names, checked, restart,
  // auto, unverified. The three numbers and the two flags would still compile in another order, so
  // keep to this one.
  HealthUpdates u{true, 3, 1, {QStringLiteral("bash"), QStringLiteral("curl"), QStringLiteral("tzdata")}, 1765800000, false,
                  QStringLiteral("on"), QStringList{QStringLiteral("cli.github.com")}};
  EXPECT_TRUE(s.updates == u);
  EXPECT_TRUE(s.claude == (HealthVersion{QStringLiteral("2.0.1"), QStringLiteral("2.0.5")}));
  // Stops the test before the optional is dereferenced. The size check below does the same for
  // at(0).
  ASSERT_TRUE(s.tools.has_value());
  ASSERT_EQ(s.tools->size(), 1);
  EXPECT_TRUE(s.tools->at(0) == (ToolUpdate{QStringLiteral("npm:pm2"), QStringLiteral("pm2"), QStringLiteral("5.0.0"),
                                            QStringLiteral("5.4.2"), QStringLiteral("npm install -g pm2@latest")}));
  EXPECT_EQ(s.helper, QStringLiteral("0.6.1"));
  EXPECT_FALSE(s.adminWithoutPassword);
  ASSERT_EQ(s.checks.size(), 1);
  EXPECT_EQ(s.checks[0].id, QStringLiteral("ssh_password"));
  EXPECT_EQ(s.checks[0].title, QStringLiteral("Password sign-in"));
  EXPECT_EQ(s.checks[0].status, QStringLiteral("warn"));
  EXPECT_EQ(s.checks[0].detail, QStringLiteral("Turn it off."));

  // no tool list is not an empty one; null "unverified" (systems other than apt) is not []
  struct Case {
    const char* key;
    Json value;  // null: left out
    bool present;
  };
  // The first row erases the key and expects no value. The second sends [] and expects a list that
  // is present and empty.
  for (const Case& c : {Case{"tools", nullptr, false}, Case{"tools", Json::array(), true}}) {
    Json j = parseJson(kStatus);
    if (c.value.is_null())
      j.erase(c.key);
    else
      j[c.key] = c.value;
    // The altered tree goes straight to fromJson, with no need to turn it back into text for
    // decodeReply.
    const HealthStatus t = HealthStatus::fromJson(j);
    EXPECT_EQ(t.tools.has_value(), c.present) << c.key;
    if (t.tools) {
      EXPECT_TRUE(t.tools->isEmpty());
    }
  }
  Json j = parseJson(kStatus);
  // Here the key stays and holds null, the other way for an optional field to have no value. Both
  // ways end in nullopt.
  j["updates"]["unverified"] = nullptr;
  EXPECT_EQ(HealthStatus::fromJson(j).updates.unverified, std::nullopt);
  j["updates"]["unverified"] = Json::array();
  EXPECT_EQ(HealthStatus::fromJson(j).updates.unverified, QStringList());
  // a nested record that breaks a rule fails the whole reply
  j["updates"].erase("names");
  // "unverified" holds a valid [] by now, so the missing "names", a required list, is the one
  // reason for the error.
  EXPECT_THROW(HealthStatus::fromJson(j), DecodeError);
}

// These replies are written by hand with odd but well-typed values: negative counts, unknown
// words, empty strings and spaces at the ends. The decoder checks the type and presence of a
// field, and what a value means is left to the code that uses the record.
TEST(LinkCommandRecords, ValuesReachTheRecordUnchanged) {
  // nothing is trimmed, checked against a list of words, or bounded
  const RepoSecurity r = decodeReply<RepoSecurity>(
      R"({"repo":" ops/app ","path":"","alerts":false,"fixes":false,"open":-1,"canChange":false,"problem":"not found"})");
  EXPECT_EQ(r.repo, QStringLiteral(" ops/app "));
  // The identity is the repo text as it came, spaces included, so " ops/app " and "ops/app" are
  // two identities.
  EXPECT_EQ(r.id(), QStringLiteral(" ops/app "));
  EXPECT_EQ(r.path, QString(""));
  EXPECT_EQ(r.open, -1);
  EXPECT_EQ(r.problem, QStringLiteral("not found"));
  // A status outside the usual words decodes as it is. Code that switches on status, kind or
  // autoUpdates therefore needs a branch for words it does not know.
  EXPECT_EQ(decodeReply<AuditCheck>(R"({"id":"x","title":"","status":"maybe","detail":""})").status, QStringLiteral("maybe"));
  EXPECT_EQ(decodeReply<HealthUpdates>(R"({"covered":false,"total":-3,"security":0,"names":[],"checked":0,)"
                                       R"("restart":true,"auto":"sometimes"})")
                .autoUpdates,
            QStringLiteral("sometimes"));
  // Only the five required fields are sent, and an unknown kind does not make the record fail.
  EXPECT_EQ(decodeReply<ToolState>(R"({"id":"t","name":"T","kind":"whatever","installed":false,"version":""})").kind,
            QStringLiteral("whatever"));
  const RemoteFile large = decodeReply<RemoteFile>(R"({"ok":true,"kind":"large","size":9000000000})");
  EXPECT_EQ(large.kind, QStringLiteral("large"));
  // 9,000,000,000 is more than 32 bits can hold (4,294,967,295 at most), so the size has to stay a
  // 64-bit number all the way.
  EXPECT_EQ(large.size, 9000000000);
  // This reply has a size and no text, and a missing text must stay apart from an empty one.
  EXPECT_EQ(large.text, std::nullopt);
  // An empty text is present: the optional holds "" and is not nullopt. The comparison fails for
  // nullopt, so it checks both the presence and the value. The reply also shows that "ok" may be
  // missing.
  EXPECT_EQ(decodeReply<RemoteFile>(R"({"kind":"text","size":0,"text":""})").text, QString(""));

  // "project new" sends an empty note, "project clone" none
  EXPECT_EQ(decodeReply<ProjectMade>(kProjectMade).note, QString(""));
  EXPECT_EQ(decodeReply<ProjectMade>(R"({"ok":true,"path":"/home/ops/app"})").note, std::nullopt);

  const GitStatus g = decodeReply<GitStatus>(kGitStatus);
  EXPECT_EQ(g.branch, QStringLiteral("main"));
  ASSERT_EQ(g.files.size(), 1);
  // File has equality although the GitStatus around it has none.
  EXPECT_TRUE(g.files[0] == (GitStatus::File{QStringLiteral("old.txt -> new.txt"), QStringLiteral("R")}));
  // The whole path text is the identity, so a rename is identified by both names together.
  EXPECT_EQ(g.files[0].id(), QStringLiteral("old.txt -> new.txt"));
  EXPECT_EQ(decodeReply<GitDone>(kGitDone).summary, QStringLiteral("[main 1a2b3c4] fix\n 1 file changed"));

  // With nobody signed in, "user" is sent as an empty string. The field is required, so leaving it
  // out would be an error.
  const GitHubStatus gh = decodeReply<GitHubStatus>(R"({"gh":false,"signedIn":false,"user":""})");
  EXPECT_FALSE(gh.gh);
  EXPECT_FALSE(gh.signedIn);
  EXPECT_EQ(gh.user, QString(""));
  const GitHubRepos list = decodeReply<GitHubRepos>(
      R"({"repos":[{"nameWithOwner":"a/b","name":"b","isPrivate":false,"present":false},)" + kGitHubRepo + "]}");
  // One list may mix entries with and without the optional fields. The first has no description,
  // pushedAt or isArchived, the second has them all.
  ASSERT_EQ(list.repos.size(), 2);
  EXPECT_EQ(list.repos[0].description, std::nullopt);
  EXPECT_EQ(list.repos[0].isArchived, std::nullopt);
  // Comparing with false demands a value that is present and false. Testing the optional itself
  // would only tell whether there is one.
  EXPECT_EQ(list.repos[1].isArchived, false);
  // The identity is nameWithOwner and not the bare name "app", which two owners can share.
  EXPECT_EQ(list.repos[1].id(), QStringLiteral("ops/app"));

  const RemoteEntry e = decodeReply<RemoteEntry>(kEntry);
  EXPECT_TRUE(e == (RemoteEntry{QStringLiteral("src"), true, 4096, 1765800000}));
  // The name is the whole identity, so it tells entries apart within one folder and not across
  // folders.
  EXPECT_EQ(e.id(), QStringLiteral("src"));
}

// The identity is the device name followed directly by the last 12 characters of the key, or by
// the whole key if it is shorter. With "mac" and "12345" it is "mac12345". An empty key leaves the
// device name alone, and an empty device leaves the end of the key.
TEST(LinkCommandRecords, DeviceKeyIdentityIsTheDeviceAndTheKeysEnd) {
  struct Case {
    QString device, key, id;
  };
  // In the last row the key is two x, an emoji and 11 digits. The last 12 characters start at the
  // emoji, but it takes two UTF-16 units in a QString. Counting 12 units back would start in its
  // second half and break the character.
  const Case cases[] = {
      {QStringLiteral("mac-1a2b"), QStringLiteral("AAAAE2VjZHNhLXNoYTItbmlzdHAyNTY="), QStringLiteral("mac-1a2bbmlzdHAyNTY=")},
      {QStringLiteral("mac"), QStringLiteral("123456789012"), QStringLiteral("mac123456789012")},
      {QStringLiteral("mac"), QStringLiteral("12345"), QStringLiteral("mac12345")},
      {QStringLiteral("mac"), QString(""), QStringLiteral("mac")},
      {QString(""), QStringLiteral("x123456789012"), QStringLiteral("123456789012")},
      // characters, not halves of one: the emoji at the start of the window stays whole
      {QStringLiteral("d"), QStringLiteral("xx\U0001F511") + QStringLiteral("12345678901"), QStringLiteral("d\U0001F511") + QStringLiteral("12345678901")},
  };
  for (const Case& c : cases) {
    // The type is the same for all rows and appears in none of the expected identities.
    EXPECT_EQ((EnrolledKey{QStringLiteral("ssh-ed25519"), c.device, c.key}.id()), c.id) << c.key.toStdString();
  }
  // one device whose keys end alike: one identity, even with another type and start
  const EnrolledKey a{QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("lab"), QStringLiteral("AAAA") + QStringLiteral("abcdefghijkl")};
  const EnrolledKey b{QStringLiteral("ssh-ed25519"), QStringLiteral("lab"), QStringLiteral("ZZZZZZ") + QStringLiteral("abcdefghijkl")};
  // Both keys end in "abcdefghijkl" on the device "lab", so the identities match although type and
  // start differ.
  EXPECT_EQ(a.id(), b.id());
  EXPECT_FALSE(a == b);
  // Equality compares whole records, so a QSet keeps both keys. Code that wants one entry per
  // identity must compare id() itself.
  EXPECT_EQ((QSet<EnrolledKey>{a, b}).size(), 2);
}
