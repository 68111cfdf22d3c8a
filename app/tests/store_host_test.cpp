// Saved hosts and hidden items: their JSON form, equality, hash and display name.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/ComputerName.h"
#include "store/Host.h"

using namespace vl::app;

namespace {

const char* kId = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";

// A host record with every required member; `extra` members are merged over it.
std::string hostText(const Json& extra = Json::object()) {
  Json o = {{"id", kId},         {"name", "db"},          {"hostname", "10.0.0.5"}, {"port", 22},
            {"user", "ops"},     {"network", "system"},   {"auth", "deviceKey"},    {"persistent", true}};
  for (const auto& [k, v] : extra.items()) {
    if (v.is_string() && v.get<std::string>() == "<drop>")
      o.erase(k);
    else
      o[k] = v;
  }
  return o.dump();
}

bool decodes(const std::string& text) {
  try {
    decodeRecord<Host>(text);
    return true;
  } catch (const DecodeError&) {
    return false;
  }
}

Host fullHost() {
  Host h;
  h.name = QStringLiteral("db");
  h.hostname = QStringLiteral("db.example.org");
  h.port = 2222;
  h.user = QStringLiteral("ops");
  h.network = Host::Network::tailnet;
  h.auth = Host::Auth::importedKey;
  h.pinnedHostKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAI");
  h.pinnedFingerprint = QStringLiteral("SHA256:abc");
  h.persistent = false;
  h.group = QStringLiteral("Work");
  h.jumpHostID = QUuid::createUuid();
  LaunchOptions l;
  l.permission = QStringLiteral("plan");
  l.env = QStringLiteral("A=1");
  l.guardRisky = false;
  h.launch = l;
  LaunchOptions p;
  p.claudeArgs = QStringLiteral("--model 'big one'");
  h.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/srv/app"), p}, {QStringLiteral("/srv/ü b"), l}};
  h.local = false;
  return h;
}

// Puts the system's name source back at the end of a test.
struct NameSource {
  explicit NameSource(std::optional<QString> name) {
    setComputerNameSource([name] { return name; });
  }
  ~NameSource() { setComputerNameSource({}); }
};

}  // namespace

TEST(StoreHost, ANewHostWritesExactlyItsEightMembers) {
  Host h;
  EXPECT_FALSE(h.id.isNull());
  EXPECT_NE(Host().id, h.id);
  const std::string id = uuidText(h.id).toStdString();
  EXPECT_EQ(encodeRecord(h), R"({"auth":"tailscale","hostname":"","id":")" + id +
                                 R"(","name":"","network":"system","persistent":true,"port":22,"user":""})");
  EXPECT_EQ(uuidText(h.id), uuidText(h.id).toUpper());
}

TEST(StoreHost, EncodingThenDecodingGivesAnEqualHost) {
  for (const Host& h : {Host(), fullHost()}) {
    const Host back = decodeRecord<Host>(encodeRecord(h));
    EXPECT_EQ(back, h) << encodeRecord(h);
    EXPECT_EQ(qHash(back), qHash(h));
  }
  // the launch options sit inside as objects, project paths as member names
  Json j = fullHost().toJson();
  EXPECT_EQ(j["launch"]["guardRisky"], false);
  EXPECT_EQ(j["projectLaunch"]["/srv/app"]["claudeArgs"], "--model 'big one'");
  EXPECT_FALSE(j["projectLaunch"]["/srv/app"].contains("env"));
}

