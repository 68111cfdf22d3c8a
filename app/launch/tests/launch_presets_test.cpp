// The chip rows of the launch sheet and the preset editor: the built-in presets, what a row
// lists and shows, taps, deleting, and saving a field's text as a preset of one's own.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

#include "LaunchTestSupport.h"
#include "launch/BuiltInPresets.h"
#include "launch/LaunchSheet.h"

using namespace vl::app;
using Target = LaunchPreset::Target;

namespace {

LaunchPreset userPreset(const char* name, const char* text, Target target) {
  return LaunchPreset::make(QString::fromUtf8(name), QString::fromUtf8(text), target);
}

class LaunchPresetsTest : public ::testing::Test {
 public:
  void SetUp() override {
    host = fx.addServer();
    sheet = std::make_unique<LaunchSheet>(*fx.store, host.id, std::nullopt, fx.check);
    sheet->load();
  }
  QStringList names(Target t) const {
    QStringList out;
    for (const LaunchPreset& p : sheet->presetRow(t)) out << p.name;
    return out;
  }
  // The chips that show on, by name.
  QStringList onChips(Target t) const {
    QStringList out;
    for (const QVariant& c : sheet->chips(t))
      if (c.toMap().value(QStringLiteral("on")).toBool()) out << c.toMap().value(QStringLiteral("name")).toString();
    return out;
  }
  int indexOf(Target t, const QString& name) const { return int(names(t).indexOf(name)); }
  void tap(Target t, const char* name) {
    const int i = indexOf(t, QString::fromUtf8(name));
    ASSERT_GE(i, 0) << name;
    sheet->tapChip(LaunchPreset::targetName(t), i);
  }

  launchtest::StoreOnDisk fx;
  Host host;
  std::unique_ptr<LaunchSheet> sheet;
};

}  // namespace

TEST(LaunchBuiltInPresets, TheSixteenRows) {
  struct Row {
    const char* id;
    const char* name;
    Target target;
    std::optional<const char*> group;
    bool isTemplate;
    const char* text;
  };
  const Row rows[] = {
      {"m-fable", "Most capable model", Target::claude, "model", false, "--model fable"},
      {"m-opus", "Opus", Target::claude, "model", false, "--model opus"},
      {"m-sonnet", "Faster model", Target::claude, "model", false, "--model sonnet"},
      {"e-high", "Think harder", Target::claude, "effort", false, "--effort high"},
      {"e-low", "Quick answers", Target::claude, "effort", false, "--effort low"},
      {"d-push", "Never push", Target::claude, "deny", false, "--disallowedTools \"Bash(git push *)\""},
      {"d-both", "Never push or delete", Target::claude, "deny", false,
       "--disallowedTools \"Bash(git push *)\" \"Bash(rm *)\""},
      {"t-rules", "Standing instructions", Target::claude, std::nullopt, true,
       "--append-system-prompt \"Keep answers short\""},
      {"t-dir", "Another folder", Target::claude, std::nullopt, true, "--add-dir /full/path/to/folder"},
      {"s-status", "Show what changed", Target::terminal, std::nullopt, false, "git status -sb"},
      {"s-pull", "Get the latest code", Target::terminal, std::nullopt, false, "git pull --ff-only"},
      {"s-venv", "Python environment", Target::terminal, std::nullopt, false,
       "[ -f .venv/bin/activate ] && . .venv/bin/activate"},
      {"s-claude", "Start Claude", Target::terminal, "claude", false, "{claude}"},
      {"s-loop", "Keep Claude running", Target::terminal, "claude", false,
       "while true; do {claude}; echo 'Claude exited. Restarting in 3 seconds. Press Ctrl-C for a shell.'; sleep 3 "
       "|| break; done"},
      {"s-remote", "Claude with remote control", Target::terminal, "claude", false, "{claude} --remote-control"},
      {"v-sandbox", "Sandbox flag", Target::env, std::nullopt, false, "IS_SANDBOX=1"},
  };
  const QList<LaunchPreset>& presets = builtInPresets();
  ASSERT_EQ(presets.size(), int(std::size(rows)));
  for (int i = 0; i < presets.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    LaunchPreset expected;
    expected.id = QString::fromLatin1(r.id);
    expected.name = QString::fromLatin1(r.name);
    expected.text = QString::fromLatin1(r.text);
    expected.target = r.target;
    if (r.group) expected.group = QString::fromLatin1(*r.group);
    expected.isTemplate = r.isTemplate;
    EXPECT_EQ(presets[i], expected);
  }
}

