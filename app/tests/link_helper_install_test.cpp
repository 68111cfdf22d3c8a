// The install check against the fake core: the probe, the choice of build, the app's
// packages, the install line and its markers; and ensureHelper's gate on a link.
#include <QCoreApplication>
#include <QDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "link/HelperInstall.h"
#include "link/HelperResources.h"
#include "link/HelperRunner.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using fakecore::Reply;
namespace fs = std::filesystem;
using helpertest::execReply;
using helpertest::inertStore;
using helpertest::kFakeConnected;

namespace {

// The semicolons let uname run even when the program is missing, and the bare echo ends the
// version part. A missing program thus gives "\nLinux x86_64\n": an empty first line for the
// version and the system on the last one.
const char* kProbe = "\"$HOME/.local/bin/vlhost\" version 2>/dev/null; echo; uname -sm";
// It contains letters as well as digits, so the upper-case sidecar test really changes it, and it
// differs from the digests of the other three builds.
const char* kAmd64Digest = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The install line for `digest`, written out in full.
std::string installLine(const std::string& digest) {
  // The digest is that of the unpacked program, taken before the old one is touched. The new file
  // sits in the same folder, so mv replaces the program by a rename. INSTALLED is printed after a
  // successful mv, and a differing sum removes the file and prints MISMATCH. If gunzip fails, the
  // && chain stops and neither marker appears.
  return "umask 077; mkdir -p \"$HOME/.local/bin\" && gunzip -c > \"$HOME/.local/bin/.vlhost.new\" && "
         "sum=$( (sha256sum \"$HOME/.local/bin/.vlhost.new\" 2>/dev/null || shasum -a 256 "
         "\"$HOME/.local/bin/.vlhost.new\") | cut -d' ' -f1) && if [ \"$sum\" = " +
         digest +
         " ]; then chmod 700 \"$HOME/.local/bin/.vlhost.new\" && mv -f \"$HOME/.local/bin/.vlhost.new\" "
         "\"$HOME/.local/bin/vlhost\" && echo INSTALLED; else rm -f \"$HOME/.local/bin/.vlhost.new\"; echo MISMATCH; fi";
}

// The error a task ended with, as the installer's kind and text; "ok" when it succeeded.
std::string described(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const HelperError& e) {
    // Indexed by the numeric value of the error kind, so these names must stay in the order of
    // that enumeration and grow with it.
    const char* kinds[] = {"unsupportedHost", "failed", "missingResource", "checksum"};
    return std::string(kinds[static_cast<int>(e.kind())]) + ": " + e.description().toStdString();
  } catch (const VLError& e) {
    return "VLError: " + e.description().toStdString();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    resetCore();
    // Four builds, each with its own bytes and digest.
    for (const char* build : {"vlhost-linux-amd64", "vlhost-linux-arm64", "vlhost-darwin-arm64", "vlhost-darwin-amd64"}) {
      const std::string b(build);
      vltest::writeFile(resources / (b + ".gz"), "gz of " + b, 0644);
      // Character 7 is the first one after "vlhost-": 'l' for Linux gives 64 times 'a', 'd' for
      // Darwin gives 64 times 'b'. The next line changes the Darwin amd64 build to 'c', so that no
      // two builds share a digest.
      std::string digest = b == "vlhost-linux-amd64" ? kAmd64Digest : std::string(64, b[7] == 'l' ? 'a' : 'b');
      if (b == "vlhost-darwin-amd64") digest = std::string(64, 'c');
      vltest::writeFile(resources / (b + ".sha256"), digest + "\n", 0644);
    }
    // Needs the connect script that resetCore() installed just before. A failed connect yields a
    // null pointer, and the assertion then keeps the test body from running with it.
    conn = run(SSHConnection::connect(ConnectConfig{})).value.value_or(nullptr);
    ASSERT_TRUE(conn);
  }
  // Puts the connect answer back after clearing the fake, which tests that connect again need.
  // Tests that keep using the fixture's connection can call fakecore::reset() alone and script
  // exec.
  static void resetCore() {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(kFakeConnected); };
  }
  // Answers the probe with `probe` and the install with `install`.
  void answer(const std::string& probe, const std::string& install = execReply("INSTALLED\n")) {
    // Captured by value because the script runs long after this call has returned. Any command
    // that is not exactly the probe gets the install reply, so the tests check the text of the
    // install line separately.
    fakecore::script().exec = [probe, install](const fakecore::ExecCall& c) {
      return Reply(c.command == kProbe ? probe : install);
    };
  }
  std::string install() { return described(run(HelperInstall::install(conn, folder())).error); }
  QString folder() const { return QString::fromStdString(resources.path()); }

  vltest::TempDir resources{"vl-helper-res"};
  SSHConnection::Ptr conn;
};

