/*
 * Checks a pasted secret, then runs the caller's callbacks in order: save, then dismiss.
 */
#include "window/SecretSheet.h"

#include <algorithm>
#include <utility>

namespace vl::app {

SecretSheet::SecretSheet(QString title, Save save, std::function<void()> dismiss, QObject* parent)
    : QObject(parent), title_(std::move(title)), save_(std::move(save)), dismiss_(std::move(dismiss)) {}

QString SecretSheet::trimmed(const QString& value) { return value.trimmed(); }

bool SecretSheet::savable(const QString& value) {
  const QString v = trimmed(value);
  // The ends are already cut, so " k1 " passes while "k 1" fails on its inner space.
  return !v.isEmpty() && std::none_of(v.begin(), v.end(), [](QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control;
  });
}

void SecretSheet::save(QString value) {
  if (!savable(value)) return;
  QString v = trimmed(value);
  // Lets go of the untrimmed text before the callbacks run.
  value.clear();
  if (save_) save_(std::move(v));
  if (dismiss_) dismiss_();
}

void SecretSheet::cancel() {
  if (dismiss_) dismiss_();
}

}  // namespace vl::app
