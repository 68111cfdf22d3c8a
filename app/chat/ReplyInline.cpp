// The inline Markdown of paragraphs, headings and items, by a parser of our own: Qt's readers
// parse blocks, and inside a paragraph they would make blocks of "> x", "1. x" or "# x" and
// drop leading spaces. Emphasis follows CommonMark's delimiter rules (flanking runs, the rule
// of three, "_" not inside words); a mark that finds no partner is text.
#include <QFont>
#include <QFontDatabase>
#include <QStringView>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <unordered_map>
#include <utility>
#include <vector>

#include "chat/ReplyText.h"

namespace vl::app::ReplyText {

namespace {

// Both ends of the text count as whitespace, so a mark at the very start can open and one at the
// very end can close.
bool isSpaceAt(QStringView s, qsizetype i) { return i < 0 || i >= s.size() || s[i].isSpace(); }
bool isPunctAt(QStringView s, qsizetype i) {
  return i >= 0 && i < s.size() && (s[i].isPunct() || s[i].isSymbol());
}
// The characters that a backslash can escape. Before any other character the backslash stays in
// the text.
bool isAsciiPunct(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// A run of "*", "_" or "~~" in the output, while it may still open or close.
struct Delim {
  QChar mark;
  qsizetype pos = 0;  // its first remaining character in the output
  // Stays fixed while `remaining` shrinks with each match, because the rule of three works on the
  // length as written.
  int length = 0;     // as written
  int remaining = 0;
  bool canOpen = false;
  bool canClose = false;
  int prev = -1;
  int next = -1;
};

// A "[" or "![" that may still open a link.
struct Bracket {
  qsizetype pos = 0;  // the "[" in the output
  int delimBottom = -1;  // the last delimiter before it
  bool image = false;
  bool active = true;
};

// Positions count code units of `out_`, not of the source. `link` is an index into `links_`, -1
// for none.
struct Range {
  qsizetype start = 0;
  qsizetype end = 0;
  int style = 0;
  int link = -1;
};

// Works in two steps. run() copies the text to `out_` with the emphasis marks still in it and
// notes which parts to style and which to delete; assemble() then applies both at once. Nothing is
// erased from `out_` in between, so every position noted earlier stays right.
class InlineParser {
 public:
  explicit InlineParser(QStringView src) : src_(src) { indexBacktickRuns(); }

  Styled run() {
    const qsizetype n = src_.size();
    qsizetype i = 0;
    while (i < n) {
      const QChar c = src_[i];
      if (c == u'\\' && i + 1 < n && isAsciiPunct(src_[i + 1])) {
        // The escaped character goes straight to the output and never becomes a delimiter or a
        // bracket.
        out_ += src_[i + 1];
        i += 2;
      } else if (c == u'`') {
        i = codeSpan(i);
      } else if (c == u'*' || c == u'_' || (c == u'~' && i + 1 < n && src_[i + 1] == u'~')) {
        i = delimiterRun(i);
      } else if (c == u'[') {
        // Remembers the last delimiter so far, so that closing this bracket matches only the
        // emphasis inside it.
        brackets_.push_back({out_.size(), lastDelim_, false, true});
        out_ += c;
        ++i;
      } else if (c == u'!' && i + 1 < n && src_[i + 1] == u'[') {
        brackets_.push_back({out_.size() + 1, lastDelim_, true, true});
        out_ += u"![";
        i += 2;
      } else if (c == u']') {
        i = closeBracket(i);
      } else if (c == u'<') {
        i = autolink(i);
      } else {
        // plain text up to the next character that may mean something
        qsizetype j = i + 1;
        while (j < n && !special(src_[j])) ++j;
        out_ += src_.sliced(i, j - i);
        i = j;
      }
    }
    // Pairs the marks outside finished links. It must run before assemble(), which reads the
    // ranges noted here.
    processEmphasis(-1);
    return assemble();
  }

 private:
  // Must name every character that run() branches on, or plain text would swallow it. A lone "~"
  // or "!" cannot stall the loop, since the plain branch takes one character before it asks.
  static bool special(QChar c) {
    return c == u'\\' || c == u'`' || c == u'*' || c == u'_' || c == u'~' || c == u'[' || c == u'!' || c == u']' ||
           c == u'<';
  }

  // The maximal backtick runs of the source by length, for finding a code span's end in
  // one forward sweep.
  void indexBacktickRuns() {
    for (qsizetype i = 0; i < src_.size();) {
      if (src_[i] != u'`') {
        ++i;
        continue;
      }
      qsizetype j = i;
      while (j < src_.size() && src_[j] == u'`') ++j;
      // Filled from left to right, so the starts of each length are in ascending order, as
      // nextRun() needs.
      runs_[j - i].first.push_back(i);
      i = j;
    }
  }

  // The start of the next maximal run of `length` backticks after `from`, or -1.
  qsizetype nextRun(qsizetype length, qsizetype from) {
    auto it = runs_.find(length);
    if (it == runs_.end()) return -1;
    // The cursor stays where the last search ended. This is right only because run() moves
    // forward, so `from` never gets smaller for a given length.
    auto& [starts, cursor] = it->second;
    while (cursor < starts.size() && starts[cursor] <= from) ++cursor;
    return cursor < starts.size() ? starts[cursor] : -1;
  }

  qsizetype codeSpan(qsizetype i) {
    qsizetype j = i;
    while (j < src_.size() && src_[j] == u'`') ++j;
    const qsizetype length = j - i;
    // For "`` a`b ``" the run of 2 at index 0 closes at index 7. The single backtick has another
    // length and is content, and the padding is stripped to "a`b".
    const qsizetype close = nextRun(length, i);
    if (close < 0) {
      // Without a partner the whole run becomes text at once, so its backticks are not tried again
      // as shorter runs.
      out_ += src_.sliced(i, length);
      return j;
    }
    QStringView content = src_.sliced(j, close - j);
    // one space at each end is padding, unless the span is all spaces
    if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
        content.count(u' ') != content.size())
      content = content.sliced(1, content.size() - 2);
    const qsizetype start = out_.size();
    out_ += content;
    // The content was copied without a look at its marks, so a "*" in code stays as it is.
    ranges_.push_back({start, out_.size(), Code, -1});
    return close + length;
  }

  qsizetype delimiterRun(qsizetype i) {
    const QChar mark = src_[i];
    qsizetype j = i;
    while (j < src_.size() && src_[j] == mark) ++j;
    const qsizetype length = j - i;
    const qsizetype start = out_.size();
    // The marks are written now and deleted only if they match, which is how an unmatched one
    // remains as text.
    out_ += src_.sliced(i, length);
    // strikethrough takes exactly two
    if (mark == u'~' && length != 2) return j;
    const bool spaceBefore = isSpaceAt(src_, i - 1);
    const bool spaceAfter = isSpaceAt(src_, j);
    const bool punctBefore = isPunctAt(src_, i - 1);
    const bool punctAfter = isPunctAt(src_, j);
    // A run can open when no space follows it, and close when no space precedes it. Next to
    // punctuation it also needs a space or punctuation on its other side.
    const bool left = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
    const bool right = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
    Delim d;
    d.mark = mark;
    d.pos = start;
    d.length = d.remaining = int(std::min<qsizetype>(length, 1 << 20));
    if (mark == u'_') {
      // In "foo_bar" the run is both left and right with letters around it, so it can neither open
      // nor close and stays text.
      d.canOpen = left && (!right || punctBefore);
      d.canClose = right && (!left || punctAfter);
    } else {
      d.canOpen = left;
      d.canClose = right;
    }
    if (!d.canOpen && !d.canClose) return j;
    d.prev = lastDelim_;
    const int index = int(delims_.size());
    if (lastDelim_ >= 0) delims_[std::size_t(lastDelim_)].next = index;
    delims_.push_back(d);
    lastDelim_ = index;
    return j;
  }

  // Keeps both neighbours and `lastDelim_` in step. The entry's own `prev` and `next` remain, but
  // callers read what they need before the call.
  void removeDelim(int index) {
    Delim& d = delims_[std::size_t(index)];
    if (d.prev >= 0) delims_[std::size_t(d.prev)].next = d.next;
    if (d.next >= 0) delims_[std::size_t(d.next)].prev = d.prev;
    if (lastDelim_ == index) lastDelim_ = d.prev;
  }

  // Matches the delimiters above `bottom` (an index, -1 for all) and removes them.
  void processEmphasis(int bottom) {
    // the lowest opener worth looking at, by mark, closer length mod 3 and whether the
    // closer can open too; it only rises, which keeps the matching linear
    std::unordered_map<int, int> openersBottom;
    auto key = [](const Delim& d) { return int(d.mark.unicode()) * 8 + (d.length % 3) * 2 + (d.canOpen ? 1 : 0); };
    // A bracket's bottom is still in the list here: inner brackets have the same or a later
    // bottom, and only delimiters above a bottom are removed.
    int current = bottom >= 0 ? delims_[std::size_t(bottom)].next : firstAbove(bottom);
    while (current >= 0) {
      Delim& closer = delims_[std::size_t(current)];
      if (!closer.canClose) {
        current = closer.next;
        continue;
      }
      auto found = openersBottom.find(key(closer));
      const int limit = found == openersBottom.end() ? bottom : found->second;
      int opener = closer.prev;
      while (opener >= 0 && opener != bottom && opener != limit) {
        const Delim& o = delims_[std::size_t(opener)];
        if (o.mark == closer.mark && o.canOpen) {
          // In "*foo**bar*" the middle run can open and close, and 1 + 2 is a multiple of 3, so it
          // pairs with neither end. The outer marks, 1 + 1, pair around it.
          const bool three = (o.canClose || closer.canOpen) && (o.length + closer.length) % 3 == 0 &&
                             !(o.length % 3 == 0 && closer.length % 3 == 0);
          if (!three || closer.mark == u'~') break;
        }
        opener = o.prev;
      }
      if (opener < 0 || opener == bottom || opener == limit) {
        // Nothing from here down can open for such a closer, so the next one with the same key
        // stops its search here.
        openersBottom[key(closer)] = closer.prev;
        const int next = closer.next;
        // A run that can also open stays in the list for a later closer.
        if (!closer.canOpen) removeDelim(current);
        current = next;
        continue;
      }
      Delim& o = delims_[std::size_t(opener)];
      // Takes two marks when both sides have them. "***a***" first gives Strong on [3,4) with one
      // mark left on each side, then Emphasis on [1,6).
      const int used = closer.mark == u'~' ? 2 : (o.remaining >= 2 && closer.remaining >= 2 ? 2 : 1);
      const int style = closer.mark == u'~' ? Strike : (used == 2 ? Strong : Emphasis);
      // Marks are used from the inside out: the opener loses its last ones, the closer its first,
      // which is why `closer.pos` moves and `o.pos` does not.
      const qsizetype innerStart = o.pos + o.remaining;
      deleted_.push_back({innerStart - used, innerStart, 0, -1});
      deleted_.push_back({closer.pos, closer.pos + used, 0, -1});
      ranges_.push_back({innerStart, closer.pos, style, -1});
      o.remaining -= used;
      closer.pos += used;
      closer.remaining -= used;
      // the delimiters between the two can no longer match
      for (int between = o.next; between != current && between >= 0;) {
        const int next = delims_[std::size_t(between)].next;
        removeDelim(between);
        between = next;
      }
      if (o.remaining == 0) removeDelim(opener);
      // With marks left over, `current` stays and the same closer looks for another opener.
      if (closer.remaining == 0) {
        const int next = closer.next;
        removeDelim(current);
        current = next;
      }
    }
    // what is left above the bottom stays text
    while (lastDelim_ >= 0 && lastDelim_ != bottom) removeDelim(lastDelim_);
  }

  // The first delimiter of the list (bottom -1).
  int firstAbove(int) const {
    int first = lastDelim_;
    while (first >= 0 && delims_[std::size_t(first)].prev >= 0) first = delims_[std::size_t(first)].prev;
    return first;
  }

  qsizetype closeBracket(qsizetype i) {
    if (brackets_.empty()) {
      out_ += u']';
      return i + 1;
    }
    // Popped in every case, so a "[" gets one chance, at the first "]" that reaches it.
    const Bracket opener = brackets_.back();
    brackets_.pop_back();
    if (!opener.active || opener.image) {
      // an image is never loaded: its reference stays as written
      out_ += u']';
      return i + 1;
    }
    QString url;
    const qsizetype after = destination(i + 1, url);
    if (after < 0) {
      out_ += u']';
      return i + 1;
    }
    // Must come before the link is noted, so that marks inside the label pair with each other and
    // not with marks outside it.
    processEmphasis(opener.delimBottom);
    // For "[a](url)" the output is "[a": the "[" is deleted, and the "]" and the destination were
    // never written. If opensLink() refuses the address, just the label remains, unlinked.
    deleted_.push_back({opener.pos, opener.pos + 1, 0, -1});
    if (opensLink(url)) {
      links_.push_back(url);
      ranges_.push_back({opener.pos + 1, out_.size(), Link, int(links_.size() - 1)});
    }
    // no link inside a link
    for (Bracket& b : brackets_)
      if (!b.image) b.active = false;
    return after;
  }

  // Reads "(destination "title")" at `i`; the index after ")" and the destination, or -1.
  qsizetype destination(qsizetype i, QString& url) {
    // On -1 the caller drops `url`, which may be partly filled, and goes on right after the "]",
    // so the "(" is read again as ordinary text.
    const qsizetype n = src_.size();
    if (i >= n || src_[i] != u'(') return -1;
    ++i;
    auto skipSpace = [&] {
      while (i < n && src_[i].isSpace()) ++i;
    };
    skipSpace();
    if (i < n && src_[i] == u'<') {
      ++i;
      while (i < n && src_[i] != u'>') {
        if (src_[i] == u'\n' || src_[i] == u'<') return -1;
        if (src_[i] == u'\\' && i + 1 < n && isAsciiPunct(src_[i + 1])) ++i;
        url += src_[i++];
      }
      if (i >= n) return -1;
      ++i;
    } else {
      int depth = 0;
      while (i < n && !src_[i].isSpace() && src_[i].unicode() >= 0x20) {
        const QChar c = src_[i];
        if (c == u'\\' && i + 1 < n && isAsciiPunct(src_[i + 1])) {
          url += src_[i + 1];
          i += 2;
          continue;
        }
        if (c == u'(') {
          if (++depth > 32) return -1;
        } else if (c == u')') {
          if (depth == 0) break;
          --depth;
        }
        url += c;
        ++i;
      }
      if (depth != 0) return -1;
    }
    const qsizetype beforeSpace = i;
    skipSpace();
    // A title needs whitespace before it. It is skipped and not kept.
    if (i < n && i > beforeSpace && (src_[i] == u'"' || src_[i] == u'\'' || src_[i] == u'(')) {
      const QChar end = src_[i] == u'(' ? u')' : src_[i];
      ++i;
      while (i < n && src_[i] != end) {
        if (src_[i] == u'\\' && i + 1 < n) ++i;
        ++i;
      }
      if (i >= n) return -1;
      ++i;
      skipSpace();
    }
    if (i >= n || src_[i] != u')') return -1;
    return i + 1;
  }

  // "<scheme:address>" at `i`, shown as its address; otherwise "<" is text.
  qsizetype autolink(qsizetype i) {
    const qsizetype n = src_.size();
    qsizetype j = i + 1;
    auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    auto schemeChar = [&](QChar c) { return letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-'; };
    if (j < n && letter(src_[j])) {
      qsizetype k = j + 1;
      while (k < n && k - j < 32 && schemeChar(src_[k])) ++k;
      // A scheme has 2 to 32 characters; the loop above stops at 32, and a longer one then finds
      // no ":" here.
      if (k - j >= 2 && k < n && src_[k] == u':') {
        qsizetype end = k + 1;
        while (end < n && src_[end] != u'>' && src_[end] != u'<' && !src_[end].isSpace() && src_[end].unicode() >= 0x20)
          ++end;
        if (end < n && src_[end] == u'>') {
          const QStringView url = src_.sliced(j, end - j);
          const qsizetype start = out_.size();
          // The angle brackets go even when the address is not one to open, so "<ftp:x>" shows as
          // plain "ftp:x".
          out_ += url;
          if (opensLink(url.toString())) {
            links_.push_back(url.toString());
            ranges_.push_back({start, out_.size(), Link, int(links_.size() - 1)});
          }
          return end + 1;
        }
      }
    }
    out_ += u'<';
    return i + 1;
  }

  // The output without the marks that matched, with its runs.
  Styled assemble() {
    const qsizetype n = out_.size();
    std::vector<unsigned char> gone(std::size_t(n), 0);
    for (const Range& r : deleted_) std::fill(gone.begin() + r.start, gone.begin() + r.end, 1);
    // per style, +1 where a range starts and -1 where it ends
    constexpr int kStyles = 4;
    const int bits[kStyles] = {Emphasis, Strong, Strike, Code};
    std::vector<int> edges[kStyles];
    std::vector<int> link(std::size_t(n), -1);
    for (const Range& r : ranges_) {
      if (r.style == Link) {
        // Later ranges overwrite earlier ones, so an address in angle brackets inside a link's
        // label takes the outer link.
        std::fill(link.begin() + r.start, link.begin() + r.end, r.link);
        continue;
      }
      for (int b = 0; b < kStyles; ++b) {
        if (r.style != bits[b]) continue;
        // One entry more than there are characters, because a range may end at the very end of the
        // text.
        if (edges[b].empty()) edges[b].assign(std::size_t(n) + 1, 0);
        ++edges[b][std::size_t(r.start)];
        --edges[b][std::size_t(r.end)];
      }
    }
    Styled result;
    result.text.reserve(n);
    int depth[kStyles] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < n; ++i) {
      int styles = 0;
      for (int b = 0; b < kStyles; ++b) {
        // Must come before the skip of deleted characters, since a range can start or end on one:
        // in "***a***" Emphasis starts at 1, a deleted mark.
        if (!edges[b].empty()) depth[b] += edges[b][std::size_t(i)];
        if (depth[b] > 0) styles |= bits[b];
      }
      if (gone[std::size_t(i)]) continue;
      const int l = link[std::size_t(i)];
      if (l >= 0) styles |= Link;
      const QString href = l >= 0 ? links_[std::size_t(l)] : QString();
      const qsizetype at = result.text.size();
      result.text += out_[i];
      if (styles == 0) continue;
      if (!result.spans.isEmpty()) {
        Span& last = result.spans.last();
        // Joins a character to the span before it only if they touch in the result and agree in
        // styles and link, so a run with one look becomes one span.
        if (last.start + last.length == at && last.styles == styles && last.link == href) {
          ++last.length;
          continue;
        }
      }
      result.spans.push_back({at, 1, styles, href});
    }
    return result;
  }

  QStringView src_;
  QString out_;
  std::vector<Delim> delims_;
  int lastDelim_ = -1;
  std::vector<Bracket> brackets_;
  std::vector<Range> ranges_;
  std::vector<Range> deleted_;
  std::vector<QString> links_;
  std::unordered_map<qsizetype, std::pair<std::vector<qsizetype>, std::size_t>> runs_;
};

}  // namespace

// The parser only views `text`, which outlives this expression. The result holds its own strings.
Styled inlineText(const QString& text) { return InlineParser(text).run(); }

// Needs a host as well as the scheme, so a relative path or "http:" alone is refused. QUrl
// lowercases the scheme, so "HTTPS" passes.
bool opensLink(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme();
  return (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

void write(QTextDocument& document, const Styled& styled, const InlineLook& look) {
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  // Passed explicitly for the gaps, since the cursor would otherwise go on with the format of the
  // span before.
  const QTextCharFormat plain;
  const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  qsizetype at = 0;
  // Relies on the spans being in ascending order without overlap, as assemble() makes them; `at`
  // is the end of what has been inserted.
  for (const Span& span : styled.spans) {
    if (span.start > at) cursor.insertText(styled.text.mid(at, span.start - at), plain);
    QTextCharFormat format;
    if (span.styles & Emphasis) format.setFontItalic(true);
    if (span.styles & Strong) format.setFontWeight(QFont::Bold);
    if (span.styles & Strike) format.setFontStrikeOut(true);
    if (span.styles & Code) {
      format.setBackground(look.codeBackground);
      format.setFontFamilies({fixed});
    }
    if (span.styles & Link) {
      format.setAnchor(true);
      format.setAnchorHref(span.link);
      format.setFontUnderline(true);
      format.setForeground(look.link);
    }
    cursor.insertText(styled.text.mid(span.start, span.length), format);
    at = span.start + span.length;
  }
  if (at < styled.text.size()) cursor.insertText(styled.text.mid(at), plain);
  cursor.endEditBlock();
}

void setLineSpacing(QTextDocument& document, double spacing) {
  QTextCursor cursor(&document);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
  // Merging changes the line height alone and keeps the other properties of each block's format.
  cursor.mergeBlockFormat(format);
}

}  // namespace vl::app::ReplyText
