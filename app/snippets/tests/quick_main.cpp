// Qt Quick Test program of the snippets sheet and its editor: gives the QML tests a factory
// of sheets over a fresh store on disk for each sheet, and the sheet's address.
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "LaunchTestSupport.h"
#include "SheetTestSetup.h"
#include "snippets/SnippetsSheet.h"

using namespace vl::app;

class Sheets : public QObject {
  Q_OBJECT

 public:
  // A sheet over a new store holding `snippets` ([{name, text}]).
  Q_INVOKABLE QObject* make(const QVariantList& snippets) {
    sheet_.reset();
    fx_.reset();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    for (const QVariant& v : snippets) add(v.toMap().value(QStringLiteral("name")).toString(),
                                           v.toMap().value(QStringLiteral("text")).toString());
    sheet_ = std::make_unique<SnippetsSheet>(*fx_->store);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);  // kept here
    return sheet_.get();
  }

  // One more snippet, as a sync from another device would bring it.
  Q_INVOKABLE void add(const QString& name, const QString& text) {
    fx_->store->saveSnippet(Snippet::make(name, text));
  }
  // The stored snippets as "name|text", in the store's order.
  Q_INVOKABLE QStringList stored() const {
    QStringList out;
    for (const Snippet& s : fx_->store->snippets()) out << s.name + QLatin1Char('|') + s.text;
    return out;
  }
  Q_INVOKABLE QString storedID(int index) const { return fx_->store->snippets().value(index).id; }

 private:
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<SnippetsSheet> sheet_;
};

class Setup : public SheetTestSetup {
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("sheets"), &sheets_,
                       QStringLiteral("qrc:/Velmora/Snippets/qml/SnippetsSheet.qml")) {}

 private:
  Sheets sheets_;
};

QUICK_TEST_MAIN_WITH_SETUP(snippets_sheet, Setup)

#include "quick_main.moc"
