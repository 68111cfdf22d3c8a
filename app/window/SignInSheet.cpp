#include "window/SignInSheet.h"

#include <QQmlEngine>

#include "sessions/TerminalSessionModel.h"
#include "terminal/TerminalViewSurface.h"

namespace vl::app {

SignInSheet::SignInSheet(SessionTarget target, std::shared_ptr<HostLink> link, std::function<void()> dismiss,
                         QObject* parent)
    : QObject(parent), target_(std::move(target)), dismiss_(std::move(dismiss)) {
  // the sheet's own: the registry never sees it
  model_ = new TerminalSessionModel(target_, std::move(link), std::make_unique<TerminalViewSurface>(), nullptr, this);
  QQmlEngine::setObjectOwnership(model_, QQmlEngine::CppOwnership);
}

SignInSheet::~SignInSheet() { tearDown(); }

void SignInSheet::done() {
  if (model_) {
    if (ShellSession::Ptr shell = model_->shell()) shell->close();
    model_->setShell(nullptr);
  }
  if (dismiss_) dismiss_();
}

void SignInSheet::tearDown() {
  if (!model_) return;
  TerminalSessionModel* m = model_;
  model_ = nullptr;
  m->close();
  emit modelChanged();
  // the view lets go of it on this turn of the event loop
  m->deleteLater();
}

}  // namespace vl::app
