#include "store/Vault.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "store/FileIO.h"

namespace vl::app {

namespace {

const char kCorruptText[] = "Stored data could not be read. It may have been changed outside the app.";

std::string quoted(const QString& path) { return "\"" + path.toStdString() + "\""; }

[[noreturn]] void fileFailure(const char* action, const QString& path, int code) {
  throw VaultFileError(std::string(action) + " " + quoted(path) + ": " + std::strerror(code), code);
}

// ---------------------------------------------------------------- the folder and the file

// Makes the folder and any missing parents, each with mode 0700: the folder holds nothing
// for other users.
void makeFolder(const QString& folder) {
  const QString full = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  qsizetype from = 1;
  while (true) {
    const qsizetype slash = full.indexOf(u'/', from);
    const QString part = slash < 0 ? full : full.left(slash);
    const QByteArray native = QFile::encodeName(part);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) fileFailure("Could not create the folder", part, ENOTDIR);
    } else if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
      fileFailure("Could not create the folder", part, errno);
    }
    if (slash < 0) return;
    from = slash + 1;
  }
}

// The file's bytes; nothing when it does not exist. Any other failure is thrown, so that a
// file that is there is never taken for an empty vault.
std::optional<std::string> readWhole(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fileFailure("Could not read", path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fileFailure("Could not read", path, errno);
  if (S_ISDIR(st.st_mode)) fileFailure("Could not read", path, EISDIR);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fileFailure("Could not read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// ---------------------------------------------------------------- the file's JSON

// Standard Base64 with padding, decoded from the UTF-8 text as it is: a large blob is
// not widened to UTF-16 on the way.
QByteArray readBlob(const Json& v) {
  if (!v.is_string()) throw DecodeError("\"blob\": expected Base64 text");
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() % 4 != 0 || s.size() > static_cast<size_t>(std::numeric_limits<qsizetype>::max()))
    throw DecodeError("\"blob\": not Base64");
  const QByteArray raw = QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size()));
  auto r = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!r) throw DecodeError("\"blob\": not Base64");
  return *r;
}

VaultTime readModified(const Json& v) {
  if (!v.is_number()) throw DecodeError("\"modified\": expected a number of milliseconds");
  const double ms = v.get<double>();
  if (!std::isfinite(ms)) throw DecodeError("\"modified\": time out of range");
  return ms;
}

const std::string& readString(const Json& v, const char* what) {
  if (!v.is_string()) throw DecodeError(std::string("\"") + what + "\": expected a string");
  return v.get_ref<const std::string&>();
}

// ---- the file as this vault writes it, read without a document tree

// A reader for exactly the compact form the save writes: objects of the five keys in sorted
// order, strings without escapes or bytes past ASCII. Anything else (another writer's
// spacing, escapes, other keys, damage) makes it give up, and the full JSON reader decides.
class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool records(std::vector<std::pair<std::string, SealedRecord>>& out) {
    if (!take('[')) return false;
    if (take(']')) return p_ == end_;
    do {
      SealedRecord r;
      std::string_view blob, id, kind;
      if (!take('{') || !key("blob") || !string(blob) || !take(',') || !key("deleted") || !boolean(r.deleted) ||
          !take(',') || !key("id") || !string(id) || !take(',') || !key("kind") || !string(kind) || !take(',') ||
          !key("modified") || !number(r.modified) || !take('}'))
        return false;
      const QByteArray raw = QByteArray::fromRawData(blob.data(), static_cast<qsizetype>(blob.size()));
      if (blob.size() % 4 != 0) return false;
      auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return false;
      r.blob = std::move(*decoded);
      r.id = QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
      r.kind = QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size()));
      out.emplace_back(std::string(id), std::move(r));
    } while (take(','));
    return take(']') && p_ == end_;
  }

 private:
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool key(std::string_view name) {
    std::string_view k;
    return string(k) && k == name && take(':');
  }
  // Plain ASCII without escapes or control characters: then the bytes are the text.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool boolean(bool& out) {
    if (word("true")) return out = true, true;
    if (word("false")) return out = false, true;
    return false;
  }
  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  // A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read correctly rounded as
  // the full reader reads it.
  bool number(double& out) {
    const char* start = p_;
    auto digits = [&] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    take('-');
    if (take('0')) {
    } else if (digits() == 0) {
      return false;
    }
    if (take('.') && digits() == 0) return false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (digits() == 0) return false;
    }
    const auto [ptr, ec] = std::from_chars(start, p_, out);
    return ec == std::errc() && ptr == p_ && std::isfinite(out);
  }

  const char* p_;
  const char* end_;
};

