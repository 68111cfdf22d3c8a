#include "program_shims.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../host-agent/shell_word.h"

namespace vltest {

using vlhost::singleQuoted;

namespace {
void writeData(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("cannot write " + path);
}
}  // namespace

ProgramShims::ProgramShims(std::string dir) : dir_(std::move(dir)) { ::mkdir(dir_.c_str(), 0755); }

void ProgramShims::add(const std::string& name, const std::vector<ShimCase>& cases, const ShimCase& fallback) {
  std::ostringstream s;
  s << "#!/bin/sh\n";
  s << "printf '%s\\n' " << singleQuoted(name) << "\" $*\" >> " << singleQuoted(dir_ + "/.calls") << "\n";
  auto answer = [&](const ShimCase& c) {
    std::string base = dir_ + "/." + name + "." + std::to_string(serial_++);
    writeData(base + ".out", c.out);
    writeData(base + ".err", c.err);
    std::string a;
    if (!c.sleep.empty()) a += "/bin/sleep " + singleQuoted(c.sleep) + "; ";
    a += "/bin/cat " + singleQuoted(base + ".out") + "; /bin/cat " + singleQuoted(base + ".err") +
         " >&2; exit " + std::to_string(c.status);
    return a;
  };
  s << "case \"$*\" in\n";
  for (const auto& c : cases) s << singleQuoted(c.args) << ") " << answer(c) << " ;;\n";
  s << "*) " << answer(fallback) << " ;;\nesac\n";
  std::string path = dir_ + "/" + name;
  std::string tmp = path + ".new";
  writeData(tmp, s.str());
  ::chmod(tmp.c_str(), 0755);
  ::rename(tmp.c_str(), path.c_str());
}

void ProgramShims::always(const std::string& name, const std::string& out, int status) {
  add(name, {}, ShimCase{"", out, status});
}

void ProgramShims::remove(const std::string& name) { ::unlink((dir_ + "/" + name).c_str()); }

std::vector<std::string> ProgramShims::calls() const {
  std::vector<std::string> lines;
  std::ifstream f(dir_ + "/.calls");
  std::string l;
  while (std::getline(f, l)) lines.push_back(l);
  return lines;
}

}  // namespace vltest
