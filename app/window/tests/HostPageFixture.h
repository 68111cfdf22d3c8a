// The host page that the window pages' Qt Quick Test fixtures make: a real store on a
// temporary folder with settings beside it, the server "box" saved there with its link, and
// a host page over the link, and on demand the window controller its view binds to. A fixture
// derives from it (after QObject); the server and the scene phase stay from one page to the next.
#pragma once

#include <QQmlEngine>
#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

#include <QCoro/QCoroTask>

#include "LaunchTestSupport.h"
#include "WindowTestSupport.h"
#include "link/HostLink.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/RootController.h"
#include "window/ScenePhase.h"

namespace windowtest {

class HostPageFixture {
 protected:
  enum class Connect { asUsual, failsOffline };

  // A fresh page (the last one must be gone) whose selection goes through `selection`; with
  // `failsOffline` the link's connect fails at once ("offline").
  void makePage(vl::app::HostDetailView::Selection selection, Connect connect,
                const QString& user = QStringLiteral("me")) {
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    settings_ = std::make_unique<vl::app::UserSettings>(QString::fromStdString(fx_->dir.file("app.conf")));
    link_ = boxLink(host_, *fx_->store, fx_->clock, *settings_, user);
    if (connect == Connect::failsOffline)
      link_->setConnectStep([](vl::app::HostLink&) -> QCoro::Task<vl::app::HostLink::Connection> {
        throw std::runtime_error("offline");
        co_return vl::app::HostLink::Connection();
      });
    page_ = hostPage(link_, std::move(selection), *fx_->store, *settings_, phase_, fx_->clock);
    QQmlEngine::setObjectOwnership(page_.get(), QQmlEngine::CppOwnership);
  }
  // The window controller over the page's store and settings, made on first use, for the
  // views that bind to the window (the host view's sidebar toggle). Its sessions are
  // stand-ins; it goes with the page.
  vl::app::RootController* pageWindow() {
    if (!window_) {
      vl::app::RootController::Options o;
      o.factory.emplace(standInSessions());
      o.linkOptions.clock = &fx_->clock;
      o.linkOptions.settings = settings_.get();
      o.devicePublicKey = [] { return QString(); };
      o.ownerCheck = &fx_->check;
      o.scenePhase = &phase_;
      window_ = std::make_unique<vl::app::RootController>(*fx_->store, *settings_, nullptr, std::move(o));
      QQmlEngine::setObjectOwnership(window_.get(), QQmlEngine::CppOwnership);
    }
    return window_.get();
  }
  // The page first, then what it stands on.
  void resetPage() {
    page_.reset();
    window_.reset();
    link_.reset();
    settings_.reset();
    fx_.reset();
  }

  vl::app::Host host_;
  vl::app::ScenePhase phase_;
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<vl::app::UserSettings> settings_;
  std::shared_ptr<vl::app::HostLink> link_;
  std::unique_ptr<vl::app::HostDetailView> page_;
  std::unique_ptr<vl::app::RootController> window_;
};

}  // namespace windowtest
