// Qt Quick Test program of the Agents page: gives the QML tests `agents`, which makes a host
// page over a real store on a temporary folder and a link whose connect fails at once
// ("offline"), with the server info, busy text and message a test sets, and reads back the
// page's key entry and sign-in target.
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "HostPageFixture.h"
#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "WindowTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;

class AgentsFixture : public QObject, windowtest::HostPageFixture {
  Q_OBJECT

 public:
  ~AgentsFixture() override { reset(); }

  Q_INVOKABLE QObject* make() {
    reset();
    makePage(HostDetailView::Selection{}, Connect::failsOffline);
    page_->showPage(HostDetailView::Page::agents());
    return page_.get();
  }
  // The server's info: the provider ids with a tool, and the signedIn map as given (a
  // provider it leaves out has no entry).
  Q_INVOKABLE void setInfo(const QStringList& tools, const QVariantMap& signedIn) {
    HostInfo info;
    for (const QString& id : tools) info.tools.insert(id, ToolInfo{QStringLiteral("/usr/bin/") + id, std::nullopt});
    for (auto it = signedIn.begin(); it != signedIn.end(); ++it) info.signedIn.insert(it.key(), it.value().toBool());
    link_->setHostInfo(info);
  }
  Q_INVOKABLE void clearInfo() { link_->setHostInfo(std::nullopt); }
  Q_INVOKABLE void setBusy(const QString& text) { link_->setBusy(text.isEmpty() ? std::nullopt : std::optional(text)); }
  Q_INVOKABLE void setMessage(const QString& text) {
    link_->setSetupMessage(text.isEmpty() ? std::nullopt : std::optional(text));
  }
  Q_INVOKABLE QVariant busy() const { return link_->busyValue(); }
  Q_INVOKABLE QVariant message() const { return link_->setupMessageValue(); }
  // "pack", "name" and "label" of the page's key entry, or undefined.
  Q_INVOKABLE QVariant keyEntry() const {
    const auto& e = page_->keyEntry();
    if (!e) return {};
    return QVariantMap{{QStringLiteral("pack"), e->pack.id}, {QStringLiteral("name"), e->name}, {QStringLiteral("label"), e->label}};
  }
  // "name", "title" and "command" of the page's sign-in target, or undefined.
  Q_INVOKABLE QVariant signIn() const {
    const auto& t = page_->signIn();
    if (!t) return {};
    return QVariantMap{{QStringLiteral("name"), t->name},
                       {QStringLiteral("title"), t->title},
                       {QStringLiteral("command"), t->commandOverride.value_or(QString())}};
  }
  Q_INVOKABLE void dropSignIn() { page_->setSignIn(std::nullopt); }

  // The window controller the host view binds to, over the last page's store.
  Q_INVOKABLE vl::app::RootController* window() { return pageWindow(); }

  Q_INVOKABLE void reset() { resetPage(); }
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("agents"), &fixture_) {}

 private:
  AgentsFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(agents_page, Setup)

#include "agents_quick_main.moc"
