// What the health sheets' Qt Quick Test factories share: the World of the sheet under test,
// its scripted replies (a late one waits for its gate, opened by index) and what reached
// the core. A program derives its factory from it, makes `world_` with its sheet and, in its
// own reset, lets the sheet go before resetWorld(). The program includes this header's moc
// output ("moc_WorldFactory.cpp"), as the class lives in no library.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HealthSheetWorld.h"

namespace healthsheettest {

class WorldFactory : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool stale READ stale WRITE setStale)

 public:
  Q_INVOKABLE QString failureLine(const QString& error) const {
    return QString::fromStdString(healthsheettest::failureLine(error.toStdString()));
  }
  Q_INVOKABLE void reply(const QString& arguments, const QString& out) {
    world_->reply(arguments.toStdString(), out.toStdString());
  }
  // The core's own reply instead of the command's output: a lost connection, a time-out.
  Q_INVOKABLE void replyRaw(const QString& arguments, const QString& coreReply) {
    world_->replyRaw(arguments.toStdString(), coreReply.toStdString());
  }
  // A late answer; open it with open(index).
  Q_INVOKABLE int late(const QString& arguments, const QString& out) {
    return keep(world_->late(arguments.toStdString(), out.toStdString()));
  }
  Q_INVOKABLE void open(int gate) { gates_.at(size_t(gate))->open(); }
  Q_INVOKABLE bool waiting(int gate) const { return gates_.at(size_t(gate))->arrivals() > 0; }
  // Each command line after the program path.
  Q_INVOKABLE virtual QStringList commands() const {
    QStringList out;
    for (const std::string& c : world_->commands()) out << QString::fromStdString(c);
    return out;
  }
  // What the recording actions were asked.
  Q_INVOKABLE QStringList calls() const { return world_->log->calls; }
  Q_INVOKABLE void advance(int ms) { world_->clock.advance(std::chrono::milliseconds(ms)); }
  bool stale() const { return world_->link->healthWatch().stale(); }
  void setStale(bool v) { v ? world_->link->healthWatch().markStale() : world_->link->healthWatch().clearStale(); }

 protected:
  // Holds a gate for open() and waiting(); its index.
  int keep(std::shared_ptr<fakecore::Gate> gate) {
    gates_.push_back(std::move(gate));
    return int(gates_.size()) - 1;
  }
  // A page of `Sheet` (made of a link and the sheet actions) over a fresh world, with the
  // recording actions and the world's clock. QML does not own it.
  template <class Sheet>
  std::unique_ptr<Sheet> pageOverFreshWorld() {
    world_ = std::make_unique<World>();
    auto sheet = std::make_unique<Sheet>(world_->link, recordingActions(world_->log));
    sheet->setClock(world_->clock);
    QQmlEngine::setObjectOwnership(sheet.get(), QQmlEngine::CppOwnership);
    return sheet;
  }
  // Lets every late answer go and ends the world; the sheet over it must be gone.
  void resetWorld() {
    if (world_) world_->openAll();
    gates_.clear();
    world_.reset();
  }

  std::unique_ptr<World> world_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

}  // namespace healthsheettest
