#include "store/FolderSync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "bridge/CoreQueue.h"
#include "bridge/Wording.h"
#include "store/FileIO.h"
#include "store/Json.h"

namespace vl::app {

struct FolderSync::State {
  std::string container;
  std::string earlierContainer;  // the subfolder's name in earlier builds; empty: none
  std::string staging;
  std::mutex mu;
  // The chosen folder in which this instance has made sure of the subfolder.
  std::string readyIn;
};

namespace {

// Ids up to this many UTF-8 bytes are spelled out in the file name (8/5 as long in
// Base32, plus "r-" and ".json", within the usual 255-byte limit); longer ones are hashed.
constexpr size_t kSpelledIdBytes = 150;

// ---- errors

QString reason(int err) { return qt_error_string(err); }

// The cases where the folder is not there now: missing, replaced by a file, or a
// network or removable mount that has gone away.
bool isUnreachable(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENOTCONN:
    case ESTALE:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void fail(int err, const QString& what) {
  const QString text = QStringLiteral("%1: %2.").arg(what, reason(err));
  if (isUnreachable(err)) throw SyncError::unreachable(text);
  throw SyncError::failed(text);
}

QString shown(const std::string& path) { return QString::fromStdString(path); }

// ---- small file helpers

using fileio::Fd;
using fileio::readAll;

int64_t nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool validUtf8(std::string_view s) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  return !decode.hasError();
}

std::string base32(const QByteArray& bytes) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

// ---- the change token

// What a file looked like when it was read; any difference means read it again.
struct Entry {
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
  int64_t inode = 0;
  bool operator==(const Entry&) const = default;
};

Entry entryOf(const struct stat& st) {
  return Entry{static_cast<int64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim), static_cast<int64_t>(st.st_ino)};
}

struct Token {
  std::string folder;
  int64_t dev = 0;
  int64_t inode = 0;
  std::map<std::string, Entry> files;
};

QString writeToken(const Token& t) {
  Json files = Json::object();
  for (const auto& [name, e] : t.files) files[name] = Json::array({e.size, e.mtime, e.ctime, e.inode});
  Json j = {{"dev", t.dev}, {"files", std::move(files)}, {"folder", t.folder}, {"inode", t.inode}, {"version", 1}};
  return QString::fromStdString(writeJson(j));
}

// The entries of a token that was taken in this very folder; none for any other text.
std::map<std::string, Entry> readToken(const std::string& text, const std::string& folder, const struct stat& dir) {
  if (text.empty()) return {};
  try {
    const Json j = parseJson(text);
    JsonFields f(j, "change token");
    if (f.integer("version") != 1 || f.text("folder").toStdString() != folder ||
        f.integer("dev") != static_cast<int64_t>(dir.st_dev) || f.integer("inode") != static_cast<int64_t>(dir.st_ino))
      return {};
    const Json& files = f.need("files");
    if (!files.is_object()) return {};
    std::map<std::string, Entry> out;
    for (const auto& [name, v] : files.items()) {
      if (!v.is_array() || v.size() != 4) return {};
      out.emplace(name, Entry{readInteger(v[0], "size"), readInteger(v[1], "mtime"), readInteger(v[2], "ctime"),
                              readInteger(v[3], "inode")});
    }
    return out;
  } catch (const DecodeError&) {
    return {};
  }
}

// ---- the subfolder

struct Place {
  std::string folder;     // the chosen folder
  std::string subfolder;  // folder + "/" + name
  std::string name;       // the subfolder's own name
};

Place placeOf(const QString& folder, const std::string& container) {
  std::string f = QDir::cleanPath(folder).toStdString();
  return Place{f, (f == "/" ? f : f + "/") + container, container};
}

bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A sync folder that an earlier build filled under the subfolder's earlier name, and that
// has no subfolder of the current name, keeps being used under the earlier name: the
// records are all there, and other computers with that build keep finding them.
void preferEarlierName(Place& place, const std::string& earlier) {
  if (earlier.empty() || earlier == place.name) return;
  const std::string base = place.folder == "/" ? place.folder : place.folder + "/";
  struct stat st {};
  if (::lstat(place.subfolder.c_str(), &st) == 0 || errno != ENOENT) return;
  if (!isRealFolder(base + earlier)) return;
  place.subfolder = base + earlier;
  place.name = earlier;
}

// The zone step: makes the subfolder (0700) once per instance and folder. The chosen
// folder itself is the user's and is never made here.
void ensureSubfolder(const Place& place, std::mutex& mu, std::string& readyIn) {
  {
    std::lock_guard lock(mu);
    if (readyIn == place.folder) return;
  }
  Fd parent(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) fail(errno, QStringLiteral("The sync folder %1 cannot be opened").arg(shown(place.folder)));
  if (::mkdirat(parent.get(), place.name.c_str(), 0700) != 0 && errno != EEXIST)
    fail(errno, QStringLiteral("The sync folder %1 cannot be prepared").arg(shown(place.folder)));
  Fd sub(::openat(parent.get(), place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) fail(errno, QStringLiteral("The sync folder %1 cannot be prepared").arg(shown(place.folder)));
  struct stat st {};
  // Only sealed records live here, but their kinds, ids and times are nobody else's business.
  if (::fstat(sub.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
    (void)::fchmod(sub.get(), 0700);
  if (parent.close() == 0) {
    std::lock_guard lock(mu);
    readyIn = place.folder;
  }
}

Fd openSubfolder(const Place& place) {
  Fd sub(::open(place.subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) fail(errno, QStringLiteral("The sync folder %1 cannot be opened").arg(shown(place.folder)));
  return sub;
}

// The path still names the folder behind `dir`: it was not moved, replaced or unmounted.
void checkStillThere(const Place& place, int dir) {
  struct stat now {}, held {};
  if (::stat(place.subfolder.c_str(), &now) != 0)
    fail(errno, QStringLiteral("The sync folder %1 went away during the sync").arg(shown(place.folder)));
  if (::fstat(dir, &held) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino)
    fail(ENOENT, QStringLiteral("The sync folder %1 was replaced during the sync").arg(shown(place.folder)));
}

struct PullWork {
  Place place;
  std::string oldToken;
};

SyncPull scan(const PullWork& work) {
  Fd dir = openSubfolder(work.place);
  struct stat dirStat {};
  if (::fstat(dir.get(), &dirStat) != 0)
    fail(errno, QStringLiteral("The sync folder %1 cannot be read").arg(shown(work.place.folder)));
  const std::map<std::string, Entry> seen = readToken(work.oldToken, work.place.subfolder, dirStat);
  // What a writer killed half way left, before any other computer's sync takes it along.
  fileio::removeStaleTemps(dir.get());

  std::vector<std::string> names;
  {
    const int listFd = ::dup(dir.get());
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
      const int err = errno;
      if (listFd >= 0) ::close(listFd);
      fail(err, QStringLiteral("The sync folder %1 cannot be read").arg(shown(work.place.folder)));
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) break;
      const std::string name = e->d_name;
      // Our own temporaries (and every other hidden file) are never records.
      if (name.empty() || name[0] == '.') continue;
      // A name that is not UTF-8 is nothing this app wrote or a sync tool made of it.
      if (!validUtf8(name)) continue;
      names.push_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) fail(err, QStringLiteral("The sync folder %1 cannot be read").arg(shown(work.place.folder)));
  }
  std::sort(names.begin(), names.end());

  Token token{work.place.subfolder, static_cast<int64_t>(dirStat.st_dev), static_cast<int64_t>(dirStat.st_ino), {}};
  SyncPull out;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto known = seen.find(name);
    if (known != seen.end() && known->second == entryOf(st)) {
      token.files.emplace(name, known->second);
      continue;
    }
    // O_NONBLOCK: a file that turned into a FIFO since the stat must not hang the pass.
    Fd f(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!f) {
      if (errno != ENOENT) token.files.emplace(name, entryOf(st));  // unreadable: tried, dropped
      continue;
    }
    // The entry is what the file was when this read began: if it changes while being read,
    // the next pull sees a different entry and reads it again.
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    token.files.emplace(name, entryOf(st));
    std::string bytes;
    if (!readAll(f.get(), bytes)) continue;
    if (auto record = FolderSync::decodeFile(bytes)) out.records.push_back(std::move(*record));
  }
  out.changeToken = writeToken(token);
  return out;
}

struct PushWork {
  Place place;
  std::string staging;
  std::vector<SealedRecord> records;
};

// One record, durably: a 0600 temporary file, fsync, rename over the record's name.
// Gives 0 or the errno of the step that failed (the temporary file is removed then).
int writeRecord(int dir, int staging, const SealedRecord& record) {
  return fileio::replaceDurably(dir, FolderSync::fileNameFor(record.id), FolderSync::encodeFile(record), staging);
}

void writeRecords(const PushWork& work) {
  Fd dir = openSubfolder(work.place);
  // Without its staging folder the push still works, with the temporaries beside the records.
  Fd staging(work.staging.empty() ? -1 : ::open(work.staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fileio::removeStaleTemps(dir.get());
  if (staging) fileio::removeStaleTemps(staging.get());
  const size_t total = work.records.size();
  for (size_t start = 0; start < total; start += FolderSync::kBatchSize) {
    const size_t end = std::min(total, start + static_cast<size_t>(FolderSync::kBatchSize));
    int err = 0;
    for (size_t i = start; i < end && err == 0; ++i) err = writeRecord(dir.get(), staging.get(), work.records[i]);
    // The renames of this batch become durable together, also the ones before a failure.
    if (::fsync(dir.get()) != 0 && err == 0) err = errno;
    if (err != 0) fail(err, QStringLiteral("A record cannot be written to the sync folder %1").arg(shown(work.place.folder)));
    // Writes through a folder that was moved or replaced meanwhile went nowhere useful.
    checkStillThere(work.place, dir.get());
  }
}

}  // namespace

// ---- FolderSync

namespace {
bool isPlainName(const std::string& c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos && c.find('\0') == std::string::npos;
}
}  // namespace

FolderSync::FolderSync(QSettings& settings, const QString& container, const QString& stagingFolder,
                       const QString& earlierContainer)
    : settings_(settings), state_(std::make_shared<State>()) {
  const std::string c = container.toStdString();
  const std::string e = earlierContainer.toStdString();
  if (!isPlainName(c) || (!e.empty() && !isPlainName(e)))
    throw std::invalid_argument("the sync container must be one plain file name");
  state_->container = c;
  state_->earlierContainer = e;
  state_->staging = stagingFolder.toStdString();
}

FolderSync::~FolderSync() = default;

std::optional<QString> chosenSyncFolder(const QSettings& settings) {
  const QString folder = settings.value(kSyncFolderKey).toString();
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || folder.contains(QChar(0))) return std::nullopt;
  return folder;
}

QString FolderSync::chosenFolder() const {
  std::optional<QString> folder = chosenSyncFolder(settings_);
  if (!folder) throw SyncError::notConfigured(wording(Wording::syncFolderNotChosen));
  return *folder;
}

QCoro::Task<SyncPull> FolderSync::pull() {
  PullWork work{placeOf(chosenFolder(), state_->container), settings_.value(kChangeTokenKey).toString().toStdString()};
  auto state = state_;
  auto body = [state, work]() mutable {
    preferEarlierName(work.place, state->earlierContainer);
    ensureSubfolder(work.place, state->mu, state->readyIn);
    return scan(work);
  };
  co_return co_await offMain(std::move(body));
}

QCoro::Task<void> FolderSync::push(std::vector<SealedRecord> records) {
  if (records.empty()) co_return;
  PushWork work{placeOf(chosenFolder(), state_->container), state_->staging, std::move(records)};
  auto state = state_;
  auto body = [state, work]() mutable {
    preferEarlierName(work.place, state->earlierContainer);
    ensureSubfolder(work.place, state->mu, state->readyIn);
    writeRecords(work);
  };
  co_await offMain(std::move(body));
}

void FolderSync::commit(const QString& changeToken) {
  if (settings_.value(kChangeTokenKey).toString() != changeToken) settings_.setValue(kChangeTokenKey, changeToken);
}

QCoro::Task<void> FolderSync::deleteRecord(QString id) {
  Place place = placeOf(chosenFolder(), state_->container);
  const std::string name = fileNameFor(id);
  auto body = [place, name, earlier = state_->earlierContainer]() mutable {
    preferEarlierName(place, earlier);
    Fd dir = openSubfolder(place);
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
      fail(errno, QStringLiteral("A record cannot be removed from the sync folder %1").arg(shown(place.folder)));
    if (::fsync(dir.get()) != 0)
      fail(errno, QStringLiteral("A record cannot be removed from the sync folder %1").arg(shown(place.folder)));
  };
  co_await offMain(std::move(body));
}

std::string FolderSync::fileNameFor(const QString& id) {
  const QByteArray utf8 = id.toUtf8();
  if (static_cast<size_t>(utf8.size()) <= kSpelledIdBytes) return "r-" + base32(utf8) + ".json";
  return "h-" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex().toStdString() + ".json";
}

std::string FolderSync::encodeFile(const SealedRecord& r) {
  Json j = {{"blob", r.blob.toBase64().toStdString()},
            {"deleted", r.deleted ? 1 : 0},
            {"id", r.id.toStdString()},
            {"kind", r.kind.toStdString()},
            {"modified", static_cast<double>(r.modified)},
            {"type", kRecordType}};
  return writeJson(j);
}

std::optional<SealedRecord> FolderSync::decodeFile(std::string_view bytes) {
  Json j;
  try {
    j = parseJson(bytes);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  auto member = [&j](const char* key) -> const Json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const Json* type = member("type");
  const Json* id = member("id");
  const Json* kind = member("kind");
  const Json* modified = member("modified");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != kRecordType) return std::nullopt;
  if (!id || !id->is_string() || !kind || !kind->is_string()) return std::nullopt;
  if (!modified || !modified->is_number() || !std::isfinite(modified->get<double>())) return std::nullopt;

  SealedRecord r;
  r.id = QString::fromStdString(id->get_ref<const std::string&>());
  r.kind = QString::fromStdString(kind->get_ref<const std::string&>());
  r.modified = modified->get<double>();
  const Json* deleted = member("deleted");
  r.deleted = deleted && deleted->is_number_integer() && deleted->get<int64_t>() == 1;
  if (const Json* blob = member("blob"); blob && blob->is_string()) {
    const std::string& text = blob->get_ref<const std::string&>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) r.blob = std::move(*decoded);
  }
  return r;
}

}  // namespace vl::app
