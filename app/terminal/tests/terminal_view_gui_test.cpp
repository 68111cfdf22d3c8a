// The terminal item in an offscreen window: grid from geometry, drawing, repaints,
// scrollback, selection and copy, mouse reports, links and keys.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "TerminalTestSupport.h"
#include "terminal/TerminalPainter.h"
#include "terminal/TerminalView.h"

using vl::app::TerminalView;

namespace {

// Upper bound for waits on a condition; they return as soon as it holds, so a large value costs
// time just when a test fails.
constexpr int kLimitMs = 20000;

// The size is in pixels, not points, so the cells do not change with the screen's resolution
// setting.
QFont testFont() {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setPixelSize(14);
  return f;
}

// Three colours far enough apart that a single pixel tells text, background and cursor from one
// another.
const QColor kFg(0xc0, 0xc0, 0xc0), kBg(0x10, 0x18, 0x20), kCaret(0xff, 0x80, 0x00);

// A window with one terminal item of cols x rows whole cells at the origin.
struct Fixture {
  // Has to be declared before view, whose initialiser already uses the window's content item.
  std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
  TerminalView* view = new TerminalView(window->contentItem());
  QByteArray sent;
  QStringList links;

  explicit Fixture(int cols = 20, int rows = 6) {
    view->setFont(testFont());
    view->setForegroundColor(kFg);
    view->setBackgroundColor(kBg);
    view->setCaretColor(kCaret);
    // Read after setFont, because the cell size comes from the font.
    const QSize cell = view->cellSize();
    // Half a cell is left over in each direction, so 20 columns are asked for with a width of
    // about 20.5 cells and the view has to round down.
    view->setSize(QSizeF(cell.width() * cols + cell.width() / 2, cell.height() * rows + cell.height() / 2));
    // Both handlers hold a pointer to this fixture, so it must not be moved or copied while the
    // view lives.
    QObject::connect(view, &TerminalView::bytesFromUser, [this](const QByteArray& b) { sent += b; });
    QObject::connect(view, &TerminalView::linkRequested, [this](const QString& l) { links << l; });
    window->resize(int(view->width()) + 10, int(view->height()) + 10);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Key events are sent to the window, which passes them to the item with active focus; without
    // this the view would not get them.
    view->forceActiveFocus();
  }

  // The result is in window coordinates, which equal the view's because it sits at the origin. The
  // middle of a cell keeps mouse tests clear of rounding at the edges.
  QPoint centre(int row, int col) const {
    const QSize c = view->cellSize();
    return QPoint(col * c.width() + c.width() / 2, row * c.height() + c.height() / 2);
  }
  // dx and dy count from the top left corner of the cell. Image pixels are taken as item
  // coordinates, which holds at a device pixel ratio of 1.
  QColor pixel(const QImage& img, int row, int col, int dx, int dy) const {
    const QSize c = view->cellSize();
    return img.pixelColor(col * c.width() + dx, row * c.height() + dy);
  }
  // Returns the window's image after a new paint. It notes the paint count, asks for an update and
  // waits for the count to rise, so the image cannot be one from before the latest output. Some
  // tests call it just to make the view paint in its present state.
  QImage grab() {
    const int before = view->paintCount();
    view->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->paintCount() > before; }, kLimitMs));
    return window->grabWindow();
  }
};

}  // namespace

