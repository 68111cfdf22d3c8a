// The tailnet slot and the stand-in node.
#include "vlcore/tailnet.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "connection.h"
#include "sys_calls.h"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kDefaultHostname = "velmora";
constexpr const char* kNodeClosed = "tailnet node is closed";

// The tailnet lock and the slot it guards.
std::mutex g_tailnetMu;
std::shared_ptr<TailnetNode> g_node;
TailnetNodeMaker g_maker;

// ---- the stand-in node ------------------------------------------------------------

// A member of the scripted state, or `fallback` when it is absent or of another type
// (nlohmann's value() would throw on a member of the wrong type).
bool flag(const json& st, const char* name) {
  auto it = st.find(name);
  return it != st.end() && it->is_boolean() && it->get<bool>();
}
std::string text(const json& st, const char* name) {
  auto it = st.find(name);
  return it != st.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int64_t number(const json& st, const char* name) {
  auto it = st.find(name);
  return it != st.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

class StandInNode : public TailnetNode {
 public:
  explicit StandInNode(TailnetNodeOptions o) : opts_(std::move(o)), path_(opts_.stateDir + "/" + kStandInStateFile) {}

  std::string start() override {
    std::lock_guard<std::mutex> l(mu_);
    if (started_) return startError_;
    started_ = true;
    startError_ = doStart();
    return startError_;
  }

  std::string status(Deadline deadline, TailnetStatus& out) override {
    std::unique_lock<std::mutex> l(mu_);
    if (closed_) return kNodeClosed;
    json st;
    if (std::string e = load(st); !e.empty()) return e;
    if (flag(st, "statusHangs")) {
      cv_.wait_until(l, deadline, [&] { return closed_; });
      return closed_ ? kNodeClosed : "tailnet status: context deadline exceeded";
    }
    if (std::string e = text(st, "statusError"); !e.empty()) return e;
    out = {};
    bool in = flag(st, "loggedIn");
    out.state = in ? "Running" : "NeedsLogin";
    out.running = in;
    if (!in) out.authURL = text(st, "authURL");
    if (in && st.contains("ips") && st["ips"].is_array())
      for (auto& ip : st["ips"])
        if (ip.is_string()) out.ips.push_back(ip.get<std::string>());
    return {};
  }

  std::string startLogin() override {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return kNodeClosed;
    json st;
    if (std::string e = load(st); !e.empty()) return e;
    st["loginStarts"] = number(st, "loginStarts") + 1;
    std::ostringstream u;
    u << "https://login.tailnet.invalid/a/" << std::hex << loginSerial();
    st["authURL"] = u.str();
    return save(st);
  }

  Error dial(const std::string& host, int64_t port, Deadline deadline, int& fdOut) override {
    fdOut = -1;
    int64_t target = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (closed_) return {kNodeClosed};
      json st;
      if (std::string e = load(st); !e.empty()) return {e};
      if (!flag(st, "loggedIn")) return {"tailnet dial: the node is not logged in"};
      auto hosts = st.find("hosts");
      if (hosts == st.end() || !hosts->is_object() || !hosts->contains(host) || !(*hosts)[host].is_number_integer())
        return {"tailnet dial " + addressOf(host, port) + ": no such host on the tailnet"};
      target = (*hosts)[host].get<int64_t>();
    }
    (void)port;  // the stand-in maps each name to one loopback service
    Error e = dialTcp("127.0.0.1", target, deadline, fdOut);
    if (e) return e;
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) {
      ::close(fdOut);
      fdOut = -1;
      return {kNodeClosed};
    }
    // closing the node ends the streams dialled through it: a stream it could not keep is refused
    int keep = fcntl(fdOut, F_DUPFD_CLOEXEC, 0);
    if (keep < 0) {
      Error e{"tailnet dial: dup: " + sysErrorText(errno)};
      ::close(fdOut);
      fdOut = -1;
      return e;
    }
    streams_.push_back(keep);
    return {};
  }

  void close() override {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    closed_ = true;
    for (int f : streams_)
      if (f >= 0) {
        shutdown(f, SHUT_RDWR);
        ::close(f);
      }
    streams_.clear();
    cv_.notify_all();
  }

  ~StandInNode() override { close(); }

 private:
  std::string doStart() {
    struct stat sb{};
    if (stat(opts_.stateDir.c_str(), &sb) != 0) {
      if (mkdir(opts_.stateDir.c_str(), 0700) != 0)
        return "tailnet state folder " + opts_.stateDir + ": " + strerror(errno);
    } else if (!S_ISDIR(sb.st_mode)) {
      return "tailnet state folder " + opts_.stateDir + ": not a folder";
    }
    json st = json::object();
    if (access(path_.c_str(), F_OK) == 0)
      if (std::string e = load(st); !e.empty()) return e;
    if (std::string e = text(st, "startError"); !e.empty()) return e;
    st["hostname"] = opts_.hostname;
    st["ephemeral"] = opts_.ephemeral;
    if (!opts_.authKey.empty()) st["loggedIn"] = true;  // the key itself is never stored
    if (!st.contains("ips")) st["ips"] = json::array({"100.64.0.1", "fd7a:115c:a1e0::1"});
    return save(st);
  }

  std::string load(json& out) const {
    std::ifstream in(path_);
    if (!in) return "tailnet state " + path_ + ": " + strerror(errno);
    out = json::parse(in, nullptr, false);
    if (out.is_discarded() || !out.is_object()) return "tailnet state " + path_ + ": not a JSON object";
    return {};
  }

  std::string save(const json& st) const {
    std::string tmp = path_ + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "tailnet state " + tmp + ": " + strerror(errno);
    std::string text = st.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
      unlink(tmp.c_str());
      return "tailnet state " + path_ + ": cannot be written";
    }
    return {};
  }

  // A login address that differs from the last one (random_device may throw where it has no source).
  static uint64_t loginSerial() {
    static std::atomic<uint64_t> n{0};
    uint64_t r = 0;
    try {
      std::random_device rd;
      r = (uint64_t(rd()) << 32) | rd();
    } catch (const std::exception&) {
      r = uint64_t(Clock::now().time_since_epoch().count());
    }
    return r ^ ++n;
  }

  TailnetNodeOptions opts_;
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false, closed_ = false;
  std::string startError_;
  std::vector<int> streams_;
};

