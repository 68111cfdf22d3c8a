/*
 * Turns a model identifier and the JSON input of an agent's tool call into text fit for a row on
 * screen. toolSummary lets the tool's name choose which members to look at and cuts the first
 * usable one, while toolDetail sends old and new text through a LineGatherer, which keeps the
 * first lines beside a running total that joined turns into the closing count. In change lines a
 * missing or non-text member counts as empty text. No state is carried from one call to the next.
 */
#include "sessions/ToolText.h"

#include <algorithm>
#include <vector>

#include "sessions/AgentJson.h"
#include "sessions/TextCut.h"

namespace vl::app {

namespace {

// Whole decimal numbers only: digits, with one leading "+" allowed.
bool isWholeNumber(QStringView s) {
  if (s.startsWith(u'+')) s = s.sliced(1);
  // An empty piece or a lone "+" holds no digits and is refused.
  if (s.isEmpty()) return false;
  // Compared with the ASCII range, since QChar::isDigit would also accept the digits of other
  // scripts.
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

qsizetype characterCount(QStringView s) {
  qsizetype n = 0;
  forEachCharacter(s, [&](QStringView) { ++n; });
  return n;
}

// Gathers change lines up to the limit and only counts the ones after it, so a huge input
// is never copied whole.
class LineGatherer {
 public:
  bool empty() const { return total_ == 0; }

  void add(const QString& line) {
    if (kept_.size() < kToolDetailLines) kept_.push_back(line);
    // Grows past the limit too: joined takes the number of hidden lines from total_ minus the kept
    // ones.
    ++total_;
  }

  void addPrefixed(const Json* value, QChar marker) {
    const std::string* text = value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
    // A missing member still gives one line with the bare marker.
    if (!text) {
      add(QString(marker));
      return;
    }
    size_t from = 0;
    for (;;) {
      const size_t nl = text->find('\n', from);
      const size_t end = nl == std::string::npos ? text->size() : nl;
      // For 350 pieces and an empty gatherer, 300 are kept; at the 301st the total grows by 1 for
      // that piece and by 49 for the newlines after it, giving 350 and "… 50 more lines".
      if (kept_.size() < kToolDetailLines) {
        // No multi-byte UTF-8 character contains the byte '\n', so each piece can be decoded
        // alone.
        add(marker + QString::fromUtf8(text->data() + from, qsizetype(end - from)));
      } else {
        // only the count matters from here on
        total_ += 1 + std::count(text->begin() + qsizetype(end), text->end(), '\n');
        return;
      }
      if (nl == std::string::npos) return;
      // After a trailing newline this equals the text's size, and the next round adds an empty
      // last piece.
      from = nl + 1;
    }
  }

  std::optional<QString> joined() const {
    if (total_ == 0) return std::nullopt;
    QString out = kept_.join(u'\n');
    if (total_ > kept_.size())
      out += QStringLiteral("\n\u2026 ") + QString::number(total_ - kept_.size()) + QStringLiteral(" more lines");
    return out;
  }

 private:
  QStringList kept_;
  qint64 total_ = 0;
};

}  // namespace

QString modelDisplayName(const QString& model) {
  QString id = model.toLower();
  QString note;
  // Cut off before the split, so that nothing in the brackets can become a piece. The text is
  // already in lower case, so "[1M]" matches as well.
  if (const qsizetype bracket = id.indexOf(u'['); bracket >= 0) {
    if (QStringView(id).sliced(bracket).contains(u"1m")) note = QStringLiteral(" (1M)");
    id.truncate(bracket);
  }
  if (id.startsWith(u"claude-")) id.remove(0, 7);
  const QStringList pieces = id.split(u'-', Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return model;

  const QString& first = pieces.front();
  // -1 means the piece is a single character, which is then upper-cased whole.
  const qsizetype firstEnd = characterCut(first, 1);
  QString family = firstEnd < 0 ? first.toUpper() : first.left(firstEnd).toUpper() + first.sliced(firstEnd);

  QStringList version;
  // Pieces of more than five characters are left out even when numeric: "claude-opus-4-12345678"
  // gives "Opus 4".
  for (qsizetype i = 1; i < pieces.size(); ++i)
    if (characterCount(pieces[i]) <= 5 && isWholeNumber(pieces[i])) version.push_back(pieces[i]);

  QString out = family;
  if (!version.isEmpty()) out += u' ' + version.join(u'.');
  return out + note;
}

QString toolSummary(const QString& tool, const Json& input) {
  static const std::vector<const char*> bash{"command"}, files{"file_path", "notebook_path"}, patterns{"pattern"},
      url{"url"}, query{"query"}, other{"description", "prompt", "command", "file_path", "path", "query"};
  const std::vector<const char*>* keys = &other;
  if (tool == u"Bash") {
    keys = &bash;
  } else if (tool == u"Read" || tool == u"Write" || tool == u"Edit" || tool == u"MultiEdit" || tool == u"NotebookEdit") {
    keys = &files;
  } else if (tool == u"Grep" || tool == u"Glob") {
    keys = &patterns;
  } else if (tool == u"WebFetch") {
    keys = &url;
  } else if (tool == u"WebSearch") {
    keys = &query;
  }
  // The order of the keys is their priority; an empty text falls through to the next key.
  for (const char* key : *keys) {
    const Json* v = textMember(input, key);
    if (!v || v->get_ref<const std::string&>().empty()) continue;
    return shortenedTo(QString::fromStdString(v->get_ref<const std::string&>()), kToolSummaryCharacters);
  }
  return QString("");
}

QStringList prefixedLines(const Json* value, QChar marker) {
  QString text;
  if (value && value->is_string()) text = QString::fromStdString(value->get_ref<const std::string&>());
  QStringList lines;
  // Empty text still splits into one empty piece, so the result has at least one line. The limit
  // of toolDetail does not apply here.
  for (QStringView piece : QStringView(text).split(u'\n')) lines.push_back(marker + piece.toString());
  return lines;
}

std::optional<QString> toolDetail(const QString& tool, const Json& input) {
  auto member = [](const Json& object, const char* key) -> const Json* {
    return object.is_object() && object.contains(key) ? &object[key] : nullptr;
  };
  LineGatherer lines;
  if (tool == u"Edit") {
    lines.addPrefixed(member(input, "old_string"), u'-');
    lines.addPrefixed(member(input, "new_string"), u'+');
  } else if (tool == u"MultiEdit") {
    if (const Json* edits = objectListMember(input, "edits")) {
      for (const Json& edit : *edits) {
        // The separator between two edits is a gathered line like the others and counts toward the
        // limit.
        if (!lines.empty()) lines.add(QStringLiteral("\u2026"));
        lines.addPrefixed(member(edit, "old_string"), u'-');
        lines.addPrefixed(member(edit, "new_string"), u'+');
      }
    }
  } else if (tool == u"Write") {
    lines.addPrefixed(member(input, "content"), u'+');
  } else {
    return std::nullopt;
  }
  return lines.joined();
}

}  // namespace vl::app