TEST_F(Installer, TheProbeChoosesNothingOrABuild) {
  struct Case {
    const char* name;
    std::string probe;
    std::string outcome;
    std::string build;  // installed, empty: nothing sent
  };
  // The version is the whole first line compared exactly, so "0.6.1 " with a trailing blank leads
  // to an install. The system is the last non-empty line, which is why leading junk and trailing
  // newlines do no harm. System names are matched exactly too, in case and in blanks, and with no
  // output at all the message says "unknown".
  const std::vector<Case> cases = {
      {"current", "0.6.1\n\nLinux x86_64\n", "ok", ""},
      {"current without the rest", "0.6.1", "ok", ""},
      {"missing program, arm64", "\nLinux aarch64\n", "ok", "vlhost-linux-arm64"},
      {"arm64 by its other name", "\nLinux arm64\n", "ok", "vlhost-linux-arm64"},
      {"old version on a Mac", "0.5.9\n\nDarwin arm64\n", "ok", "vlhost-darwin-arm64"},
      {"a blank after the version is another version", "0.6.1 \n\nLinux x86_64\n", "ok", "vlhost-linux-amd64"},
      {"the last non-empty line is the system", "junk\n\nLinux x86_64\n\n\n", "ok", "vlhost-linux-amd64"},
      {"no output", "", "unsupportedHost: This kind of host is not supported yet (unknown).", ""},
      {"another system", "\nFreeBSD amd64\n", "unsupportedHost: This kind of host is not supported yet (FreeBSD amd64).", ""},
      {"case counts", "\nlinux x86_64\n", "unsupportedHost: This kind of host is not supported yet (linux x86_64).", ""},
      {"blanks count", "\nLinux  x86_64\n", "unsupportedHost: This kind of host is not supported yet (Linux  x86_64).", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakecore::reset();
    // Every case, even the current version, reports exit status 127, so the decision has to come
    // from the output alone.
    answer(execReply(c.probe, "", 127));
    EXPECT_EQ(install(), c.outcome);
    const auto calls = fakecore::execCalls();
    // One call is the probe by itself, for a current program or an unsupported host; two are the
    // probe and one install.
    ASSERT_EQ(calls.size(), c.build.empty() ? 1u : 2u);
    EXPECT_EQ(calls[0].command, kProbe);
    EXPECT_EQ(calls[0].timeoutMs, 30000);
    EXPECT_TRUE(calls[0].stdinNull);
    if (!c.build.empty()) {
      // The compressed bytes are sent as they are in the folder, since the install line unpacks
      // them on the host.
      EXPECT_EQ(calls[1].stdinData, "gz of " + c.build);
      EXPECT_EQ(calls[1].timeoutMs, 120000);
    }
  }
}

TEST_F(Installer, TheInstallLineIsExactAndCarriesTheLowerCasedDigest) {
  answer(execReply("\nLinux x86_64\n"));
  // Upper case and white space around it are accepted in the sidecar.
  vltest::writeFile(resources / "vlhost-linux-amd64.sha256", "  \t" + QString::fromLatin1(kAmd64Digest).toUpper().toStdString() + "\r\n\n", 0644);
  EXPECT_EQ(install(), "ok");
  const auto calls = fakecore::execCalls();
  ASSERT_EQ(calls.size(), 2u);
  // The shell compares the sums as plain text and the hash tools print lower case, so an
  // upper-case digest or a stray blank in the line would end in a mismatch. The literal text pins
  // the command, and the next check ties it to the app's own function.
  EXPECT_EQ(calls[1].command, installLine(kAmd64Digest));
  EXPECT_EQ(QString::fromStdString(calls[1].command), helperInstallLine(QString::fromLatin1(kAmd64Digest)));
}

TEST_F(Installer, ABadPackageSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> spoil;
  };
  // Several of the spoiled digests still have 64 characters, so a length check would not catch
  // them: "g" plus 63 digits, 32 digits plus a blank plus 31, and the byte 0xff plus 63. The other
  // two are one digit short or one too long.
  const std::vector<Case> cases = {
      {"no program", [](const std::string& b) { fs::remove(b + ".gz"); }},
      {"program unreadable (a folder)", [](const std::string& b) { fs::remove(b + ".gz"); fs::create_directory(b + ".gz"); }},
      {"no sidecar", [](const std::string& b) { fs::remove(b + ".sha256"); }},
      {"63 digits", [](const std::string& b) { vltest::writeFile(b + ".sha256", std::string(kAmd64Digest).substr(1) + "\n"); }},
      {"65 digits", [](const std::string& b) { vltest::writeFile(b + ".sha256", std::string(kAmd64Digest) + "0\n"); }},
      {"a letter beyond f", [](const std::string& b) { vltest::writeFile(b + ".sha256", "g" + std::string(kAmd64Digest).substr(1)); }},
      {"a blank inside", [](const std::string& b) { vltest::writeFile(b + ".sha256", std::string(kAmd64Digest).substr(0, 32) + " " + std::string(kAmd64Digest).substr(33)); }},
      {"not UTF-8", [](const std::string& b) { vltest::writeFile(b + ".sha256", "\xff" + std::string(kAmd64Digest).substr(1)); }},
      {"the whole folder missing", [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakecore::reset();
    // An old version on a supported system, so the installer gets as far as needing a package.
    answer(execReply("0.5.0\n\nLinux x86_64\n"));
    vltest::TempDir own("vl-helper-bad");
    std::string where = own.path();
    if (std::string(c.name) == "the whole folder missing") {
      where += "/absent";
    } else {
      // Each case spoils a copy of its own, so the damage does not carry over to the next one or
      // to the fixture's folder.
      fs::copy(resources.path(), where, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      c.spoil(where + "/vlhost-linux-amd64");
    }
    EXPECT_EQ(described(run(HelperInstall::install(conn, QString::fromStdString(where))).error),
              "missingResource: The host helper is missing from this build of the app.");
    // The package has to be read and its digest accepted before the second command goes out, so a
    // bad one leaves the host as it was.
    EXPECT_EQ(fakecore::execCalls().size(), 1u) << "only the probe";
  }
  // A Mac server needs a build that this app does not carry.
  fakecore::reset();
  answer(execReply("\nDarwin x86_64\n"));
  // This changes the fixture's own folder, which is why it comes last in the test. The digest file
  // is still there, so the missing program alone is enough to refuse.
  fs::remove(resources / "vlhost-darwin-amd64.gz");
  EXPECT_EQ(install(), "missingResource: The host helper is missing from this build of the app.");
}

TEST_F(Installer, TheMarkersDecideNotTheExitStatus) {
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    std::string outcome;
  };
  // INSTALLED is looked for first and wins over MISMATCH and over a non-zero status. The markers
  // are case-sensitive, so "installed" counts as neither. Without a marker the error text is
  // stderr, unchanged down to its newline, and possibly empty.
  const std::vector<Case> cases = {
      {"installed, whatever the status", "INSTALLED\n", "", 1, "ok"},
      {"both: installed first", "MISMATCH\nINSTALLED\n", "", 0, "ok"},
      {"mismatch", "MISMATCH\n", "", 0, "checksum: The host helper did not arrive intact. Nothing was installed."},
      {"neither: stderr as it came", "", "gzip: stdin: not in gzip format\n", 0, "failed: gzip: stdin: not in gzip format\n"},
      {"neither, and nothing said", "installed\n", "", 0, "failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakecore::reset();
    answer(execReply("\nLinux x86_64\n"), execReply(c.out, c.err, c.code));
    EXPECT_EQ(install(), c.outcome);
  }
  // A core failure of either exec is passed on.
  fakecore::reset();
  // A reply with "ok" false is a failure of the core and not of a command that ran, so it surfaces
  // as a VLError with its own text and not as one of the installer's kinds.
  answer(R"({"code":"timeout","error":"command timed out","ok":false})");
  EXPECT_EQ(install(), "VLError: command timed out");
  fakecore::reset();
  // The probe succeeds here, so the failure can come only from the second command.
  answer(execReply("\nLinux x86_64\n"), R"({"code":"exec_failed","error":"connection lost","ok":false})");
  EXPECT_EQ(install(), "VLError: connection lost");
}

TEST(HelperResourceFolder, FoundBesideTheProgramInTheBuildTreeOrGiven) {
  vltest::TempDir root("vl-helper-tree");
  const QString r = QString::fromStdString(root.path());
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "prefix/share/velmora/vlhost");
  fs::create_directories(root / "build/app/tests");
  fs::create_directories(root / "build/dist");
  fs::create_directories(root / "elsewhere/bin");
  fs::create_directories(root / "bare/bin");
  fs::create_directories(root / "buildless/app");
  struct Case {
    const char* name;
    QString exeDir, buildTree, want;
  };
  // The folder under share next to the program's bin directory is tried against what exists on
  // disk; failing that, dist in the build tree serves a program that runs inside that tree.
  // "build2" begins with the same letters as "build" but is not inside it, so a plain text prefix
  // test would wrongly return build/dist. Where neither folder exists the answer is empty.
  const std::vector<Case> cases = {
      {"installed", r + "/prefix/bin", r + "/build", r + "/prefix/share/velmora/vlhost"},
      {"run from the build tree", r + "/build/app/tests", r + "/build", r + "/build/dist"},
      {"outside the build tree", r + "/elsewhere/bin", r + "/build", ""},
      {"a tree whose name starts alike", r + "/build2", r + "/build", ""},
      {"no build tree", r + "/bare/bin", "", ""},
      {"a build tree without dist", r + "/buildless/app", r + "/buildless", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::helperFolderFor(c.exeDir, c.buildTree), c.want);
  }
  // A folder that is given is returned as it stands, even though nothing exists at this path.
  EXPECT_EQ(helperResourceFolder(r + "/given"), r + "/given");
}

class HelperGate : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    store = inertStore();
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link = std::make_unique<HostLink>(h, *store);
    link->helperInstall().setFolder(folder());
    // Counts every attempt, refused ones included, so a test can tell a reused check from a new
    // connect. The connection is adopted before the state changes, so anything reacting to the
    // connected state finds it in place.
    link->setConnectStep([this](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      ++connects;
      if (refuse) throw VLError::failed(QStringLiteral("connect_failed"), QStringLiteral("dial: connection refused"));
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
  }
  void TearDown() override {
    // The link was built on *store, so it has to go before the store does.
    link.reset();
    store.reset();
  }
  std::string ensure() { return described(run(link->ensureHelper()).error); }

  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
  int connects = 0;
  bool refuse = false;
};

TEST_F(HelperGate, OutcomesSetReadyAndTheProblem) {
  struct Case {
    const char* name;
    bool refuse;
    std::string probe;
    std::string outcome;
    bool ready;
    std::optional<QString> problem;  // starts as "earlier"
  };
  // Failures after connecting replace the stored problem with their description, while a refused
  // connect leaves "earlier" in place, since it says nothing about the helper.
  const std::vector<Case> cases = {
      {"current: ready, problem cleared", false, execReply("0.6.1\n\nLinux x86_64\n"), "ok", true, std::nullopt},
      {"installed: ready, problem cleared", false, execReply("\nLinux x86_64\n"), "ok", true, std::nullopt},
      {"unsupported: its description kept", false, execReply("\nPlan 9 mips\n"),
       "unsupportedHost: This kind of host is not supported yet (Plan 9 mips).", false,
       QStringLiteral("This kind of host is not supported yet (Plan 9 mips).")},
      {"exec failure: its description kept", false, R"({"code":"timeout","error":"command timed out","ok":false})",
       "VLError: command timed out", false, QStringLiteral("command timed out")},
      {"no connection: the problem stays", true, "", "VLError: dial: connection refused", false,
       QStringLiteral("earlier")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetCore();
    // Clears the ready mark and the connection left by the case before. Otherwise ensureHelper()
    // could return at once, and neither the new probe answer nor the refusal would be reached.
    link->disconnect();
    refuse = c.refuse;
    answer(c.probe);
    // Planted after the disconnect and right before the check, so what is read afterwards shows
    // whether the check cleared, replaced or kept it.
    link->setHelperProblem(QStringLiteral("earlier"));
    EXPECT_EQ(ensure(), c.outcome);
    EXPECT_EQ(link->helperInstall().ready(), c.ready);
    EXPECT_EQ(link->helperProblem(), c.problem);
  }
}

TEST_F(HelperGate, ReadyMeansNoCommandUntilDisconnect) {
  answer(execReply("0.6.1\n\nLinux x86_64\n"));
  EXPECT_EQ(ensure(), "ok");
  EXPECT_EQ(fakecore::execCalls().size(), 1u);
  link->dropConnection();  // a drop keeps the check
  EXPECT_EQ(ensure(), "ok");
  EXPECT_EQ(fakecore::execCalls().size(), 1u);
  // Still one connect after the drop: with the ready mark set, ensureHelper() returns without even
  // asking for a connection.
  EXPECT_EQ(connects, 1);
  link->disconnect();
  EXPECT_EQ(ensure(), "ok");
  EXPECT_EQ(fakecore::execCalls().size(), 2u) << "probed again after a disconnect";
}

TEST_F(HelperGate, CallersDuringACheckShareItsProbeInstallAndResult) {
  for (bool installs : {true, false}) {
    SCOPED_TRACE(installs ? "installs" : "fails");
    resetCore();
    link->disconnect();
    link->setHelperProblem(std::nullopt);
    fakecore::Gate gate;
    fakecore::script().exec = [&gate, installs](const fakecore::ExecCall& c) {
      // The gate holds back the probe alone; an install command is answered at once.
      if (c.command != kProbe) return Reply(execReply("INSTALLED\n"));
      gate.wait();
      return Reply(execReply(installs ? "\nLinux x86_64\n" : "\nSunOS i86pc\n"));
    };
    // Sized in full beforehand, because the coroutines keep pointers to the elements and a growing
    // vector would move them.
    std::vector<bridgetest::Outcome<void>> outs(3);
    // The link and the result slot are parameters and not captures, so they are kept in the
    // coroutine frame. The finished flag is set last, after the value or the error, so whoever
    // sees it can read the outcome.
    auto wait = [](HostLink& l, bridgetest::Outcome<void>* out) -> QCoro::Task<void> {
      try {
        co_await l.ensureHelper();
        out->value.emplace();
      } catch (...) {
        out->error = std::current_exception();
      }
      out->finished = true;
    };
    auto a = wait(*link, &outs[0]);
    auto b = wait(*link, &outs[1]);
    // The connect resumes on the event loop before the probe reaches the core.
    ASSERT_TRUE(spinUntil([&] { return gate.arrivals() >= 1; }));
    // The first two callers start before the probe reaches the core and this one while it is held
    // there, so joining is tested both before and during the command.
    auto c = wait(*link, &outs[2]);  // arrives while the probe runs
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return outs[0].finished && outs[1].finished && outs[2].finished; }));
    const auto calls = fakecore::execCalls();
    // Three separate checks would give six commands when installing and three when failing;
    // sharing gives two and one.
    ASSERT_EQ(calls.size(), installs ? 2u : 1u) << "one probe, at most one install";
    for (const auto& o : outs) {
      // A failure is shared as well: all three callers get the same error, not just the one that
      // started the check.
      EXPECT_EQ(described(o.error), installs ? "ok" : "unsupportedHost: This kind of host is not supported yet (SunOS i86pc).");
    }
    EXPECT_EQ(link->helperInstall().ready(), installs);
  }
}