TEST_F(LaunchPresetsTest, ARowListsTheBuiltInsThenTheUsersOwnAndFollowsTheStore) {
  const LaunchPreset mine = userPreset("Mine", "--verbose", Target::claude);
  const LaunchPreset first = userPreset("First", "ls", Target::terminal);
  const LaunchPreset second = userPreset("Second", "pwd", Target::terminal);
  QSignalSpy changed(sheet.get(), &LaunchSheet::changed);
  fx.store->savePreset(first);
  fx.store->savePreset(mine);
  fx.store->savePreset(second);
  EXPECT_GE(changed.count(), 3);
  EXPECT_EQ(names(Target::terminal), (QStringList{"Show what changed", "Get the latest code", "Python environment",
                                                  "Start Claude", "Keep Claude running",
                                                  "Claude with remote control", "First", "Second"}));
  EXPECT_EQ(names(Target::claude).size(), 10);
  EXPECT_EQ(names(Target::claude).last(), QStringLiteral("Mine"));
  EXPECT_EQ(names(Target::env), QStringList{"Sandbox flag"});

  fx.store->removePreset(first);
  EXPECT_EQ(names(Target::terminal).mid(6), QStringList{"Second"});
}

TEST_F(LaunchPresetsTest, TapsFollowTheToggleOverBuiltInAndUserPresets) {
  fx.store->savePreset(userPreset("My opus", "--model opus", Target::claude));
  fx.store->savePreset(userPreset("My loop", "{claude}; {claude}", Target::terminal));
  struct Step {
    const char* chip;
    const char* field;  // after the tap
    QStringList on;
  };
  struct Case {
    Target target;
    const char* start;
    QStringList onAtStart;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {Target::claude, "", {}, {
           {"Opus", "--model opus", {"Opus", "My opus"}},  // equal texts: both on
           {"Most capable model", "--model fable", {"Most capable model"}},
           {"Think harder", "--model fable --effort high", {"Most capable model", "Think harder"}},
           {"Most capable model", "--effort high", {"Think harder"}},
           {"Quick answers", "--effort low", {"Quick answers"}},
       }},
      {Target::claude, "--disallowedTools \"Bash(git push *)\" \"Bash(rm *)\"", {"Never push or delete"}, {
           {"Never push", "--disallowedTools \"Bash(git push *)\"", {"Never push"}},
           {"Never push", "", {}},
       }},
      // a text that occurs several times is taken out everywhere
      {Target::claude, "--model opus  --x --model opus", {"Opus", "My opus"}, {
           {"My opus", "--x", {}},
           {"Another folder", "--x --add-dir /full/path/to/folder", {"Another folder"}},
       }},
      {Target::terminal, "{claude} --remote-control", {"Claude with remote control"}, {
           {"Start Claude", "{claude}", {"Start Claude"}},  // the longer one of its group goes
           {"Show what changed", "{claude}; git status -sb", {"Show what changed", "Start Claude"}},
           {"Start Claude", "git status -sb", {"Show what changed"}},
       }},
      // a user preset that holds a built-in's text hides it while on
      {Target::terminal, "{claude}; {claude}", {"My loop"}, {
           {"My loop", "", {}},
           {"Keep Claude running",
            "while true; do {claude}; echo 'Claude exited. Restarting in 3 seconds. Press Ctrl-C for a shell.'; sleep 3 "
            "|| break; done",
            {"Keep Claude running"}},
       }},
      {Target::env, "A=1\n\nB=2 ", {}, {
           {"Sandbox flag", "A=1\nB=2\nIS_SANDBOX=1", {"Sandbox flag"}},
           {"Sandbox flag", "A=1\nB=2", {}},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    sheet->setFieldText(c.target, QString::fromUtf8(c.start));
    EXPECT_EQ(onChips(c.target), c.onAtStart);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.chip);
      tap(c.target, s.chip);
      EXPECT_EQ(sheet->fieldText(c.target), QString::fromUtf8(s.field));
      EXPECT_EQ(onChips(c.target), s.on);
    }
  }
  // The env field's empty text is none.
  sheet->setFieldText(Target::env, QString());
  tap(Target::env, "Sandbox flag");
  tap(Target::env, "Sandbox flag");
  EXPECT_EQ(sheet->options().env, std::nullopt);
}

