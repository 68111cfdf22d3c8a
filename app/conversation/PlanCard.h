// The logic of the card in which the user approves a plan or keeps planning: whether the
// plan text is unfolded, kept in the chat's row states under the item's id (unfolded at
// first) so that it outlives the card's delegate; without row states the card keeps it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "sessions/ChatRowStates.h"

namespace vl::app {

class PlanCard : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PlanCardLogic)
  // "pending", "allowed" or "denied", as a plan item reads
  Q_PROPERTY(QString decision READ decision WRITE setDecision NOTIFY decisionChanged)
  // the chat's ChatRowStates
  Q_PROPERTY(vl::app::ChatRowStates* states READ states WRITE setStates NOTIFY statesChanged)
  Q_PROPERTY(qint64 itemID READ itemID WRITE setItemID NOTIFY statesChanged)
  Q_PROPERTY(bool open READ open NOTIFY openChanged)
  Q_PROPERTY(bool pending READ pending NOTIFY decisionChanged)
  Q_PROPERTY(bool planShown READ planShown NOTIFY openChanged)

 public:
  explicit PlanCard(QObject* parent = nullptr);

  // A pending plan is shown whatever the fold says.
  static bool showsPlan(bool open, const QString& decision);

  const QString& decision() const { return decision_; }
  void setDecision(const QString& decision);
  ChatRowStates* states() const { return states_; }
  void setStates(ChatRowStates* states);
  qint64 itemID() const { return itemID_; }
  void setItemID(qint64 id);

  bool open() const;
  bool pending() const { return decision_ == QLatin1String("pending"); }
  bool planShown() const { return showsPlan(open(), decision_); }

  // The header's click.
  Q_INVOKABLE void toggleOpen();
  // The card came on screen: a settled plan folds its text away.
  Q_INVOKABLE void appeared();

 signals:
  void decisionChanged();
  void statesChanged();
  void openChanged();

 private:
  void setOpen(bool value);

  QString decision_ = QStringLiteral("pending");
  QPointer<ChatRowStates> states_;
  QMetaObject::Connection statesWatch_;
  qint64 itemID_ = -1;
  bool ownOpen_ = true;  // used without row states
};

}  // namespace vl::app
