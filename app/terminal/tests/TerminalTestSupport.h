// Fixture streams and cell helpers shared by the terminal tests.
#pragma once

#include <QFile>
#include <QString>

#include <string>

#include <gtest/gtest.h>

#include "terminal/TerminalEmulator.h"

namespace termtest {

inline std::string fixture(const char* name) {
  QFile f(QStringLiteral(VL_TERMINAL_FIXTURES "/") + QString::fromUtf8(name));
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << name;
    return {};
  }
  return f.readAll().toStdString();
}

// The characters of one cell as UTF-8 ("" for an empty cell, "<cont>" for the right half of a wide one).
inline std::string cellText(const vl::app::TerminalEmulator& t, int line, int col) {
  VTermScreenCell c = t.cell(line, col);
  if (c.chars[0] == static_cast<uint32_t>(-1)) return "<cont>";
  std::u32string s;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) s += static_cast<char32_t>(c.chars[i]);
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

inline std::string rowText(const vl::app::TerminalEmulator& t, int line) {
  return t.lineText(line).trimmed().toStdString();
}

}  // namespace termtest
