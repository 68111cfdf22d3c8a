// Qt Quick Test program of the port forwards sheet: gives the QML tests `forwards`, a
// factory of sheets over a real HostLink whose core answers each forward request from a
// script (a late answer waits for its gate), or over This Computer's link.
#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "health/ForwardsSheet.h"

using namespace vl::app;
using namespace healthsheettest;

class Forwards : public QObject {
  Q_OBJECT

 public:
  ~Forwards() override { reset(); }

  // A sheet over a fresh server link; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    fakecore::script().forwardOpen = [this](int64_t, const std::string& host, int32_t port) { return answer(host, port); };
    return sheet(world_->link);
  }
  // A sheet over This Computer's link.
  Q_INVOKABLE QObject* makeLocal() {
    reset();
    local_ = std::make_unique<Local>();
    Host h;
    h.local = true;
    HostLink::Options lo;
    lo.settings = local_->settings.get();
    lo.notifier = &local_->notifier;
    local_->link = std::make_shared<HostLink>(h, *local_->store, lo);
    return sheet(local_->link);
  }
  // The presenter shows the sheet again: a new sheet over the same link.
  Q_INVOKABLE QObject* reopen() { return sheet(link()); }

  // The core's next answer to a forward request: a forward with this handle and local
  // port, or a failure with this message (code "forward_failed").
  Q_INVOKABLE void answerForward(int handle, int localPort) {
    std::lock_guard lock(mu_);
    answers_.push_back({nlohmann::json{{"ok", true}, {"forward", handle}, {"localPort", localPort}}.dump(), nullptr});
  }
  Q_INVOKABLE void answerFailure(const QString& message) {
    std::lock_guard lock(mu_);
    answers_.push_back(
        {nlohmann::json{{"ok", false}, {"code", "forward_failed"}, {"error", message.toStdString()}}.dump(), nullptr});
  }
  // The same, held back until open(gate).
  Q_INVOKABLE int lateForward(int handle, int localPort) {
    auto gate = std::make_shared<fakecore::Gate>();
    std::lock_guard lock(mu_);
    answers_.push_back({nlohmann::json{{"ok", true}, {"forward", handle}, {"localPort", localPort}}.dump(), gate});
    gates_.push_back(gate);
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
  Q_INVOKABLE int linkForwards() const { return int(link()->forwards().size()); }
  Q_INVOKABLE void drop() { link()->dropConnection(); }
  Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

 private:
  struct Answer {
    std::string reply;
    std::shared_ptr<fakecore::Gate> gate;
  };
  struct Local {
    vltest::TempDir dir{"vl-forwards-local"};
    RecordingNotifier notifier;
    std::unique_ptr<UserSettings> settings =
        std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
    std::unique_ptr<HostStore> store = healthtest::selftestStore();
    std::shared_ptr<HostLink> link;
  };

  QObject* sheet(std::shared_ptr<HostLink> link) {
    auto s = std::make_unique<ForwardsSheet>(std::move(link));
    QQmlEngine::setObjectOwnership(s.get(), QQmlEngine::CppOwnership);
    sheets_.push_back(std::move(s));
    return sheets_.back().get();
  }
  std::shared_ptr<HostLink> link() const { return world_ ? world_->link : local_->link; }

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

  void reset() {
    for (auto& g : gates_) g->open();
    if (world_) coreQueue()->waitForDone();
    sheets_.clear();
    gates_.clear();
    {
      std::lock_guard lock(mu_);
      answers_.clear();
      requests_.clear();
    }
    world_.reset();
    local_.reset();
  }

  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  QStringList requests_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
  std::unique_ptr<World> world_;
  std::unique_ptr<Local> local_;
  std::vector<std::unique_ptr<ForwardsSheet>> sheets_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup() : SheetTestSetup(QStringLiteral("forwards"), &factory_, QStringLiteral("qrc:/velmora/health/ForwardsSheet.qml")) {}

 private:
  Forwards factory_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_forwards_quick_test, Setup)

#include "forwards_quick_main.moc"
