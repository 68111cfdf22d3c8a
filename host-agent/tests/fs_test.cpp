// vlhost fs against real folders: listing order and links, text/binary/large
// reads, raw streaming, uploads that never leave half a file, attachments.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/time.h>

#include <ctime>

#include "fs_git_harness.h"

using namespace fsgit_test;
using nlohmann::json;

namespace {

constexpr size_t kCap = 64 * 1024 * 1024;

void expectFailure(const Outcome& r, const std::string& code, const std::string& error) {
  expectFailureReply(r, code, error);
  EXPECT_EQ(r.reply().value("ok", true), false);
}

std::vector<std::string> uploadsLeft(const std::string& dir) {
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".vl-tmp.") != std::string::npos) left.push_back(n);
  }
  return left;
}

void setMtime(const std::string& path, time_t t) {
  timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(lutimes(path.c_str(), tv), 0);
}

}  // namespace

TEST(FsCommand, CommandAndPathRules) {
  TempDir t;
  mkdir((t / "sub").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    std::string code, error;
  } cases[] = {
      {{"fs"}, "usage", "fs needs list or read"},
      {{"fs", "list", "-nope", "x"}, "usage", ""},
      {{"fs", "list", "-h"}, "usage", ""},
      {{"fs", "list"}, "bad_path", "path must be absolute"},
      {{"fs", "list", "-path", ""}, "bad_path", "path must be absolute"},
      {{"fs", "list", "-path", "relative/dir"}, "bad_path", "path must be absolute"},
      {{"fs", "read", "-path", "a/../b"}, "bad_path", "path must be absolute"},
      {{"fs", "bogus", "-path", "rel"}, "bad_path", "path must be absolute"},
      {{"fs", "bogus", "-path", t.path()}, "usage", "unknown fs subcommand"},
      {{"fs", "list", "-path", t / "missing"}, "io", "cannot open this folder"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    expectFailure(runVlhost({c.args.begin() + 0, c.args.end()}), c.code, c.error);
  }
  // "..", "." and doubled separators are resolved before use.
  Outcome r = runVlhost({"fs", "list", "-path", t.path() + "/sub/..//./sub/../sub/"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.reply()["path"], t.path() + "/sub");
  r = runVlhost({"fs", "list", "-path", "/tmp/../" + t.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.reply()["path"], t.path());
}

TEST(FsCommand, ListOrderLinksAndEntryFields) {
  TempDir t;
  for (const char* f : {"b", "A", "a", "\xc3\x84" "b", "\xc3\xa4" "a"}) writeFile(t / f, "xyz");
  writeFile(t / "big", std::string(1234, 'q'));
  mkdir((t / "Z").c_str(), 0700);
  mkdir((t / "real").c_str(), 0700);
  symlink((t / "real").c_str(), (t / "lnk").c_str());
  symlink((t / "nowhere").c_str(), (t / "dang").c_str());
  symlink((t / "big").c_str(), (t / "flink").c_str());
  setMtime(t / "big", 1700000000);

  Outcome r = runVlhost({"fs", "list", "-path", t.path()});
  ASSERT_EQ(r.status, 0) << r.out;
  json j = r.reply();
  EXPECT_EQ(j["truncated"], false);
  std::vector<std::string> names;
  for (auto& e : j["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"lnk", "real", "Z", "A", "a", "b", "big", "dang", "flink",
                                               "\xc3\xa4" "a", "\xc3\x84" "b"}));
  auto entry = [&](const std::string& n) {
    for (auto& e : j["entries"])
      if (e["name"] == n) return e;
    return json();
  };
  EXPECT_EQ(entry("lnk")["dir"], true);
  EXPECT_EQ(entry("dang")["dir"], false);
  EXPECT_EQ(entry("dang")["size"], 0);
  EXPECT_EQ(entry("dang")["mtime"], 0);
  EXPECT_EQ(entry("flink")["size"], 1234);  // the target's size
  EXPECT_EQ(entry("flink")["mtime"], 1700000000);
  EXPECT_EQ(entry("big")["dir"], false);
  // each item keeps its own field order
  EXPECT_EQ(r.out.find("{\"name\":\"A\",\"dir\":false,\"size\":3,\"mtime\":") != std::string::npos, true) << r.out;

  r = runVlhost({"fs", "list", "-path", t / "big"});
  expectFailure(r, "io", "cannot open this folder");

  TempDir empty;
  r = runVlhost({"fs", "list", "-path", empty.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"entries\":[],\"ok\":true,\"path\":\"" + empty.path() + "\",\"truncated\":false}\n");
}

TEST(FsCommand, ListKeepsTheFirst3000ByName) {
  TempDir t;
  char name[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(name, sizeof name, "f%04d", i);
    int fd = open((t / name).c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
  }
  mkdir((t / "zzz-last").c_str(), 0700);  // 3001st by name: dropped, though folders sort first
  mkdir((t / "Dfirst").c_str(), 0700);    // "D" < "f": kept and listed first
  Outcome r = runVlhost({"fs", "list", "-path", t.path()});
  ASSERT_EQ(r.status, 0);
  json j = r.reply();
  EXPECT_EQ(j["truncated"], true);
  ASSERT_EQ(j["entries"].size(), 3000u);
  EXPECT_EQ(j["entries"][0]["name"], "Dfirst");
  EXPECT_EQ(j["entries"][1]["name"], "f0000");
  EXPECT_EQ(j["entries"][2999]["name"], "f2998");
}

TEST(FsCommand, ReadKinds) {
  TempDir t;
  struct Case {
    std::string name, content, kind;
  } cases[] = {
      {"exact", std::string(524288, 'a'), "text"},
      {"over", std::string(524289, 'a'), "large"},
      {"utf8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\n", "text"},
      {"empty", "", "text"},
      {"latin1", "caf\xe9\n", "binary"},
      {"cut", "ab\xe2\x82", "binary"},
      {"surrogate", "\xed\xa0\x80", "binary"},
      {"zero", std::string("ab\0cd", 5), "binary"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(t / c.name, c.content);
    Outcome r = runVlhost({"fs", "read", "-path", t / c.name});
    ASSERT_EQ(r.status, 0) << r.out;
    json j = r.reply();
    EXPECT_EQ(j["kind"], c.kind);
    EXPECT_EQ(j["size"], c.content.size());
    EXPECT_EQ(j.contains("text"), c.kind == "text");
    if (c.kind == "text") {
      EXPECT_EQ(j["text"], c.content);
    }
  }
  symlink((t / "utf8").c_str(), (t / "link").c_str());
  EXPECT_EQ(runVlhost({"fs", "read", "-path", t / "link"}).reply()["kind"], "text");
  mkdir((t / "dir").c_str(), 0700);
  expectFailure(runVlhost({"fs", "read", "-path", t / "dir"}), "io", "cannot open this file");
  expectFailure(runVlhost({"fs", "read", "-path", t / "missing"}), "io", "cannot open this file");
  // a device that never ends is not read forever
  EXPECT_EQ(runVlhost({"fs", "read", "-path", "/dev/zero"}).reply()["kind"], "large");
}

TEST(FsCommand, CatStreamsRawBytesOrNothing) {
  TempDir t;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  writeFile(t / "bin", bytes);
  Outcome r = runVlhost({"fs", "cat", "-path", t / "bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == bytes);
  mkdir((t / "dir").c_str(), 0700);
  for (std::string p : {t / "dir", t / "missing"}) {
    r = runVlhost({"fs", "cat", "-path", p});
    EXPECT_EQ(r.status, 1) << p;
    EXPECT_EQ(r.out, "") << p;
  }
  // sparse files at the upload cap and over it: a download has no cap, the app streams it to disk
  for (size_t size : {kCap, kCap + 1, kCap + 4097}) {
    writeFile(t / "sparse", "");
    ASSERT_EQ(truncate((t / "sparse").c_str(), static_cast<off_t>(size)), 0);
    r = runVlhost({"fs", "cat", "-path", t / "sparse"});
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.out.size(), size);
    EXPECT_EQ(r.out.find_first_not_of('\0'), std::string::npos);
  }
  writeFile(t / "empty", "");
  r = runVlhost({"fs", "cat", "-path", t / "empty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(FsCommand, PutModesAndOddNames) {
  TempDir t;
  // names that must stay data: blanks, a newline, a leading dash, bytes that are not UTF-8
  const std::string odd = t / "-dash name\nline \xff\xfe.txt";
  struct Case {
    std::string path;
    int before;  // -1: no file yet
    mode_t after;
  } cases[] = {
      {t / "new.txt", -1, 0644},
      {t / "private", 0600, 0600},
      {t / "setid", 04755, 0755},
      {odd, -1, 0644},
  };
  umask(077);  // the default for new files does not depend on the umask
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.before >= 0) writeFile(c.path, "old contents", static_cast<mode_t>(c.before));
    Outcome r = runVlhost({"fs", "put", "-path", c.path}, "fresh bytes");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"ok\":true,\"size\":11}\n");
    EXPECT_EQ(readAll(c.path), "fresh bytes");
    EXPECT_EQ(modeOf(c.path), c.after);
  }
  umask(022);
  Outcome r = runVlhost({"fs", "put", "-path", t / "new.txt"});  // empty input: an empty file
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.reply()["size"], 0);
  EXPECT_EQ(readAll(t / "new.txt"), "");

  mkdir((t / "dir").c_str(), 0700);
  expectFailure(runVlhost({"fs", "put", "-path", t / "dir"}, "x"), "bad_path", "that is a folder");
  expectFailure(runVlhost({"fs", "put", "-path", t / "no/such/file"}, "x"), "io", "cannot write in this folder");
  EXPECT_TRUE(uploadsLeft(t.path()).empty());
}

TEST(FsCommand, PutThroughLinks) {
  TempDir t;
  mkdir((t / "other").c_str(), 0700);
  writeFile(t / "other/target", "old", 0640);
  symlink((t / "other/target").c_str(), (t / "link").c_str());
  Outcome r = runVlhost({"fs", "put", "-path", t / "link"}, "new");
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat ls;
  ASSERT_EQ(lstat((t / "link").c_str(), &ls), 0);
  EXPECT_TRUE(S_ISLNK(ls.st_mode));
  EXPECT_EQ(readAll(t / "other/target"), "new");
  EXPECT_EQ(modeOf(t / "other/target"), 0640u);
  EXPECT_TRUE(uploadsLeft(t / "other").empty());

  symlink((t / "nowhere").c_str(), (t / "dangling").c_str());
  r = runVlhost({"fs", "put", "-path", t / "dangling"}, "made");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(lstat((t / "dangling").c_str(), &ls), 0);
  EXPECT_TRUE(S_ISREG(ls.st_mode));
  EXPECT_EQ(modeOf(t / "dangling"), 0644u);
  EXPECT_EQ(readAll(t / "dangling"), "made");
}

TEST(FsCommand, PutWithNewNeverReplacesAFile) {
  TempDir t;
  writeFile(t / "there.txt", "old", 0600);
  writeFile(t / "target", "linked", 0644);
  symlink((t / "target").c_str(), (t / "link").c_str());
  symlink((t / "nowhere").c_str(), (t / "dangling").c_str());
  for (std::string name : {"there.txt", "link", "dangling"}) {
    SCOPED_TRACE(name);
    expectFailure(runVlhost({"fs", "put", "-path", t / name, "-new"}, "new bytes"), "exists",
                  "a file of that name is already there");
  }
  EXPECT_EQ(readAll(t / "there.txt"), "old");
  EXPECT_EQ(readAll(t / "target"), "linked");
  EXPECT_TRUE(uploadsLeft(t.path()).empty());

  Outcome r = runVlhost({"fs", "put", "-path", t / "fresh.txt", "-new"}, "fresh bytes");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\"ok\":true,\"size\":11}\n");
  EXPECT_EQ(readAll(t / "fresh.txt"), "fresh bytes");
  EXPECT_EQ(modeOf(t / "fresh.txt"), 0644u);
  mkdir((t / "dir").c_str(), 0700);
  expectFailure(runVlhost({"fs", "put", "-path", t / "dir", "-new"}, "x"), "bad_path", "that is a folder");
}

TEST(FsCommand, UploadCapKeepsTheOldFile) {
  TempDir t;
  writeFile(t / "keep", "precious", 0600);
  std::string atCap(kCap, 'x');
  Outcome r = runVlhost({"fs", "put", "-path", t / "capped"}, atCap);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.reply()["size"], kCap);
  EXPECT_EQ(std::filesystem::file_size(t / "capped"), kCap);

  atCap.push_back('y');
  r = runVlhost({"fs", "put", "-path", t / "keep"}, atCap);
  expectFailure(r, "io", "upload failed or file too large");
  EXPECT_EQ(readAll(t / "keep"), "precious");
  EXPECT_EQ(modeOf(t / "keep"), 0600u);
  EXPECT_TRUE(uploadsLeft(t.path()).empty());

  TempDir home;
  r = runVlhost({"fs", "attach", "-name", "big.bin"}, atCap, {"HOME=" + home.path()});
  expectFailure(r, "io", "upload failed or file too large");
  EXPECT_TRUE(std::filesystem::is_empty(home / ".vlhost/uploads"));
}

TEST(FsCommand, PutOnAFullDiskKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir t;
  if (mount("tmpfs", t.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{t.path()};
  writeFile(t / "old", std::string(300 * 1024, 'o'), 0600);
  Outcome r = runVlhost({"fs", "put", "-path", t / "old"}, std::string(2 * 1024 * 1024, 'n'));
  expectFailure(r, "io", "upload failed or file too large");
  EXPECT_EQ(readAll(t / "old"), std::string(300 * 1024, 'o'));
  EXPECT_TRUE(uploadsLeft(t.path()).empty());
}

namespace {
std::string stampAt(time_t when) {
  struct tm lt;
  localtime_r(&when, &lt);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &lt);
  return b;
}
}  // namespace

TEST(FsCommand, AttachNamesAndFolder) {
  TempDir home;
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"../../x/report (final).pdf", "report__final_.pdf"},
      {".env", "env"},
      {"", "file"},
      {"...", "file"},
      {"dir/", "dir"},
      {"gr\xc3\xbc\xc3\x9f.txt", "gr__.txt"},
      {"bad\xff\xfe.bin", "bad__.bin"},
      {"-rf", "-rf"},
      {std::string(100, 'n') + ".png", std::string(76, 'n') + ".png"},
  };
  const time_t base = 1760000000;  // each case at its own second, through the clock seam
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.given);
    time_t when = base + 7 * i++;
    Outcome r = runVlhost({"fs", "attach", "-name", c.given}, "payload",
                          {"HOME=" + home.path(), "VLHOST_TEST_NOW=" + std::to_string(when)});
    ASSERT_EQ(r.status, 0) << r.out;
    json j = r.reply();
    EXPECT_EQ(j["size"], 7);
    std::string path = j["path"];
    EXPECT_EQ(path, home.path() + "/.vlhost/uploads/" + stampAt(when) + "-" + c.stored);
    EXPECT_EQ(readAll(path), "payload");
    EXPECT_EQ(modeOf(path), 0600u);
  }
  EXPECT_EQ(modeOf(home / ".vlhost/uploads"), 0700u);
  EXPECT_EQ(modeOf(home / ".vlhost"), 0700u);

  expectFailure(runVlhost({"fs", "attach", "-name", "none.txt"}, "", {"HOME=" + home.path()}), "io",
                "upload failed or file too large");
  for (auto& e : std::filesystem::directory_iterator(home / ".vlhost/uploads"))
    EXPECT_EQ(e.path().filename().string().find("none.txt"), std::string::npos);

  // no HOME and no entry of ours in the password file
  TempDir root;
  Outcome r = runVlhost({"fs", "attach", "-name", "x"}, "data", {"HOME", "VLHOST_TEST_ROOT=" + root.path()});
  expectFailure(r, "io", "home folder unknown");
}

