// The host agent link's error: why vlhost could not be installed, or why a command of it
// failed. Each case has the user-facing text that pages show.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace vl::app {

class HelperError : public std::exception {
 public:
  enum class Kind { unsupportedHost, failed, missingResource, checksum };

  // The server's system line is not one the app has a build for.
  static HelperError unsupportedHost(QString systemLine);
  // A command or the install failed; the text is shown as it is.
  static HelperError failed(QString text);
  // The app's copy of the build or its digest is missing or unreadable.
  static HelperError missingResource();
  // The upload did not arrive intact.
  static HelperError checksum();

  Kind kind() const { return kind_; }
  // The system line of unsupportedHost, the text of failed; empty otherwise.
  const QString& payload() const { return payload_; }
  QString description() const;
  const char* what() const noexcept override { return what_.constData(); }

 private:
  HelperError(Kind kind, QString payload);

  Kind kind_;
  QString payload_;
  QByteArray what_;
};

}  // namespace vl::app
