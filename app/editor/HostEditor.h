// The add-or-edit sheet of one saved server, as a controller the QML sheet binds to.
// It edits its own copy of the host and hands the result to its caller; the only thing
// it writes itself is an imported private key, into this computer's keyring.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "store/Host.h"

namespace vl::app {

class HostEditor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window for the server it edits")
  // Everything the sheet shows changes together, so one signal covers it.
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool isLocal READ isLocal NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY changed)
  Q_PROPERTY(QString hostname READ hostname WRITE setHostname NOTIFY changed)
  Q_PROPERTY(QString user READ user WRITE setUser NOTIFY changed)
  Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY changed)
  Q_PROPERTY(QString group READ group WRITE setGroup NOTIFY changed)
  Q_PROPERTY(QStringList methodChoices READ methodChoices CONSTANT)
  Q_PROPERTY(int methodIndex READ methodIndex WRITE setMethodIndex NOTIFY changed)
  Q_PROPERTY(QString methodLabel READ methodLabel NOTIFY changed)
  Q_PROPERTY(bool showKeyRows READ showKeyRows NOTIFY changed)
  Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
  Q_PROPERTY(bool showKeySaved READ showKeySaved NOTIFY changed)
  Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY changed)
  Q_PROPERTY(QString keyFieldTitle READ keyFieldTitle NOTIFY changed)
  Q_PROPERTY(QString keyPass READ keyPass WRITE setKeyPass NOTIFY changed)
  Q_PROPERTY(bool showKeyWarning READ showKeyWarning NOTIFY changed)
  Q_PROPERTY(QString keyNote READ keyNote CONSTANT)
  Q_PROPERTY(QStringList networkChoices READ networkChoices CONSTANT)
  Q_PROPERTY(int networkIndex READ networkIndex WRITE setNetworkIndex NOTIFY changed)
  Q_PROPERTY(bool showJump READ showJump CONSTANT)
  Q_PROPERTY(QStringList jumpLabels READ jumpLabels CONSTANT)
  Q_PROPERTY(int jumpIndex READ jumpIndex WRITE setJumpIndex NOTIFY changed)
  Q_PROPERTY(bool persistent READ persistent WRITE setPersistent NOTIFY changed)
  Q_PROPERTY(bool showIdentity READ showIdentity NOTIFY changed)
  Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY changed)
  Q_PROPERTY(bool showRemove READ showRemove NOTIFY changed)
  Q_PROPERTY(QString removeQuestion READ removeQuestion NOTIFY changed)
  Q_PROPERTY(QString localFooter READ localFooter CONSTANT)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)

 public:
  using Action = std::function<void(const Host&)>;

  // `onRemove` empty: no removal is offered.
  HostEditor(Host host, QList<Host> jumpChoices, Action onSave, Action onRemove = {}, QObject* parent = nullptr);
  ~HostEditor() override;

  // The working copy, as it stands.
  const Host& host() const { return host_; }

  QString title() const;
  bool isLocal() const { return host_.local == true; }
  QString name() const { return host_.name; }
  void setName(const QString& v);
  QString namePlaceholder() const { return host_.displayName(); }
  QString hostname() const { return host_.hostname; }
  void setHostname(const QString& v);
  QString user() const { return host_.user; }
  void setUser(const QString& v);
  QString portText() const { return portText_; }
  void setPortText(const QString& v);
  // Empty text is no group; anything else is kept as typed.
  QString group() const { return host_.group.value_or(QString()); }
  void setGroup(const QString& v);

  // The three methods offered, in order; a `password` host shows index -1 and "Password".
  static QStringList methodChoices();
  int methodIndex() const;
  void setMethodIndex(int i);
  QString methodLabel() const;

  bool showKeyRows() const { return host_.auth == Host::Auth::importedKey; }
  bool hasKey() const { return hasKey_; }
  bool showKeySaved() const { return hasKey_ && keyText_.isEmpty(); }
  QString keyText() const { return keyText_; }
  void setKeyText(const QString& v);
  QString keyFieldTitle() const;
  QString keyPass() const { return keyPass_; }
  void setKeyPass(const QString& v);
  bool showKeyWarning() const;
  static QString keyNote();

  static QStringList networkChoices();
  int networkIndex() const;
  void setNetworkIndex(int i);

  // "Nothing (direct)", then one row per jump choice. A jump server that is no longer
  // among the choices shows as the first row and stays stored until another is picked.
  bool showJump() const { return !jumpChoices_.isEmpty(); }
  QStringList jumpLabels() const;
  int jumpIndex() const;
  void setJumpIndex(int i);

  bool persistent() const { return host_.persistent; }
  void setPersistent(bool v);

  bool showIdentity() const { return host_.pinnedFingerprint.has_value() && !isLocal(); }
  QString fingerprint() const { return host_.pinnedFingerprint.value_or(QString()); }
  bool showRemove() const;
  QString removeQuestion() const;
  static QString localFooter();

  bool canSave() const;
  // Why the last Save did not go through (until the address or port is edited); empty when
  // it did or none was tried.
  QString problem() const { return problem_; }

  // When the sheet comes on screen.
  Q_INVOKABLE void appear();
  // Runs the save steps; false (and the sheet stays) when the address or port is not usable
  // or the key could not be stored.
  Q_INVOKABLE bool save();
  Q_INVOKABLE void cancel();
  // Clears the pins of the working copy only.
  Q_INVOKABLE void forgetHostIdentity();
  // The confirmed removal.
  Q_INVOKABLE void remove();
  // The key-file chooser's answer; a file that cannot be used changes nothing.
  Q_INVOKABLE void readKeyFile(const QUrl& file);
  void readKeyFile(const QString& path);

  // The port a Port text stands for: a whole signed 64-bit decimal, else 22.
  static int64_t portFromText(const QString& text);
  // Address and user as saved: trimmed of all white space, line breaks included.
  static QString trimmedField(const QString& text);
  // Why a host with this address and port cannot be saved: an address that is neither a
  // host name nor an IP address, or a port outside 1 to 65535; none when both are usable.
  static std::optional<QString> fieldProblem(const Host& host);

 signals:
  void changed();
  // The sheet should close (after Save, Cancel or removal).
  void closed();

 private:
  void close();
  void wipeSecrets();

  Host host_;
  QList<Host> jumpChoices_;
  Action onSave_;
  Action onRemove_;
  QString portText_;
  std::optional<Host> original_;
  QString keyText_;
  QString keyPass_;
  bool hasKey_ = false;
  QString problem_;
  bool closed_ = false;  // Save, Cancel or removal ended the sheet
};

}  // namespace vl::app
