// A host page's controller over a real host store on a temporary folder (in-memory
// keyring), a link whose published values the test sets, a manual clock and a scene phase
// the test turns. The link's connect step fails at once, or waits on the clock while `hold`
// is set; `connects` counts its runs and `refreshes` the times the link's `scanning` rose.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "WindowTestSupport.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

namespace windowtest {

class HostPageTest : public ::testing::Test {
 protected:
  HostPageTest() {
    fakecore::reset();
    link = boxLink(host, *fx.store, fx.clock, settings);
    link->setConnectStep([this](vl::app::HostLink&) -> QCoro::Task<vl::app::HostLink::Connection> {
      ++connects;
      if (hold) co_await fx.clock.sleep(std::chrono::hours(1));
      throw std::runtime_error("offline");
      co_return vl::app::HostLink::Connection();
    });
    QObject::connect(link.get(), &vl::app::HostLink::scanningChanged, [this] {
      if (link->scanning()) ++refreshes;
    });
  }
  ~HostPageTest() override {
    page.reset();
    fx.clock.advance(std::chrono::hours(2));
  }

  // The page, made anew; the selection it keeps is `selected`.
  vl::app::HostDetailView& make() {
    vl::app::HostDetailView::Selection s{[this] { return selected; },
                                         [this](std::optional<vl::app::SessionTarget> t) {
                                           selected = t;
                                           if (page) page->selectionChanged(t);
                                         }};
    page = hostPage(link, std::move(s), *fx.store, settings, phase, fx.clock);
    return *page;
  }

  void hide(QStringList chats, QStringList projects) {
    vl::app::HiddenItems h = fx.store->hidden(host.id);
    h.chats = std::move(chats);
    h.projects = std::move(projects);
    fx.store->saveHidden(h);
  }

  launchtest::StoreOnDisk fx;
  vl::app::UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  vl::app::ScenePhase phase;
  vl::app::Host host;
  std::shared_ptr<vl::app::HostLink> link;
  std::optional<vl::app::SessionTarget> selected;
  std::unique_ptr<vl::app::HostDetailView> page;
  int refreshes = 0;
  int connects = 0;
  bool hold = false;
};

}  // namespace windowtest
