// The intrusion baseline: keys, admins and sign-in places against what the user accepted.
#include "check_fixture.h"
#include "file_read.h"

using vlhost::Check;

namespace {

const char* kLaptop = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOckC8Qah12/7hw6hsyyg5QvAp1piBgN6ORnRR67+j5y laptop";
const char* kLaptopFp = "rx08jf6VG3R58hacFCkkIpWQzASsa7T/MQNV+rtkBUc";
const char* kNoComment = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPyB3TdzZ9Xg1rKkaMk0rPV3NkNZqASBQ3OXLqLK7AF5";
const char* kNoCommentFp = "C4zM2zfB+xhfXf+q1y5axZgCc1akx1ZLPhP374cg88c";
const char* kCiBot =
    "restrict,command=\"echo hi\" ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDJNnOA1F3IiR8xB3Mfy8g+bMBSEDOLpwAOWxdHHVr1p4VwpCQ8oyJt2EGsb8UGF85WQfFNKWLMOknRSj1mH/"
    "jweKhxPxZw8EEUDc7uWeaPAwy97Z3hQS4stW8mDtXNmvBo/EOmzqECXnVoNpBHbkh7IGzCzcb7BMaOzrU/jCyvfQ== ci  bot";
const char* kCiBotFp = "nvTeZpcjxo20ZALBccaxk17m7q7vy0XlXnvVLynCfrI";

class Baseline : public CheckSandbox {
 protected:
  void SetUp() override {
    CheckSandbox::SetUp();
    admins("alice,bob");
    logins("");
  }
  void keys(const std::string& text) { put("~/.ssh/authorized_keys", text, 0600); }
  void admins(const std::string& sudoMembers, const std::string& wheel = "") {
    std::vector<vltest::ShimCase> cs = {{"group sudo", "sudo:x:27:" + sudoMembers + "\n"}};
    if (!wheel.empty()) cs.push_back({"group wheel", "wheel:x:10:" + wheel + "\n"});
    shims->add("getent", cs, {"", "", 2});
  }
  void logins(const std::string& text) { shims->add("last", {{"-i -w -n 300", text}}); }
  nlohmann::json file() { return nlohmann::json::parse(*vlhost::readFile(vlhost::baselinePath())); }
  Check get(const char* id) { return *findCheck(vlhost::intrusionChecks(), id); }
};

TEST_F(Baseline, KeysFromTheAllowedKeysFile) {
  keys(std::string("# a comment\n\n") + kLaptop + "\r\n" + kCiBot + "\n  " + kNoComment + "\t\n" +
       "# " + kLaptop + "\nssh-ed25519 notbase64!! x\nssh-ed25519 AAAA short\n");
  auto ks = vlhost::currentKeys();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& k : ks) got.emplace_back(k.fp, k.label);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {kLaptopFp, "laptop"}, {kCiBotFp, "ci bot"}, {kNoCommentFp, "no name"}}));
}

TEST_F(Baseline, FirstRunAcceptsEverythingAndWritesTheFile) {
  keys(std::string(kLaptop) + "\n");
  admins("bob,alice", "carol");
  logins("alice pts/0 203.0.113.5 Mon Dec 14 10:00 still logged in\n");
  auto cs = vlhost::intrusionChecks();
  EXPECT_EQ(cs, (std::vector<Check>{
                    {"new_keys", "Keys allowed to sign in", "ok", "1, none new."},
                    {"new_admins", "Admin accounts", "ok", "alice, bob, carol, none new."},
                    {"new_places", "Sign-ins from new places", "ok", "None from new addresses."},
                }));
  EXPECT_EQ(file(), nlohmann::json::parse(std::string("{\"admins\":[\"alice\",\"bob\",\"carol\"],\"keys\":[\"") +
                                          kLaptopFp + "\"],\"places\":[\"203.0.113.5\"]}"));
  EXPECT_EQ(modeOf(vlhost::baselinePath()), 0600u);
  EXPECT_EQ(modeOf(home + "/.vlhost"), 0700u);
  int entries = 0;
  for (auto& e : fs::directory_iterator(home + "/.vlhost")) entries += e.path().filename() != "cache";
  EXPECT_EQ(entries, 1) << "no temporary file left behind";
}

