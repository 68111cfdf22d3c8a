// The one temporary folder for tests: a fresh folder under $TMPDIR (or /tmp),
// removed with everything in it when the owner goes out of scope.
#pragma once

#include <string>

namespace vltest {

class TempDir {
 public:
  // "<TMPDIR>/<prefix>-XXXXXX", the suffix random (mkdtemp), mode 0700.
  // Throws std::runtime_error when the folder cannot be made.
  explicit TempDir(const std::string& prefix = "vltest");
  // Removes the tree, also below folders a test made read-only or unreadable;
  // symbolic links are removed, never followed.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

}  // namespace vltest