TEST_F(LaunchPresetsTest, TemplatesShowAnEllipsisWhileOffAndOnlyOwnPresetsDelete) {
  const LaunchPreset mine = userPreset("Mine", "--verbose", Target::claude);
  fx.store->savePreset(mine);
  auto chip = [&](const char* name) {
    return sheet->chips(Target::claude).at(indexOf(Target::claude, QString::fromUtf8(name))).toMap();
  };
  EXPECT_EQ(chip("Standing instructions").value("label"), QStringLiteral("Standing instructions…"));
  EXPECT_EQ(chip("Another folder").value("label"), QStringLiteral("Another folder…"));
  EXPECT_EQ(chip("Opus").value("label"), QStringLiteral("Opus"));
  tap(Target::claude, "Standing instructions");
  EXPECT_EQ(chip("Standing instructions").value("label"), QStringLiteral("Standing instructions"));

  for (const QVariant& c : sheet->chips(Target::claude)) {
    const QString name = c.toMap().value("name").toString();
    EXPECT_EQ(c.toMap().value("own").toBool(), name == u"Mine") << name.toStdString();
  }

  tap(Target::claude, "Mine");
  const QString field = sheet->claudeArgs();
  sheet->deletePreset(QStringLiteral("claude"), indexOf(Target::claude, QStringLiteral("Opus")));
  EXPECT_EQ(names(Target::claude).size(), 10) << "built-ins are not deleted";
  sheet->deletePreset(QStringLiteral("claude"), indexOf(Target::claude, QStringLiteral("Mine")));
  EXPECT_TRUE(fx.store->presets().isEmpty());
  EXPECT_EQ(names(Target::claude).size(), 9);
  EXPECT_EQ(sheet->claudeArgs(), field) << "the field keeps its text";
}

TEST_F(LaunchPresetsTest, SaveAsMyOwnStoresTheFieldsTextAsANewPreset) {
  sheet->setStartCommand(QStringLiteral("  make run \n"));
  sheet->saveAsOwn(QStringLiteral("terminal"));
  ASSERT_NE(sheet->presetEditor(), nullptr);
  ASSERT_TRUE(sheet->newPreset());
  EXPECT_EQ(*sheet->newPreset(), (NewPreset{Target::terminal, QStringLiteral("  make run \n"), QString()}));
  PresetEditor& editor = *sheet->presetEditor();
  EXPECT_EQ(editor.text(), QStringLiteral("  make run \n")) << "untrimmed";
  EXPECT_EQ(editor.textPlaceholder(), QStringLiteral("Command to run"));

  struct Case {
    const char* name;
    const char* text;
    bool canSave;
  };
  const Case cases[] = {
      {"", "ls", false},         {" \t ", "ls", false}, {"Run", "", false},
      {"Run", "\n\n", false},    {"Run", " \t\n ", false}, {"\n", "ls", true},  // a line break is no space or tab
      {" Run ", "  make run \n", true},
  };
  for (const Case& c : cases) {
    editor.setName(QString::fromUtf8(c.name));
    editor.setText(QString::fromUtf8(c.text));
    EXPECT_EQ(editor.canSave(), c.canSave) << '"' << c.name << "\" \"" << c.text << '"';
  }
  editor.setName(QStringLiteral(" \tRun\n "));
  QSignalSpy editorChanged(sheet.get(), &LaunchSheet::presetEditorChanged);
  editor.commit();
  EXPECT_EQ(sheet->presetEditor(), nullptr);
  EXPECT_FALSE(sheet->newPreset());
  EXPECT_EQ(editorChanged.count(), 1);

  ASSERT_EQ(fx.store->presets().size(), 1);
  const LaunchPreset saved = fx.store->presets().first();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(saved.id)
                  .hasMatch())
      << saved.id.toStdString();
  EXPECT_EQ(saved.name, QStringLiteral("Run\n"));
  EXPECT_EQ(saved.text, QStringLiteral("make run"));
  EXPECT_EQ(saved.target, Target::terminal);
  EXPECT_EQ(saved.group, std::nullopt);
  EXPECT_FALSE(saved.isTemplate);
  EXPECT_EQ(sheet->startCommand(), QStringLiteral("  make run \n")) << "the field is not changed";
  EXPECT_EQ(names(Target::terminal).last(), QStringLiteral("Run\n"));
  EXPECT_EQ(onChips(Target::terminal), QStringList{"Run\n"});

  // The claude row's editor asks for options; Cancel saves nothing.
  sheet->saveAsOwn(QStringLiteral("claude"));
  ASSERT_NE(sheet->presetEditor(), nullptr);
  EXPECT_EQ(sheet->presetEditor()->text(), QString());
  EXPECT_EQ(sheet->presetEditor()->textPlaceholder(), QStringLiteral("Options for Claude"));
  sheet->presetEditor()->setName(QStringLiteral("x"));
  sheet->presetEditor()->setText(QStringLiteral("--x"));
  sheet->presetEditor()->cancel();
  EXPECT_EQ(sheet->presetEditor(), nullptr);
  EXPECT_EQ(fx.store->presets().size(), 1);

  // A preset saved stays whatever happens to the sheet.
  sheet->cancel();
  EXPECT_EQ(fx.store->presets().size(), 1);
}