TEST_F(Baseline, NewKeyWarnsUntilAcknowledgedAndRemovalNeverWarns) {
  keys(std::string(kLaptop) + "\n");
  EXPECT_EQ(get("new_keys").status, "ok");
  keys(std::string(kLaptop) + "\n" + kCiBot + "\n" + kNoComment + "\n");
  const Check warn{"new_keys", "Keys allowed to sign in", "warn",
                   "New since you last checked: ci bot, no name. If you did not add these, someone else may have."};
  EXPECT_EQ(get("new_keys"), warn);
  EXPECT_EQ(get("new_keys"), warn) << "the check never accepts by itself";
  vlhost::acknowledge("ack_new_keys");
  EXPECT_EQ(get("new_keys").detail, "3, none new.");
  keys(std::string(kNoComment) + "\n");
  EXPECT_EQ(get("new_keys"), (Check{"new_keys", "Keys allowed to sign in", "ok", "1, none new."}));
  vlhost::acknowledge("ack_new_keys");
  EXPECT_EQ(file()["keys"], nlohmann::json::array({kNoCommentFp})) << "removed keys are forgotten";
  keys(std::string(kNoComment) + "\n" + kLaptop + "\n");
  EXPECT_EQ(get("new_keys").status, "warn") << "a key that was removed and comes back is new again";
}

TEST_F(Baseline, ManyNewKeysAreCut) {
  keys("");
  get("new_keys");
  // the same blob under several comments: new by fingerprint, listed by label
  std::string text;
  for (int i = 1; i <= 7; ++i) text += std::string(kNoComment) + " k" + std::to_string(i) + "\n";
  keys(text);
  EXPECT_EQ(get("new_keys").detail,
            "New since you last checked: k1, k2, k3, k4, k5, and 2 more. If you did not add these, someone else may have.");
}

TEST_F(Baseline, AdminsFromGetent) {
  EXPECT_EQ(get("new_admins").detail, "alice, bob, none new.");
  admins("alice,bob,dave", "eve");
  const Check warn{"new_admins", "Admin accounts", "warn", "New admin: dave, eve."};
  EXPECT_EQ(get("new_admins"), warn);
  vlhost::acknowledge("ack_new_keys");
  EXPECT_EQ(get("new_admins"), warn) << "acknowledging keys leaves admins alone";
  vlhost::acknowledge("ack_new_admins");
  EXPECT_EQ(get("new_admins").detail, "alice, bob, dave, eve, none new.");

  admins("a1,a2,a3,a4,a5,a6,a7,a8");
  vlhost::acknowledge("ack_new_admins");
  EXPECT_EQ(get("new_admins").detail, "a1, a2, a3, a4, a5, a6, and 2 more, none new.");

  struct Case {
    const char* out;
    std::vector<std::string> want;
  };
  const Case odd[] = {{"sudo:x:27:\n", {}}, {"sudo:x:27\n", {}}, {"sudo:x:27:a:b\n", {}}, {"sudo:x:27:z,,y\n", {"y", "z"}}};
  for (const auto& c : odd) {
    shims->add("getent", {{"group sudo", c.out}}, {"", "", 2});
    EXPECT_EQ(vlhost::currentAdmins(), c.want) << c.out;
  }
  shims->remove("getent");
  EXPECT_TRUE(vlhost::currentAdmins().empty());
}

TEST_F(Baseline, NoAdminAccountsIsSaidInAWord) {
  admins("");
  EXPECT_EQ(get("new_admins"), (Check{"new_admins", "Admin accounts", "ok", "None."}));
  shims->remove("getent");
  EXPECT_EQ(get("new_admins"), (Check{"new_admins", "Admin accounts", "ok", "None."})) << "no admin group at all";
}

TEST_F(Baseline, PlacesArePublicAddressesOncePerAddress) {
  logins(
      "alice    pts/0        203.0.113.5      Mon Dec 14 10:00   still logged in\n"
      "alice    pts/1        203.0.113.5      Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        10.1.2.3         Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        172.16.0.1       Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        172.31.255.255   Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "carl     pts/2        172.32.0.1       Sat Dec 12 08:00 - 10:00  (01:00)\n"
      "bob      pts/2        192.168.1.1      Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        127.0.0.1        Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        100.64.0.1       Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        100.127.255.255  Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "dora     pts/2        100.128.0.1      Fri Dec 11 08:00 - 10:00  (01:00)\n"
      "bob      tty1         0.0.0.0          Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        169.254.3.4      Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        ::1              Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        ::               Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        fe80::1          Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        fd12:3456::1     Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "bob      pts/2        ::ffff:10.0.0.1  Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "erin     pts/2        2001:db8::1      Thu Dec 10\n"
      "reboot   system boot  6.1.0-18-amd64   Sun Dec 13 08:59   still running\n"
      "bob      pts/2        host.example     Sun Dec 13 09:00 - 10:00  (01:00)\n"
      "short line x\n"
      "\n"
      "wtmp begins Sun Dec  1 00:00:00 2026\n");
  auto ps = vlhost::recentPlaces();
  std::vector<std::vector<std::string>> got;
  for (const auto& p : ps) got.push_back({p.ip, p.who, p.when});
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"203.0.113.5", "alice", "Mon Dec 14 10:00"},
                                                        {"172.32.0.1", "carl", "Sat Dec 12 08:00"},
                                                        {"100.128.0.1", "dora", "Fri Dec 11 08:00"},
                                                        {"2001:db8::1", "erin", ""}}));
  shims->remove("last");
  EXPECT_TRUE(vlhost::recentPlaces().empty());
}