TEST_F(HelperGate, ACheckThatOutlivesADisconnectDoesNotMarkTheLink) {
  fakecore::Gate gate;
  fakecore::script().exec = [&gate](const fakecore::ExecCall&) {
    gate.wait();
    return Reply(execReply("0.6.1\n\nLinux x86_64\n"));
  };
  bridgetest::Outcome<void> early;
  auto wait = [&]() -> QCoro::Task<void> {
    try {
      co_await link->ensureHelper();
      early.value.emplace();
    } catch (...) {
      early.error = std::current_exception();
    }
    early.finished = true;
  };
  auto task = wait();
  ASSERT_TRUE(spinUntil([&] { return gate.arrivals() >= 1; }));
  // The order is the point here: the probe is already inside the core, the disconnect happens
  // next, and the good answer arrives last, for a connection the link has given up.
  link->disconnect();
  gate.open();
  ASSERT_TRUE(spinUntil([&] { return early.finished; }));
  EXPECT_EQ(described(early.error), "ok") << "its caller still gets its result";
  EXPECT_FALSE(link->helperInstall().ready()) << "the next connection is checked again";
  // The gate is open by now, so this second check runs straight through. Its probe makes the two
  // commands counted below, which shows that the late result was not taken over.
  EXPECT_EQ(ensure(), "ok");
  EXPECT_TRUE(link->helperInstall().ready());
  EXPECT_EQ(fakecore::execCalls().size(), 2u);
}

}  // namespace
