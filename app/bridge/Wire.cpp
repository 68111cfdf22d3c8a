#include "bridge/Wire.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "vl_core.h"

namespace vl::app {

// ---------------------------------------------------------------- SecretText

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

// ---------------------------------------------------------------- encoding

namespace {

struct EncodeError {};

// Two passes over the same record: the first only counts, so the second writes into a
// buffer that never reallocates and leaves no stray copies of secrets on the heap.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  size_t size() const { return count_; }

  void beginObject() { put('{'); first_ = true; }
  void endObject() { put('}'); first_ = false; }
  void key(const char* name) {
    if (!first_) put(',');
    first_ = false;
    put('"');
    put(name, std::strlen(name));
    put('"');
    put(':');
  }
  void string(const QString& s) {
    put('"');
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
      char32_t c = p[i];
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) throw EncodeError{};
        c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        throw EncodeError{};
      }
      codePoint(c);
    }
    put('"');
  }
  void integer(int64_t v) {
    std::string s = std::to_string(v);
    put(s.data(), s.size());
  }
  void boolean(bool v) { v ? put("true", 4) : put("false", 5); }

 private:
  void codePoint(char32_t c) {
    switch (c) {
      case '"': put("\\\"", 2); return;
      case '\\': put("\\\\", 2); return;
      case '\n': put("\\n", 2); return;
      case '\r': put("\\r", 2); return;
      case '\t': put("\\t", 2); return;
      default: break;
    }
    if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      put(esc, 6);
    } else if (c < 0x80) {
      put(static_cast<char>(c));
    } else if (c < 0x800) {
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put(static_cast<char>(0xE0 | (c >> 12)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | (c >> 18)));
      put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  void put(char c) {
    ++count_;
    if (out_) out_->push_back(c);
  }
  void put(const char* s, size_t n) {
    count_ += n;
    if (out_) out_->append(s, n);
  }

  std::string* out_;
  size_t count_ = 0;
  bool first_ = true;
};

void optString(Writer& w, const char* name, const std::optional<QString>& v) {
  if (v) {
    w.key(name);
    w.string(*v);
  }
}

void write(Writer& w, const JumpConfig& c) {
  w.beginObject();
  w.key("host"); w.string(c.host);
  w.key("port"); w.integer(c.port);
  w.key("user"); w.string(c.user);
  w.key("network"); w.string(c.network);
  w.key("auth"); w.string(c.auth);
  optString(w, "privateKeyPEM", c.privateKeyPEM);
  optString(w, "passphrase", c.passphrase);
  optString(w, "signerPublicKey", c.signerPublicKey);
  w.key("pinnedHostKey"); w.string(c.pinnedHostKey);
  w.endObject();
}

void write(Writer& w, const ConnectConfig& c) {
  w.beginObject();
  if (c.jump) {
    w.key("jump");
    write(w, *c.jump);
  }
  w.key("host"); w.string(c.host);
  w.key("port"); w.integer(c.port);
  w.key("user"); w.string(c.user);
  w.key("network"); w.string(c.network);
  w.key("auth"); w.string(c.auth);
  optString(w, "password", c.password);
  optString(w, "privateKeyPEM", c.privateKeyPEM);
  optString(w, "passphrase", c.passphrase);
  optString(w, "signerPublicKey", c.signerPublicKey);
  optString(w, "pinnedHostKey", c.pinnedHostKey);
  w.key("timeoutSec"); w.integer(c.timeoutSec);
  w.endObject();
}

void write(Writer& w, const ShellOpts& o) {
  w.beginObject();
  w.key("term"); w.string(o.term);
  w.key("cols"); w.integer(o.cols);
  w.key("rows"); w.integer(o.rows);
  optString(w, "command", o.command);
  w.key("noPty"); w.boolean(o.noPty);
  w.endObject();
}

void write(Writer& w, const Tailnet::Config& c) {
  w.beginObject();
  w.key("stateDir"); w.string(c.stateDir);
  w.key("hostname"); w.string(c.hostname);
  w.endObject();
}

template <typename T>
SecretText encode(const T& value) {
  std::string out;
  try {
    Writer counter(nullptr);
    write(counter, value);
    out.reserve(counter.size() + 1);
    Writer writer(&out);
    write(writer, value);
  } catch (...) {
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return SecretText(std::string("{}"));
  }
  return SecretText(std::move(out));
}

}  // namespace