// The records in file order, each with the UTF-8 of its id.
std::vector<std::pair<std::string, SealedRecord>> decodeFile(std::string_view text) {
  {
    std::vector<std::pair<std::string, SealedRecord>> out;
    if (CompactReader(text).records(out)) return out;
  }
  const Json doc = parseJson(text);
  if (!doc.is_array()) throw DecodeError("the vault is not a list of records");
  std::vector<std::pair<std::string, SealedRecord>> out;
  out.reserve(doc.size());
  for (const Json& e : doc) {
    const JsonFields f(e, "record");
    SealedRecord r;
    r.blob = readBlob(f.need("blob"));
    r.deleted = f.boolean("deleted");
    const std::string& id = readString(f.need("id"), "id");
    r.id = QString::fromStdString(id);
    r.kind = QString::fromStdString(readString(f.need("kind"), "kind"));
    r.modified = readModified(f.need("modified"));
    out.emplace_back(id, std::move(r));
  }
  return out;
}

// One record's object in the file; the writer sorts its keys.
std::string recordObject(const std::string& id, const SealedRecord& r) {
  return writeJson(Json{{"blob", jsonBytes(r.blob)},
                        {"deleted", r.deleted},
                        {"id", id},
                        {"kind", r.kind.toStdString()},
                        {"modified", static_cast<double>(r.modified)}});
}

// ---------------------------------------------------------------- the seal

// Fetched once: an implicit fetch at every seal and open costs more than the cipher itself.
const EVP_CIPHER* chacha() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// With an empty `givenNonce` the nonce is drawn fresh.
QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad,
                const QByteArray& givenNonce = QByteArray()) {
  if (plaintext.size() > INT_MAX - Vault::kNonceBytes - Vault::kTagBytes) throw SealError("The value is too large to seal.");
  const int n = static_cast<int>(plaintext.size());
  QByteArray out(Vault::kNonceBytes + n + Vault::kTagBytes, '\0');
  unsigned char* nonce = bytes(out);
  unsigned char* cipher = nonce + Vault::kNonceBytes;
  CipherCtx c;
  int len = 0;
  int tail = 0;
  if (!givenNonce.isEmpty()) {
    if (givenNonce.size() != Vault::kNonceBytes) throw SealError("The value could not be sealed.");
    std::memcpy(nonce, givenNonce.constData(), Vault::kNonceBytes);
  }
  if (!c.ctx || !chacha() || (givenNonce.isEmpty() && RAND_bytes(nonce, Vault::kNonceBytes) != 1) ||
      EVP_EncryptInit_ex(c.ctx, chacha(), nullptr, bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, cipher, &len, bytes(plaintext), n) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, cipher + len, &tail) != 1 || len + tail != n ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, Vault::kTagBytes, cipher + n) != 1) {
    throw SealError("The value could not be sealed.");
  }
  return out;
}

QByteArray unseal(const QByteArray& key, const QByteArray& blob, const QByteArray& aad) {
  if (blob.size() < Vault::kNonceBytes + Vault::kTagBytes) throw SealError("The sealed data is too short.");
  if (blob.size() > INT_MAX) throw SealError("The sealed data is too large.");
  const int n = static_cast<int>(blob.size()) - Vault::kNonceBytes - Vault::kTagBytes;
  const unsigned char* nonce = bytes(blob);
  const unsigned char* cipher = nonce + Vault::kNonceBytes;
  QByteArray tag(reinterpret_cast<const char*>(cipher + n), Vault::kTagBytes);
  QByteArray plain(n, '\0');
  CipherCtx c;
  int len = 0;
  int tail = 0;
  const bool ok = c.ctx && chacha() && EVP_DecryptInit_ex(c.ctx, chacha(), nullptr, bytes(key), nonce) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(c.ctx, bytes(plain), &len, cipher, n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, Vault::kTagBytes, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, bytes(plain) + len, &tail) == 1 && len + tail == n;
  if (!ok) {
    // what came out before the tag was checked is not the value
    if (n > 0) OPENSSL_cleanse(plain.data(), static_cast<size_t>(n));
    throw SealError("The sealed data could not be decrypted.");
  }
  return plain;
}

}  // namespace

