#include "conversation/PlanCard.h"

namespace vl::app {

PlanCard::PlanCard(QObject* parent) : QObject(parent) {}

bool PlanCard::showsPlan(bool open, const QString& decision) {
  return open || decision == QLatin1String("pending");
}

void PlanCard::setDecision(const QString& decision) {
  if (decision == decision_) return;
  decision_ = decision;
  emit decisionChanged();
  emit openChanged();
}

void PlanCard::setStates(ChatRowStates* states) {
  if (states == states_) return;
  disconnect(statesWatch_);
  states_ = states;
  if (states)
    statesWatch_ = connect(states, &ChatRowStates::stateChanged, this, [this](qint64 id) {
      if (id == itemID_) emit openChanged();
    });
  emit statesChanged();
  emit openChanged();
}

void PlanCard::setItemID(qint64 id) {
  if (id == itemID_) return;
  itemID_ = id;
  emit statesChanged();
  emit openChanged();
}

bool PlanCard::open() const { return states_ ? states_->isOpen(itemID_, true) : ownOpen_; }

void PlanCard::toggleOpen() { setOpen(!open()); }

void PlanCard::appeared() {
  if (!pending()) setOpen(false);
}

void PlanCard::setOpen(bool value) {
  if (states_) {
    states_->setOpen(itemID_, value);  // its stateChanged tells this card
    return;
  }
  if (ownOpen_ == value) return;
  ownOpen_ = value;
  emit openChanged();
}

}  // namespace vl::app
