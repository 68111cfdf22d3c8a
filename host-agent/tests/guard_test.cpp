// The permission guard: which shell commands are risky, who must answer a
// tool request, and the allow line written for the others.
#include <gtest/gtest.h>

#include "guard.h"

using namespace vlhost;

TEST(Guard, RiskyCommands) {
  struct Case {
    const char* cmd;
    bool risky;
  };
  const Case cases[] = {
      // the table's own rows and joins
      {"rm -rf /", true},
      {"rm -fr build", true},
      {"ls && sudo reboot", true},
      {"su", true},
      {"rm   \t -rf /tmp/x", true},
      {"git push --force-with-lease origin", true},
      {"echo \"a;rm -r b\"", true},
      {"true || git clean -fd", true},
      {"cat x | shred", true},
      {"ls\nreboot", true},
      {"terraform destroy", true},
      // rm recursive in any spelling
      {"rm -rfv x", true},
      {"rm -f -r x", true},
      {"rm --recursive --force x", true},
      {"rm x -Rf", true},
      // wrappers, assignments and paths on the first word
      {"FOO=1 BAR=2 rm -rf x", true},
      {"/bin/rm -rf x", true},
      {"env -u HOME FOO=1 git reset --hard", true},
      {"nohup git push -f", true},
      {"nice -n 5 dd if=/dev/zero of=/dev/sda", true},
      {"time mkfs.ext4 /dev/sdb", false},  // "mkfs" needs a blank after it
      {"time mkfs /dev/sdb", true},
      {"find . | xargs -n 1 rm -rf", true},
      {"command rm -rf x", true},
      {"exec chmod -R 777 /", true},
      {"\\rm -rf x", true},
      // nested commands
      {"sh -c 'rm -rf x'", true},
      {"bash -lc \"git reset --hard\"", true},
      {"/usr/bin/bash -c 'cd /; rm -rf x'", true},
      {"echo $(rm -rf x)", true},
      {"echo $(echo $(sudo ls))", true},
      {"echo `shutdown now`", true},
      {"eval \"rm -rf x\"", true},
      {"(rm -rf x)", true},
      // not risky
      {"sudoedit /etc/hosts", false},
      {"RM -rf /", false},
      {"git push --forced", false},
      {"git push origin main", false},
      {"ls -la", false},
      {"echo rm -rf x", false},
      {"rm -f x", false},
      {"rm -- -r", false},
      {"sudoku", false},
      {"command -v rm", false},
      {"env FOO=1 ls", false},
      {"bash -c 'ls -la'", false},
      {"echo $(date)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(risky(c.cmd), c.risky) << c.cmd;
}

TEST(Guard, NeedsPerson) {
  auto bash = [](const std::string& cmd) {
    return R"({"request":{"input":{"command":")" + cmd + R"("},"subtype":"can_use_tool","tool_name":"Bash"},"request_id":"r1","type":"control_request"})";
  };
  struct Case {
    std::string line;
    bool guard;
    bool needs;
  };
  const Case cases[] = {
      {bash("sudo ls"), true, true},
      {bash("sudo ls"), false, false},
      {bash("ls -la"), true, false},
      {R"({"request":{"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{}},"request_id":"r"})", false, true},
      {R"({"request":{"subtype":"can_use_tool","tool_name":"ExitPlanMode"},"request_id":"r"})", true, true},
      {R"({"request":{"subtype":"can_use_tool","tool_name":"Read","input":{"file_path":"/x"}},"request_id":"r"})", true, false},
      {"not json", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(needsPerson(c.line, c.guard), c.needs) << c.line;
}

TEST(Guard, AllowLine) {
  struct Case {
    std::string line;
    std::optional<std::string> allow;
  };
  const Case cases[] = {
      {R"({"type":"control_request","request_id":"abc","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls <a> & b","z":1,"a":[true,null]}}})",
       R"({"response":{"request_id":"abc","response":{"behavior":"allow","updatedInput":{"command":"ls \u003ca\u003e \u0026 b","z":1,"a":[true,null]}},"subtype":"success"},"type":"control_response"})"},
      {R"({"request_id":"n1","request":{"subtype":"can_use_tool","tool_name":"Read"}})",
       R"({"response":{"request_id":"n1","response":{"behavior":"allow","updatedInput":{}},"subtype":"success"},"type":"control_response"})"},
      {R"({"request_id":"","request":{"subtype":"can_use_tool","tool_name":"Read"}})", std::nullopt},
      {R"({"request_id":"x","request":{"subtype":"interrupt"}})", std::nullopt},
      {R"({"request_id":"x","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf /"}}})", std::nullopt},
      {R"({"request_id":"x","request":{"subtype":"can_use_tool","tool_name":"AskUserQuestion","input":{}}})", std::nullopt},
      {"{broken", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(allowLine(c.line, true), c.allow) << c.line;
}

TEST(Guard, SettingsListTheAskRulesInOrder) {
  std::string s = guardSettings();
  EXPECT_EQ(s.rfind(R"x({"permissions":{"ask":["Bash(rm -rf:*)","Bash(rm -fr:*)",)x", 0), 0u) << s;
  EXPECT_NE(s.find(R"x("Bash(kubectl delete:*)","Bash(terraform destroy:*)"]}})x"), std::string::npos) << s;
  EXPECT_EQ(kRiskyPrefixes.size(), 28u);
}
