// The devices sheet for real on This Computer: the built vlhost in a temporary HOME whose
// authorized_keys holds a line the user added by hand, two lines of one device and one with
// the bare comment "velmora:"; the key line is the real core's. The device key comes from
// an in-memory keyring, once from a fresh gnome-keyring in a private D-Bus session, and
// once from a session bus that is not there.
#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelperTesting.h"
#include "TestSupport.h"
#include "health/DevicesSheet.h"
#include "link/HostCommands.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/SecretStore.h"

using namespace vl::app;
namespace fs = std::filesystem;

namespace {

const std::string kHandLine =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMw3h4nd4dd3dKeyOfTheUserHimself0123456789ab ada@laptop";
const std::string kPhoneA =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPhoneKeyNumberOne1111 velmora:phone-1a2b3c";
const std::string kPhoneB =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPhoneKeyNumberTwo2222 velmora:phone-1a2b3c";
const std::string kNameless =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBNamelessKey3333333333 velmora:";
const std::string kTablet =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFTabletKeyFromTheOtherDevice0123456789abcdefgh velmora:tablet-9f8e7d";

const char* kChildVariable = "VL_DEVICES_KEYRING_CHILD";

class DevicesOnThisComputer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
    ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
    helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
    fs::create_directories(home.path() + "/.ssh");
    ::chmod((home.path() + "/.ssh").c_str(), 0700);
    vltest::writeFile(keysFile(), kHandLine + "\n" + kPhoneA + "\n" + kPhoneB + "\n" + kNameless + "\n", 0600);
    if (!std::getenv(kChildVariable)) setSecretStore(secrets);
    store = helpertest::inertStore();
    link = std::make_shared<HostLink>(helpertest::LocalLink::thisComputer(), *store);
    link->helperInstall().setFolder(QString::fromStdString(resources.path()));
    sheet = std::make_unique<DevicesSheet>(link);
  }
  void TearDown() override {
    sheet.reset();
    link.reset();
    setSecretStore(nullptr);
  }

  std::string keysFile() const { return home.path() + "/.ssh/authorized_keys"; }
  std::string file() const { return vltest::readFile(keysFile()); }
  // Waits for the operation under way; false when it did not end.
  bool settled() { return bridgetest::spinUntil([&] { return !sheet->working(); }, 120000); }
  std::string problem() const { return sheet->problem() ? sheet->problem()->toStdString() : std::string("none"); }
  std::vector<std::string> devices() const {
    std::vector<std::string> out;
    for (const EnrolledKey& k : sheet->keys().value_or(QList<EnrolledKey>())) out.push_back(k.device.toStdString());
    return out;
  }
  QString idOf(const QString& device) const {
    for (const EnrolledKey& k : sheet->keys().value_or(QList<EnrolledKey>()))
      if (k.device == device) return k.id();
    return QString();
  }
  void list() {
    sheet->appeared();
    ASSERT_TRUE(settled());
    ASSERT_EQ(problem(), "none");
  }
  // The hand-added line is still the file's first, byte for byte.
  void handLineKept() const {
    const std::string f = file();
    EXPECT_EQ(f.substr(0, kHandLine.size() + 1), kHandLine + "\n") << f;
  }

  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-devices-res"};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<DevicesSheet> sheet;
};

