// The snippets sheet, its editor and the session page's menu over real host stores on
// temporary folders (in-memory keyring, manual clock), two of them meeting through a real
// sync folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <chrono>
#include <memory>

#include "snippets/SnippetEditor.h"
#include "snippets/SnippetsMenu.h"
#include "snippets/SnippetsSheet.h"
#include "store/Clock.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& cond) {
  return vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return cond();
  });
}

// Queued steps (an editor closing) come through.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QStringList texts(const QList<Snippet>& list) {
  QStringList out;
  for (const Snippet& s : list) out << s.text;
  return out;
}

QStringList column(const QVariantList& rows, const char* key) {
  QStringList out;
  for (const QVariant& r : rows) out << r.toMap().value(QLatin1String(key)).toString();
  return out;
}

class Snippets : public ::testing::Test {
 protected:
  void SetUp() override { setSecretStore(secrets); }
  void TearDown() override {
    stores.clear();
    setSecretStore(nullptr);
  }

  // A store of computer `name`; all of them share the keyring (so the vault key), and with
  // `shareFolder` the sync folder.
  HostStore& store(const QString& name = QStringLiteral("a")) {
    HostStore::Options o;
    o.vaultDirectory = vaultOf(name);
    o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
    o.clock = &clock;
    o.settings = [path = QString::fromStdString(dir.file(name.toStdString() + ".conf")),
                  folder = QString::fromStdString(dir.file("sync")), shared = shareFolder] {
      auto s = std::make_unique<QSettings>(path, QSettings::IniFormat);
      if (shared) s->setValue(QLatin1String(kSyncFolderKey), folder);
      return s;
    };
    QDir().mkpath(QString::fromStdString(dir.file("sync")));
    stores.push_back(std::make_unique<HostStore>(std::move(o)));
    settle();
    return *stores.back();
  }
  QString vaultOf(const QString& name) const {
    return QString::fromStdString(dir.file(name.toStdString() + "/Velmora"));
  }

  vltest::TempDir dir{"snippets"};
  bool shareFolder = false;
  ManualClock clock;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::vector<std::unique_ptr<HostStore>> stores;
};

TEST_F(Snippets, RowsFollowTheStoreWithTheTitleRule) {
  HostStore& s = store();
  SnippetsSheet sheet(s);
  int changes = 0;
  QObject::connect(&sheet, &SnippetsSheet::rowsChanged, [&] { ++changes; });
  EXPECT_TRUE(sheet.empty());
  EXPECT_TRUE(sheet.rows().isEmpty());

  const QString big(100 * 1024, QLatin1Char('x'));
  s.saveSnippet(Snippet::make(QStringLiteral("deploy"), QStringLiteral("make deploy\nmake check")));
  s.saveSnippet(Snippet::make(QString(), QStringLiteral("ls -la")));
  s.saveSnippet(Snippet::make(QStringLiteral("Big"), big));
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(sheet.empty());
  // sorted by title, the text standing in for a missing name; the text shows only under a name
  EXPECT_EQ(column(sheet.rows(), "title"), (QStringList{"Big", "deploy", "ls -la"}));
  EXPECT_EQ(column(sheet.rows(), "detail"), (QStringList{big, "make deploy\nmake check", ""}));
  EXPECT_EQ(column(sheet.rows(), "id").first(), s.snippets().first().id);
}

