// The view-backed terminal surface: output held before the view exists (up to the limit),
// the one view it makes, the font and theme settings of a temporary settings file, links
// through a captured URL handler, and reports that reach the delegate only while it is set.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "chat/TerminalLook.h"
#include "terminal/TerminalViewSurface.h"

using namespace vl::app;

namespace {

// Collects the URLs that would otherwise go to the desktop. QDesktopServices calls its handler as
// a slot found by name, so this has to be a QObject with Q_OBJECT, and the moc output is included
// at the end of the file.
class Links : public QObject {
  Q_OBJECT
 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString()); }

 public:
  QStringList opened;
};

// Stores the reports in the order they come, for the tests to compare.
struct Delegate : TerminalSurfaceDelegate {
  void gridSizeChanged(int64_t columns, int64_t rows) override { sizes.push_back({columns, rows}); }
  void bytesToSend(const QByteArray& bytes) override { sent += bytes; }
  std::vector<std::pair<int64_t, int64_t>> sizes;
  QByteArray sent;
};

class ViewSurface : public ::testing::Test {
 protected:
  QString iniPath() const { return dir.filePath(QStringLiteral("settings.ini")); }
  // Writes the raw text the settings reader then meets.
  void storeRaw(const char* key, const QString& value) {
    // A separate QSettings on the same file can store values as plain text, such as "big" for a
    // size. It writes them out when it goes out of scope.
    QSettings raw(iniPath(), QSettings::IniFormat);
    raw.setValue(QString::fromLatin1(key), value);
  }
  static QString row(TerminalView& v, int line) { return v.rowText(line).trimmed(); }

  // The order of these three members matters: settings takes its path from dir, and surface holds
  // a pointer to settings, so the surface must also be the first to be destroyed.
  QTemporaryDir dir;
  UserSettings settings{iniPath()};
  TerminalViewSurface surface{&settings};
};

TEST_F(ViewSurface, HoldsOutputUpToTheLimitAndShowsItInTheOneViewItMakes) {
  // The first feed stops just short of the limit. The second brings 2 + 998 = 1000 bytes and is
  // kept whole because there was still room when it came; the third finds the limit passed and is
  // dropped whole.
  surface.feed(QByteArray(3'999'999, 'a'));
  surface.feed("\r\n" + QByteArray(998, 'b'));  // crosses the limit: kept whole
  surface.feed("\r\ndropped");
  EXPECT_EQ(surface.pending().size(), 3'999'999 + 1000);
  EXPECT_EQ(surface.view(), nullptr);

  TerminalView* view = surface.makeView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSizeF(800, 480));
  EXPECT_TRUE(surface.pending().isEmpty());
  // A second call returns the existing view instead of making another.
  EXPECT_EQ(surface.makeView(), view);

  // the screen is full: the last rows hold the end of what was held
  const int last = view->rows() - 1;
  EXPECT_TRUE(row(*view, last).startsWith(QStringLiteral("bbbb"))) << row(*view, last).toStdString();
  for (int r = 0; r <= last; ++r) EXPECT_FALSE(row(*view, r).contains(QStringLiteral("dropped")));

  // The line break scrolls the full screen by one row, so the new word stands alone on the last
  // row.
  surface.feed("\r\nnow");  // straight to the view
  EXPECT_TRUE(surface.pending().isEmpty());
  EXPECT_EQ(row(*view, last), QStringLiteral("now"));
  EXPECT_EQ(surface.gridSize().columns, view->columns());
  EXPECT_EQ(surface.gridSize().rows, view->rows());
}

TEST_F(ViewSurface, FontSizesAndNamesFallBackToTheSystemFixedFont) {
  const QString system = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  QString other;
  // Looks for an installed family other than the system's fixed font, so that a stored name can be
  // told from the fallback.
  for (const QString& f : QFontDatabase::families())
    if (f != system && !QFontDatabase::isPrivateFamily(f)) other = f;
  // Without a second family the row that stores one would prove nothing, so the test stops here.
  ASSERT_FALSE(other.isEmpty());

  struct Case {
    QString font;  // empty: not stored
    QString size;  // empty: not stored
    int pixels;
    QString family;
  };
  // Size and family fall back separately: an unknown family with size 15 keeps the 15 and gets the
  // system font, while a size that is not a number or is too small becomes 13. 8 is accepted and
  // 7.5 is not.
  const Case cases[] = {
      {{}, {}, 13, system},
      {QStringLiteral("System"), QStringLiteral("7.5"), 13, system},
      {QStringLiteral("System"), QStringLiteral("0"), 13, system},
      {QStringLiteral("System"), QStringLiteral("-4"), 13, system},
      {QStringLiteral("System"), QStringLiteral("big"), 13, system},
      {QStringLiteral("System"), QStringLiteral("8"), 8, system},
      {other, QStringLiteral("20"), 20, other},
      {QStringLiteral("No Such Mono"), QStringLiteral("15"), 15, system},
  };
  TerminalView* view = surface.makeView();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font.toStdString() + " " + c.size.toStdString());
    // Empties the file so that a value left out of this case does not remain from the one before.
    QSettings(iniPath(), QSettings::IniFormat).clear();
    if (!c.font.isEmpty()) storeRaw("terminalFont", c.font);
    if (!c.size.isEmpty()) storeRaw("terminalFontSize", c.size);
    // The view exists already, so this must read the settings again and change its font in place.
    surface.applyFont();
    EXPECT_EQ(view->font().pixelSize(), c.pixels);
    EXPECT_EQ(view->font().family(), c.family);
  }
}

