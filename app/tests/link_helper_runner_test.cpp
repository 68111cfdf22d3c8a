// The host agent runner: which line of a command's output is the reply, how it is read,
// and the command line, stdin and limits it runs with. The output comes from a fake vlhost
// script on This Computer, the limits from the fake core.
#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "link/HelperRunner.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;
using fakecore::Reply;
using helpertest::execReply;
using helpertest::Named;

namespace {

// What one call gave: a record's name, the failure's text, or a decoding error.
struct Result {
  // Starts as other, so an empty Result cannot pass for a record or for one of the expected
  // failures.
  enum Kind { record, failed, decode, other } kind = other;
  QString text;
};

// Turns an outcome into something a table can compare. A value wins; otherwise the stored
// exception is thrown again and sorted by type, with std::exception last so that it catches just
// what the handlers before it let through.
Result outcome(const bridgetest::Outcome<Named>& out) {
  if (out.value) return {Result::record, out.value->name};
  try {
    std::rethrow_exception(out.error);
  } catch (const HelperError& e) {
    // A HelperError of another kind fails the test here, though its text still goes back for the
    // comparison.
    EXPECT_EQ(e.kind(), HelperError::Kind::failed);
    return {Result::failed, e.description()};
  } catch (const DecodeError& e) {
    return {Result::decode, QString::fromUtf8(e.what())};
  } catch (const std::exception& e) {
    return {Result::other, QString::fromUtf8(e.what())};
  }
  return {};
}

// A fake vlhost that prints the files "out" and "err" of HOME as they are and exits with
// the status in "status".
const char* kFakeVlhost =
    "#!/bin/sh\n"
    "cat \"$HOME/out\"\n"
    "cat \"$HOME/err\" >&2\n"
    "printf '%s\\n' \"$@\" > \"$HOME/args\"\n"
    "exit $(cat \"$HOME/status\")\n";

// These tests send a command through the real local shell to a shim, whose output, error stream
// and exit status a test sets beforehand through files in HOME.
class RunnerOnThisComputer : public ::testing::Test {
 protected:
  void SetUp() override { home.shim("vlhost", kFakeVlhost); }
  // Must run before the call, since the shim reads all three files when it starts. Each call of
  // script() replaces them together, so no case inherits output from the one before.
  void script(const std::string& out, const std::string& err, int status = 0) {
    vltest::writeFile(home.path() + "/out", out);
    vltest::writeFile(home.path() + "/err", err);
    vltest::writeFile(home.path() + "/status", std::to_string(status));
  }
  // Uses the static runner with a bare connection, so no version check or install comes before the
  // command. It sends no stdin and allows 20000 ms.
  bridgetest::Outcome<Named> call(const QString& arguments = QStringLiteral("info")) {
    return run(HostLink::runHelper<Named>(local, arguments, std::nullopt, 20000));
  }