TEST(FsCommand, AttachIsExclusiveAndCleansUp) {
  TempDir home;
  std::string dir = home / ".vlhost/uploads";
  std::filesystem::create_directories(dir);
  const time_t now = time(nullptr);
  const std::vector<std::string> env{"HOME=" + home.path(), "VLHOST_TEST_NOW=" + std::to_string(now)};
  const int64_t days14 = 14 * 86400;
  writeFile(dir + "/old.txt", "o");
  writeFile(dir + "/edge.txt", "e");
  mkdir((dir + "/olddir").c_str(), 0700);
  setMtime(dir + "/old.txt", now - days14 - 1);
  setMtime(dir + "/olddir", now - days14 - 1);
  setMtime(dir + "/edge.txt", now - days14);  // exactly 14 days: not yet

  Outcome r = runVlhost({"fs", "attach", "-name", "dup.txt"}, "first", env);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.reply()["path"], dir + "/" + stampAt(now) + "-dup.txt");
  EXPECT_FALSE(std::filesystem::exists(dir + "/old.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/olddir"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/edge.txt"));

  // the same name in the same second: refused, the first one untouched
  r = runVlhost({"fs", "attach", "-name", "dup.txt"}, "second", env);
  expectFailure(r, "io", "cannot store the attachment");
  EXPECT_EQ(readAll(dir + "/" + stampAt(now) + "-dup.txt"), "first");
}
