// Qt Quick Test program of the preview sheet: gives the QML tests `preview`, a factory of
// sheets over a real HostLink whose core answers each forward request from a script (a
// late answer waits for its gate), with temporary settings behind the port text.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "preview/PreviewSheet.h"
#include "preview/WebPreviewCoordinator.h"

using namespace vl::app;
using namespace healthsheettest;

class Previews : public QObject {
  Q_OBJECT

 public:
  ~Previews() override { reset(); }

  // A sheet over a fresh server link and fresh settings; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    fakecore::script().forwardOpen = [this](int64_t, const std::string& host, int32_t port) { return answer(host, port); };
    return sheet();
  }
  // The presenter shows the sheet again: a new sheet over the same link and settings.
  Q_INVOKABLE QObject* reopen() { return sheet(); }
  // The presenter lets go of the sheets it made.
  Q_INVOKABLE void release() { sheets_.clear(); }

  Q_INVOKABLE void answerForward(int handle, int localPort) { push(okReply(handle, localPort), nullptr); }
  Q_INVOKABLE void answerFailure(const QString& message) {
    push(nlohmann::json{{"ok", false}, {"code", "forward_failed"}, {"error", message.toStdString()}}.dump(), nullptr);
  }
  Q_INVOKABLE int lateForward(int handle, int localPort) {
    auto gate = std::make_shared<fakecore::Gate>();
    gates_.push_back(gate);
    push(okReply(handle, localPort), gate);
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
  Q_INVOKABLE QString storedPort() const { return world_->settings->previewLastPort(); }
  Q_INVOKABLE void store(const QString& text) { world_->settings->setPreviewLastPort(text); }
  Q_INVOKABLE void drop() { world_->link->dropConnection(); }

 private:
  static std::string okReply(int handle, int localPort) {
    return nlohmann::json{{"ok", true}, {"forward", handle}, {"localPort", localPort}}.dump();
  }
  void push(std::string reply, std::shared_ptr<fakecore::Gate> gate) {
    std::lock_guard lock(mu_);
    answers_.push_back({std::move(reply), std::move(gate)});
  }
  QObject* sheet() {
    auto s = std::make_unique<PreviewSheet>(world_->link, *world_->settings);
    QQmlEngine::setObjectOwnership(s.get(), QQmlEngine::CppOwnership);
    sheets_.push_back(std::move(s));
    return sheets_.back().get();
  }
  fakecore::Reply answer(const std::string& host, int32_t port) {
    std::pair<std::string, std::shared_ptr<fakecore::Gate>> a{
        R"({"ok":false,"code":"forward_failed","error":"no answer scripted"})", nullptr};
    {
      std::lock_guard lock(mu_);
      requests_ << QString::fromStdString(host) + QStringLiteral(":") + QString::number(port);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    if (a.second) a.second->wait();
    return fakecore::Reply(a.first);
  }
  void reset() {
    for (auto& g : gates_) g->open();
    if (world_) coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    sheets_.clear();
    gates_.clear();
    {
      std::lock_guard lock(mu_);
      answers_.clear();
      requests_.clear();
    }
    world_.reset();
  }

  mutable std::mutex mu_;
  std::deque<std::pair<std::string, std::shared_ptr<fakecore::Gate>>> answers_;
  QStringList requests_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
  std::unique_ptr<World> world_;
  std::vector<std::unique_ptr<PreviewSheet>> sheets_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup() : SheetTestSetup(QStringLiteral("preview"), &factory_, QStringLiteral("qrc:/velmora/preview/PreviewSheet.qml")) {
    // made before the application object, as the app does
    QtWebEngineQuick::initialize();
    registerPreviewTypes();
  }

 private:
  Previews factory_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_preview_quick_test, Setup)

#include "preview_quick_main.moc"
