// The flag parser of our command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlhost {

// The flag rules of our command line: -name value, -name=value, --name the same,
// bool flags take no value (-b, -b=false), "--" ends the flags, the first
// non-flag word ends them too. -h and -help ask for help.
class FlagSet {
 public:
  explicit FlagSet(std::string name);
  std::string* stringFlag(const std::string& name, const std::string& def, const std::string& usage);
  bool* boolFlag(const std::string& name, bool def, const std::string& usage);
  int64_t* intFlag(const std::string& name, int64_t def, const std::string& usage);
  // Parses quietly: nullopt on success, else the complaint text
  // (e.g. "flag provided but not defined: -x"; help gives "flag: help requested").
  std::optional<std::string> parse(const std::vector<std::string>& args);
  // Parses, and on a complaint prints it and the flag list on stderr and exits 2
  // (help: the list, exit 0).
  void parseOrExit(const std::vector<std::string>& args);
  bool isSet(const std::string& name) const;
  const std::vector<std::string>& rest() const;
  std::string usageText() const;

 private:
  struct Flag;
  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> set_;
  Flag* find(const std::string& name) const;
 public:
  ~FlagSet();
};

}  // namespace vlhost
