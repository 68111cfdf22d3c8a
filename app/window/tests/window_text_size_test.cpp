// The text-size commands over stored settings of every kind: one table of what is stored
// against each command, then presses in a row and a settings folder that cannot be written.
#include <gtest/gtest.h>

#include <QFile>

#include <optional>
#include <string>

#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/TextSize.h"

using namespace vl::app;

namespace {

// Runs the size commands against real settings files. The first test writes a small ini file for
// each command, opens a UserSettings on it, passes that to a TextSize and reads both sizes back
// from the settings object. The other two keep one settings object over several commands, to see
// that steps add up, that a second object on the same file is told, and that a failed write loses
// nothing in memory.
struct Stored {
  // Kept as text so that a row can hold words, nan or huge numbers; nullopt leaves the key out,
  // while an empty string writes the key with nothing after it.
  std::optional<const char*> chat;
  std::optional<const char*> terminal;
};

// A settings file holding exactly these texts.
std::string settingsFile(const vltest::TempDir& dir, const Stored& s, int n) {
  const std::string path = dir.file("settings-" + std::to_string(n) + ".ini");
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QByteArray ini = "[General]\n";
  if (s.chat) ini += QByteArray("chatTextScale=") + *s.chat + "\n";
  if (s.terminal) ini += QByteArray("terminalFontSize=") + *s.terminal + "\n";
  f.write(ini);
  return path;
}

}  // namespace

TEST(TextSize, EachCommandOverWhatIsStored) {
  struct Case {
    Stored stored;
    double biggerChat, biggerTerminal, smallerChat, smallerTerminal;
  };
  // To work out a row, step the stored number, round the chat scale to a tenth with halves up,
  // then clamp to 0.8..1.8 and 9..24. So 1.25 goes to 1.35, then 1.4; 2.5 goes down to 2.4, then
  // 1.8. A terminal size of 8 is still stepped, but 7.99 counts as absent and steps from 13.
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, 1.1, 14, 0.9, 12},
      {{"1.8", "24"}, 1.8, 24, 1.7, 23},
      {{"0.8", "9"}, 0.9, 10, 0.8, 9},
      {{"1.25", "8.5"}, 1.4, 9.5, 1.2, 9},
      // on the slider's grid, where binary sums land a tenth low
      {{"1.15", "8"}, 1.3, 9, 1.1, 9},
      {{"1.05", "30"}, 1.2, 24, 1.0, 24},
      {{"0.95", "13.5"}, 1.1, 14.5, 0.9, 12.5},
      {{"2.5", "5"}, 1.8, 14, 1.8, 12},
      {{"0.3", "7.99"}, 0.8, 14, 0.8, 12},
      {{"1e308", "1e308"}, 1.8, 24, 1.8, 24},
      {{"4.9e-324", "1e-300"}, 0.8, 14, 0.8, 12},
      // read as absent
      {{"0", "-20"}, 1.1, 14, 0.9, 12},
      {{"-1.5", "text"}, 1.1, 14, 0.9, 12},
      {{"text", "nan"}, 1.1, 14, 0.9, 12},
      {{"nan", "inf"}, 1.1, 14, 0.9, 12},
      {{"inf", "-inf"}, 1.1, 14, 0.9, 12},
      {{"", "true"}, 1.1, 14, 0.9, 12},
  };
  vltest::TempDir dir("text-size");
  int n = 0;
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.stored.chat.value_or("(absent)")) + " / " + c.stored.terminal.value_or("(absent)");
    struct Command {
      const char* name;
      void (*run)(TextSize&);
      double chat, terminal;
    };
    const Command commands[] = {
        {"bigger", [](TextSize& t) { t.stepTextSize(1); }, c.biggerChat, c.biggerTerminal},
        {"smaller", [](TextSize& t) { t.stepTextSize(-1); }, c.smallerChat, c.smallerTerminal},
        {"actual", [](TextSize& t) { t.resetTextSize(); }, 1.0, 13.0},
    };
    for (const Command& cmd : commands) {
      // A new number gives a new file, so a command starts from the row's values and not from what
      // the last command left.
      UserSettings settings(QString::fromStdString(settingsFile(dir, c.stored, ++n)));
      TextSize sizes(settings);
      cmd.run(sizes);
      EXPECT_EQ(settings.chatTextScale(), cmd.chat) << label << " " << cmd.name;
      EXPECT_EQ(settings.terminalFontSize(), cmd.terminal) << label << " " << cmd.name;
    }
  }
}

TEST(TextSize, EveryPressIsOneStepAndEveryReaderHearsIt) {
  vltest::TempDir dir("text-size");
  UserSettings settings(QString::fromStdString(settingsFile(dir, {}, 1)));
  UserSettings reader(settings.fileName());
  int chat = 0;
  int terminal = 0;
  QObject::connect(&reader, &UserSettings::chatTextScaleChanged, [&] { ++chat; });
  QObject::connect(&reader, &UserSettings::terminalFontSizeChanged, [&] { ++terminal; });
  TextSize sizes(settings);
  for (int i = 0; i < 3; ++i) sizes.stepTextSize(1);
  // Adding 0.1 three times in binary gives 1.3000000000000003, so this exact match needs rounding
  // along the way.
  EXPECT_EQ(reader.chatTextScale(), 1.3);
  EXPECT_EQ(reader.terminalFontSize(), 16);
  // No event loop runs in this test, so the signals must have arrived during the presses.
  EXPECT_EQ(chat, 3);
  EXPECT_EQ(terminal, 3);
  // Five presses take 1.3 to 0.8 and seven take 16 to 9; the rest must stay at the floor.
  for (int i = 0; i < 20; ++i) sizes.stepTextSize(-1);
  EXPECT_EQ(reader.chatTextScale(), 0.8);
  EXPECT_EQ(reader.terminalFontSize(), 9);
}

TEST(TextSize, ASettingsFolderThatCannotBeWrittenStillChangesTheRunningApp) {
  vltest::TempDir dir("text-size");
  // A plain file where the folder should be: nothing can be made below it.
  const std::string blocker = dir.file("not-a-folder");
  QFile f(QString::fromStdString(blocker));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  UserSettings settings(QString::fromStdString(blocker + "/settings.ini"));
  TextSize sizes(settings);
  sizes.stepTextSize(1);
  // Forces the write that must fail, so the checks below show that the failure did not undo the
  // step.
  settings.sync();
  EXPECT_EQ(settings.chatTextScale(), 1.1);
  EXPECT_EQ(settings.terminalFontSize(), 14);
  sizes.resetTextSize();
  EXPECT_EQ(settings.chatTextScale(), 1.0);
}
