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
      {"time mkfs.ext4 /dev/sdb", true},  // mkfs.* is mkfs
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

// Every command of the list in an ordinary spelling that does not start with the
// listed words: flags moved, after shell keywords, behind wrappers, suffixed names.
TEST(Guard, ListedCommandsInEverySpelling) {
  const char* spellings[] = {
      "git push origin main --force",                      // git push --force
      "git push origin main -f",                           // git push -f
      "git push -u origin main --force-with-lease=main",   // git push --force-with-lease
      "git reset HEAD~3 --hard",                           // git reset --hard
      "if x; then rm -rf build; fi",                       // rm -rf
      "for d in a; do rm -rf \"$d\"; done",                // rm -rf
      "timeout 60 rm -rf x",                               // rm -rf
      "find . -exec rm -rf {} +",                          // rm -rf
      "mkfs.ext4 /dev/sdb",                                // mkfs
      "chmod 777 -R /",                                    // chmod -R
      "if test -d x; then :; else rm build -fr; fi",       // rm -fr
      "while true; do rm -r cache; done",                  // rm -r
      "! rm cache -R",                                     // rm -R
      "timeout -s KILL 5 sudo ls",                         // sudo
      "if true; then su; fi",                              // su
      "nohup dd of=/dev/sda if=/dev/zero",                 // dd
      "find /var/log -name '*.log' -exec shred -u {} \\;",  // shred
      "git -C repo clean -fdx",                            // git clean
      "git branch feature -D",                             // git branch -D
      "git checkout HEAD~1 -- src",                        // git checkout --
      "git ls-files -m | xargs git restore",               // git restore
      "chown www-data: /srv -R",                           // chown -R
      "if false; then :; else shutdown -h now; fi",        // shutdown
      "timeout --signal KILL 5 reboot",                    // reboot
      "systemctl --user stop app.service",                 // systemctl stop
      "env SYSTEMD_PAGER= systemctl --now disable ssh",    // systemctl disable
      "crontab -u bob -r",                                 // crontab -r
      "docker --context prod system prune -af",            // docker system prune
      "docker -H tcp://host:2375 volume rm data",          // docker volume rm
      "kubectl -n prod delete pod web",                    // kubectl delete
      "command terraform -chdir=infra destroy",            // terraform destroy
      "git -c core.pager=cat push -fu origin main",        // git push -f, flags bundled
      "rm --force --recursive x",                          // rm, long spellings
      "chmod --recursive 700 /srv",                        // chmod -R, long spelling
      "find . -name x -execdir rm -r {} \\;",              // rm -r behind -execdir
      "nice -n 5 timeout -k 1 60 xargs rm -rf",            // wrappers in a row
      "git push origin +main",                             // git push --force, as a refspec
      "git push origin +HEAD:main",                        // the same for another ref
      "git push origin +refs/heads/x",                     // a full ref name
      "git push -u origin main +dev",                      // any refspec of several
      "git -C repo push origin '+main'",                   // quoted, behind a global option
      "cd repo && git push --no-verify origin +main:main", // after another command
  };
  for (const char* cmd : spellings) EXPECT_TRUE(risky(cmd)) << cmd;

  // look-alikes that stay harmless
  const char* harmless[] = {
      "git push origin main",
      "echo rm -rf /",
      "grep -- --force file",
      "git push origin --force-if-includes-x",
      "git commit -m 'reset --hard'",
      "git reset --soft HEAD~1",
      "git branch -d feature",
      "git checkout -b topic",
      "git stash push -f",
      "chmod -x script.sh",
      "chmod 644 file",
      "mkfsutil /dev/sdb",
      "systemctl status nginx",
      "systemctl --user start app",
      "crontab -l",
      "crontab -u r -l",
      "docker system df",
      "docker volume ls",
      "kubectl get pods -n delete",
      "terraform plan",
      "find . -name '*.o' -exec ls {} +",
      "find . -exec echo rm -rf {} +",
      "timeout 60 ls -R",
      "if git diff --quiet; then echo clean; fi",
      "for f in *.txt; do cat \"$f\"; done",
      "rm -- -r",
      "nice -n 5 make",
      "git push origin main:main",
      "git push origin HEAD",
      "git push -o +ci.skip origin main",
      "git push --push-option=+x origin main",
      "git push origin v1.0+build",
      "git commit -m '+main'",
      "echo git push origin +main",
  };
  for (const char* cmd : harmless) EXPECT_FALSE(risky(cmd)) << cmd;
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
