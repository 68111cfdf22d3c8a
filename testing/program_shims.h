// Stand-ins for outside programs (ss, docker, systemctl, getent, last, ...):
// small sh scripts in one folder that a test puts first on PATH. Each answers
// by its exact argument line ("$*") and logs every call.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vltest {

struct ShimCase {
  ShimCase(std::string args = "", std::string out = "", int status = 0, std::string sleep = "", std::string err = "")
      : args(std::move(args)), out(std::move(out)), status(status), sleep(std::move(sleep)), err(std::move(err)) {}
  std::string args;     // the exact "$*" it answers; see ProgramShims::add
  std::string out;      // printed on stdout as is
  int status;
  std::string sleep;    // seconds for sleep(1) before answering, "" for none
  std::string err;      // printed on stderr
};

class ProgramShims {
 public:
  // Uses (and creates) `dir`; the folder is the caller's to remove.
  explicit ProgramShims(std::string dir);
  // The program `name` answers the first case whose args equal "$*"; any other
  // call gets `fallback` (default: no output, status 1).
  void add(const std::string& name, const std::vector<ShimCase>& cases, const ShimCase& fallback = {"", "", 1});
  // One program that always answers the same.
  void always(const std::string& name, const std::string& out, int status = 0);
  void remove(const std::string& name);
  const std::string& dir() const { return dir_; }
  // Every call so far, one "name args" line each, oldest first.
  std::vector<std::string> calls() const;

 private:
  std::string dir_;
  int serial_ = 0;
};

}  // namespace vltest
