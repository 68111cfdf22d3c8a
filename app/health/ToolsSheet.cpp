#include "health/ToolsSheet.h"

#include <exception>

#include "link/ChatRecords.h"
#include "link/HostLink.h"

namespace vl::app {

namespace {

QString actionName(ToolMenuItem::Action a) {
  switch (a) {
    case ToolMenuItem::Action::Update: return QStringLiteral("update");
    case ToolMenuItem::Action::Install: return QStringLiteral("install");
    case ToolMenuItem::Action::Ask: return QStringLiteral("ask");
  }
  return {};
}

bool isSet(const std::optional<QString>& v) { return v && !v->isEmpty(); }

}  // namespace

ToolsSheet::ToolsSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Tools"), 520, 600, parent), actions_(std::move(actions)) {
  // the tools page opens no other sheet
  actions_.openTools = nullptr;
}

QVariant ToolsSheet::problemValue() const { return optionalText(problem_); }

QString ToolsSheet::statusText(const ToolState& tool) {
  if (!tool.installed) return QStringLiteral("Not installed");
  QString text = tool.version.isEmpty() ? QStringLiteral("Installed") : tool.version;
  if (isSet(tool.latest)) text += QStringLiteral(", ") + *tool.latest + QStringLiteral(" available");
  if (tool.running)
    text += *tool.running == QLatin1String("active") ? QStringLiteral(", running") : QStringLiteral(", not running");
  return text;
}

bool ToolsSheet::showsDot(const ToolState& tool) { return tool.installed && tool.running.has_value(); }

bool ToolsSheet::isPackageName(const QString& package) {
  // ^[A-Za-z0-9][A-Za-z0-9.+_-]*$: the names apt and dnf give their packages; nothing a
  // shell reads as more than a word, and no leading "-" that would read as an option
  if (package.isEmpty()) return false;
  for (qsizetype i = 0; i < package.size(); ++i) {
    const char16_t c = package[i].unicode();
    const bool alnum = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    if (alnum) continue;
    if (i > 0 && (c == u'.' || c == u'+' || c == u'_' || c == u'-')) continue;
    return false;
  }
  return true;
}

QList<ToolMenuItem> ToolsSheet::menu(const ToolState& tool, const std::optional<HealthSystem>& system) {
  QList<ToolMenuItem> items;
  const QString download = QStringLiteral("arrow.down.circle");
  if (tool.installed && isSet(tool.update)) {
    // a latest sent empty reads as none: "Update to " alone says nothing
    const QString to = isSet(tool.latest) ? *tool.latest : QStringLiteral("the latest");
    items << ToolMenuItem{ToolMenuItem::Action::Update, QStringLiteral("Update to ") + to, download};
  }
  if (!tool.installed && tool.package && isPackageName(*tool.package) && system)
    items << ToolMenuItem{ToolMenuItem::Action::Install, QStringLiteral("Install"), download};
  items << ToolMenuItem{ToolMenuItem::Action::Ask,
                        tool.installed ? QStringLiteral("Ask Claude to check it") : QStringLiteral("Ask Claude to set it up"),
                        QStringLiteral("sparkles")};
  return items;
}

QString ToolsSheet::installCommand(const HealthSystem& system, const QString& package) {
  if (system.manager == QLatin1String("dnf")) return QStringLiteral("sudo dnf -y install ") + package;
  return QStringLiteral("sudo apt-get update && sudo apt-get -y install ") + package;
}

QString ToolsSheet::toolPrompt(const ToolState& tool) {
  if (!tool.installed) {
    return QStringLiteral("I would like ") + tool.name +
           QStringLiteral(
               " on this server. Explain in a few plain words what it is for, then install it the recommended way "
               "for this system and check it works. Ask me before anything that needs the admin password or changes "
               "how the server is reached.");
  }
  return QStringLiteral("Check ") + tool.name +
         QStringLiteral(
             " on this server: whether it is set up correctly and safely, whether it is up to date, and whether it is "
             "running when it should be. Tell me in plain words what you find and what you would change. Do not "
             "change anything without asking me first.");
}

QVariantList ToolsSheet::sectionsValue() const {
  QVariantList out;
  for (const QString& kind : kinds_) {
    QVariantList rows;
    for (qsizetype i = 0; i < tools_.size(); ++i) {
      const ToolState& t = tools_[i];
      if (t.kind != kind) continue;
      QVariantList items;
      for (const ToolMenuItem& m : menu(t, system_)) {
        items << QVariantMap{{QStringLiteral("action"), actionName(m.action)},
                             {QStringLiteral("title"), m.title},
                             {QStringLiteral("symbol"), m.symbol}};
      }
      const bool dot = showsDot(t);
      const bool active = dot && *t.running == QLatin1String("active");
      rows << QVariantMap{{QStringLiteral("tool"), int(i)},
                          {QStringLiteral("name"), t.name},
                          {QStringLiteral("status"), statusText(t)},
                          {QStringLiteral("dot"), !dot ? QString() : active ? QStringLiteral("running") : QStringLiteral("stopped")},
                          {QStringLiteral("dotLabel"), !dot ? QString() : active ? QStringLiteral("Running") : QStringLiteral("Not running")},
                          {QStringLiteral("menu"), items}};
    }
    if (!rows.isEmpty()) out << QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("rows"), rows}};
  }
  return out;
}

QCoro::Task<void> ToolsSheet::load(QPointer<ToolsSheet> sheet) {
  if (!alive(sheet)) co_return;
  // the page's own reference: the call runs on when the page has gone
  const std::shared_ptr<HostLink> link = sheet->link();
  // the health page clears the mark when it has read fresh data, this page never does
  const bool fresh = link->healthWatch().stale();
  std::optional<std::pair<HealthSystem, QList<ToolState>>> answer;
  std::exception_ptr failure;
  try {
    answer = co_await link->toolStates(fresh);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  if (failure) {
    sheet->problem_ = failureText(failure);
  } else {
    sheet->system_ = std::move(answer->first);
    sheet->tools_ = std::move(answer->second);
  }
  sheet->loading_ = false;
  emit sheet->changed();
}

void ToolsSheet::appeared() {
  if (loadStarted_) return;
  loadStarted_ = true;
  start(load(this));
}

void ToolsSheet::menuAction(int index, const QString& action) {
  if (index < 0 || index >= tools_.size()) return;
  // copies: the hand-over runs after the page has gone
  const ToolState tool = tools_[index];
  std::optional<ToolMenuItem::Action> chosen;
  for (const ToolMenuItem& m : menu(tool, system_))
    if (actionName(m.action) == action) chosen = m.action;
  if (!chosen) return;
  switch (*chosen) {
    case ToolMenuItem::Action::Update: {
      link()->healthWatch().markStale();
      const QString title = QStringLiteral("Update ") + tool.name;
      return handOver([run = actions_.runInTerminal, title, command = *tool.update] {
        if (run) run(title, command);
      });
    }
    case ToolMenuItem::Action::Install: {
      link()->healthWatch().markStale();
      const QString title = QStringLiteral("Install ") + tool.name;
      const QString command = installCommand(*system_, *tool.package);
      return handOver([run = actions_.runInTerminal, title, command] {
        if (run) run(title, command);
      });
    }
    case ToolMenuItem::Action::Ask: {
      const QString prompt = toolPrompt(tool);
      return handOver([ask = actions_.ask, title = tool.name, prompt] {
        if (ask) ask(title, prompt, std::nullopt);
      });
    }
  }
}

}  // namespace vl::app
