// Launch options: their JSON form, the texts made from them, and preset toggling.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "store/LaunchOptions.h"
#include "store/Shell.h"

using namespace vl::app;

namespace {

using Pairs = QList<std::pair<QString, QString>>;

LaunchOptions withEnv(const QString& env) {
  LaunchOptions o;
  o.env = env;
  return o;
}

LaunchOptions withArgs(const QString& args, const QString& permission = QStringLiteral("manual")) {
  LaunchOptions o;
  o.claudeArgs = args;
  o.permission = permission;
  return o;
}

LaunchPreset preset(const char* id, const char* text, LaunchPreset::Target target = LaunchPreset::Target::claude,
                    std::optional<QString> group = std::nullopt) {
  LaunchPreset p;
  p.id = QString::fromLatin1(id);
  p.name = p.id;
  p.text = QString::fromUtf8(text);
  p.target = target;
  p.group = std::move(group);
  return p;
}

}  // namespace

TEST(StoreShell, QuotesEverythingAsOneWord) {
  EXPECT_EQ(q(QString()), QStringLiteral("''"));
  EXPECT_EQ(q(QStringLiteral("a b")), QStringLiteral("'a b'"));
  EXPECT_EQ(q(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
  EXPECT_EQ(q(QStringLiteral("''")), QStringLiteral("''\\'''\\'''"));
  EXPECT_EQ(q(QStringLiteral("$HOME `x` \\ \"")), QStringLiteral("'$HOME `x` \\ \"'"));
}

TEST(StoreLaunch, EnvPairsFollowTheLineRules) {
  struct Case {
    const char* env;
    Pairs pairs;
  };
  const Case cases[] = {
      {"A=1\n\n  B = two words \n=x\n1X=2\n# c=3\nC==d",
       {{"A", "1"}, {"B", " two words"}, {"C", "=d"}}},
      // every newline character breaks a line; CR LF is one break; a trailing CR goes
      {"A=1\u0085B=2\u2028C=3\u2029D=4\vE=5\fF=6\r\nG=7\rH=8\r", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"},
                                                                 {"E", "5"}, {"F", "6"}, {"G", "7"}, {"H", "8"}}},
      // names: the whole pattern, trimmed of spaces and tabs on both sides of the "="
      {"_ok=1\na-b=2\nü=3\n\tTAB\t=\tv\nNOEQUALS\n =x\nX=\nX=it's \"q\"",
       {{"_ok", "1"}, {"TAB", "\tv"}, {"X", ""}, {"X", "it's \"q\""}}},
      {"A\u00a0=1", {}},  // only spaces and tabs are trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withEnv(QString::fromUtf8(c.env)).envPairs(), c.pairs) << c.env;
  }
  const QString name64 = QString(64, u'N'), name65 = QString(65, u'N');
  EXPECT_EQ(withEnv(name64 + QStringLiteral("=1\n") + name65 + QStringLiteral("=2")).envPairs(), (Pairs{{name64, "1"}}));
  EXPECT_TRUE(LaunchOptions{}.envPairs().isEmpty());
}

TEST(StoreLaunch, EnvLinesLeftOutAreNoticed) {
  struct Case {
    std::optional<const char*> env;
    bool leftOut;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"A=1\n\n \t \r\nB_2=two words", false},  // blank lines are no lines
      {"A=1\na-b=2", true},
      {"1X=2", true},
      {"NOEQUALS", true},
      {"=x", true},
      {"ü=3", true},
  };
  for (const Case& c : cases) {
    LaunchOptions o;
    if (c.env) o.env = QString::fromUtf8(*c.env);
    EXPECT_EQ(o.envLeavesLinesOut(), c.leftOut) << c.env.value_or("none");
  }
}

