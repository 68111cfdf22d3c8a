// What the Qt Quick Test factories of sheets over a forward share: the core answers each
// forward request from a script, in order (a forward or a failure, at once or held back
// until its gate opens, by index), and keeps the requests ("host:port") and the handles it
// was asked to close. A program derives its factory from it, calls scriptForwards() with
// each fresh world and, in its own reset, openGates() before its sheets go and
// clearScript() after. The program includes this header's moc output
// ("moc_ForwardFactory.cpp"), as the class lives in no library.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeCore.h"

namespace healthsheettest {

class ForwardFactory : public QObject {
  Q_OBJECT

 public:
  // The core's next answer to a forward request: a forward with this handle and local
  // port, or a failure with this message (code "forward_failed").
  Q_INVOKABLE void answerForward(int handle, int localPort) { push(forwardReply(handle, localPort), nullptr); }
  Q_INVOKABLE void answerFailure(const QString& message) {
    push(nlohmann::json{{"ok", false}, {"code", "forward_failed"}, {"error", message.toStdString()}}.dump(), nullptr);
  }
  // The same, held back until open(gate).
  Q_INVOKABLE int lateForward(int handle, int localPort) {
    auto gate = std::make_shared<fakecore::Gate>();
    gates_.push_back(gate);
    push(forwardReply(handle, localPort), gate);
    return int(gates_.size()) - 1;
  }
  Q_INVOKABLE void open(int gate) { gates_.at(size_t(gate))->open(); }
  Q_INVOKABLE bool waiting(int gate) const { return gates_.at(size_t(gate))->arrivals() > 0; }

  // The forward requests the core got ("host:port") and the handles it was asked to close.
  Q_INVOKABLE QStringList requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  Q_INVOKABLE QVariantList closed() const {
    QVariantList out;
    for (int64_t id : fakecore::closedForwards()) out << qint64(id);
    return out;
  }

 protected:
  // The fake core's forward requests go to the script.
  void scriptForwards() {
    fakecore::script().forwardOpen = [this](int64_t, const std::string& host, int32_t port) { return answer(host, port); };
  }
  void openGates() {
    for (auto& g : gates_) g->open();
  }
  // Forgets the gates, the answers left and the requests.
  void clearScript() {
    gates_.clear();
    std::lock_guard lock(mu_);
    answers_.clear();
    requests_.clear();
  }

 private:
  struct Answer {
    std::string reply;
    std::shared_ptr<fakecore::Gate> gate;
  };

  static std::string forwardReply(int handle, int localPort) {
    return nlohmann::json{{"ok", true}, {"forward", handle}, {"localPort", localPort}}.dump();
  }
  void push(std::string reply, std::shared_ptr<fakecore::Gate> gate) {
    std::lock_guard lock(mu_);
    answers_.push_back({std::move(reply), std::move(gate)});
  }
  fakecore::Reply answer(const std::string& host, int32_t port) {
    Answer a{R"({"ok":false,"code":"forward_failed","error":"no answer scripted"})", nullptr};
    {
      std::lock_guard lock(mu_);
      requests_ << QString::fromStdString(host) + QStringLiteral(":") + QString::number(port);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    if (a.gate) a.gate->wait();
    return fakecore::Reply(a.reply);
  }

  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  QStringList requests_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

}  // namespace healthsheettest
