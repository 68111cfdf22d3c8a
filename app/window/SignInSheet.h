// The sign-in terminal sheet's controller: one terminal session of its own for a target
// (a provider's or GitHub's login, a command from the health and tools sheets), made with
// the sheet and never put into the window's session registry. However the sheet goes, its
// session ends with it: a sign-in may print a token, and a login left running on the server
// helps nobody.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

#include "link/HostLink.h"
#include "sessions/SessionTarget.h"
#include "sessions/TerminalSessionModel.h"

namespace vl::app {

class SignInSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SignInSheetController)
  QML_UNCREATABLE("made by the host page for one sign-in")
  Q_PROPERTY(vl::app::TerminalSessionModel* model READ model NOTIFY modelChanged)
  Q_PROPERTY(QString title READ title CONSTANT)

 public:
  static constexpr int kMinWidth = 720;
  static constexpr int kMinHeight = 460;

  // `dismiss` asks the page to take the sheet away.
  SignInSheet(SessionTarget target, std::shared_ptr<HostLink> link, std::function<void()> dismiss,
              QObject* parent = nullptr);
  ~SignInSheet() override;

  const SessionTarget& target() const { return target_; }
  QString title() const { return target_.title; }
  // None once the sheet was torn down.
  TerminalSessionModel* model() const { return model_; }

  // "Done": the shell, if there is one, is closed and let go; then the sheet is dismissed.
  Q_INVOKABLE void done();
  // The sheet went (whichever way): the session ends, a connect still under way is
  // abandoned, and the model with its screen contents is dropped. Later calls do nothing.
  void tearDown();

 signals:
  void modelChanged();

 private:
  SessionTarget target_;
  std::function<void()> dismiss_;
  QPointer<TerminalSessionModel> model_;
};

}  // namespace vl::app
