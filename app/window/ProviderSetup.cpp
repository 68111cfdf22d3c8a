#include <QCoro/QCoroTask>

#include <memory>

#include "link/HostLink.h"
#include "window/HostDetailView.h"

namespace vl::app {

namespace {

const ProviderPack* packByID(const QString& id) {
  for (const ProviderPack& p : ProviderPack::all())
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

HostDetailView::ProviderRow HostDetailView::providerRow(const ProviderPack& pack) const {
  ProviderRow row;
  row.name = pack.name;
  switch (link_->agentSetup(pack.id)) {
    case AgentSetup::unknown:
    case AgentSetup::notInstalled:
      row.state = QStringLiteral("Not installed");
      row.control = ProviderRow::Control::install;
      break;
    case AgentSetup::notSignedIn:
      row.state = QStringLiteral("Installed, not signed in");
      row.control = ProviderRow::Control::signIn;
      break;
    case AgentSetup::ready:
      row.state = QStringLiteral("Ready");
      row.control = ProviderRow::Control::ready;
      break;
  }
  return row;
}

QList<HostDetailView::SignInChoice> HostDetailView::signInChoices(const ProviderPack& pack) {
  QList<SignInChoice> out{{QStringLiteral("With my subscription"), SignInChoice::Action::subscription}};
  if (pack.tokenName) out << SignInChoice{QStringLiteral("Paste token"), SignInChoice::Action::token};
  out << SignInChoice{QStringLiteral("With an API key"), SignInChoice::Action::apiKey};
  return out;
}

void HostDetailView::installProvider(const ProviderPack& pack) {
  // holds the link alone: the install runs to its end whatever becomes of the page, and
  // the link itself ignores a second one while the first runs
  [](std::shared_ptr<HostLink> l, ProviderPack p) -> QCoro::Task<void> {
    co_await l->installProvider(std::move(p));
  }(link_, pack);
}

void HostDetailView::pasteToken(const ProviderPack& pack) {
  if (!pack.tokenName) return;
  setKeyEntry(KeyEntry{pack, *pack.tokenName, QStringLiteral("Token")});
}

void HostDetailView::pasteAPIKey(const ProviderPack& pack) {
  setKeyEntry(KeyEntry{pack, pack.apiKeyName, QStringLiteral("API key")});
}

void HostDetailView::providerAction(const QString& id, const QString& action) {
  const ProviderPack* pack = packByID(id);
  if (!pack) return;
  if (action == QLatin1String("install")) installProvider(*pack);
  else if (action == QLatin1String("subscription")) signInToProvider(*pack);
  else if (action == QLatin1String("token")) pasteToken(*pack);
  else if (action == QLatin1String("apiKey")) pasteAPIKey(*pack);
}

}  // namespace vl::app