TEST(StoreLaunch, WhatTheHostAgentWouldRefuseIsSaidInOurWords) {
  QStringList many;
  for (int i = 0; i < 25; ++i) many << QStringLiteral("--v");
  QStringList vars;
  for (int i = 0; i < 25; ++i) vars << QStringLiteral("VL_%1=x").arg(i);
  struct Case {
    QString args;
    std::optional<QString> env;
    const char* argsProblem;  // nullptr: none
    const char* envProblem;
  };
  const Case cases[] = {
      {QStringLiteral("  --model opus  "), QStringLiteral("A=1\nB=2"), nullptr, nullptr},
      {many.join(u' '), std::nullopt, "Claude takes at most 24 extra options here. Remove some, then save.", nullptr},
      {QStringLiteral("--model \"\""), std::nullopt, "One extra option is empty. Remove the empty quotes, then save.",
       nullptr},
      {QString(401, u'x'), std::nullopt, "An extra option is longer than 400 bytes. Shorten it, then save.", nullptr},
      {QStringLiteral("'one\ntwo'"), std::nullopt,
       "An extra option holds a line break or a control character. Keep each option on one line, then save.", nullptr},
      {QStringLiteral("--model opus --resume=abc -c"), std::nullopt,
       "The app sets --resume itself, so it cannot be added here. Remove it, then save.", nullptr},
      {QString(), vars.join(u'\n'), nullptr, "At most 24 variables can be set here. Remove some, then save."},
      {QString(), QStringLiteral("A=1\nnode_options=--x"), nullptr,
       "node_options cannot be set here. Remove its line, then save."},
      {QString(), QStringLiteral("LONG=") + QString(601, u'v'), nullptr,
       "The value of LONG is longer than 600 bytes. Shorten it, then save."},
      {QString(), QStringLiteral("NUL=a") + QChar(u'\0'), nullptr,
       "The value of NUL holds a control character. Remove it, then save."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.left(40).toStdString());
    LaunchOptions o;
    o.claudeArgs = c.args;
    o.env = c.env;
    EXPECT_EQ(o.argsProblem(), c.argsProblem ? std::optional(QString::fromUtf8(c.argsProblem)) : std::nullopt);
    EXPECT_EQ(o.envProblem(), c.envProblem ? std::optional(QString::fromUtf8(c.envProblem)) : std::nullopt);
  }
}

