/*
 * Copies a text to the clipboard and raises a flag that timed waits lower again.
 */
#include "chat/CopyAction.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vl::app {

namespace {
Clock* gClock = nullptr;
}

void CopyAction::useClock(Clock* clock) { gClock = clock; }

CopyAction::CopyAction(QObject* parent) : QObject(parent), clock_(gClock ? *gClock : systemClock()) {}

// the waits go with the action: none fires after this
CopyAction::~CopyAction() = default;

void CopyAction::copy(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear(QClipboard::Clipboard);
  clipboard->setText(text, QClipboard::Clipboard);
  setCopied(true);
  waits_.push_back(clock_.after(kShowFor, [this] { setCopied(false); }));
}

// Signals real changes only: after clicks at 0 s and 1 s the flag falls at 1.5 s, and the wait
// ending at 2.5 s does nothing.
void CopyAction::setCopied(bool on) {
  if (copied_ == on) return;
  copied_ = on;
  emit copiedChanged();
}

}  // namespace vl::app