TEST(TerminalViewGrid, ColumnsAndRowsFollowTheGeometry) {
  Fixture f(20, 6);
  EXPECT_EQ(f.view->columns(), 20);
  EXPECT_EQ(f.view->rows(), 6);
  QSignalSpy spy(f.view, &TerminalView::gridSizeChanged);
  const QSize cell = f.view->cellSize();
  // 12.9 cells of width still make 12 columns, while exactly three cells of height make three
  // rows.
  f.view->setSize(QSizeF(cell.width() * 12 + 0.9 * cell.width(), cell.height() * 3));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 12);
  EXPECT_EQ(spy.at(0).at(1).toInt(), 3);
  EXPECT_EQ(f.view->emulator().cols(), 12);
  EXPECT_EQ(f.view->emulator().rows(), 3);
  // zero and sub-cell sizes keep the last grid and report nothing
  for (QSizeF s : {QSizeF(0, 0), QSizeF(cell.width() - 1, 500), QSizeF(500, cell.height() - 1), QSizeF(-5, -5)}) {
    f.view->setSize(s);
    EXPECT_EQ(f.view->columns(), 12);
    EXPECT_EQ(f.view->rows(), 3);
  }
  // Still the one report from the change to 12 by 3: the unusable sizes added none.
  EXPECT_EQ(spy.count(), 1);
  // one cell, then a storm of sizes with output in between; the last report is the last size
  f.view->setSize(QSizeF(cell.width(), cell.height()));
  // A width of one cell does not give one column: the emulator's minimum applies, and the view
  // reports that same number. Rows do go down to 1.
  EXPECT_EQ(f.view->columns(), vl::app::TerminalEmulator::kMinCols);
  EXPECT_EQ(f.view->rows(), 1);
  EXPECT_EQ(spy.last().at(0).toInt(), vl::app::TerminalEmulator::kMinCols);
  // These characters take two cells each, so they meet the narrowest grid the emulator accepts.
  f.view->feed("\xe4\xb8\xad\xe4\xb8\xad\r\n");
  // The fixed seed makes a failure repeatable. The sizes start at 0, so unusable ones can turn up
  // among the rest.
  std::mt19937 rng(3);
  for (int i = 0; i < 1000; ++i) {
    f.view->setSize(QSizeF(rng() % 2000, rng() % 1500));
    f.view->feed(QByteArrayLiteral("storm \xe4\xb8\xad\r\n"));
  }
  f.view->setSize(QSizeF(cell.width() * 30, cell.height() * 9));
  EXPECT_EQ(spy.last().at(0).toInt(), 30);
  EXPECT_EQ(spy.last().at(1).toInt(), 9);
  // Painting once more shows that the view can still draw after the storm.
  f.grab();
}

TEST(TerminalViewDrawing, FixtureColoursAtTheirCells) {
  Fixture f(20, 6);
  f.view->feed(QByteArray::fromStdString(termtest::fixture("screen.vt")));
  const QImage img = f.grab();
  const QSize c = f.view->cellSize();
  // A point to check inside one cell. Offset 1,1 lies in the corner, where a background shows
  // beside most glyphs; the full block is probed in its middle, since there the glyph itself must
  // carry the colour.
  struct Probe {
    const char* what;
    int row, col, dx, dy;
    QColor colour;
  } probes[] = {
      {"green background (SGR 42)", 0, 1, 1, 1, QColor(0, 224, 0)},
      {"RGB foreground of a full block", 0, 3, c.width() / 2, c.height() / 2, QColor(10, 200, 30)},
      {"reverse video: the foreground colour behind", 0, 4, 1, 1, kFg},
      {"indexed background (SGR 44)", 2, 0, 1, 1, QColor(0, 0, 224)},
      {"256-colour background 208", 2, 1, 1, 1, QColor(255, 135, 0)},
      {"RGB background", 2, 2, 1, 1, QColor(1, 2, 3)},
      {"default background", 1, 0, 1, 1, kBg},
      {"no trace of the alternate screen", 0, 15, 1, 1, kBg},
      {"cursor in the caret colour", 5, 3, 1, 1, kCaret},
  };
  // Names such as #0000e0 are compared instead of QColor objects, so a failure prints readable
  // colours.
  for (const Probe& p : probes)
    EXPECT_EQ(f.pixel(img, p.row, p.col, p.dx, p.dy).name(), p.colour.name()) << p.what;
  // the wide character draws over both of its cells
  auto ink = [&](int col) {
    // Counts the pixels of a cell in row 5 that differ from the background.
    int n = 0;
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        if (f.pixel(img, 5, col, x, y) != kBg) ++n;
    return n;
  };
  // The character starts in column 0. Ink in column 1 must come from its right half, which would
  // be missing if each cell were clipped or cleared after its neighbour was drawn.
  EXPECT_GT(ink(0), 0);
  EXPECT_GT(ink(1), 0);
}

