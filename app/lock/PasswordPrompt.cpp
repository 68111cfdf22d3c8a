#include "lock/PasswordPrompt.h"

#include <QCoro/QCoroSignal>

#include <openssl/crypto.h>

#include <utility>

namespace vl::app {

PasswordPrompt::PasswordPrompt(QObject* parent) : QObject(parent) {}

PasswordPrompt::~PasswordPrompt() {
  // A question still up ends as cancelled, so its check goes on.
  if (active_) finish(std::nullopt);
}

QCoro::Task<std::optional<QByteArray>> PasswordPrompt::askPassword(QString reason) {
  if (active_) co_return std::nullopt;
  reason_ = std::move(reason);
  note_ = std::exchange(nextNote_, QString());
  answer_.reset();
  active_ = true;
  emit activeChanged();
  // a window may answer while it is being shown
  if (active_) co_await qCoro(this, &PasswordPrompt::answered);
  std::optional<QByteArray> answer = std::exchange(answer_, std::nullopt);
  co_return answer;
}

void PasswordPrompt::submit(const QString& password) {
  if (!active_) return;
  finish(password.toUtf8());
}

void PasswordPrompt::cancel() {
  if (!active_) return;
  finish(std::nullopt);
}

void PasswordPrompt::finish(std::optional<QByteArray> answer) {
  if (answer_ && !answer_->isEmpty()) OPENSSL_cleanse(answer_->data(), static_cast<size_t>(answer_->size()));
  answer_ = std::move(answer);
  active_ = false;
  reason_.clear();
  note_.clear();
  emit activeChanged();
  emit answered();
}

}  // namespace vl::app
