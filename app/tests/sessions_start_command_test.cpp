// The start command of a terminal: the one-off line, the chat-terminal line and the
// shell lines, compared whole, and every one of them read by sh -n.
#include <gtest/gtest.h>

#include "process.h"
#include "sessions/SessionTarget.h"
#include "store/LaunchOptions.h"

using namespace vl::app;

namespace {

// One row of the table. A missing line is an expected result of its own: the target then needs no
// start command, which differs from an empty one.
struct Case {
  const char* what;
  SessionTarget target;
  bool persistent;
  LaunchOptions options;
  std::optional<QString> line;
};

// Without a terminal, the tmux session takes the target's name: the rows expect vl-web when it is
// left out and vl-t when it is given.
SessionTarget shellTarget(std::optional<QString> path, std::optional<QString> terminal = std::nullopt) {
  SessionTarget t;
  t.name = QStringLiteral("vl-web");
  t.path = std::move(path);
  t.terminal = std::move(terminal);
  t.shellOnly = true;
  return t;
}

// The name becomes the -agent value and resume becomes -id. The terminal appears only when there
// is no folder and the chat falls back to a shell in tmux.
SessionTarget chatTarget(std::optional<QString> path, std::optional<QString> resume) {
  SessionTarget t;
  t.name = QStringLiteral("a-7");
  t.path = std::move(path);
  t.resume = std::move(resume);
  t.terminal = QStringLiteral("vl-My_App");
  t.chat = true;
  return t;
}

// Starts from a full chat target so the rows show what the override ignores: neither /srv/app nor
// c1 reaches the expected line. An empty command still counts as an override and gives bash -lc
// ''.
SessionTarget oneOff(QString command, bool chat) {
  SessionTarget t = chatTarget(QStringLiteral("/srv/app"), QStringLiteral("c1"));
  t.chat = chat;
  t.commandOverride = std::move(command);
  return t;
}

LaunchOptions opts(QString start = {}, QString home = {}, std::optional<QString> env = std::nullopt) {
  LaunchOptions o;
  o.startCommand = std::move(start);
  o.homeFolder = std::move(home);
  o.env = std::move(env);
  return o;
}

LaunchOptions agentOptions() {
  // The spaces and the newline around the placeholder must be trimmed, or the typed command would
  // carry them into the terminal.
  LaunchOptions o = opts(QStringLiteral("  {claude}\n"));
  o.permission = QStringLiteral("plan");
  // The quotes are read as a shell would read them, giving three arguments: --model, opus 4 and
  // --verbose. The chat line passes them as a JSON list, the shell line as quoted words.
  o.claudeArgs = QStringLiteral("--model 'opus 4' --verbose");
  o.guardRisky = false;
  // Only TOKEN survives: 1BAD starts with a digit and A B contains a space. The kept value has an
  // apostrophe and a dollar sign, so it shows whether the quoting holds and $x stays unexpanded.
  o.env = QStringLiteral("TOKEN=it's $x\n1BAD=no\nA B=no");
  return o;
}

// The order of precedence is one-off, then chat with a folder, then shell. A shell that is neither
// persistent nor given a folder yields no line, whatever the other options hold. Each time text is
// wrapped in single quotes, an apostrophe in it becomes '\'', so it's turns into 'it'\''s', and
// the runs grow with every further level.
std::vector<Case> cases() {
  // With a start command, the has-session check makes sure the keys are typed only into a new
  // session, not again on each attach. Enter is sent separately because -l types its text
  // literally. A start command of blanks counts as none, and one without persistence is left out,
  // as with ls. A folder loses its outer blanks but keeps an inner newline.
  return {
      {"one-off wins over chat", oneOff(QStringLiteral("echo it's"), true), true, agentOptions(),
       QStringLiteral(R"L(if command -v bash >/dev/null 2>&1; then exec bash -lc 'echo it'\''s'; else exec sh -lc 'echo it'\''s'; fi)L")},
      {"empty one-off", oneOff(QString(), false), false, opts(),
       QStringLiteral(R"L(if command -v bash >/dev/null 2>&1; then exec bash -lc ''; else exec sh -lc ''; fi)L")},
      {"chat with resume", chatTarget(QStringLiteral("/home/u/My App"), QStringLiteral("c1")), true, agentOptions(),
       QStringLiteral(R"L("$HOME/.local/bin/vlhost" chats terminal -agent 'a-7' -dir '/home/u/My App' -id 'c1' -mode 'plan' -args '["--model","opus 4","--verbose"]' -env '{"TOKEN":"it'\''s $x"}')L")},
      {"chat without resume", chatTarget(QStringLiteral("/srv/x"), std::nullopt), false, opts(),
       QStringLiteral(R"L("$HOME/.local/bin/vlhost" chats terminal -agent 'a-7' -dir '/srv/x' -mode 'manual')L")},
      {"chat without folder is a shell", chatTarget(std::nullopt, QStringLiteral("c1")), true, opts(),
       QStringLiteral(R"L(sh -lc 'if command -v tmux >/dev/null 2>&1; then exec tmux new-session -A -s '\''vl-My_App'\'' '\''set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l'\'' \; set-option -t '\''vl-My_App'\'' mouse on \; set-option -t '\''vl-My_App'\'' status off; else set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l; fi')L")},
      {"not persistent, no folder", shellTarget(std::nullopt), false, agentOptions(),
       std::nullopt},
      {"not persistent, home of spaces", shellTarget(std::nullopt), false, opts(QString(), QStringLiteral(" \t ")),
       std::nullopt},
      {"not persistent, folder", shellTarget(QStringLiteral("/srv/it's $HOME")), false, agentOptions(),
       QStringLiteral(R"L(sh -lc 'cd '\''/srv/it'\''\'\'''\''s $HOME'\'' && export TOKEN='\''it'\''\'\'''\''s $x'\''; set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l')L")},
      {"not persistent, home folder", shellTarget(std::nullopt), false, opts(QStringLiteral("ls"), QStringLiteral(" /data/a\nb\t")),
       QStringLiteral(R"L(sh -lc 'cd '\''/data/a
b'\'' && set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l')L")},
      {"persistent, no start command", shellTarget(QStringLiteral("/srv/web app")), true, opts(QStringLiteral(" \n ")),
       QStringLiteral(R"L(sh -lc 'if command -v tmux >/dev/null 2>&1; then exec tmux new-session -A -s '\''vl-web'\'' -c '\''/srv/web app'\'' '\''set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l'\'' \; set-option -t '\''vl-web'\'' mouse on \; set-option -t '\''vl-web'\'' status off; else cd '\''/srv/web app'\'' && set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l; fi')L")},
      {"persistent, no folder", shellTarget(std::nullopt, QStringLiteral("vl-t")), true, opts(),
       QStringLiteral(R"L(sh -lc 'if command -v tmux >/dev/null 2>&1; then exec tmux new-session -A -s '\''vl-t'\'' '\''set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l'\'' \; set-option -t '\''vl-t'\'' mouse on \; set-option -t '\''vl-t'\'' status off; else set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l; fi')L")},
      {"persistent, agent start command", shellTarget(QStringLiteral("/srv/web"), QStringLiteral("vl-t")), true, agentOptions(),
       QStringLiteral(R"L(sh -lc 'if command -v tmux >/dev/null 2>&1; then if ! tmux has-session -t '\''vl-t'\'' 2>/dev/null; then tmux new-session -d -s '\''vl-t'\'' -c '\''/srv/web'\'' '\''export TOKEN='\''\'\'''\''it'\''\'\'''\''\'\''\'\'''\'''\''\'\'''\''s $x'\''\'\'''\''; set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l'\'' && tmux send-keys -t '\''vl-t'\'' -l -- '\''claude --permission-mode plan '\''\'\'''\''--model'\''\'\'''\'' '\''\'\'''\''opus 4'\''\'\'''\'' '\''\'\'''\''--verbose'\''\'\'''\'''\'' && tmux send-keys -t '\''vl-t'\'' Enter; fi; exec tmux attach-session -t '\''vl-t'\'' \; set-option -t '\''vl-t'\'' mouse on \; set-option -t '\''vl-t'\'' status off; else cd '\''/srv/web'\'' && export TOKEN='\''it'\''\'\'''\''s $x'\''; set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l; fi')L")},
      {"persistent, start command, home folder", shellTarget(std::nullopt), true, opts(QStringLiteral("htop"), QStringLiteral("/home/u")),
       QStringLiteral(R"L(sh -lc 'if command -v tmux >/dev/null 2>&1; then if ! tmux has-session -t '\''vl-web'\'' 2>/dev/null; then tmux new-session -d -s '\''vl-web'\'' -c '\''/home/u'\'' '\''set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l'\'' && tmux send-keys -t '\''vl-web'\'' -l -- '\''htop'\'' && tmux send-keys -t '\''vl-web'\'' Enter; fi; exec tmux attach-session -t '\''vl-web'\'' \; set-option -t '\''vl-web'\'' mouse on \; set-option -t '\''vl-web'\'' status off; else cd '\''/home/u'\'' && set -a; [ -f "$HOME/.vlhost/env" ] && . "$HOME/.vlhost/env"; set +a; exec "${SHELL:-/bin/sh}" -l; fi')L")},
  };
}


// Each line, and the script inside "sh -lc", is read by sh without being run.
bool shellReads(const QString& line) {
  // The outer check sees the script after sh -lc as one quoted word and would miss errors inside
  // it. So the prefix is cut off, eval with set unquotes the rest into $1, and that is parsed too.
  // Other lines match no pattern and pass on the first check alone.
  const std::string check =
      "sh -n -c \"$LINE\" && case \"$LINE\" in 'sh -lc '*) eval \"set -- ${LINE#sh -lc }\" && sh -n -c \"$1\";; esac";
  // The line travels in an environment variable, so it needs no further quoting that could itself
  // change the text being checked.
  return vltest::run({"sh", "-c", check}, {}, {"LINE=" + line.toStdString()}).status == 0;
}

}  // namespace

TEST(StartCommand, WholeLinesForEveryBranch) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto line = c.target.remoteStartCommand(c.persistent, c.options);
    // An ASSERT, because the comparison below reads both optionals. Rows where both are empty are
    // done at this point and go on to the next row.
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (!line) continue;
    // Converted to std::string so that a mismatch prints as readable text.
    EXPECT_EQ(line->toStdString(), c.line->toStdString());
    EXPECT_TRUE(shellReads(*line));
    // environment lines without a shell name never reach the line
    EXPECT_FALSE(line->contains(QStringLiteral("BAD"))) << line->toStdString();
    // The unwanted names come from agentOptions; no other text in the table contains them, so a
    // match can only mean that a rejected entry got through.
    EXPECT_FALSE(line->contains(QStringLiteral("A B"))) << line->toStdString();
  }
}