TEST_F(DevicesOnThisComputer, ListAddAndRemoveLeaveTheHandAddedLineAlone) {
  list();
  EXPECT_EQ(devices(), (std::vector<std::string>{"phone-1a2b3c", "phone-1a2b3c", ""}));
  ASSERT_EQ(sheet->rowsValue().size(), 3);
  handLineKept();

  // This computer: one line, and the same list when it is there already.
  const std::string before = file();
  sheet->addThisDevice();
  ASSERT_TRUE(settled());
  ASSERT_EQ(problem(), "none");
  const LoadedDeviceKey device = loadDeviceKey(false);
  EXPECT_EQ(file(), before + deviceKeyLine(device).toStdString() + "\n");
  const std::vector<std::string> withThis = {"phone-1a2b3c", "phone-1a2b3c", "", deviceLabel(device.publicKey).toStdString()};
  EXPECT_EQ(devices(), withThis);
  const std::string once = file();
  sheet->addThisDevice();
  ASSERT_TRUE(settled());
  EXPECT_EQ(problem(), "none");
  EXPECT_EQ(file(), once);
  EXPECT_EQ(devices(), withThis);
  handLineKept();

  // A paste with blanks and empty lines around it.
  sheet->setPasted(QString::fromStdString("  \n\n\t" + kTablet + "  \r\n \n"));
  sheet->addPasted();
  EXPECT_TRUE(sheet->pasted().isEmpty());
  ASSERT_TRUE(settled());
  EXPECT_EQ(problem(), "none");
  EXPECT_EQ(file(), once + kTablet + "\n");
  EXPECT_EQ(devices().back(), "tablet-9f8e7d");
  handLineKept();

  // Pastes that are no device key line of the app: the host agent's refusal, nothing changed.
  struct Refused {
    const char* name;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {"another program's key", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7someRsaKeyMaterial0123456789 velmora:rsa-box"},
      {"a comment of its own", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFTabletKeyFromTheOtherDevice0123456789zzzzzzzz ada@box"},
      {"10,000 characters", "ssh-ed25519 " + std::string(10000 - 12, 'A')},
      {"several lines", kTablet + "\n" + kPhoneA},
      {"an option in front", "command=\"/bin/sh -c 'id'\" " + kTablet},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const std::string fileBefore = file();
    const std::vector<std::string> listBefore = devices();
    sheet->setPasted(QString::fromStdString(r.text));
    sheet->addPasted();
    EXPECT_TRUE(sheet->pasted().isEmpty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(problem(), "not a device key line");
    EXPECT_EQ(file(), fileBefore);
    EXPECT_EQ(devices(), listBefore);
  }

  // The nameless line cannot be removed by name; the list stays.
  const std::string beforeRemove = file();
  const std::vector<std::string> listBefore = devices();
  sheet->remove(idOf(QString()));
  ASSERT_TRUE(settled());
  EXPECT_EQ(problem(), "device is required");
  EXPECT_EQ(file(), beforeRemove);
  EXPECT_EQ(devices(), listBefore);

  // Removing a device drops both of its lines and clears the last problem.
  sheet->remove(idOf(QStringLiteral("phone-1a2b3c")));
  ASSERT_TRUE(settled());
  EXPECT_EQ(problem(), "none");
  EXPECT_EQ(devices(), (std::vector<std::string>{"", deviceLabel(device.publicKey).toStdString(), "tablet-9f8e7d"}));
  EXPECT_EQ(file(), kHandLine + "\n" + kNameless + "\n" + deviceKeyLine(device).toStdString() + "\n" + kTablet + "\n");
  handLineKept();
}

// Runs this test's own body again in a child process with `env` (and inside a private D-Bus
// session with a throw-away HOME when `privateSession` is true), and checks that it passed.
void runAsChild(const std::string& test, const std::vector<std::string>& env, bool privateSession) {
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::vector<std::string> argv = {self, "--gtest_filter=" + test};
  const vltest::RunResult r = privateSession ? vltest::runInPrivateSession(argv, env) : vltest::run(argv, {}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

bool haveKeyringTools(std::string* missing) {
  for (const char* tool : {"gnome-keyring-daemon", "dbus-run-session"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      *missing = tool;
      return false;
    }
  }
  return true;
}

// The device key made and kept by a real Secret Service.
TEST_F(DevicesOnThisComputer, AddThisDeviceWithGnomeKeyring) {
  if (!std::getenv(kChildVariable)) {
    std::string missing;
    if (!haveKeyringTools(&missing)) GTEST_SKIP() << missing << " is not installed";
    runAsChild("DevicesOnThisComputer.AddThisDeviceWithGnomeKeyring", {std::string(kChildVariable) + "=1"}, true);
    return;
  }
  // Inside the private session: make and unlock the throw-away HOME's keyring first.
  const vltest::RunResult unlock =
      vltest::run({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "throwaway-test-keyring");
  ASSERT_EQ(unlock.status, 0) << unlock.err;
  list();
  const std::string before = file();
  sheet->addThisDevice();
  ASSERT_TRUE(settled());
  ASSERT_EQ(problem(), "none");
  const LoadedDeviceKey device = loadDeviceKey(false);
  EXPECT_EQ(file(), before + deviceKeyLine(device).toStdString() + "\n");
  EXPECT_EQ(devices().back(), deviceLabel(device.publicKey).toStdString());
  EXPECT_TRUE(secretStore()->read(QString::fromLatin1(kDeviceKeyService), QString::fromLatin1(kSoftwareKeyAccount)).data.has_value());
}

// No Secret Service on the session bus: the keyring's description, and nothing else changes.
TEST_F(DevicesOnThisComputer, AddThisDeviceWithoutASecretService) {
  if (!std::getenv(kChildVariable)) {
    const std::string bus = "unix:path=" + resources.path() + "/no-bus-here";
    runAsChild("DevicesOnThisComputer.AddThisDeviceWithoutASecretService",
               {std::string(kChildVariable) + "=1", "DBUS_SESSION_BUS_ADDRESS=" + bus}, false);
    return;
  }
  list();
  const std::string before = file();
  const std::vector<std::string> listBefore = devices();
  sheet->addThisDevice();
  ASSERT_TRUE(settled());
  EXPECT_EQ(problem().rfind("Keyring error ", 0), 0u) << problem();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(devices(), listBefore);
}

}  // namespace
