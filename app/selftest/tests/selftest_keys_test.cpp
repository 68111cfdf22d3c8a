// The key, key-line, vault and cloud self tests in the app program on the self-test bed:
// their exact lines and verdicts, what they leave behind (nothing), and the keyring, the
// temporary folder and the sync folder when they are missing or unusable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "bed_environment.h"
#include "selftest_bed.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using vltest::bed;

using vltest::lines;

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::string> leftIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
  return found;
}

// Every regular file under `folder`.
std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) found.push_back(it->path().string());
  return found;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The second field of an authorized-key line: the key's Base64.
std::string keyField(const std::string& line) {
  std::istringstream in(line);
  std::string type, key;
  in >> type >> key;
  return key;
}

const char* const kNoBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vl-no-bus";

TEST(Keys, KeyAndKeyLineGiveTheSameKeyAndSshKeygenReadsTheLine) {
  const vltest::BedRun key = bed->run({"--selftest-key"});
  ASSERT_EQ(key.status, 0) << key.out << key.err;
  const std::vector<std::string> got = lines(key.out);
  ASSERT_EQ(got.size(), 3u) << key.out;
  EXPECT_EQ(got[0], "core 0.1.0 hardware=false");
  const std::regex authorized("AUTHORIZED ecdsa-sha2-nistp256 [A-Za-z0-9+/=]+ vl-selftest");
  EXPECT_TRUE(std::regex_match(got[1], authorized)) << got[1];
  EXPECT_EQ(got[2], "SELFTEST PASS");

  vltest::TempDir dir("vl-keys");
  const std::string file = dir / "key.pub";
  std::ofstream(file) << got[1].substr(std::string("AUTHORIZED ").size()) << "\n";
  const vltest::RunResult keygen = vltest::run({"ssh-keygen", "-lf", file});
  EXPECT_EQ(keygen.status, 0) << keygen.out << keygen.err;
  EXPECT_NE(keygen.out.find("vl-selftest (ECDSA)"), std::string::npos) << keygen.out;

  const vltest::BedRun line = bed->run({"--selftest-keyline"});
  ASSERT_EQ(line.status, 0) << line.out << line.err;
  const std::vector<std::string> shown = lines(line.out);
  ASSERT_EQ(shown.size(), 2u) << line.out;
  EXPECT_TRUE(std::regex_match(shown[0], std::regex("ecdsa-sha2-nistp256 [A-Za-z0-9+/=]+ velmora:[A-Za-z0-9-]+-[0-9a-f]{6}")))
      << shown[0];
  EXPECT_EQ(keyField(shown[0]), keyField(got[1].substr(11))) << "the software key serves both";
  EXPECT_EQ(shown[1], "SELFTEST PASS");
}

TEST(Keys, VaultPrintsItsElevenLinesAndLeavesNoFolder) {
  const vltest::BedRun r = bed->run({"--selftest-vault"});
  EXPECT_EQ(r.out,
            "vault key in synced keyring: false\n"
            "ok   round trip\n"
            "ok   nothing readable on disk\n"
            "ok   reopen\n"
            "ok   wrong key reads nothing\n"
            "ok   swapped record rejected\n"
            "ok   tampered record rejected\n"
            "ok   newest wins\n"
            "ok   older ignored\n"
            "ok   removal travels\n"
            "ok   vault key stable\n"
            "SELFTEST PASS\n")
      << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(leftIn(r.tmpDir, "vl-vault-").empty());
}

TEST(Keys, AnUnwritableTemporaryFolderFailsTheVaultAndLeavesNothing) {
  vltest::TempDir dir("vl-keys");
  const std::string notAFolder = dir / "file";
  std::ofstream(notAFolder) << "x";
  vltest::BedOptions o;
  o.env = {"TMPDIR=" + notAFolder};
  const vltest::BedRun r = bed->run({"--selftest-vault"}, o);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[0].rfind("ERROR ", 0), 0u) << got[0];
  EXPECT_EQ(got[1], "SELFTEST FAIL");
  EXPECT_EQ(slurp(notAFolder), "x");
}

TEST(Keys, WithoutASecretServiceKeyAndVaultReportTheKeyringAndWriteNothing) {
  for (const char* mode : {"--selftest-key", "--selftest-vault"}) {
    SCOPED_TRACE(mode);
    vltest::BedOptions o;
    o.env = {kNoBus};
    const vltest::BedRun r = bed->run({mode}, o);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    EXPECT_TRUE(std::regex_match(got[0], std::regex("ERROR Keyring error -?[0-9]+\\."))) << got[0];
    EXPECT_EQ(got[1], "SELFTEST FAIL");
    EXPECT_TRUE(filesUnder(r.dataHome).empty());
    EXPECT_TRUE(filesUnder(r.tmpDir).empty());
  }
}

// The app's settings file under a config folder of the test's own, and where builds that
// named no organisation left it ("Unknown Organization" is Qt's name for none).
std::string settingsFile(const std::string& configHome) { return configHome + "/Velmora/Velmora.conf"; }
std::string earlierSettingsFile(const std::string& configHome) {
  return configHome + "/Unknown Organization/Velmora.conf";
}

// The records' folder in the sync folder is the app's name; one that an earlier build made
// under its earlier name, with its settings in the earlier place, keeps being used.
TEST(Keys, CloudCarriesTheRecordThroughTheSyncFolderAndCleansUp) {
  struct Layout {
    const char* what;
    const char* recordsFolder;
    bool earlierSettings;
  };
  for (const Layout& l : {Layout{"this build's", "Velmora", false},
                          Layout{"an earlier build's", "iCloud.org.velmora.Velmora", true}}) {
    SCOPED_TRACE(l.what);
    vltest::TempDir dir("vl-keys");
    const std::string config = dir / "config";
    const std::string sync = dir / "sync";
    const std::string written = l.earlierSettings ? earlierSettingsFile(config) : settingsFile(config);
    fs::create_directories(fs::path(written).parent_path());
    fs::create_directories(sync);
    // A foreign file and a damaged record file beside the test's own.
    const std::string records = sync + "/" + l.recordsFolder;
    fs::create_directories(records);
    std::ofstream(records + "/notes.txt") << "not a record";
    std::ofstream(records + "/r-damaged") << "{\"type\":\"Sealed\",";
    std::ofstream(written) << "[General]\ncloud.vault.folder=" << sync << "\ncloud.vault.changeToken=stale\n";
    vltest::BedOptions o;
    o.env = {"XDG_CONFIG_HOME=" + config};
    const vltest::BedRun r = bed->run({"--selftest-cloud"}, o);
    EXPECT_EQ(r.out, "pushed\npulled and decrypted: true\nSELFTEST PASS\n") << r.err;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> left = filesUnder(sync);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{records + "/notes.txt", records + "/r-damaged"}));
    const std::string settings = slurp(settingsFile(config));
    EXPECT_NE(settings.find("cloud.vault.folder"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("changeToken"), std::string::npos) << settings;
    EXPECT_FALSE(fs::exists(earlierSettingsFile(config)));
    EXPECT_TRUE(leftIn(r.tmpDir, "vl-cloud-").empty());
  }
}

TEST(Keys, CloudWithoutASyncFolderFailsBeforePushing) {
  const vltest::BedRun r = bed->run({"--selftest-cloud"});
  EXPECT_EQ(r.out, "ERROR Choose a sync folder in Settings to sync.\nSELFTEST FAIL\n") << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(leftIn(r.tmpDir, "vl-cloud-").empty());
}

}  // namespace
