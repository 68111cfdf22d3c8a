// The sheet that takes the vault key to a second computer: a controller the QML sheet binds
// to. It has two forms, fixed when it is made: opening while the share offers the sealed key
// in the sync folder, else sealing this computer's key into it.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace vl::app {

class VaultKeyShare;

class VaultKeySheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VaultKeySheetController)
  QML_UNCREATABLE("made by the scene over the vault key share")
  Q_PROPERTY(bool opening READ opening CONSTANT)
  Q_PROPERTY(QString explanation READ explanation CONSTANT)
  Q_PROPERTY(QString passphraseLabel READ passphraseLabel CONSTANT)
  Q_PROPERTY(QString againLabel READ againLabel CONSTANT)
  Q_PROPERTY(QString actionLabel READ actionLabel CONSTANT)
  Q_PROPERTY(QString replaceNote READ replaceNote CONSTANT)
  Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY changed)
  Q_PROPERTY(QString again READ again WRITE setAgain NOTIFY changed)
  Q_PROPERTY(bool replaces READ replaces NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString done READ done NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool ended READ ended NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

 public:
  // Fewer characters (code points, as typed) are refused when sealing.
  static constexpr int kMinimumLength = 12;

  // The share must outlive the sheet.
  explicit VaultKeySheet(VaultKeyShare& share, QObject* parent = nullptr);
  ~VaultKeySheet() override;

  bool opening() const { return opening_; }
  QString explanation() const;
  QString passphraseLabel() const;
  QString againLabel() const;
  QString actionLabel() const;
  QString replaceNote() const;
  const QString& passphrase() const { return passphrase_; }
  void setPassphrase(const QString& v);
  const QString& again() const { return again_; }
  void setAgain(const QString& v);
  // Sealing over a key that is already in the folder.
  bool replaces() const;
  const QString& error() const { return error_; }
  // "The key is in the sync folder." once sealing went well.
  const QString& done() const { return done_; }
  bool busy() const { return busy_; }
  // The sheet has said its last word (sealed, or the key kept); only Cancel is left.
  bool ended() const { return ended_; }
  bool canSubmit() const;

  // The form's action: checks the fields, then seals or opens. Ends with finished().
  Q_INVOKABLE void submit() { run(); }
  QCoro::Task<void> run();
  // Leaves everything as it was; an offer that is declined is not made again in this run.
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  // The presenter closes the sheet.
  void closed();
  // A submit has been handled (whatever its outcome).
  void finished();

 private:
  void clearFields();

  VaultKeyShare& share_;
  bool opening_;
  QString passphrase_;
  QString again_;
  QString error_;
  QString done_;
  bool busy_ = false;
  bool ended_ = false;
};

}  // namespace vl::app
