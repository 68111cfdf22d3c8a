// Shared by the tests that run the owner check over real Linux-PAM with pam_wrapper preloaded
// (CTest starts them through with_pam_wrapper): one service folder per process, with
// pam_matrix and a password file of the test's own ("secret" for the current user), the
// system's pam_deny for a refused account, a module that blocks, and no "other"; and a
// `passwd` stand-in first on PATH that reports the account's password status.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <memory>
#include <string>

#include "program_shims.h"

namespace pamtest {

// Found by the build for this machine's architecture.
inline const QString kMatrix = QStringLiteral(VL_PAM_MATRIX);
inline const QString kDeny = QStringLiteral(VL_PAM_DENY);

inline QString currentUser() { return QString::fromLocal8Bit(getpwuid(getuid())->pw_name); }

inline void writeFile(const QString& path, const QString& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

// Services: "velmora" (pam_matrix for both steps), "velmora-no-account" (the account step
// refuses), "velmora-block" (authentication blocks until release()). Any other name, "other"
// included, is not configured.
class PamFixture {
 public:
  // Made once per process: pam_wrapper copies the folder at its first use and reads no other
  // afterwards.
  static PamFixture& shared() {
    static PamFixture* made = new PamFixture();
    return *made;
  }

  bool valid() const { return tmp_.isValid() && QFile::exists(fifo_); }
  const QString& fifo() const { return fifo_; }

  // What the `passwd -S` stand-in reports for the current user: "P", "L" or "NP"; an empty
  // status removes the stand-in, so the system's own program answers.
  void setPasswordStatus(const QString& status) {
    shims_->remove("passwd");
    if (status.isEmpty()) return;
    const std::string line = currentUser().toStdString() + " " + status.toStdString() + " 2026-01-01 0 99999 7 -1\n";
    shims_->add("passwd", {{"-S " + currentUser().toStdString(), line}});
  }

  // Before a check that may reach the blocking module.
  void resetBlock() { QFile::remove(fifo_ + QStringLiteral(".entered")); }
  bool blockEntered() const { return QFile::exists(fifo_ + QStringLiteral(".entered")); }
  // Lets the blocked module go (it then refuses).
  bool releaseBlock() {
    const int fd = open(fifo_.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = write(fd, "x", 1) == 1;
    close(fd);
    return wrote;
  }

 private:
  PamFixture() {
    const QString services = tmp_.path() + QStringLiteral("/services");
    QDir().mkpath(services);
    const QString passdb = tmp_.path() + QStringLiteral("/passdb");
    writeFile(passdb, currentUser() + QStringLiteral(":secret:velmora\n") + currentUser() +
                          QStringLiteral(":secret:velmora-no-account\n"));
    const QString matrix = kMatrix + QStringLiteral(" passdb=") + passdb;
    writeFile(services + QStringLiteral("/velmora"), QStringLiteral("auth required %1\naccount required %1\n").arg(matrix));
    writeFile(services + QStringLiteral("/velmora-no-account"),
              QStringLiteral("auth required %1\naccount required %2\n").arg(matrix, kDeny));
    // Outside the service folder: copying a FIFO would block.
    fifo_ = tmp_.path() + QStringLiteral("/block");
    mkfifo(fifo_.toLocal8Bit().constData(), 0600);
    writeFile(services + QStringLiteral("/velmora-block"),
              QStringLiteral("auth required %1 fifo=%2\naccount required %3\n").arg(QStringLiteral(VL_PAM_BLOCK), fifo_, matrix));
    qputenv("PAM_WRAPPER_SERVICE_DIR", services.toLocal8Bit());

    shims_ = std::make_unique<vltest::ProgramShims>((tmp_.path() + QStringLiteral("/bin")).toStdString());
    qputenv("PATH", QByteArray::fromStdString(shims_->dir()) + ':' + qgetenv("PATH"));
    setPasswordStatus(QStringLiteral("P"));
  }

  QTemporaryDir tmp_;
  QString fifo_;
  std::unique_ptr<vltest::ProgramShims> shims_;
};

}  // namespace pamtest
