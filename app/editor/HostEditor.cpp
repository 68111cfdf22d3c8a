#include "editor/HostEditor.h"

#include <QFile>
#include <QStringDecoder>

#include <cctype>
#include <utility>

#include "bridge/Wipe.h"
#include "bridge/Wording.h"
#include "store/DeviceKey.h"

namespace vl::app {
namespace {

// A key file this long or longer is not a key.
constexpr qint64 kMaxKeyFileBytes = 64000;

bool hasControlCharacter(const QString& text) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// A host name's labels: letters (any script), digits, hyphens and underscores, one to 63
// characters each, dot-separated, with an optional dot at the end.
bool isHostName(const QString& text) {
  if (text.isEmpty() || text.size() > 253) return false;
  QStringView rest(text);
  if (rest.endsWith(u'.')) rest.chop(1);
  for (QStringView label : rest.split(u'.')) {
    if (label.isEmpty() || label.size() > 63) return false;
    for (QChar c : label)
      if (!c.isLetterOrNumber() && c != u'-' && c != u'_' && !c.isMark()) return false;
  }
  return true;
}

// An IPv6 address as typed: hex digits and colons (at least two), perhaps a dotted IPv4
// tail and a zone after "%". IPv4 addresses already pass as host names.
bool isIPv6Address(const QString& text) {
  const QStringView address = QStringView(text).left(text.indexOf(u'%') < 0 ? text.size() : text.indexOf(u'%'));
  if (address.count(u':') < 2) return false;
  for (QChar c : address)
    if (!std::isxdigit(static_cast<unsigned char>(c.unicode() < 0x80 ? c.unicode() : 0)) && c != u':' && c != u'.')
      return false;
  return true;
}

}  // namespace

HostEditor::HostEditor(Host host, QList<Host> jumpChoices, Action onSave, Action onRemove, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      jumpChoices_(std::move(jumpChoices)),
      onSave_(std::move(onSave)),
      onRemove_(std::move(onRemove)) {}

HostEditor::~HostEditor() { wipeSecrets(); }

QString HostEditor::title() const {
  return host_.hostname.isEmpty() ? QStringLiteral("New host") : host_.displayName();
}

void HostEditor::setName(const QString& v) {
  if (host_.name == v) return;
  host_.name = v;
  emit changed();
}

void HostEditor::setHostname(const QString& v) {
  if (host_.hostname == v) return;
  host_.hostname = v;
  // a refusal of the last Save goes once the field it was about is edited
  problem_.clear();
  emit changed();
}

void HostEditor::setUser(const QString& v) {
  if (host_.user == v) return;
  host_.user = v;
  emit changed();
}

void HostEditor::setPortText(const QString& v) {
  if (portText_ == v) return;
  portText_ = v;
  problem_.clear();
  emit changed();
}

void HostEditor::setGroup(const QString& v) {
  std::optional<QString> g = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
  if (host_.group == g) return;
  host_.group = std::move(g);
  emit changed();
}

namespace {
// The "Method" picker's rows, in order.
constexpr Host::Auth kMethods[] = {Host::Auth::tailscale, Host::Auth::deviceKey, Host::Auth::importedKey};
}  // namespace

QStringList HostEditor::methodChoices() {
  return {QStringLiteral("Tailscale identity"), QStringLiteral("This device's key"),
          QStringLiteral("A key I already have")};
}

int HostEditor::methodIndex() const {
  for (int i = 0; i < 3; ++i)
    if (kMethods[i] == host_.auth) return i;
  return -1;
}

void HostEditor::setMethodIndex(int i) {
  if (i < 0 || i >= 3 || host_.auth == kMethods[i]) return;
  host_.auth = kMethods[i];
  emit changed();
}

QString HostEditor::methodLabel() const {
  const int i = methodIndex();
  return i < 0 ? QStringLiteral("Password") : methodChoices().at(i);
}

void HostEditor::setKeyText(const QString& v) {
  if (keyText_ == v) return;
  wipe(keyText_);
  keyText_ = v;
  emit changed();
}

QString HostEditor::keyFieldTitle() const {
  return hasKey_ ? QStringLiteral("Paste a different key") : QStringLiteral("Paste the private key");
}

void HostEditor::setKeyPass(const QString& v) {
  if (keyPass_ == v) return;
  wipe(keyPass_);
  keyPass_ = v;
  emit changed();
}

bool HostEditor::showKeyWarning() const { return !keyText_.isEmpty() && !looksLikePrivateKey(keyText_); }

QString HostEditor::keyNote() { return wording(Wording::importedKeyNote); }

QStringList HostEditor::networkChoices() {
  return {QStringLiteral("System network"), QStringLiteral("Built-in tailnet")};
}

int HostEditor::networkIndex() const { return host_.network == Host::Network::tailnet ? 1 : 0; }

void HostEditor::setNetworkIndex(int i) {
  if (i < 0 || i > 1) return;
  const Host::Network n = i == 1 ? Host::Network::tailnet : Host::Network::system;
  if (host_.network == n) return;
  host_.network = n;
  emit changed();
}

QStringList HostEditor::jumpLabels() const {
  QStringList labels{QStringLiteral("Nothing (direct)")};
  for (const Host& h : jumpChoices_) labels << h.displayName();
  return labels;
}

int HostEditor::jumpIndex() const {
  if (!host_.jumpHostID) return 0;
  for (int i = 0; i < jumpChoices_.size(); ++i)
    if (jumpChoices_[i].id == *host_.jumpHostID) return i + 1;
  return 0;
}

void HostEditor::setJumpIndex(int i) {
  if (i < 0 || i > jumpChoices_.size()) return;
  std::optional<QUuid> id = i == 0 ? std::nullopt : std::optional<QUuid>(jumpChoices_[i - 1].id);
  if (host_.jumpHostID == id) return;
  host_.jumpHostID = id;
  emit changed();
}

void HostEditor::setPersistent(bool v) {
  if (host_.persistent == v) return;
  host_.persistent = v;
  emit changed();
}

bool HostEditor::showRemove() const { return onRemove_ && original_ && !original_->hostname.isEmpty(); }

QString HostEditor::removeQuestion() const {
  return QStringLiteral("Remove ") + host_.displayName() + QStringLiteral(" from this app? Nothing on the server changes.");
}

QString HostEditor::localFooter() { return wording(Wording::localHostFooter); }

bool HostEditor::canSave() const {
  if (closed_) return false;
  for (const QString* field : {&host_.hostname, &host_.user}) {
    const QString t = trimmedField(*field);
    if (t.isEmpty() || hasControlCharacter(t)) return false;
  }
  if (host_.auth == Host::Auth::importedKey && !hasKey_ && !looksLikePrivateKey(keyText_)) return false;
  return true;
}

void HostEditor::appear() {
  portText_ = QString::number(host_.port);
  hasKey_ = hasImportedKey(host_.id);
  if (!original_) original_ = host_;
  emit changed();
}

bool HostEditor::save() {
  if (!canSave()) return false;
  // The steps work on a copy, so a refused key leaves the sheet as the user left it.
  Host done = host_;
  done.port = portFromText(portText_);
  done.hostname = trimmedField(done.hostname);
  done.user = trimmedField(done.user);
  // What the connection would only fail on later is refused here, in words of ours; the
  // sheet stays with everything as typed.
  if (std::optional<QString> refusal = fieldProblem(done)) {
    problem_ = std::move(*refusal);
    emit changed();
    return false;
  }
  if (original_ && (original_->hostname != done.hostname || original_->port != done.port)) {
    done.pinnedHostKey.reset();
    done.pinnedFingerprint.reset();
  }
  if (done.auth == Host::Auth::importedKey && looksLikePrivateKey(keyText_)) {
    QString key = keyText_.trimmed() + QLatin1Char('\n');
    try {
      saveImportedKey(key, keyPass_, done.id);
    } catch (const DeviceKeyError& e) {
      wipe(key);
      problem_ = QStringLiteral("Could not save the key on this device: ") + e.description();
      emit changed();
      return false;
    }
    wipe(key);
  }
  problem_.clear();
  host_ = std::move(done);
  if (onSave_) onSave_(host_);
  close();
  return true;
}

std::optional<QString> HostEditor::fieldProblem(const Host& host) {
  // This computer's own entry shows neither field.
  if (host.local == true) return std::nullopt;
  if (!isHostName(host.hostname) && !isIPv6Address(host.hostname))
    return QStringLiteral("\u201C") + host.hostname +
           QStringLiteral("\u201D is not a server address. Type a name like server.example.com, or an IP address.");
  if (host.port < 1 || host.port > 65535) return QStringLiteral("Enter a port between 1 and 65535.");
  return std::nullopt;
}

void HostEditor::cancel() { close(); }

void HostEditor::forgetHostIdentity() {
  if (!host_.pinnedHostKey && !host_.pinnedFingerprint) return;
  host_.pinnedHostKey.reset();
  host_.pinnedFingerprint.reset();
  emit changed();
}

void HostEditor::remove() {
  if (closed_ || !showRemove()) return;
  onRemove_(host_);
  close();
}

void HostEditor::readKeyFile(const QUrl& file) {
  if (file.isLocalFile()) readKeyFile(file.toLocalFile());
}

void HostEditor::readKeyFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  // Never more than the limit is read: a larger file is ignored anyway.
  QByteArray bytes = f.read(kMaxKeyFileBytes);
  const bool usable = f.error() == QFileDevice::NoError && bytes.size() < kMaxKeyFileBytes;
  if (usable) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (!decode.hasError()) setKeyText(text);
    wipe(text);
  }
  bytes.fill('\0');
}

int64_t HostEditor::portFromText(const QString& text) {
  constexpr int64_t kDefault = 22;
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return kDefault;
  // Accumulated as a negative number, whose range holds the 64-bit minimum.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return kDefault;
    const int digit = c - u'0';
    if (value < (INT64_MIN + digit) / 10) return kDefault;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN) return kDefault;
    value = -value;
  }
  return value;
}

QString HostEditor::trimmedField(const QString& text) { return text.trimmed(); }

void HostEditor::close() {
  if (closed_) return;
  closed_ = true;
  wipeSecrets();
  emit changed();
  emit closed();
}

void HostEditor::wipeSecrets() {
  wipe(keyText_);
  wipe(keyPass_);
}

}  // namespace vl::app