  helpertest::LocalHome home;
  SSHConnection::Ptr local = SSHConnection::makeLocal();
};

TEST_F(RunnerOnThisComputer, TheLastNonEmptyLineIsTheReply) {
  struct Case {
    const char* name;
    std::string out;
    std::string err;
    int status;
    Result::Kind kind;
    QString text;
  };
  // The cases walk down the order of choice: the last non-empty stdout line, then stderr as
  // received, then a fixed sentence when both are empty. Within the chosen line, ok false with a
  // readable error outranks the record. For "working..." followed by the object named b, the first
  // line is dropped and the result is b.
  const std::vector<Case> cases = {
      {"trailing empty lines dropped", "{\"name\":\"a\"}\n\n", "", 0, Result::record, "a"},
      {"earlier lines ignored", "working...\n{\"name\":\"b\"}\n", "warning\n", 0, Result::record, "b"},
      {"no line feed at the end", "{\"name\":\"c\"}", "", 0, Result::record, "c"},
      {"exit status ignored", "{\"name\":\"d\"}\n", "", 3, Result::record, "d"},
      {"ok true, then the record", "{\"ok\":true,\"name\":\"e\"}\n", "", 0, Result::record, "e"},
      {"only stderr, as received", "", "sh: 1: vlhost: Permission denied\n", 127, Result::failed,
       "sh: 1: vlhost: Permission denied\n"},
      {"only line feeds on stdout", "\n\n\n", "  oops  ", 1, Result::failed, "  oops  "},
      {"nothing at all", "", "", 0, Result::failed, "The host helper gave no answer."},
      {"failure object: its error, not its code",
       "{\"ok\":false,\"code\":\"not_running\",\"error\":\"agent is not running\"}\n", "", 1, Result::failed,
       "agent is not running"},
      {"failure object without error", "{\"ok\":false}\n", "", 1, Result::failed,
       "The host helper reported a problem."},
      {"failure object wins over a record", "{\"ok\":false,\"name\":\"x\"}\n", "", 0, Result::failed,
       "The host helper reported a problem."},
      {"non-UTF-8 bytes arrive replaced", "{\"ok\":false,\"error\":\"bad \xff byte\"}\n", "", 1, Result::failed,
       QString::fromUtf8("bad \xef\xbf\xbd byte")},
      {"a failure object that does not read goes to the record", "{\"ok\":false,\"error\":7}\n", "", 1,
       Result::decode, ""},
      {"a line of blanks is a line", "{\"name\":\"f\"}\n   \n", "", 0, Result::decode, ""},
      {"a carriage return stays in the line, where JSON allows it", "{\"name\":\"g\"} \r\n", "", 0, Result::record, "g"},
      {"not JSON", "0.6.1\n", "", 0, Result::decode, ""},
      {"the last line decides", "{\"name\":\"h\"}\n{\"nom\":\"h\"}\n", "", 0, Result::decode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.out, c.err, c.status);
    const Result r = outcome(call());
    EXPECT_EQ(r.kind, c.kind) << r.text.toStdString();
    // The wording of a decoding error is left open here, so for those cases the kind alone counts
    // and the text in the table stays empty.
    if (c.kind != Result::decode) {
      EXPECT_EQ(r.text, c.text);
    }
  }
}

TEST_F(RunnerOnThisComputer, TheArgumentTextFollowsTheProgramPathUnchanged) {
  script("{\"name\":\"a\"}\n", "");
  // Quoting is the caller's: the runner adds none and takes none away.
  auto out = call(QStringLiteral("chats read -agent 'it'\\''s' -limit 5"));
  ASSERT_TRUE(out.value) << out.errorText();
  // The shell joins 'it'\''s' into the single word it's, and the shim prints one argument per
  // line: six words, six lines.
  EXPECT_EQ(vltest::readFile(home.path() + "/args"), "chats\nread\n-agent\nit's\n-limit\n5\n");
  EXPECT_NE(Named::readOn.load(), qApp->thread()) << "the reply is read off the GUI thread";
}

TEST_F(RunnerOnThisComputer, HugeOutputsOnEitherStream) {
  // 100 MB of one line before the reply, then 100 MB of stderr with no reply at all.
  const std::string big = "head -c 100000000 /dev/zero | tr '\\0' 'x'";
  // The bare echo ends the line of x. Without it the object would hang on to that line and the
  // last line would not be JSON.
  home.shim("vlhost", "#!/bin/sh\n" + big + "\necho\necho '{\"name\":\"after\"}'\n");
  auto first = call();
  ASSERT_TRUE(first.value) << first.errorText();
  EXPECT_EQ(first.value->name, QStringLiteral("after"));

  // The redirection sends the output of tr to stderr and leaves stdout empty, so the whole error
  // stream becomes the failure text, one character for each of its 100000000 bytes.
  home.shim("vlhost", "#!/bin/sh\n" + big + " >&2\n");
  const Result second = outcome(call());
  EXPECT_EQ(second.kind, Result::failed);
  EXPECT_EQ(second.text.size(), 100000000);
}

// Here the fake core answers in place of a connection, which lets a test read the exact command,
// stdin and limit that the link hands over.
class RunnerOnTheCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the scripting, so that a test starts with its own replies and an empty record
    // of calls; some tests below count calls from zero.
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(helpertest::kFakeConnected); };
    fakecore::script().exec = [](const fakecore::ExecCall&) { return Reply(execReply("{\"name\":\"ok\"}\n")); };
    store = helpertest::inertStore();
    link = helpertest::coreLink(*store);
  }
  void TearDown() override {
    // The link was made with a reference to the store, so it has to go first.
    link.reset();
    store.reset();
  }
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
};

