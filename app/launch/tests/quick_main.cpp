// Qt Quick Test program of the launch sheet and the preset editor: gives the QML tests a
// factory of sheets over a fresh store on disk for each sheet, the password prompt of the
// scripted owner check ("secret" is the password), and the sheet's address.
#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>

#include "SheetTestSetup.h"
#include "LaunchTestSupport.h"
#include "launch/LaunchSheet.h"
#include "store/Json.h"

using namespace vl::app;

namespace {

LaunchOptions optionsFrom(const QVariantMap& m) {
  LaunchOptions o;
  o.permission = m.value(QStringLiteral("permission"), o.permission).toString();
  o.claudeArgs = m.value(QStringLiteral("claudeArgs")).toString();
  o.startCommand = m.value(QStringLiteral("startCommand")).toString();
  o.homeFolder = m.value(QStringLiteral("homeFolder")).toString();
  if (m.contains(QStringLiteral("env"))) o.env = m.value(QStringLiteral("env")).toString();
  if (m.contains(QStringLiteral("guardRisky"))) o.guardRisky = m.value(QStringLiteral("guardRisky")).toBool();
  return o;
}

}  // namespace

class Sheets : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* prompt READ prompt NOTIFY made)
  Q_PROPERTY(int checks READ checks NOTIFY made)

 public:
  // A sheet over a new store holding one server described by `spec`: launch (the server's
  // options), project (the sheet's project path), entry (that project's own options) and
  // presets (the user's: [{name, text, target}]).
  Q_INVOKABLE QObject* make(const QVariantMap& spec) {
    sheet_.reset();
    fx_.reset();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    std::optional<LaunchOptions> launch;
    if (spec.contains(QStringLiteral("launch"))) launch = optionsFrom(spec.value(QStringLiteral("launch")).toMap());
    host_ = fx_->addServer(launch);
    std::optional<QString> project;
    if (spec.contains(QStringLiteral("project"))) project = spec.value(QStringLiteral("project")).toString();
    if (project && spec.contains(QStringLiteral("entry"))) {
      host_.projectLaunch = QMap<QString, LaunchOptions>{{*project, optionsFrom(spec.value(QStringLiteral("entry")).toMap())}};
      fx_->store->saveHost(host_);
    }
    for (const QVariant& v : spec.value(QStringLiteral("presets")).toList()) {
      const QVariantMap p = v.toMap();
      savePreset(p.value(QStringLiteral("name")).toString(), p.value(QStringLiteral("text")).toString(),
                 p.value(QStringLiteral("target")).toString());
    }
    sheet_ = std::make_unique<LaunchSheet>(*fx_->store, host_.id, project, fx_->check);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);  // kept here
    emit made();
    return sheet_.get();
  }

  QObject* prompt() { return fx_ ? &fx_->prompt : nullptr; }
  int checks() const { return fx_ ? fx_->check.checks : 0; }

  Q_INVOKABLE void savePreset(const QString& name, const QString& text, const QString& target) {
    fx_->store->savePreset(LaunchPreset::make(name, text, LaunchPreset::targetNamed(target).value()));
  }
  // Whether the owner check can run on this computer.
  Q_INVOKABLE void setOwnerCheckAvailable(bool available) { fx_->check.isAvailable = available; }
  // An owner check has started and not answered yet.
  Q_INVOKABLE bool checking() const { return fx_ && fx_->check.finished != fx_->check.checks; }
  Q_INVOKABLE int presetCount() const { return int(fx_->store->presets().size()); }
  Q_INVOKABLE void removeHost() { fx_->store->removeHost(host_.id); }
  Q_INVOKABLE bool hostExists() const { return fx_->store->host(host_.id).has_value(); }
  // The stored host's options as JSON text, "none" when absent.
  Q_INVOKABLE QString storedLaunch() const {
    const auto h = fx_->store->host(host_.id);
    return h && h->launch ? QString::fromStdString(writeJson(h->launch->toJson())) : QStringLiteral("none");
  }
  Q_INVOKABLE QString storedEntry(const QString& project) const {
    const auto h = fx_->store->host(host_.id);
    if (!h || !h->projectLaunch) return QStringLiteral("none");
    if (!h->projectLaunch->contains(project)) return QStringLiteral("missing");
    return QString::fromStdString(writeJson(h->projectLaunch->value(project).toJson()));
  }

 signals:
  void made();

 private:
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<LaunchSheet> sheet_;
  Host host_;
};

class Setup : public SheetTestSetup {
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("sheets"), &sheets_, QStringLiteral("qrc:/Velmora/Launch/qml/LaunchSheet.qml")) {}

 private:
  Sheets sheets_;
};

QUICK_TEST_MAIN_WITH_SETUP(launch_sheet, Setup)

#include "quick_main.moc"