SecretText jsonRequest(const ConnectConfig& config) { return encode(config); }
SecretText jsonRequest(const ShellOpts& opts) { return encode(opts); }
SecretText jsonRequest(const Tailnet::Config& config) { return encode(config); }

// ---------------------------------------------------------------- decoding

namespace {

using nlohmann::json;

[[noreturn]] void wrongType(const char* name, const char* want, const json& v) {
  throw ReplyDecodeError(std::string("member \"") + name + "\": type must be " + want + ", but is " + v.type_name());
}

const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& required(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (!v) throw ReplyDecodeError(std::string("member \"") + name + "\" is missing");
  return *v;
}

QString asString(const char* name, const json& v) {
  if (!v.is_string()) wrongType(name, "string", v);
  return QString::fromStdString(v.get_ref<const std::string&>());
}

bool asBool(const char* name, const json& v) {
  if (!v.is_boolean()) wrongType(name, "boolean", v);
  return v.get<bool>();
}

int64_t asInt(const char* name, const json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw ReplyDecodeError(std::string("member \"") + name + "\": number out of range");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (!v.is_number_integer()) wrongType(name, "integer", v);
  return v.get<int64_t>();
}

std::optional<QString> optString(const json& obj, const char* name) {
  if (const json* v = member(obj, name)) return asString(name, *v);
  return std::nullopt;
}

std::optional<int64_t> optInt(const json& obj, const char* name) {
  if (const json* v = member(obj, name)) return asInt(name, *v);
  return std::nullopt;
}

const json& asObject(const char* name, const json& v) {
  if (!v.is_object()) wrongType(name, "object", v);
  return v;
}

HostKeyInfo hostKeyInfo(const json& v) {
  const json& o = asObject("hostKey", v);
  HostKeyInfo k;
  k.type = asString("type", required(o, "type"));
  k.fingerprint = asString("fingerprint", required(o, "fingerprint"));
  k.key = asString("key", required(o, "key"));
  k.pinned = asBool("pinned", required(o, "pinned"));
  return k;
}

TailnetStatus tailnetStatus(const json& v) {
  const json& o = asObject("status", v);
  TailnetStatus s;
  s.running = asBool("running", required(o, "running"));
  s.state = asString("state", required(o, "state"));
  s.authURL = optString(o, "authURL");
  if (const json* ips = member(o, "ips")) {
    if (!ips->is_array()) wrongType("ips", "array", *ips);
    QStringList list;
    for (const json& ip : *ips) list << asString("ips", ip);
    s.ips = list;
  }
  return s;
}

}  // namespace

Envelope parseEnvelope(std::string_view text) {
  json j;
  try {
    j = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    throw ReplyDecodeError(e.what());
  }
  if (!j.is_object()) wrongType("reply", "object", j);
  Envelope e;
  e.ok = asBool("ok", required(j, "ok"));
  e.code = optString(j, "code");
  e.error = optString(j, "error");
  e.conn = optInt(j, "conn");
  e.shell = optInt(j, "shell");
  if (const json* k = member(j, "hostKey")) e.hostKey = hostKeyInfo(*k);
  e.stdoutText = optString(j, "stdout");
  e.stderrText = optString(j, "stderr");
  e.exitCode = optInt(j, "exitCode");
  e.line = optString(j, "line");
  if (const json* s = member(j, "status")) e.status = tailnetStatus(*s);
  e.forward = optInt(j, "forward");
  if (const json* o = member(j, "offered")) e.offered = asBool("offered", *o);
  e.localPort = optInt(j, "localPort");
  return e;
}

Envelope decodeEnvelope(char* reply) {
  if (!reply) throw VLError::failed(QString::fromUtf8(codes::kNull), QString::fromUtf8(texts::kNoReply));
  // Freed on every path out of here, before the caller sees the result.
  struct Release {
    char* p;
    ~Release() { vl_free(p); }
  } release{reply};

  Envelope e = parseEnvelope(std::string_view(reply, std::strlen(reply)));
  if (e.ok) return e;
  if (e.code && *e.code == QLatin1String("hostkey_mismatch")) {
    std::optional<HostKeyInfo> presented;
    if (e.hostKey && !e.hostKey->key.isEmpty()) presented = e.hostKey;
    throw VLError::hostKeyMismatch(std::move(presented));
  }
  throw VLError::failed(e.code.value_or(QString::fromUtf8(codes::kError)),
                        e.error.value_or(QString::fromUtf8(texts::kUnknownError)));
}

}  // namespace vl::app