TEST_F(RunnerOnTheCore, HelperPicksTheLimitFromStdinAndTheCallersLimit) {
  struct Case {
    const char* name;
    std::optional<QByteArray> input;
    std::optional<int32_t> limit;
    int32_t want;
  };
  // A limit given by the caller wins. Without one, the presence of stdin decides, not its size: an
  // empty QByteArray gets 300000, nullopt gets 45000.
  const std::vector<Case> cases = {
      {"no stdin, no limit", std::nullopt, std::nullopt, 45000},
      {"empty stdin counts as stdin", QByteArray(), std::nullopt, 300000},
      {"stdin", QByteArray("key line\n"), std::nullopt, 300000},
      {"a given limit, with stdin", QByteArray("x"), 45000, 45000},
      {"a given limit, without", std::nullopt, 960000, 960000},
  };
  link->helperInstall().setReady(true);  // checked already: no probe
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record grows from case to case, so each one is measured against the count before it:
    // exactly one more call means that nothing but the command was sent.
    const size_t before = fakecore::execCalls().size();
    auto out = run(link->helper<Named>(QStringLiteral("keys add"), c.input, c.limit));
    ASSERT_TRUE(out.value) << out.errorText();
    const auto calls = fakecore::execCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().command, "\"$HOME/.local/bin/vlhost\" keys add");
    EXPECT_EQ(calls.back().timeoutMs, c.want);
    // Missing and empty input both read as an empty string here, so it is the limit above that
    // separates those two cases.
    EXPECT_EQ(calls.back().stdinData, c.input.value_or(QByteArray()).toStdString());
  }
  EXPECT_FALSE(link->helperProblem());
}

TEST_F(RunnerOnTheCore, CoreFailuresPassThroughUnchanged) {
  // This ok false comes from the core itself, not from a line that vlhost printed. It must surface
  // as the core's error with its code kept, not as a HelperError.
  fakecore::script().exec = [](const fakecore::ExecCall&) {
    return Reply(R"({"code":"timeout","error":"command timed out","ok":false})");
  };
  // The connection is fetched first and handed to the static runner, so the probe is left out and
  // the single recorded call is the command.
  auto conn = run(link->connection());
  ASSERT_TRUE(conn.value) << conn.errorText();
  auto out = run(HostLink::runHelper<Named>(*conn.value, QStringLiteral("health status -fresh"), std::nullopt, 120000));
  auto error = out.vlError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("timeout"));
  EXPECT_EQ(error->message(), QStringLiteral("command timed out"));
  const auto calls = fakecore::execCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "\"$HOME/.local/bin/vlhost\" health status -fresh");
  EXPECT_EQ(calls[0].timeoutMs, 120000);
  EXPECT_TRUE(calls[0].stdinNull);
}

TEST_F(RunnerOnTheCore, AHelperCallWhoseInstallFailsNeverRunsTheCommand) {
  // The empty first line is what the probe's echo gives when no version was printed; the next line
  // is the uname answer, which names the unsupported system.
  fakecore::script().exec = [](const fakecore::ExecCall&) { return Reply(execReply("\nPlan 9 mips\n")); };
  auto out = run(link->helper<Named>(QStringLiteral("repos")));
  ASSERT_TRUE(out.error);
  try {
    std::rethrow_exception(out.error);
  } catch (const HelperError& e) {
    EXPECT_EQ(e.kind(), HelperError::Kind::unsupportedHost);
    EXPECT_EQ(e.description(), QStringLiteral("This kind of host is not supported yet (Plan 9 mips)."));
  } catch (...) {
    ADD_FAILURE() << out.errorText();
  }
  const auto calls = fakecore::execCalls();
  // The script would answer further calls too, so a count of one shows that the link stopped by
  // itself after the probe.
  ASSERT_EQ(calls.size(), 1u) << "only the probe";
  EXPECT_EQ(calls[0].command, "\"$HOME/.local/bin/vlhost\" version 2>/dev/null; echo; uname -sm");
  // The text stays on the link after the call has failed, where it can be read without the
  // exception.
  EXPECT_EQ(link->helperProblem(), QStringLiteral("This kind of host is not supported yet (Plan 9 mips)."));
}

}  // namespace
