/*
 * Holds the tables of permission modes, models and effort levels and looks rows up by id. Each
 * table is a function-local static, built on the first call and handed out by const reference; the
 * three lookups share one linear search over it.
 */
#include "sessions/LaunchChoices.h"

namespace vl::app {

namespace {

template <typename Row>
const Row* findRow(const QList<Row>& rows, QStringView id) {
  // The rows are walked by reference, so the returned pointer leads into the caller's list and is
  // good only while that list lives unchanged. The static tables below meet this.
  for (const Row& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

const QList<PermissionMode>& permissionModes() {
  static const QList<PermissionMode> rows{
      {QStringLiteral("manual"), QStringLiteral("Ask every time"),
       QStringLiteral("Claude asks before each action that changes something.")},
      {QStringLiteral("plan"), QStringLiteral("Plan first"),
       QStringLiteral("Claude lays out a plan and waits for your go-ahead before changing anything.")},
      {QStringLiteral("acceptEdits"), QStringLiteral("Allow file edits"),
       QStringLiteral("Claude edits files freely and asks before running commands.")},
      {QStringLiteral("bypassPermissions"), QStringLiteral("Don't ask"),
       QStringLiteral("Claude acts without asking. Use only on a server you can afford to have changed.")},
  };
  return rows;
}

const QList<LaunchChoice>& modelChoices() {
  static const QList<LaunchChoice> rows{
      {QStringLiteral("default"), QStringLiteral("Default")}, {QStringLiteral("fable"), QStringLiteral("Fable")},
      {QStringLiteral("opus"), QStringLiteral("Opus")},       {QStringLiteral("sonnet"), QStringLiteral("Sonnet")},
      {QStringLiteral("haiku"), QStringLiteral("Haiku")},
  };
  return rows;
}

const QList<LaunchChoice>& effortLevels() {
  static const QList<LaunchChoice> rows{
      {QStringLiteral("low"), QStringLiteral("Low")},          {QStringLiteral("medium"), QStringLiteral("Medium")},
      {QStringLiteral("high"), QStringLiteral("High")},        {QStringLiteral("xhigh"), QStringLiteral("Extra high")},
      {QStringLiteral("max"), QStringLiteral("Max")},
  };
  return rows;
}

const PermissionMode* permissionMode(QStringView id) { return findRow(permissionModes(), id); }
// The comparison is exact: "opus" finds its row, while "Opus", which is the title, gives null. An
// id that is in no table also gives null, so callers must check.
const LaunchChoice* modelChoice(QStringView id) { return findRow(modelChoices(), id); }
const LaunchChoice* effortLevel(QStringView id) { return findRow(effortLevels(), id); }

}  // namespace vl::app