TEST_F(Baseline, NewPlacesWarnAndAcknowledgingKeepsTheLast500) {
  logins("alice pts/0 203.0.113.5 Mon Dec 14 10:00 still logged in\n");
  EXPECT_EQ(get("new_places").status, "ok");
  logins(
      "eve pts/0 198.51.100.7 Tue Dec 15 08:00 still logged in\n"
      "alice pts/0 203.0.113.5 Mon Dec 14 10:00 - 11:00 (01:00)\n"
      "eve pts/1 198.51.100.8 x\n");
  EXPECT_EQ(get("new_places"),
            (Check{"new_places", "Sign-ins from new places", "warn",
                   "From addresses not seen before: 198.51.100.7 (eve, Tue Dec 15 08:00); 198.51.100.8 (eve, ). Fine if "
                   "it was you on another network."}));
  std::string many;
  for (int i = 1; i <= 6; ++i) many += "u pts/0 198.18.0." + std::to_string(i) + " Mon Dec 14 10:00\n";
  logins(many);
  EXPECT_EQ(get("new_places").detail,
            "From addresses not seen before: 198.18.0.1 (u, Mon Dec 14 10:00); 198.18.0.2 (u, Mon Dec 14 10:00); "
            "198.18.0.3 (u, Mon Dec 14 10:00); 198.18.0.4 (u, Mon Dec 14 10:00); and 2 more. Fine if it was you on "
            "another network.");

  // 499 accepted addresses, then two new ones: the oldest one goes
  vlhost::Baseline b;
  for (int i = 0; i < 499; ++i) b.places.push_back("old" + std::to_string(i));
  b.keys = {"k"};
  vlhost::writeBaseline(b);
  logins("u pts/0 198.51.100.1 Mon\nu pts/0 old7 Mon\nu pts/0 198.51.100.2 Mon\n");
  vlhost::acknowledge("ack_new_places");
  auto places = file()["places"];
  ASSERT_EQ(places.size(), 500u);
  EXPECT_EQ(places[0], "old1");
  EXPECT_EQ(places[498], "198.51.100.1");
  EXPECT_EQ(places[499], "198.51.100.2");
  EXPECT_EQ(file()["keys"], nlohmann::json::array({"k"})) << "other lists untouched";
  EXPECT_EQ(get("new_places").status, "ok");
}

TEST_F(Baseline, DamagedFileIsKeptAsideAndRebuilt) {
  keys(std::string(kLaptop) + "\n");
  struct Case {
    const char* text;
    bool ok;
  };
  const Case reads[] = {{"{\"keys\":null,\"admins\":[],\"places\":null}", true},
                        {"{}", true},
                        {"{\"keys\":[\"abc\"", false},
                        {"", false},
                        {"[1,2]", false},
                        {"{\"keys\":5,\"admins\":[\"x\"]}", false},
                        {"\xff\xfe{", false}};
  for (const auto& c : reads) {
    put("~/.vlhost/baseline.json", c.text, 0600);
    bool ok = !c.ok;
    vlhost::readBaseline(&ok);
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  bool ok = true;
  put("~/.vlhost/baseline.json", "{\"keys\":5,\"admins\":[\"x\"]}", 0600);
  EXPECT_EQ(vlhost::readBaseline(&ok).admins, std::vector<std::string>{"x"}) << "what decodes is kept";

  const std::string torn = "{\"keys\":[\"abc\"],\"adm";
  put("~/.vlhost/baseline.json", torn, 0600);
  auto cs = vlhost::intrusionChecks();
  for (const auto& c : cs) EXPECT_EQ(c.status, "ok") << c.id;
  EXPECT_EQ(*vlhost::readFile(vlhost::baselinePath() + ".bad"), torn);
  vlhost::readBaseline(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(file()["keys"], nlohmann::json::array({kLaptopFp}));

  // acknowledging over a damaged file: the other lists start empty
  put("~/.vlhost/baseline.json", "not json", 0600);
  vlhost::acknowledge("ack_new_admins");
  EXPECT_EQ(*vlhost::readFile(vlhost::baselinePath() + ".bad"), "not json");
  EXPECT_EQ(file(), nlohmann::json::parse("{\"admins\":[\"alice\",\"bob\"],\"keys\":[],\"places\":[]}"));
  vlhost::acknowledge("something_else");
  EXPECT_EQ(file(), nlohmann::json::parse("{\"admins\":[\"alice\",\"bob\"],\"keys\":[],\"places\":[]}"));
}

}  // namespace
