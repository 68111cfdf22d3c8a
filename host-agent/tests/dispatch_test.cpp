// The dispatcher as the app meets it: the real binary, its stdout, stderr and status.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {
struct Run {
  std::string out;
  int status;
};
Run runVlhost(const std::string& args) {
  std::string cmd = std::string(VLHOST_BIN) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Run r{"", -1};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
}  // namespace

TEST(Dispatch, VersionLineAndStatuses) {
  auto v = runVlhost("version");
  EXPECT_EQ(v.out, "0.6.1\n");
  EXPECT_EQ(v.status, 0);

  auto none = runVlhost("");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 2);

  auto wrongCase = runVlhost("Agent");
  EXPECT_EQ(wrongCase.out, "{\"code\":\"usage\",\"error\":\"unknown command \\\"Agent\\\"\",\"ok\":false}\n");
  EXPECT_EQ(wrongCase.status, 1);
}