QByteArray sealCombined(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad,
                        const QByteArray& nonce) {
  return seal(key, plaintext, aad, nonce);
}

QByteArray openCombined(const QByteArray& key, const QByteArray& blob, const QByteArray& aad) {
  return unseal(key, blob, aad);
}

// ---------------------------------------------------------------- errors

QString VaultError::description() const { return QString::fromUtf8(kCorruptText); }

const char* VaultError::what() const noexcept { return kCorruptText; }

// ---------------------------------------------------------------- the vault

Vault::Vault(const QByteArray& key, QString folder, QString url)
    : key_(key), folder_(std::move(folder)), url_(std::move(url)) {
  key_.detach();  // our own copy, wiped when the vault goes
}

Vault::Vault(Vault&& other) noexcept
    : key_(std::exchange(other.key_, QByteArray())),
      folder_(std::move(other.folder_)),
      url_(std::move(other.url_)),
      records_(std::move(other.records_)),
      text_(std::move(other.text_)),
      unsaved_(other.unsaved_),
      commit_(std::exchange(other.commit_, std::make_unique<Commit>())) {}

Vault& Vault::operator=(Vault&& other) noexcept {
  if (this != &other) {
    if (!key_.isEmpty()) OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
    key_ = std::exchange(other.key_, QByteArray());
    folder_ = std::move(other.folder_);
    url_ = std::move(other.url_);
    records_ = std::move(other.records_);
    text_ = std::move(other.text_);
    unsaved_ = other.unsaved_;
    commit_ = std::exchange(other.commit_, std::make_unique<Commit>());
  }
  return *this;
}

Vault::~Vault() {
  if (!key_.isEmpty()) OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
}

