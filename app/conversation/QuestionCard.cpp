#include "conversation/QuestionCard.h"

#include "conversation/ScriptValue.h"


#include <utility>

namespace vl::app {

namespace {

AskOption optionOf(const QVariant& given) {
  const QVariant v = plainValue(given);
  if (v.metaType() == QMetaType::fromType<AskOption>()) return v.value<AskOption>();
  const QVariantMap m = v.toMap();
  return AskOption{m.value(QStringLiteral("label")).toString(), m.value(QStringLiteral("detail")).toString()};
}

AskQuestion questionOf(const QVariant& given) {
  const QVariant v = plainValue(given);
  if (v.metaType() == QMetaType::fromType<AskQuestion>()) return v.value<AskQuestion>();
  const QVariantMap m = v.toMap();
  AskQuestion q;
  q.question = m.value(QStringLiteral("question")).toString();
  q.header = m.value(QStringLiteral("header")).toString();
  q.multiple = m.value(QStringLiteral("multiple")).toBool();
  for (const QVariant& o : m.value(QStringLiteral("options")).toList()) q.options.append(optionOf(o));
  return q;
}

}  // namespace

QuestionCard::QuestionCard(QObject* parent) : QObject(parent) {}

bool QuestionCard::isSingleShot(const QList<AskQuestion>& questions) {
  return questions.size() == 1 && !questions.front().multiple;
}

QString QuestionCard::headerFor(qsizetype count) {
  if (count == 1) return QStringLiteral("Claude has a question");
  return QStringLiteral("Claude has ") + QString::number(count) + QStringLiteral(" questions");
}

QuestionCard::Answers QuestionCard::collectedAnswers(const QList<AskQuestion>& questions, const Picks& picked,
                                                     const Typed& other) {
  Answers out;
  for (const AskQuestion& q : questions) {
    const QString typed = other.value(q.question).trimmed();
    if (!typed.isEmpty()) {
      out.insert(q.question, typed);
      continue;
    }
    const QStringList picks = picked.value(q.question);
    if (picks.isEmpty()) continue;
    QStringList labels;
    for (const AskOption& o : q.options)
      if (picks.contains(o.label)) labels.append(o.label);
    // picks that name no option of this question count as none
    if (!labels.isEmpty()) out.insert(q.question, labels.join(QStringLiteral(", ")));
  }
  return out;
}

bool QuestionCard::isComplete(const QList<AskQuestion>& questions, const Answers& collected) {
  // questions of the same text share one entry, so they are counted once
  for (const AskQuestion& q : questions)
    if (!collected.contains(q.question)) return false;
  return true;
}

QStringList QuestionCard::pickedAfter(const AskQuestion& question, QStringList picks, const QString& label) {
  if (!question.multiple) return QStringList{label};
  if (picks.contains(label))
    picks.removeAll(label);
  else
    picks.append(label);
  return picks;
}

QString QuestionCard::recordedAnswer(const Answers& answers, const QString& question) {
  const QString answer = answers.value(question);
  return answer.isEmpty() ? QStringLiteral("No answer") : answer;
}

void QuestionCard::setQuestions(QList<AskQuestion> questions) {
  if (questions == questions_) return;
  questions_ = std::move(questions);
  emit questionsChanged();
  emit selectionChanged();
}

QVariantList QuestionCard::questionValues() const {
  QVariantList out;
  for (const AskQuestion& q : questions_) out.append(QVariant::fromValue(q));
  return out;
}

void QuestionCard::setQuestionValues(const QVariantList& values) {
  QList<AskQuestion> list;
  list.reserve(values.size());
  for (const QVariant& v : values) list.append(questionOf(v));
  setQuestions(std::move(list));
}

QVariant QuestionCard::answersValue() const {
  return answers_ ? QVariant(toVariant(*answers_)) : QVariant();
}

void QuestionCard::setAnswersValue(const QVariant& given) {
  const QVariant value = plainValue(given);
  std::optional<Answers> next;
  if (value.isValid() && !value.isNull()) {
    Answers a;
    const QVariantMap m = value.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it) a.insert(it.key(), it.value().toString());
    next = std::move(a);
  }
  if (next == answers_) return;
  answers_ = std::move(next);
  emit answersChanged();
}

void QuestionCard::setStates(ChatRowStates* states) {
  if (states == states_) return;
  disconnect(statesWatch_);
  states_ = states;
  if (states)
    statesWatch_ = connect(states, &ChatRowStates::stateChanged, this, [this](qint64 id) {
      if (id == itemID_) changed();
    });
  emit statesChanged();
  changed();
}

void QuestionCard::setItemID(qint64 id) {
  if (id == itemID_) return;
  itemID_ = id;
  emit statesChanged();
  changed();
}

QuestionCard::Picks QuestionCard::allPicks() const {
  if (!states_) return ownPicks_;
  Picks out;
  for (const AskQuestion& q : questions_) out.insert(q.question, states_->picked(itemID_, q.question));
  return out;
}

QuestionCard::Typed QuestionCard::allTyped() const {
  if (!states_) return ownTyped_;
  Typed out;
  for (const AskQuestion& q : questions_) out.insert(q.question, states_->other(itemID_, q.question));
  return out;
}

bool QuestionCard::complete() const {
  return isComplete(questions_, collectedAnswers(questions_, allPicks(), allTyped()));
}

bool QuestionCard::isPicked(const QString& question, const QString& label) const {
  return picked(question).contains(label);
}

QStringList QuestionCard::picked(const QString& question) const {
  return states_ ? states_->picked(itemID_, question) : ownPicks_.value(question);
}

QString QuestionCard::other(const QString& question) const {
  return states_ ? states_->other(itemID_, question) : ownTyped_.value(question);
}

void QuestionCard::setOther(const QString& question, const QString& text) {
  if (states_) {
    states_->setOther(itemID_, question, text);  // its stateChanged tells this card
    return;
  }
  if (ownTyped_.value(question) == text) return;
  ownTyped_.insert(question, text);
  changed();
}

QString QuestionCard::recordedAnswer(const QString& question) const {
  return recordedAnswer(answers_.value_or(Answers()), question);
}

QVariantMap QuestionCard::collected() const {
  return toVariant(collectedAnswers(questions_, allPicks(), allTyped()));
}

void QuestionCard::pick(int index, const QString& label) {
  if (index < 0 || index >= questions_.size()) return;
  const AskQuestion& q = questions_.at(index);
  if (singleShot()) {
    emit sending(QVariantMap{{q.question, label}});
    return;
  }
  const QStringList next = pickedAfter(q, picked(q.question), label);
  if (states_) {
    states_->setPicked(itemID_, q.question, next);
    return;
  }
  if (ownPicks_.value(q.question) == next) return;
  ownPicks_.insert(q.question, next);
  changed();
}

void QuestionCard::sendIfComplete() {
  const Answers answers = collectedAnswers(questions_, allPicks(), allTyped());
  if (isComplete(questions_, answers)) emit sending(toVariant(answers));
}

void QuestionCard::sendAnswers() { emit sending(collected()); }

void QuestionCard::changed() {
  ++revision_;
  emit selectionChanged();
}

QVariantMap QuestionCard::toVariant(const Answers& answers) {
  QVariantMap out;
  for (auto it = answers.cbegin(); it != answers.cend(); ++it) out.insert(it.key(), it.value());
  return out;
}

}  // namespace vl::app
