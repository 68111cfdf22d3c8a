// What the web view does when the preview hands it an address and a reload token: the
// first values after the view was made only get stored (the view loads its address as it
// is made); a new address loads, without a reload even when the token changed too; a new
// token alone reloads; anything else does nothing. No web engine in here.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <sys/types.h>
#include <unistd.h>

namespace vl::app {

class WebPreviewCoordinator : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  enum class Step { nothing, load, reload };

  explicit WebPreviewCoordinator(QObject* parent = nullptr) : QObject(parent) {}

  Step update(const QUrl& url, int token);
  // The same for the view: "", "load" or "reload".
  Q_INVOKABLE QString step(const QUrl& url, int token);

  int token() const { return token_; }
  const std::optional<QUrl>& url() const { return url_; }

 private:
  int token_ = 0;
  std::optional<QUrl> url_;
};

// Qt WebEngine's browser refuses to run as root with its sandbox on, and the whole app ends
// with it when the preview makes its first page. Where the effective user is root this
// turns the sandbox off with the engine's documented switch (QTWEBENGINE_DISABLE_SANDBOX);
// anyone else keeps it. Before QtWebEngineQuick::initialize(). Returns whether it did.
bool turnOffWebEngineSandboxForRoot(uid_t effectiveUser = ::geteuid());

// What a program that may show the preview does before its QGuiApplication exists: the
// sandbox switch above, and a graphics context shared between threads
// (Qt::AA_ShareOpenGLContexts, which is what QtWebEngineQuick::initialize() sets up). The
// engine's libraries are then loaded only when the preview's page view is first made,
// with the QtWebEngine QML module, not at start.
void prepareWebEngine();

}  // namespace vl::app