TEST(StoreHost, EveryDecodingRuleFailsTheWholeRecord) {
  ASSERT_TRUE(decodes(hostText()));
  struct Case {
    Json extra;
    bool ok;
  };
  const Case cases[] = {
      // required members: missing, null or of the wrong type
      {{{"id", "<drop>"}}, false},
      {{{"name", "<drop>"}}, false},
      {{{"hostname", "<drop>"}}, false},
      {{{"port", "<drop>"}}, false},
      {{{"user", "<drop>"}}, false},
      {{{"network", "<drop>"}}, false},
      {{{"auth", "<drop>"}}, false},
      {{{"persistent", "<drop>"}}, false},
      {{{"name", nullptr}}, false},
      {{{"port", "22"}}, false},
      {{{"port", 22.5}}, false},
      {{{"port", 1e30}}, false},
      {{{"persistent", 1}}, false},
      {{{"persistent", "true"}}, false},
      {{{"user", Json::array()}}, false},
      // enumeration words: exact case, known words only
      {{{"auth", "Password"}}, false},
      {{{"auth", "key"}}, false},
      {{{"network", "System"}}, false},
      {{{"auth", "importedKey"}, {"network", "tailnet"}}, true},
      // UUIDs
      {{{"id", "not-a-uuid"}}, false},
      {{{"id", "{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}"}}, false},
      {{{"id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}}, true},
      {{{"jumpHostID", "nope"}}, false},
      {{{"jumpHostID", 7}}, false},
      {{{"jumpHostID", kId}}, true},
      // optionals: missing or null is nil, a wrong type still fails
      {{{"local", nullptr}, {"group", nullptr}, {"launch", nullptr}, {"projectLaunch", nullptr}}, true},
      {{{"local", 0}}, false},
      {{{"group", 3}}, false},
      {{{"pinnedHostKey", false}}, false},
      // nested launch options fail their host
      {{{"launch", {{"permission", "manual"}, {"claudeArgs", ""}, {"startCommand", ""}}}}, false},
      {{{"launch", "manual"}}, false},
      {{{"projectLaunch", {{"/srv", {{"permission", "plan"}}}}}}, false},
      {{{"projectLaunch", Json::array()}}, false},
      {{{"projectLaunch", Json::object()}}, true},
      // unknown members are ignored
      {{{"colour", "red"}, {"port", 2222}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodes(hostText(c.extra)), c.ok) << c.extra.dump();
  }
  EXPECT_TRUE(decodes(hostText({{"name", std::string(8 << 20, 'x')}})));  // large is fine
  EXPECT_FALSE(decodes(hostText({{"name", std::string(8 << 20, 'x')}}).substr(0, 4 << 20)));
  EXPECT_FALSE(decodes("[]"));
  EXPECT_FALSE(decodes(std::string(10000, '[')));
}

TEST(StoreHost, OptionalsDecodeAsNil) {
  Host h = decodeRecord<Host>(hostText());
  EXPECT_EQ(h.local, std::nullopt);
  EXPECT_EQ(h.launch, std::nullopt);
  EXPECT_EQ(h.projectLaunch, std::nullopt);
  EXPECT_EQ(h.jumpHostID, std::nullopt);
  EXPECT_EQ(h.id, QUuid::fromString(QString::fromLatin1(kId)));
  EXPECT_EQ(h.auth, Host::Auth::deviceKey);
  EXPECT_EQ(decodeRecord<Host>(hostText({{"projectLaunch", Json::object()}})).projectLaunch,
            (QMap<QString, LaunchOptions>{}));
}

TEST(StoreHost, EqualityAndHashCoverEveryField) {
  const Host base = fullHost();
  const std::vector<std::pair<const char*, std::function<void(Host&)>>> changes = {
      {"id", [](Host& h) { h.id = QUuid::createUuid(); }},
      {"name", [](Host& h) { h.name += u'x'; }},
      {"hostname", [](Host& h) { h.hostname += u'x'; }},
      {"port", [](Host& h) { h.port = 22; }},
      {"user", [](Host& h) { h.user += u'x'; }},
      {"network", [](Host& h) { h.network = Host::Network::system; }},
      {"auth", [](Host& h) { h.auth = Host::Auth::password; }},
      {"pinnedHostKey", [](Host& h) { h.pinnedHostKey.reset(); }},
      {"pinnedFingerprint", [](Host& h) { h.pinnedFingerprint = QString(); }},
      {"persistent", [](Host& h) { h.persistent = true; }},
      {"group", [](Host& h) { h.group.reset(); }},
      {"jumpHostID", [](Host& h) { h.jumpHostID.reset(); }},
      {"launch", [](Host& h) { h.launch->guardRisky = true; }},
      {"projectLaunch", [](Host& h) { (*h.projectLaunch)[QStringLiteral("/srv/app")].homeFolder = QStringLiteral("/x"); }},
      {"local", [](Host& h) { h.local.reset(); }},
  };
  for (const auto& [field, change] : changes) {
    Host other = base;
    change(other);
    EXPECT_NE(other, base) << field;
    EXPECT_NE(qHash(other), qHash(base)) << field;
  }
  // nil and an empty map differ
  Host a = base, b = base;
  a.projectLaunch.reset();
  b.projectLaunch = QMap<QString, LaunchOptions>{};
  EXPECT_NE(a, b);
  EXPECT_NE(qHash(a), qHash(b));
  EXPECT_NE(encodeRecord(a), encodeRecord(b));
}

TEST(StoreHost, DisplayName) {
  NameSource named(QStringLiteral("Lab workstation"));
  Host h;
  h.hostname = QStringLiteral("10.0.0.5");
  EXPECT_EQ(h.displayName(), QStringLiteral("10.0.0.5"));
  h.name = QStringLiteral(" ");  // not trimmed
  EXPECT_EQ(h.displayName(), QStringLiteral(" "));
  h.name = QStringLiteral("db");
  h.local = true;
  EXPECT_EQ(h.displayName(), QStringLiteral("db"));
  h.name.clear();
  EXPECT_EQ(h.displayName(), QStringLiteral("Lab workstation"));
  h.local = false;
  EXPECT_EQ(h.displayName(), QStringLiteral("10.0.0.5"));
  {
    NameSource none(std::nullopt);
    h.local = true;
    EXPECT_EQ(h.displayName(), QStringLiteral("This Computer"));
  }
}

TEST(StoreHost, ComputerNameOfTheSystem) {
  struct Case {
    const char* file;
    std::optional<QString> pretty;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Lab's Workstation\"\nCHASSIS=desktop\n", QStringLiteral("Lab's Workstation")},
      {"PRETTY_HOSTNAME='Büro \"2\"'\n", QStringLiteral("Büro \"2\"")},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"", QStringLiteral("say \"hi\"")},
      {"PRETTY_HOSTNAME=plain", QStringLiteral("plain")},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"# PRETTY_HOSTNAME=x\nICON_NAME=computer\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prettyHostnameOf(QByteArray(c.file)), c.pretty) << c.file;
  }
  // without a replacement the system answers, with some name or none at all
  setComputerNameSource({});
  auto name = computerName();
  EXPECT_TRUE(!name || !name->isEmpty());
}

TEST(StoreHost, LaunchOptionsThatApply) {
  LaunchOptions server, project;
  server.permission = QStringLiteral("plan");
  project.permission = QStringLiteral("acceptEdits");
  Host h;
  EXPECT_EQ(h.launchOptions(), LaunchOptions{});
  EXPECT_EQ(h.launchOptions(QStringLiteral("/srv/app")), LaunchOptions{});
  EXPECT_EQ(LaunchOptions{}.permission, QStringLiteral("manual"));
  h.projectLaunch = QMap<QString, LaunchOptions>{{QStringLiteral("/srv/app"), project}};
  EXPECT_EQ(h.launchOptions(QStringLiteral("/srv/other")), LaunchOptions{});
  h.launch = server;
  EXPECT_EQ(h.launchOptions(QStringLiteral("/srv/app")), project);
  EXPECT_EQ(h.launchOptions(QStringLiteral("/srv/app/")), server);  // exactly that path
  EXPECT_EQ(h.launchOptions(QStringLiteral("/srv/other")), server);
  EXPECT_EQ(h.launchOptions(), server);
}

TEST(StoreHiddenItems, PinnedStaysOutWhileNil) {
  const QUuid host = QUuid::fromString(QString::fromLatin1(kId));
  HiddenItems e = HiddenItems::emptyFor(host);
  EXPECT_EQ(encodeRecord(e), std::string(R"({"chats":[],"id":"hidden-)") + kId + R"(","projects":[]})");

  HiddenItems read = decodeRecord<HiddenItems>(R"({"id":"hidden-x","chats":["c1"],"projects":["/srv/a"],"pinned":null})");
  EXPECT_EQ(read.pinned, std::nullopt);
  EXPECT_EQ(encodeRecord(read), R"({"chats":["c1"],"id":"hidden-x","projects":["/srv/a"]})");
  read.pinned = QStringList{};
  EXPECT_EQ(encodeRecord(read), R"({"chats":["c1"],"id":"hidden-x","pinned":[],"projects":["/srv/a"]})");
  EXPECT_EQ(decodeRecord<HiddenItems>(encodeRecord(read)), read);
  EXPECT_NE(read, decodeRecord<HiddenItems>(R"({"id":"hidden-x","chats":["c1"],"projects":["/srv/a"]})"));

  for (const char* bad : {R"({"chats":[],"projects":[]})", R"({"id":"h","projects":[]})", R"({"id":"h","chats":[]})",
                          R"({"id":"h","chats":[1],"projects":[]})", R"({"id":"h","chats":[],"projects":[],"pinned":"x"})",
                          R"({"id":"h","chats":"c","projects":[]})"}) {
    EXPECT_THROW(decodeRecord<HiddenItems>(bad), DecodeError) << bad;
  }
}