TEST(StoreLaunch, ClaudeArgListSplitsByGrapheme) {
  struct Case {
    const char* args;
    std::vector<const char*> words;
  };
  const Case cases[] = {
      {"--model opus  --verbose", {"--model", "opus", "--verbose"}},
      {"'' x", {"", "x"}},
      {"--msg \"it's\"", {"--msg", "it's"}},
      {"'a b", {"a b"}},  // an unclosed quote takes the rest
      {"--x='a b'c", {"--x=a bc"}},
      {"\"a'b\" 'c\"d'", {"a'b", "c\"d"}},
      {"a\\ b", {"a\\", "b"}},  // no escapes
      {"a\tb\nc", {"a", "b", "c"}},
      {"a\r\nb", {"a\r\nb"}},  // CR LF is one character, not a separator
      {"a\rb", {"a\rb"}},
      {"\U0001F44D\U0001F3FD x", {"\U0001F44D\U0001F3FD", "x"}},
      {"x'\u0301 y", {"x'\u0301", "y"}},  // a quote with a combining mark is no quote
      {"\"e\u0301\" \U0001F468\u200D\U0001F469\u200D\U0001F467", {"e\u0301", "\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
      {"", {}},
      {" \t\n", {}},
  };
  for (const Case& c : cases) {
    QStringList want;
    for (const char* w : c.words) want << QString::fromUtf8(w);
    EXPECT_EQ(withArgs(QString::fromUtf8(c.args)).claudeArgList(), want) << c.args;
  }
}

TEST(StoreLaunch, HelperFlagsAreByteExact) {
  LaunchOptions guardOff;
  guardOff.permission = QStringLiteral("plan");
  guardOff.guardRisky = false;
  LaunchOptions quoted = withArgs(QStringLiteral("--dir=/srv/a \"it's\""), QStringLiteral("it's"));
  LaunchOptions vars = withEnv(QStringLiteral("B=2\nA=1\nA=3\nX=a\"b\\c\x01/\nU=\u00fc \u2713"));
  LaunchOptions all = withArgs(QStringLiteral("-v"), QStringLiteral("acceptEdits"));
  all.env = QStringLiteral("K=v");
  all.guardRisky = false;
  struct Case {
    LaunchOptions options;
    const char* flags;
  };
  const Case cases[] = {
      {LaunchOptions{}, " -mode 'manual'"},
      {guardOff, " -mode 'plan' -guard off"},
      {quoted, R"( -mode 'it'\''s' -args '["--dir=\/srv\/a","it'\''s"]')"},
      {vars, " -mode 'manual' -env '{\"A\":\"3\",\"B\":\"2\",\"U\":\"\u00fc \u2713\",\"X\":\"a\\\"b\\\\c\\u0001\\/\"}'"},
      {all, R"( -mode 'acceptEdits' -guard off -args '["-v"]' -env '{"K":"v"}')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.options.helperFlags().toStdString(), c.flags);
  }
  LaunchOptions guardOn = guardOff;
  guardOn.guardRisky = true;
  EXPECT_EQ(guardOn.helperFlags(), QStringLiteral(" -mode 'plan'"));
  // the form for "chats terminal" differs only by the guard part
  EXPECT_EQ(all.helperFlagsWithoutGuard(), QStringLiteral(R"( -mode 'acceptEdits' -args '["-v"]' -env '{"K":"v"}')"));
  EXPECT_EQ(guardOff.helperFlagsWithoutGuard(), QStringLiteral(" -mode 'plan'"));
  // the order of the lines does not matter
  EXPECT_EQ(withEnv(QStringLiteral("A=1\nB=2")).helperFlags(), withEnv(QStringLiteral("B=2\n\nA=1")).helperFlags());
}

TEST(StoreLaunch, ClaudeCommandAndExportLines) {
  struct Case {
    const char* permission;
    const char* args;
    const char* command;
  };
  const Case cases[] = {
      {"manual", "", "claude"},
      {"bypassPermissions", "", "claude --dangerously-skip-permissions"},
      {"acceptEdits", "--model 'big one'", "claude --permission-mode acceptEdits '--model' 'big one'"},
      {"plan", "\"it's\"", "claude --permission-mode plan 'it'\\''s'"},
      {"anything", "-v", "claude '-v'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withArgs(QString::fromUtf8(c.args), QString::fromUtf8(c.permission)).claudeCommand().toStdString(), c.command);
  }

  EXPECT_EQ(LaunchOptions{}.exportLines(), QString());
  EXPECT_EQ(withEnv(QStringLiteral("A=1\nA=2\nB=it's $x")).exportLines(),
            QStringLiteral("export A='1'; export A='2'; export B='it'\\''s $x'; "));
}

TEST(StoreLaunch, OptionsJson) {
  EXPECT_EQ(encodeRecord(LaunchOptions{}), R"({"claudeArgs":"","homeFolder":"","permission":"manual","startCommand":""})");
  LaunchOptions o = withEnv(QStringLiteral("A=1"));
  o.guardRisky = false;
  o.startCommand = QStringLiteral("{claude}");
  EXPECT_EQ(encodeRecord(o),
            R"({"claudeArgs":"","env":"A=1","guardRisky":false,"homeFolder":"","permission":"manual","startCommand":"{claude}"})");
  EXPECT_EQ(decodeRecord<LaunchOptions>(encodeRecord(o)), o);
  EXPECT_EQ(qHash(decodeRecord<LaunchOptions>(encodeRecord(o))), qHash(o));
  LaunchOptions nilEnv = o, emptyEnv = o;
  nilEnv.env.reset();
  emptyEnv.env = QString();
  EXPECT_NE(nilEnv, emptyEnv);

  const std::string base = R"("permission":"manual","claudeArgs":"","startCommand":"")";
  for (const std::string& bad : {"{" + base + "}", "{" + base + R"(,"homeFolder":null})",
                                 "{" + base + R"(,"homeFolder":"","guardRisky":"false"})",
                                 "{" + base + R"(,"homeFolder":"","guardRisky":0})",
                                 "{" + base + R"(,"homeFolder":"","env":["A=1"]})"}) {
    EXPECT_THROW(decodeRecord<LaunchOptions>(bad), DecodeError) << bad;
  }
  EXPECT_EQ(decodeRecord<LaunchOptions>("{" + base + R"(,"homeFolder":"","env":null,"guardRisky":null,"x":1})"),
            LaunchOptions{});
}

TEST(StoreLaunch, PresetJson) {
  LaunchPreset p = LaunchPreset::make(QStringLiteral("Fast"), QStringLiteral("--fast"), LaunchPreset::Target::terminal);
  EXPECT_EQ(p.id.size(), 36);
  EXPECT_EQ(p.group, std::nullopt);
  EXPECT_FALSE(p.isTemplate);
  EXPECT_EQ(encodeRecord(p), R"({"id":")" + p.id.toStdString() +
                                 R"(","name":"Fast","target":"terminal","template":false,"text":"--fast"})");
  p.group = QStringLiteral("speed");
  p.isTemplate = true;
  EXPECT_EQ(decodeRecord<LaunchPreset>(encodeRecord(p)), p);
  EXPECT_EQ(LaunchPreset::allTargets().size(), 3);

  const std::string base = R"("id":"p","name":"n","text":"t")";
  EXPECT_EQ(decodeRecord<LaunchPreset>("{" + base + R"(,"target":"env","template":false,"group":null})").target,
            LaunchPreset::Target::env);
  for (const std::string& bad : {"{" + base + R"(,"target":"Claude","template":false})",
                                 "{" + base + R"(,"target":"shell","template":false})",
                                 "{" + base + R"(,"target":"claude"})", "{" + base + R"(,"target":"claude","template":1})",
                                 "{" + base + R"(,"template":false})",
                                 std::string(R"({"id":"p","name":"n","target":"claude","template":false})")}) {
    EXPECT_THROW(decodeRecord<LaunchPreset>(bad), DecodeError) << bad;
  }
}

TEST(StoreLaunch, ToggleTurnsPresetsOnAndOff) {
  using T = LaunchPreset::Target;
  const LaunchPreset make = preset("make", "make", T::terminal);
  const LaunchPreset fast = preset("fast", "--fast");
  const LaunchPreset fastMode = preset("fast-mode", "--fast-mode");
  const LaunchPreset opus = preset("opus", "--model opus", T::claude, QStringLiteral("model"));
  const LaunchPreset sonnet = preset("sonnet", "--model sonnet", T::claude, QStringLiteral("model"));
  const LaunchPreset verbose = preset("verbose", "--verbose");
  const LaunchPreset envC = preset("c", "C=3", T::env);
  const LaunchPreset envA = preset("a", "A=1", T::env);
  const LaunchPreset ab = preset("ab", "ab", T::claude, QStringLiteral("g"));
  const LaunchPreset abc = preset("abc", "abc", T::claude, QStringLiteral("g"));
  const LaunchPreset shortNoGroup = preset("x", "x");
  const LaunchPreset longNoGroup = preset("xy", "xy");
  const QList<LaunchPreset> saved = {make, fast, fastMode, opus, sonnet, verbose, envC, envA, ab, abc, shortNoGroup, longNoGroup};

  struct Case {
    const LaunchPreset& tapped;
    const char* field;
    const char* result;
  };
  const Case cases[] = {
      {make, "cd src;;", "cd src; make"},
      {make, "", "make"},
      {make, " ; make ;", ""},
      {fast, "--fast", ""},
      {fast, "--verbose", "--verbose --fast"},
      {opus, "--verbose --model sonnet", "--verbose --model opus"},
      {opus, "--model opus  --verbose", "--verbose"},
      {envC, "A=1\n\nB=2\n", "A=1\nB=2\nC=3"},
      {envA, "A=1\nB=2", "B=2"},
      // not applied inside a longer preset; its text is still taken out wherever it stands
      {fast, "--fast-mode", "-mode --fast"},
      // the group's longest text goes first
      {ab, "abc ab", ""},
      // no group: a nil group is shared with nobody
      {shortNoGroup, "xy", "y x"},
      // the terminal target splits at ";" only
      {make, "a b;c\t", "a b; c; make"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tapped.toggle(QString::fromUtf8(c.field), saved).toStdString(), c.result)
        << c.tapped.text.toStdString() << " on " << c.field;
  }

  EXPECT_FALSE(fast.isApplied(QStringLiteral("--fast-mode"), saved));
  EXPECT_TRUE(fastMode.isApplied(QStringLiteral("--fast-mode"), saved));
  EXPECT_TRUE(fast.isApplied(QStringLiteral("--fast-mode --fast"), saved));
  // only presets of the same target count as longer ones
  const LaunchPreset termFastMode = preset("t", "--fast-mode", T::terminal);
  EXPECT_TRUE(fast.isApplied(QStringLiteral("--fast-mode"), {fast, termFastMode}));
  // lengths are counted in characters: "e" and a combining accent are one
  const LaunchPreset e = preset("e", "ab");
  const LaunchPreset accented = preset("e2", "ab\u0301");  // as long as "ab" in characters
  EXPECT_TRUE(e.isApplied(QString::fromUtf8("ab\u0301"), {e, accented}));
  const LaunchPreset longer = preset("e3", "ab\u0301c");
  EXPECT_FALSE(e.isApplied(QString::fromUtf8("ab\u0301c"), {e, longer}));
}