TEST_F(ViewSurface, TheThemeSetsTextBackgroundAndCaretAndUnknownIdsGetTheDefault) {
  const TerminalLook::Theme standard = TerminalLook::theme(QStringLiteral("default"));
  EXPECT_EQ(standard.name, QStringLiteral("Standard"));
  TerminalView* view = surface.makeView();
  for (const char* id : {"default", "no-such-theme", ""}) {
    SCOPED_TRACE(id);
    // Red is none of the theme's colours, so a round cannot pass on what the previous one left
    // behind.
    view->setForegroundColor(Qt::red);
    view->setBackgroundColor(Qt::red);
    view->setCaretColor(Qt::red);
    settings.setTerminalTheme(QString::fromLatin1(id));
    surface.applyTheme();
    EXPECT_EQ(view->foregroundColor(), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_EQ(view->backgroundColor(), QColor(0, 0, 0));
    // The caret takes the theme's text colour.
    EXPECT_EQ(view->caretColor(), QColor(0xE6, 0xE6, 0xE6));
  }
  // Works without a surface or a view, from the id alone.
  EXPECT_EQ(TerminalViewSurface::themeBackground(QStringLiteral("no-such-theme")), QColor(0, 0, 0));
}

TEST_F(ViewSurface, OnlyHttpsLinksOpen) {
  Links links;
  // The refused schemes get the handler too, so a link opened by mistake is recorded here and does
  // not start a program.
  for (const char* scheme : {"https", "http", "file", "ssh"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &links, "open");
  TerminalView* view = surface.makeView();
  const struct {
    const char* text;
    bool opens;
  } cases[] = {
      {"https://example.com/a?b=1", true}, {"HTTPS://Example.com/", true}, {"http://example.com/", false},
      {"file:///etc/passwd", false},       {"ssh://host", false},          {"example.com", false},
      {"not a url at all", false},         {"https://exa mple.com", false}, {"", false},
  };
  QStringList expected;
  for (const auto& c : cases) {
    // Each text is tried twice, by the direct call and by the view's signal, so a link that opens
    // is expected two times in the list.
    EXPECT_EQ(TerminalViewSurface::openLink(QString::fromLatin1(c.text)), c.opens) << c.text;
    emit view->linkRequested(QString::fromLatin1(c.text));  // as a Ctrl+click does
    if (c.opens) expected << QUrl(QString::fromLatin1(c.text)).toString() << QUrl(QString::fromLatin1(c.text)).toString();
  }
  EXPECT_EQ(links.opened, expected);
  // The handlers apply to the whole process, so they are removed before other tests run.
  for (const char* scheme : {"https", "http", "file", "ssh"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(ViewSurface, ReportsReachTheDelegateInLaterTasksAndNotOnceItIsGone) {
  // This local object is destroyed before the fixture's surface, so the surface has to let go of
  // it before the test ends.
  Delegate d;
  surface.setSurfaceDelegate(&d);
  TerminalView* view = surface.makeView();  // its font may change the grid: reported too
  // Delivers the reports that making the view may have queued, so that the count below starts from
  // nothing.
  QCoreApplication::processEvents();
  d.sizes.clear();
  view->setSize(QSizeF(400, 240));
  emit view->bytesFromUser("ls\r");
  EXPECT_TRUE(d.sizes.empty());  // not inside the view's report
  EXPECT_TRUE(d.sent.isEmpty());
  // Runs the queued reports: one for the new size and one for the bytes.
  QCoreApplication::processEvents();
  ASSERT_EQ(d.sizes.size(), 1u);
  EXPECT_EQ(d.sizes[0], std::make_pair(int64_t(view->columns()), int64_t(view->rows())));
  EXPECT_EQ(surface.gridSize().columns, view->columns());
  EXPECT_EQ(d.sent, QByteArray("ls\r"));

  // the model clears itself before it goes; so does a surface that goes with queued reports
  emit view->bytesFromUser("late");
  // The report of "late" is already queued at this point, so clearing the delegate has to stop
  // waiting reports as well as new ones.
  surface.setSurfaceDelegate(nullptr);
  auto gone = std::make_unique<TerminalViewSurface>(&settings);
  gone->setSurfaceDelegate(&d);
  emit gone->makeView()->bytesFromUser("later");
  // Here the delegate is still set and alive; destroying the surface must be enough to keep its
  // queued reports from arriving.
  gone.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(d.sent, QByteArray("ls\r"));
  // Any size report queued by the second surface's view must be gone too.
  EXPECT_EQ(d.sizes.size(), 1u);
}

}  // namespace

#include "terminal_view_surface_gui_test.moc"
