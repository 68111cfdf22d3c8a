// The attention phrases of a health report and their one-line summary, walked along the
// edge of every rule; and the normalised form the seen-list keeps of a phrase.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HealthTesting.h"
#include "link/Attention.h"
#include "link/HealthWatch.h"
#include "link/ReplyReading.h"
#include "store/Json.h"

using namespace vl::app;
using healthtest::status;

namespace {

// one project, named "o/r"
std::string repo(bool alerts, bool fixes, int open, bool canChange) {
  return healthtest::repoJson(alerts, fixes, open, canChange);
}

std::string tools(int n) {
  std::string list = "[";
  for (int i = 0; i < n; ++i) {
    if (i) list += ",";
    list += R"({"id":"t)" + std::to_string(i) + R"(","name":"T","installed":"1","latest":"2","command":"x"})";
  }
  return list + "]";
}

std::string check(const char* id, const char* title, const char* st) {
  return std::string(R"({"id":")") + id + R"(","title":")" + title + R"(","status":")" + st + R"(","detail":""})";
}

std::optional<QList<RepoSecurity>> repos(const std::vector<std::string>& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
  return readRecords<RepoSecurity>(parseJson(text + "]"), "repos");
}

}  // namespace

TEST(Attention, EachRuleAtItsEdge) {
  struct Case {
    const char* name;
    std::string patch;
    std::optional<QList<RepoSecurity>> projects;
    QStringList items;
    QString summary;
  };
  const auto none = std::nullopt;
  const std::vector<Case> cases = {
      {"nothing to report, no projects", "{}", none, {}, "Everything looks good"},
      {"one pending update", R"({"updates":{"total":1}})", none, {"updates"}, "Updates"},
      {"updates not covered: no count and no automatic updates, but restart counts",
       R"({"updates":{"covered":false,"total":5,"auto":"off","restart":true}})", none, {"restart"}, "Restart"},
      {"automatic updates off", R"({"updates":{"auto":"off"}})", none, {"automatic updates"}, "Automatic updates"},
      {"automatic updates compare exactly", R"({"updates":{"auto":"Off"}})", none, {}, "Everything looks good"},
      {"automatic updates unknown", R"({"updates":{"auto":"unknown"}})", none, {}, "Everything looks good"},
      {"automatic updates not installed", R"({"updates":{"auto":"missing"}})", none, {"automatic updates"},
       "Automatic updates"},
      {"an unverified source", R"({"updates":{"unverified":["https://repo.example.org"]}})", none,
       {"package source key"}, "Package source key"},
      {"no unverified list at all", R"({"updates":{"unverified":null}})", none, {}, "Everything looks good"},
      {"Claude Code behind", R"({"claude":{"installed":"2.0.1","latest":"2.0.2"}})", none, {"Claude Code"},
       "Claude Code"},
      {"Claude Code not installed", R"({"claude":{"installed":"","latest":"2.0.2"}})", none, {},
       "Everything looks good"},
      {"no newest version known", R"({"claude":{"installed":"2.0.1","latest":""}})", none, {},
       "Everything looks good"},
      {"one tool update", R"({"tools":)" + tools(1) + "}", none, {"1 tool update"}, "1 tool update"},
      {"twelve tool updates", R"({"tools":)" + tools(12) + "}", none, {"12 tool updates"}, "12 tool updates"},
      {"no tool list", R"({"tools":null})", none, {}, "Everything looks good"},
      {"warning checks in order; the updates check, other states and case left out",
       R"({"checks":[)" + check("ssh", "SSH folder", "ok") + "," + check("disk", "Disk space", "warn") + "," +
           check("updates", "Automatic updates", "warn") + "," + check("fw", "Firewall", "unknown") + "," +
           check("Updates", "Services", "warn") + "," + check("x", "Loud", "WARN") + "]}",
       none, {"Disk space", "Services"}, "Disk space, Services"},
      {"a warning check with an empty title", R"({"checks":[)" + check("e", "", "warn") + "]}", none, {""}, ""},
      {"projects given but empty", "{}", repos({}), {}, "Everything looks good"},
      {"a project whose alerts are unknown: not open, but Dependabot is off",
       "{}", repos({repo(false, false, -1, true)}), {"Dependabot off on 1 project"}, "Dependabot off on 1 project"},
      {"unknown alerts that cannot be changed", "{}", repos({repo(false, false, -1, false)}), {},
       "Everything looks good"},
      {"open alerts, fully on", "{}", repos({repo(true, true, 1, true)}), {"1 project with security alerts"},
       "1 project with security alerts"},
      {"open zero is not open", "{}", repos({repo(true, true, 0, true)}), {}, "Everything looks good"},
      {"alerts without fixes, changeable", "{}", repos({repo(true, false, 0, true)}), {"Dependabot off on 1 project"},
       "Dependabot off on 1 project"},
      {"alerts without fixes, not changeable", "{}", repos({repo(true, false, 0, false)}), {}, "Everything looks good"},
      {"plurals", "{}",
       repos({repo(true, true, 3, true), repo(false, false, 2, true), repo(true, false, -1, true),
              repo(false, true, 0, true), repo(false, false, 7, false)}),
       {"3 projects with security alerts", "Dependabot off on 3 projects"},
       "3 projects with security alerts, Dependabot off on 3 projects"},
      {"everything at once, in order",
       R"({"updates":{"total":4,"restart":true,"auto":"off","unverified":["a"]},)"
       R"("claude":{"installed":"1","latest":"2"},"tools":)" + tools(2) + R"(,"checks":[)" +
           check("disk", "Disk space", "warn") + "]}",
       repos({repo(true, true, 2, false), repo(false, false, 0, true)}),
       {"updates", "restart", "automatic updates", "package source key", "Claude Code", "2 tool updates", "Disk space",
        "1 project with security alerts", "Dependabot off on 1 project"},
       "Updates, restart and 7 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList items = attentionItems(status(c.patch), c.projects);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(attentionSummary(items), c.summary);
  }
}

TEST(Attention, SummaryJoinsAndCapitalisesTheFirstCharacterOnly) {
  struct Case {
    QStringList items;
    QString line;
  };
  const std::vector<Case> cases = {
      {{"restart", "package source key"}, "Restart, package source key"},
      {{"updates", "restart", "Claude Code"}, "Updates, restart and 1 more"},
      {{"updates", "restart", "Claude Code", "SSH folder"}, "Updates, restart and 2 more"},
      {{"über", "x"}, QString::fromUtf8("Über, x")},
      {{"ßtraße"}, QString::fromUtf8("SStraße")},
      {{"e\u0301clair"}, QString::fromUtf8("E\u0301clair")},
      {{"1 tool update", "restart"}, "1 tool update, restart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_EQ(attentionSummary(c.items), c.line);
  }
}

TEST(Attention, NormalisedPhrasesDropNumeralsThenBlanks) {
  struct Case {
    const char* phrase;
    const char* normalised;
  };
  const std::vector<Case> cases = {
      {"3 tool updates", "tool updates"},
      {"12 tool updates", "tool updates"},
      {"Dependabot off on 4 projects", "Dependabot off on  projects"},  // the inner blanks stay
      {"\t 2 projects with security alerts \t", "projects with security alerts"},
      {"42", ""},
      {"", ""},
      {"\u0662\u0663 tool updates", "tool updates"},    // Arabic-Indic digits
      {"\u2167 Roman", "Roman"},                         // a letter-like numeral
      {"\u00bd done", "done"},                           // a vulgar fraction
      {"\u4e09 updates", "updates"},                     // a Han numeral has a numeric value too
      {"1\ufe0f\u20e3 keycap", "keycap"},                // the keycap goes whole
      {"\u00a0restart\u3000", "restart"},                // other spaces trim as well
      {"line\n", "line\n"},                              // only spaces and tabs trim
      {"Claude Code", "Claude Code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(normalisedPhrase(QString::fromUtf8(c.phrase)), QString::fromUtf8(c.normalised));
  }
}