std::shared_ptr<TailnetNode> currentNode() {
  std::lock_guard<std::mutex> l(g_tailnetMu);
  return g_node;
}

// The network dial of connections whose network is "tailnet".
Error dialThroughSlot(const std::string& host, int64_t port, Deadline deadline, int& fdOut) {
  std::shared_ptr<TailnetNode> n = currentNode();
  if (!n) return {std::string(kTailnetNotStarted)};
  return n->dial(host, port, deadline, fdOut);
}

}  // namespace

std::shared_ptr<TailnetNode> makeStandInNode(const TailnetNodeOptions& options) {
  return std::make_shared<StandInNode>(options);
}

void setTailnetNodeMaker(TailnetNodeMaker maker) {
  std::lock_guard<std::mutex> l(g_tailnetMu);
  g_maker = std::move(maker);
}

std::string tailnetStart(const TailnetConfig& config) {
  std::lock_guard<std::mutex> l(g_tailnetMu);
  if (g_node) return {};
  if (config.stateDir.empty()) return "stateDir is required";
  TailnetNodeOptions o;
  o.stateDir = config.stateDir;
  o.hostname = config.hostname.empty() ? kDefaultHostname : config.hostname;
  o.authKey = config.authKey;
  o.ephemeral = config.ephemeral;
  o.discardLogs = true;
  std::shared_ptr<TailnetNode> n = g_maker ? g_maker(o) : makeStandInNode(o);
  if (!n) return "tailnet node could not be made";
  if (std::string e = n->start(); !e.empty()) {
    n->close();
    return e;
  }
  g_node = std::move(n);
  setTailnetDialer(dialThroughSlot);
  return {};
}

TailnetStatusResult tailnetStatusWithin(std::chrono::milliseconds limit) {
  TailnetStatusResult r;
  Deadline deadline = Clock::now() + limit;
  std::shared_ptr<TailnetNode> n = currentNode();
  if (!n) {
    r.ok = true;
    r.status.state = "Stopped";
    return r;
  }
  if (std::string e = n->start(); !e.empty()) {
    r.error = e;
    return r;
  }
  TailnetStatus st;
  if (std::string e = n->status(deadline, st); !e.empty()) {
    r.error = e;
    return r;
  }
  if (st.state == "NeedsLogin" && st.authURL.empty()) {
    (void)n->startLogin();
    TailnetStatus again;
    if (n->status(deadline, again).empty()) st = std::move(again);
  }
  st.running = st.state == "Running";
  r.ok = true;
  r.status = std::move(st);
  return r;
}

TailnetStatusResult tailnetStatus() { return tailnetStatusWithin(std::chrono::seconds(10)); }

void tailnetStop() {
  std::shared_ptr<TailnetNode> n;
  {
    std::lock_guard<std::mutex> l(g_tailnetMu);
    n = std::move(g_node);
    g_node.reset();
  }
  if (n) n->close();
}

}  // namespace vl
