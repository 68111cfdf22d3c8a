// The logic of the card in which the user answers the agent's questions: what a click on
// an option does, what the typed and picked answers add up to, and when they may be sent.
// The picks and typed texts are kept in the chat's row states under the item's id, so that
// they outlive the card's delegate; without row states the card keeps them itself.
// Everything is keyed by the question's text and an option by its label.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "sessions/ChatItem.h"
#include "sessions/ChatRowStates.h"

namespace vl::app {

class QuestionCard : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(QuestionCardLogic)
  // AskQuestion values, or objects with the same fields
  Q_PROPERTY(QVariantList questions READ questionValues WRITE setQuestionValues NOTIFY questionsChanged)
  // undefined while the questions wait; then a map of question text to answer text
  Q_PROPERTY(QVariant answers READ answersValue WRITE setAnswersValue NOTIFY answersChanged)
  // the chat's ChatRowStates
  Q_PROPERTY(vl::app::ChatRowStates* states READ states WRITE setStates NOTIFY statesChanged)
  Q_PROPERTY(qint64 itemID READ itemID WRITE setItemID NOTIFY statesChanged)
  Q_PROPERTY(bool singleShot READ singleShot NOTIFY questionsChanged)
  Q_PROPERTY(bool answered READ answered NOTIFY answersChanged)
  Q_PROPERTY(QString headerText READ headerText NOTIFY questionsChanged)
  // whether every question has an answer; follows every pick and edit
  Q_PROPERTY(bool complete READ complete NOTIFY selectionChanged)
  // counts the changes of picks and typed texts, for bindings over picked() and other()
  Q_PROPERTY(int revision READ revision NOTIFY selectionChanged)

 public:
  using Picks = QMap<QString, QStringList>;
  using Typed = QMap<QString, QString>;
  using Answers = QMap<QString, QString>;

  explicit QuestionCard(QObject* parent = nullptr);

  // One question that is not multiple-choice: a click answers at once.
  static bool isSingleShot(const QList<AskQuestion>& questions);
  static QString headerFor(qsizetype count);
  // Per question, in list order: the trimmed typed text, else the picked labels in the
  // options' order joined with ", ", else no entry.
  static Answers collectedAnswers(const QList<AskQuestion>& questions, const Picks& picked, const Typed& other);
  static bool isComplete(const QList<AskQuestion>& questions, const Answers& collected);
  // The question's picks after a click on `label` outside single-shot mode.
  static QStringList pickedAfter(const AskQuestion& question, QStringList picks, const QString& label);
  // What the answered card shows for one question.
  static QString recordedAnswer(const Answers& answers, const QString& question);

  const QList<AskQuestion>& questions() const { return questions_; }
  void setQuestions(QList<AskQuestion> questions);
  QVariantList questionValues() const;
  void setQuestionValues(const QVariantList& values);
  QVariant answersValue() const;
  void setAnswersValue(const QVariant& value);
  ChatRowStates* states() const { return states_; }
  void setStates(ChatRowStates* states);
  qint64 itemID() const { return itemID_; }
  void setItemID(qint64 id);

  bool singleShot() const { return isSingleShot(questions_); }
  bool answered() const { return answers_.has_value(); }
  QString headerText() const { return headerFor(questions_.size()); }
  bool complete() const;
  int revision() const { return revision_; }

  Q_INVOKABLE bool isPicked(const QString& question, const QString& label) const;
  Q_INVOKABLE QStringList picked(const QString& question) const;
  Q_INVOKABLE QString other(const QString& question) const;
  Q_INVOKABLE void setOther(const QString& question, const QString& text);
  Q_INVOKABLE QString recordedAnswer(const QString& question) const;
  Q_INVOKABLE QVariantMap collected() const;

  // A click on option `label` of the question at `index`.
  Q_INVOKABLE void pick(int index, const QString& label);
  // Return in an "Other answer" field: sends only complete answers.
  Q_INVOKABLE void sendIfComplete();
  // "Send answers".
  Q_INVOKABLE void sendAnswers();

 signals:
  void questionsChanged();
  void answersChanged();
  void statesChanged();
  void selectionChanged();
  // The card's send: the answers to hand to the session, question text to answer text.
  void sending(const QVariantMap& answers);

 private:
  Picks allPicks() const;
  Typed allTyped() const;
  void changed();
  static QVariantMap toVariant(const Answers& answers);

  QList<AskQuestion> questions_;
  std::optional<Answers> answers_;
  QPointer<ChatRowStates> states_;
  QMetaObject::Connection statesWatch_;
  qint64 itemID_ = -1;
  // used without row states
  Picks ownPicks_;
  Typed ownTyped_;
  int revision_ = 0;
};

}  // namespace vl::app