TEST_F(Snippets, SaveCutsTheNameOnlyAndNeedsAText) {
  struct Case {
    const char* name;
    QString typedName, typedText;
    bool canSave;
    QString savedName;
  };
  const Case cases[] = {
      {"plain", "deploy", "make deploy", true, "deploy"},
      {"blanks around the name", "  deploy\t", "x", true, "deploy"},
      {"name of tabs only", "\t\t", "x", true, ""},
      {"line breaks in the name stay", "a\n", "x", true, "a\n"},
      {"text kept exactly", "", "  ls \n\n", true, ""},
      {"text of line breaks only", "name", "\n\n\r\n", false, ""},
      {"text of blanks and line breaks", "", " \t\n ", false, ""},
      {"a name alone", "name", "", false, ""},
      {"a 100 KB text", "", QString(100 * 1024, QLatin1Char('y')), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostStore& s = store(QString::fromLatin1(c.name));
    SnippetsSheet sheet(s);
    sheet.add();
    ASSERT_NE(sheet.editor(), nullptr);
    const QString id = sheet.editor()->snippet().id;
    EXPECT_FALSE(id.isEmpty());
    EXPECT_FALSE(sheet.editor()->exists());
    EXPECT_EQ(sheet.editor()->title(), QStringLiteral("New snippet"));
    sheet.editor()->setName(c.typedName);
    sheet.editor()->setText(c.typedText);
    EXPECT_EQ(sheet.editor()->canSave(), c.canSave);
    sheet.editor()->save();
    settle();
    if (!c.canSave) {
      EXPECT_TRUE(s.snippets().isEmpty());
      EXPECT_NE(sheet.editor(), nullptr) << "a refused save leaves the editor open";
      continue;
    }
    EXPECT_EQ(sheet.editor(), nullptr);
    ASSERT_EQ(s.snippets().size(), 1);
    EXPECT_EQ(s.snippets()[0], (Snippet{id, c.savedName, c.typedText}));
    EXPECT_FALSE(s.problem());
  }
}

TEST_F(Snippets, AddCancelStoresNothingAndAnEditKeepsItsId) {
  HostStore& s = store();
  SnippetsSheet sheet(s);
  sheet.add();
  sheet.editor()->setText(QStringLiteral("never saved"));
  sheet.editor()->cancel();
  settle();
  EXPECT_EQ(sheet.editor(), nullptr);
  EXPECT_TRUE(s.snippets().isEmpty());

  const Snippet stored = Snippet::make(QStringLiteral("b"), QStringLiteral("old"));
  s.saveSnippet(stored);
  s.saveSnippet(Snippet::make(QStringLiteral("a"), QStringLiteral("other")));
  sheet.open(1);
  ASSERT_NE(sheet.editor(), nullptr);
  EXPECT_TRUE(sheet.editor()->exists());
  EXPECT_EQ(sheet.editor()->title(), QStringLiteral("Edit snippet"));
  EXPECT_EQ(sheet.editor()->snippet(), stored);
  sheet.editor()->setName(QStringLiteral("c"));
  sheet.editor()->setText(QStringLiteral("new"));
  sheet.editor()->save();
  settle();
  EXPECT_EQ(texts(s.snippets()), (QStringList{"other", "new"}));
  EXPECT_EQ(s.snippets()[1].id, stored.id) << "replaced, not duplicated";

  // the editor's Delete removes by id, whatever was typed since
  sheet.open(1);
  sheet.editor()->setText(QStringLiteral("changed"));
  sheet.editor()->remove();
  settle();
  EXPECT_EQ(texts(s.snippets()), QStringList{"other"});
  EXPECT_EQ(sheet.editor(), nullptr);
}

TEST_F(Snippets, DeletingRowsRemovesWhatSatAtThosePositionsBefore) {
  HostStore& s = store();
  for (const char* t : {"a", "b", "c", "d"}) s.saveSnippet(Snippet::make(QString(), QString::fromLatin1(t)));
  SnippetsSheet sheet(s);
  // positions of the list as it was: 0 and 2 are "a" and "c", not "a" and "d"; repeats
  // and positions outside the list do nothing
  sheet.removeRows({2, 0, 2, 9, -1, QStringLiteral("x")});
  EXPECT_EQ(texts(s.snippets()), (QStringList{"b", "d"}));
  sheet.removeRows({});
  EXPECT_EQ(texts(s.snippets()), (QStringList{"b", "d"}));
}

TEST_F(Snippets, ChangesFromAnotherComputerReachTheOpenSheetAndEditor) {
  shareFolder = true;
  HostStore& here = store(QStringLiteral("here"));
  HostStore& there = store(QStringLiteral("there"));
  ASSERT_TRUE(eventually([&] { return here.lastSync() && there.lastSync(); }));
  const Snippet mine = Snippet::make(QStringLiteral("mine"), QStringLiteral("echo mine"));
  clock.advance(10ms);
  here.saveSnippet(mine);
  SnippetsSheet sheet(here);
  sheet.open(0);
  ASSERT_NE(sheet.editor(), nullptr);

  // the other computer gets it, adds one and deletes "mine" while its editor is open here
  const auto passOf = [&](HostStore& s) {
    const auto before = s.lastSync();
    s.scheduleSync(HostStore::kActiveSyncDelay);
    clock.advance(1500ms);
    return eventually([&] { return !s.sync()->running() && s.lastSync() > before; });
  };
  ASSERT_TRUE(passOf(here));
  clock.advance(10ms);
  ASSERT_TRUE(passOf(there));
  ASSERT_EQ(texts(there.snippets()), QStringList{"echo mine"});
  clock.advance(10ms);
  there.saveSnippet(Snippet::make(QString(), QStringLiteral("from there")));
  there.removeSnippet(mine.id);
  ASSERT_TRUE(passOf(there));
  clock.advance(10ms);
  ASSERT_TRUE(passOf(here)) << here.syncProblemText().toStdString();
  EXPECT_EQ(column(sheet.rows(), "title"), QStringList{"from there"});

  // saving the open editor adds it back under the same id
  sheet.editor()->setText(QStringLiteral("echo mine again"));
  sheet.editor()->save();
  settle();
  ASSERT_EQ(here.snippets().size(), 2);
  EXPECT_EQ(here.snippets()[1], (Snippet{mine.id, QStringLiteral("mine"), QStringLiteral("echo mine again")}));
}

TEST_F(Snippets, AFailedVaultWriteShowsAsTheProblemAndTheListKeepsTheChange) {
  HostStore& s = store();
  const QString vault = vaultOf(QStringLiteral("a"));
  ASSERT_TRUE(QDir().rename(vault, vault + QStringLiteral(".away")));
  {
    QFile blocker(vault);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  SnippetsSheet sheet(s);
  sheet.add();
  sheet.editor()->setText(QStringLiteral("kept"));
  sheet.editor()->save();
  settle();
  ASSERT_TRUE(s.problem());
  EXPECT_FALSE(s.problem()->isEmpty());
  EXPECT_EQ(column(sheet.rows(), "title"), QStringList{"kept"});
}

TEST_F(Snippets, TheMenuListsTitlesSendsTextsAndOpensTheSheet) {
  HostStore& s = store();
  QStringList sent;
  SnippetsMenu menu(s, [&](const QString& text) { sent << text; });
  int changes = 0;
  QObject::connect(&menu, &SnippetsMenu::titlesChanged, [&] { ++changes; });
  EXPECT_TRUE(menu.titles().isEmpty());
  s.saveSnippet(Snippet::make(QStringLiteral("Status"), QStringLiteral("git status\n")));
  s.saveSnippet(Snippet::make(QString(), QStringLiteral("<b>ls</b> & more")));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(menu.titles(), (QStringList{"<b>ls</b> & more", "Status"}));

  menu.pick(1);
  menu.pick(0);
  menu.pick(2);
  menu.pick(-1);
  EXPECT_EQ(sent, (QStringList{"git status\n", "<b>ls</b> & more"}));

  EXPECT_EQ(menu.sheet(), nullptr);
  menu.editSnippets();
  ASSERT_NE(menu.sheet(), nullptr);
  SnippetsSheet* first = menu.sheet();
  menu.editSnippets();
  EXPECT_EQ(menu.sheet(), first) << "one sheet at a time";
  menu.sheet()->done();
  settle();
  EXPECT_EQ(menu.sheet(), nullptr);
}

}  // namespace