// Plain ASCII is drawn as glyph runs: the pixels must be those of the text drawn cell by
// cell, as every other cell still is.
TEST(TerminalViewDrawing, PlainTextRunsLookLikeTextDrawnCellByCell) {
  // Rows come first, then columns: 3 rows of 30 cells, the same size as the images below.
  vl::app::TerminalEmulator term(3, 30);
  // ESC [?25l hides the cursor, which the cell by cell drawing does not paint and which would
  // otherwise count as a difference.
  term.write("\x1b[?25lHello, world! {[(x)]} ~|_\r\n  indented   text\r\n\x1b[32mgreen\x1b[0m plain");
  vl::app::TerminalPainter painter;
  painter.setFont(testFont());
  painter.foreground = kFg;
  painter.background = kBg;
  const QSize cell = painter.cellSize();
  // cells starts as a copy with the same size and format; Qt separates the two at the first write.
  // Both need filling, because a new QImage has undefined contents.
  QImage runs(cell.width() * 30, cell.height() * 3, QImage::Format_RGB32), cells = runs;
  runs.fill(kBg);
  cells.fill(kBg);
  {
    // The block ends the painter before the image is read further down.
    QPainter p(&runs);
    painter.paint(p, term, 0, 0, 3, std::nullopt, false);
  }
  {
    QPainter p(&cells);
    QFont font = testFont();
    font.setStyleHint(QFont::Monospace);
    font.setKerning(false);
    p.setFont(font);
    // drawText takes the y of the baseline, not of the top of the line, so the ascent is added to
    // the top of each row.
    const qreal ascent = QFontMetricsF(font).ascent();
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 30; ++col) {
        const VTermScreenCell c = term.cell(row, col);
        // Blank cells have no glyph and keep the background that is already there.
        if (c.chars[0] == 0 || c.chars[0] == ' ') continue;
        p.setPen(kFg);
        // A copy, since toRgb converts the colour in place. The green of the last line arrives as
        // a palette index, and its rgb fields mean nothing until it is converted; a default
        // foreground takes kFg instead.
        VTermColor fg = c.fg;
        if (!VTERM_COLOR_IS_DEFAULT_FG(&fg)) {
          term.toRgb(&fg);
          p.setPen(QColor(fg.rgb.red, fg.rgb.green, fg.rgb.blue));
        }
        // One QChar is enough because the text fed above is plain ASCII.
        p.drawText(QPointF(col * cell.width(), row * cell.height() + ascent), QString(QChar(c.chars[0])));
      }
    }
  }
  int differing = 0;
  for (int y = 0; y < runs.height(); ++y)
    for (int x = 0; x < runs.width(); ++x) differing += runs.pixel(x, y) != cells.pixel(x, y);
  // No tolerance: a single pixel that is shifted or smoothed differently counts as a failure.
  EXPECT_EQ(differing, 0);
  int inked = 0;
  for (int y = 0; y < runs.height(); ++y)
    for (int x = 0; x < runs.width(); ++x) inked += QColor(runs.pixel(x, y)) != kBg;
  EXPECT_GT(inked, 200);  // the text was drawn at all
}

