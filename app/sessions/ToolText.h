// Short texts made from what the coding agent sends: a readable model name, a one-line
// summary of a tool's input and the change lines of an editing tool. Pure functions.
#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

#include "store/Json.h"

namespace vl::app {

// Summaries keep this many characters (then "…"); details this many lines (then a count).
inline constexpr qsizetype kToolSummaryCharacters = 300;
inline constexpr qsizetype kToolDetailLines = 300;

// "claude-sonnet-4-5[1m]" reads "Sonnet 4.5 (1M)"; an identifier with no pieces comes back
// as it was given.
QString modelDisplayName(const QString& model);

// The first non-empty text member among the keys the tool's name selects, cut to 300
// characters; empty when none fits.
QString toolSummary(const QString& tool, const Json& input);

// One line per "\n"-separated piece of `value` (empty pieces kept), each `marker` followed
// by the piece. A missing (null) or non-text value counts as empty text.
QStringList prefixedLines(const Json* value, QChar marker);

// The "-"/"+" lines of "Edit", "MultiEdit" and "Write", at most 300 and a count of the
// rest, joined with "\n"; absent for other tools and when there are no lines.
std::optional<QString> toolDetail(const QString& tool, const Json& input);

}  // namespace vl::app
