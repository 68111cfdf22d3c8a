#include "preview/WebPreviewCoordinator.h"

#include <QCoreApplication>

namespace vl::app {

WebPreviewCoordinator::Step WebPreviewCoordinator::update(const QUrl& url, int token) {
  if (!url_) {
    url_ = url;
    token_ = token;
    return Step::nothing;
  }
  if (url != *url_) {
    url_ = url;
    token_ = token;
    return Step::load;
  }
  if (token != token_) {
    token_ = token;
    return Step::reload;
  }
  return Step::nothing;
}

QString WebPreviewCoordinator::step(const QUrl& url, int token) {
  switch (update(url, token)) {
    case Step::load:
      return QStringLiteral("load");
    case Step::reload:
      return QStringLiteral("reload");
    case Step::nothing:
      break;
  }
  return QString();
}

bool turnOffWebEngineSandboxForRoot(uid_t effectiveUser) {
  if (effectiveUser != 0) return false;
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  return true;
}

void prepareWebEngine() {
  turnOffWebEngineSandboxForRoot();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace vl::app