TEST(TerminalViewDrawing, AtMostOneRepaintPerFrame) {
  Fixture f(80, 24);
  int frames = 0;
  // Counts rendered frames, the measure that the number of paints is held against below.
  QObject::connect(f.window.get(), &QQuickWindow::afterRendering, [&] { ++frames; });
  // Gets the first paint out of the way, so that the counts taken next start from a settled view.
  f.grab();
  const int paints = f.view->paintCount();
  const int frames0 = frames;
  // The loop never returns to the event loop, so 5000 feeds have to collapse into later repaints
  // instead of causing one each.
  for (int i = 0; i < 5000; ++i) f.view->feed(QByteArray::number(i) + "\r\n");
  EXPECT_EQ(f.view->paintCount(), paints);  // nothing drawn while output arrives
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->paintCount() > paints; }, kLimitMs));
  QTest::qWait(100);  // time for any extra repaint to show: what is counted, not a wait for something
  EXPECT_LE(f.view->paintCount() - paints, frames - frames0);
  // The last line break leaves the cursor on the empty row 23, so the final number stands on row
  // 22.
  EXPECT_EQ(f.view->rowText(22).trimmed(), QStringLiteral("4999"));
}

TEST(TerminalViewDrawing, OutputWhileHiddenShowsWhenShownAgain) {
  Fixture f(20, 6);
  f.view->setVisible(false);
  for (int i = 0; i < 3000; ++i) f.view->feed(QByteArray::number(i) + "\r\n");
  // The line break before it leaves the cursor on the bottom row, so the red text lands in row 5.
  f.view->feed("\x1b[31mlast");
  QTest::qWait(50);  // frames pass while hidden: nothing to wait for
  f.view->setVisible(true);
  const QImage img = f.grab();
  EXPECT_EQ(f.view->rowText(5).trimmed(), QStringLiteral("last"));
  int red = 0;
  // x runs over four cells, the width of the word, counted from column 0. Normal text fails the
  // test on green (192) and the background on red (16), so what counts is red ink.
  for (int x = 0; x < f.view->cellSize().width() * 4; ++x)
    for (int y = 0; y < f.view->cellSize().height(); ++y)
      if (f.pixel(img, 5, 0, x, y).red() > 150 && f.pixel(img, 5, 0, x, y).green() < 80) ++red;
  EXPECT_GT(red, 0);
}