Vault Vault::init(const QByteArray& key, const QString& folder) {
  if (key.size() != kKeyBytes) throw std::invalid_argument("the vault key is not 32 bytes");
  makeFolder(folder);
  const QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  Vault v(key, dir, QDir(dir).filePath(QString::fromLatin1(kFileName)));
  // What a writer killed in the middle of a save left goes at once, not only at the next
  // change; a live writer's temporary (another process's, or this one's) stays.
  if (fileio::Fd d(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d)
    fileio::removeStaleTemps(d.get());
  std::optional<std::string> text = readWhole(v.url_);
  if (!text) return v;
  try {
    // the later of two records with one id wins
    for (auto& [id, r] : decodeFile(*text)) v.records_.insert_or_assign(std::move(id), Entry{std::move(r), std::string()});
  } catch (const DecodeError&) {
    throw VaultError::corrupt();
  }
  return v;
}

QByteArray Vault::associatedData(const QString& id, const QString& kind) {
  return kind.toUtf8() + ':' + id.toUtf8();
}

const SealedRecord* Vault::find(const QString& id) const {
  auto it = records_.find(id.toStdString());
  return it == records_.end() ? nullptr : &it->second.record;
}

void Vault::store(SealedRecord record) {
  std::string key = record.id.toStdString();
  records_.insert_or_assign(std::move(key), Entry{std::move(record), std::string()});
  unsaved_ = true;
}

void Vault::putPlaintext(const QByteArray& plaintext, const QString& id, const QString& kind, VaultTime modified) {
  QByteArray blob = seal(key_, plaintext, associatedData(id, kind));
  std::unique_lock lock(commit_->mu);
  store(SealedRecord{id, kind, modified, false, std::move(blob)});
  save(lock);
}

QByteArray Vault::openPlaintext(const SealedRecord& record) const {
  return unseal(key_, record.blob, associatedData(record.id, record.kind));
}

bool Vault::opensAnyRecord() const {
  std::lock_guard lock(commit_->mu);
  for (const auto& [_, e] : records_) {
    if (e.record.deleted) continue;
    try {
      QByteArray plain = openPlaintext(e.record);
      if (!plain.isEmpty()) OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
      return true;
    } catch (const SealError&) {
    }
  }
  return false;
}

void Vault::rekey(const QByteArray& key) {
  if (key.size() != kKeyBytes) throw std::invalid_argument("the vault key is not 32 bytes");
  if (!key_.isEmpty()) OPENSSL_cleanse(key_.data(), static_cast<size_t>(key_.size()));
  key_ = key;
  key_.detach();
}

void Vault::remove(const QString& id, VaultTime modified) {
  std::unique_lock lock(commit_->mu);
  const SealedRecord* r = find(id);
  if (!r) return;
  store(SealedRecord{id, r->kind, modified, true, QByteArray()});
  save(lock);
}

int Vault::merge(const std::vector<SealedRecord>& records) {
  std::unique_lock lock(commit_->mu);
  int taken = 0;
  for (const SealedRecord& in : records) {
    const SealedRecord* mine = find(in.id);
    if (mine && mine->modified >= in.modified) continue;
    store(in);
    ++taken;
  }
  // Changes that an earlier save could not write go out now too: a caller that takes a
  // merge without error as "on disk" must be right.
  if (unsaved_) save(lock);
  return taken;
}

std::vector<SealedRecord> Vault::changes(std::optional<VaultTime> since) const {
  std::lock_guard lock(commit_->mu);
  std::vector<SealedRecord> out;
  for (const auto& [_, e] : records_) {
    if (!since || e.record.modified > *since) out.push_back(e.record);
  }
  return out;
}

void Vault::save(std::unique_lock<std::mutex>& lock) {
  Commit& c = *commit_;
  if (!c.next) c.next = std::make_shared<Batch>();
  const std::shared_ptr<Batch> mine = c.next;
  ++mine->callers;
  c.joined.notify_one();
  // The first caller to find no write under way writes for everyone who waits, itself too.
  while (!mine->done) {
    if (c.writing) {
      c.written.wait(lock);
    } else {
      writeNext(lock);
    }
  }
  if (mine->error) std::rethrow_exception(mine->error);
}

void Vault::writeNext(std::unique_lock<std::mutex>& lock) {
  Commit& c = *commit_;
  if (!c.next) return;
  c.writing = true;
  // The callers the last write let go are coming back with their next changes: a moment's
  // wait lets them join this write rather than wait for the one after it, so the writes do
  // not take turns between a full batch and a nearly empty one. A lone caller never waits.
  if (c.next->callers < c.lastCallers) {
    c.joined.wait_for(lock, std::chrono::milliseconds(1), [&] { return c.next->callers >= c.lastCallers; });
  }
  const std::shared_ptr<Batch> batch = std::exchange(c.next, nullptr);
  c.lastCallers = batch->callers;
  // the list, compact: "[" objects joined by "," "]", as the writer makes it
  size_t size = 2;
  for (auto& [id, e] : records_) {
    if (e.json.empty()) e.json = recordObject(id, e.record);
    size += e.json.size() + 1;
  }
  // the buffer stays from save to save: fresh pages for every save cost more than the copy
  std::string& text = text_;
  text.clear();
  text.reserve(size);
  text.push_back('[');
  for (const auto& [_, e] : records_) {
    if (text.size() > 1) text.push_back(',');
    text += e.json;
  }
  text.push_back(']');
  // Changes made while the file is written join the next batch.
  lock.unlock();
  std::exception_ptr error;
  try {
    writeFile(text);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  c.writing = false;
  batch->error = error;
  batch->done = true;
  // A failed write leaves its changes in memory for the next good one; changes that came
  // meanwhile are on their way in the next batch.
  if (error) {
    unsaved_ = true;
  } else if (!c.next) {
    unsaved_ = false;
  }
  c.written.notify_all();
}

// Temporary file (0600) in the same folder, fsync, rename over the file, fsync the folder:
// after a crash the file is the complete old one or the complete new one. A temporary that a
// writer killed half way left behind goes at the next save.
void Vault::writeFile(const std::string& text) {
  fileio::Fd dir(::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fileFailure("Could not save", url_, errno);
  fileio::removeStaleTemps(dir.get());
  if (const int err = fileio::replaceDurably(dir.get(), kFileName, text); err != 0) fileFailure("Could not save", url_, err);
  if (::fsync(dir.get()) != 0) fileFailure("Could not save in", folder_, errno);
}

}  // namespace vl::app