TEST(TerminalViewScrollback, WheelAndShiftPageKeysScrollAndInputSnapsBack) {
  Fixture f(20, 6);
  QByteArray text;
  for (int i = 0; i < 100; ++i) text += "line " + QByteArray::number(i) + "\r\n";
  f.view->feed(text + "prompt");
  ASSERT_EQ(f.view->emulator().scrollbackSize(), 95u);
  EXPECT_EQ(f.view->rowText(0).trimmed(), QStringLiteral("line 95"));

  // An angle delta of 120 is one notch of a usual wheel; the view turns it into three lines.
  QWheelEvent up(QPointF(5, 5), f.view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(f.window.get(), &up);
  EXPECT_EQ(f.view->scrollOffset(), 3);
  EXPECT_EQ(f.view->rowText(0).trimmed(), QStringLiteral("line 92"));

  QTest::keyClick(f.window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
  // A page moves five lines, one less than the six rows, so one line stays in sight: 3 + 5 = 8.
  EXPECT_EQ(f.view->scrollOffset(), 8);
  QTest::keyClick(f.window.get(), Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(f.view->scrollOffset(), 3);
  // Neither the wheel nor the Shift+Page keys reached the program.
  EXPECT_TRUE(f.sent.isEmpty());

  // output keeps the view on the same lines
  f.view->feed("\r\nmore\r\n");
  // Two line breaks pushed two more lines into the scrollback, so the offset had to grow with them
  // for the same line to stay on top.
  EXPECT_EQ(f.view->rowText(0).trimmed(), QStringLiteral("line 92"));
  // scrolled far past the top stops at the oldest line
  f.view->scrollLines(100000);
  EXPECT_EQ(f.view->scrollOffset(), int(f.view->emulator().scrollbackSize()));
  EXPECT_EQ(f.view->rowText(0).trimmed(), QStringLiteral("line 0"));
  f.grab();

  // Unlike the scroll keys, an ordinary key is sent to the program, and it brings the view back to
  // the newest output.
  QTest::keyClick(f.window.get(), Qt::Key_X);
  EXPECT_EQ(f.sent, QByteArray("x"));
  EXPECT_EQ(f.view->scrollOffset(), 0);

  // the alternate screen has no scrollback to scroll
  f.view->feed("\x1b[?1049h");
  // The same notch that moved the view by three lines before now leaves it at 0.
  QCoreApplication::sendEvent(f.window.get(), &up);
  EXPECT_EQ(f.view->scrollOffset(), 0);
}

TEST(TerminalViewSelection, CopiedOnlyWhenTheUserAsks) {
  Fixture f(20, 6);
  QClipboard* cb = QGuiApplication::clipboard();
  cb->setText(QStringLiteral("before"));
  // OSC 52 is the sequence with which a program asks to set the clipboard.
  f.view->feed("hello world\r\nsecond line\r\n\x1b]52;c;aGVsbG8=\x07");
  QTest::mousePress(f.window.get(), Qt::LeftButton, Qt::NoModifier, f.centre(0, 6));
  QTest::mouseMove(f.window.get(), f.centre(1, 5));
  QTest::mouseRelease(f.window.get(), Qt::LeftButton, Qt::NoModifier, f.centre(1, 5));
  // Both end cells belong to the selection, from the w in column 6 to the d in column 5 of the
  // next row. The blank cells after "world" are left out, and the rows are joined by a line break.
  EXPECT_EQ(f.view->selectedText(), QStringLiteral("world\nsecond"));
  EXPECT_EQ(cb->text(), QStringLiteral("before"));  // neither the selection nor OSC 52 wrote it
  f.grab();
  QTest::keyClick(f.window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(cb->text(), QStringLiteral("world\nsecond"));
  EXPECT_TRUE(f.sent.isEmpty());
  // a plain click clears it
  QTest::mouseClick(f.window.get(), Qt::LeftButton, Qt::NoModifier, f.centre(2, 2));
  EXPECT_EQ(f.view->selectedText(), QString());
}

TEST(TerminalViewSelection, PasteFromTheClipboardIsBracketedWhenAsked) {
  Fixture f(20, 6);
  QGuiApplication::clipboard()->setText(QStringLiteral("echo 1\necho 2"));
  f.view->feed("\x1b[?2004h");
  QTest::keyClick(f.window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  // The line break inside the brackets still becomes CR, as in an unbracketed paste.
  EXPECT_EQ(f.sent, QByteArray("\x1b[200~echo 1\recho 2\x1b[201~"));
}

TEST(TerminalViewMouse, ReportedWhenAskedAndShiftSelectsLocally) {
  Fixture f(20, 6);
  f.view->feed("\x1b[?1000h\x1b[?1006hsome text");
  QTest::mouseClick(f.window.get(), Qt::LeftButton, Qt::NoModifier, f.centre(2, 3));
  EXPECT_EQ(f.sent, QByteArray("\x1b[<0;4;3M\x1b[<0;4;3m"));
  f.sent.clear();
  // Mouse reporting is still on here; Shift keeps the drag with the view. Columns 0 to 3, both
  // included, make up the word.
  QTest::mousePress(f.window.get(), Qt::LeftButton, Qt::ShiftModifier, f.centre(0, 0));
  QTest::mouseMove(f.window.get(), f.centre(0, 3));
  QTest::mouseRelease(f.window.get(), Qt::LeftButton, Qt::ShiftModifier, f.centre(0, 3));
  EXPECT_TRUE(f.sent.isEmpty());
  EXPECT_EQ(f.view->selectedText(), QStringLiteral("some"));
}

TEST(TerminalViewLinks, CtrlClickOnAUrlHandsItOver) {
  // 70 columns hold the whole first line, so no link is broken by wrapping.
  Fixture f(70, 6);
  // The first link covers columns 4 to 28. Its closing bracket belongs to it, while the full stop
  // in column 29 and the comma after the second link do not.
  f.view->feed("see https://example.com/a_(b). and HTTPS://X.ORG/y, ftp://h/f\r\nno link here");
  const struct {
    int row, col;
    const char* link;
  } cases[] = {
      {0, 4, "https://example.com/a_(b)"},
      {0, 28, "https://example.com/a_(b)"},
      {0, 29, ""},  // the full stop after it
      {0, 0, ""},
      {0, 40, "HTTPS://X.ORG/y"},
      {0, 52, "ftp://h/f"},  // any scheme: choosing which to open is the caller's job
      {1, 3, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.view->linkAt(c.row, c.col), QString::fromUtf8(c.link)) << c.row << "," << c.col;
  // A click without Ctrl on the same link must not open it.
  QTest::mouseClick(f.window.get(), Qt::LeftButton, Qt::NoModifier, f.centre(0, 10));
  EXPECT_TRUE(f.links.isEmpty());
  QTest::mouseClick(f.window.get(), Qt::LeftButton, Qt::ControlModifier, f.centre(0, 10));
  EXPECT_EQ(f.links, QStringList{QStringLiteral("https://example.com/a_(b)")});
  QTest::mouseClick(f.window.get(), Qt::LeftButton, Qt::ControlModifier, f.centre(1, 3));
  // Still the one link from before: Ctrl+click on text without a link reports nothing.
  EXPECT_EQ(f.links.size(), 1);
  EXPECT_TRUE(f.sent.isEmpty());
}

// Ctrl+W stays the shell's word erase: the view claims it before any window shortcut,
// and leaves Ctrl+Q (and Ctrl+Shift+W) to the window.
TEST(TerminalViewKeys, CtrlWGoesToTheShellNotToAWindowShortcut) {
  Fixture f(20, 6);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    // Whether the view accepts the ShortcutOverride event. Accepting it makes Qt deliver the key
    // as an ordinary key press instead of running a shortcut.
    bool claimed;
  };
  for (const Case& c : {Case{Qt::Key_W, Qt::ControlModifier, true}, Case{Qt::Key_Q, Qt::ControlModifier, false},
                        Case{Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false}}) {
    QKeyEvent over(QEvent::ShortcutOverride, c.key, c.mods);
    // A new event starts out accepted, so it is set to ignored first; otherwise every case would
    // look claimed.
    over.ignore();
    QCoreApplication::sendEvent(f.view, &over);
    EXPECT_EQ(over.isAccepted(), c.claimed) << c.key << " " << int(c.mods);
  }
  QTest::keyClick(f.window.get(), Qt::Key_W, Qt::ControlModifier);
  // 0x17 is W (0x57) cut to its low five bits.
  EXPECT_EQ(f.sent, QByteArray("\x17"));
}

TEST(TerminalViewKeys, KeyEventsBecomeBytesAndAnswersFollow) {
  Fixture f(20, 6);
  QTest::keyClick(f.window.get(), Qt::Key_L);
  QTest::keyClick(f.window.get(), Qt::Key_Up);
  QTest::keyClick(f.window.get(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(f.window.get(), Qt::Key_Return);
  // The cursor key has its normal form, ESC [ A, as no program has changed the mode.
  EXPECT_EQ(f.sent, QByteArray("l\x1b[A\x03\r"));
  f.sent.clear();
  f.view->feed(QByteArray::fromStdString(termtest::fixture("answers.vt")));
  // The replies to the program's queries leave by the same signal as typed keys: first the device
  // attributes, then the cursor position, row 3 and column 7 counted from 1. They are there as
  // soon as feed returns, with no event processing in between.
  EXPECT_EQ(f.sent, QByteArray("\x1b[?1;2c\x1b[3;7R"));
}
