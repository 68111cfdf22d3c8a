// A terminal model's own view over the test sshd: keys pressed in the view reach the
// remote shell, and a new view size reaches its pseudo-terminal.
#include <QKeyEvent>

#include "HelperSshdSupport.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"
#include "terminal/TerminalViewSurface.h"

using namespace vl::app;
using bridgetest::spinUntil;
using helpertest::HelperOverSshd;

namespace {

// Sends key events to a terminal view and reads the remote shell's answer back from the view's
// rows. The remote command prints its terminal size, blocks in read, then prints the line it got
// and the size again, so one run shows both the typed text and the resize. screen() joins the rows
// into one text that the spin loops search.
class TerminalViewOverSshd : public HelperOverSshd {
 protected:
  static QString screen(const TerminalView& v) {
    QString all;
    for (int r = 0; r < v.rows(); ++r) all += v.rowText(r) + QLatin1Char('\n');
    return all;
  }
  static void type(TerminalView& v, const QString& text) {
    for (QChar ch : text) {
      // For 'h' the key code is that of 'H', as Qt numbers letter keys by their capitals, while
      // the text stays "h". Return carries no text, just its key code.
      const int key = ch == QLatin1Char('\r') ? int(Qt::Key_Return) : int(ch.toUpper().unicode());
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch == QLatin1Char('\r') ? QString() : QString(ch));
      QCoreApplication::sendEvent(&v, &press);
    }
  }

  ManualClock clock;
};

TEST_F(TerminalViewOverSshd, KeysReachTheShellAndANewSizeReachesThePty) {
  SessionTarget t;
  t.name = QStringLiteral("view");
  t.commandOverride = QStringLiteral("stty size; read x; echo \"got $x\"; stty size; exec sleep 600");
  const std::shared_ptr<HostLink> shared(link.get(), [](HostLink*) {});
  TerminalSessionModel m(t, shared, std::make_unique<TerminalViewSurface>(), &clock);
  auto* surface = qobject_cast<TerminalViewSurface*>(m.surfaceObject());
  ASSERT_NE(surface, nullptr);
  TerminalView* view = surface->makeView();
  // Rows before columns, the order in which stty size prints them.
  const QString first = QStringLiteral("%1 %2").arg(view->rows()).arg(view->columns());

  m.start();
  ASSERT_TRUE(spinUntil([&] { return screen(*view).contains(first); })) << screen(*view).toStdString();

  view->setSize(QSizeF(400, 240));
  const QString second = QStringLiteral("%1 %2").arg(view->rows()).arg(view->columns());
  ASSERT_NE(second, first);
  // The surface must have the new grid before the keys go out: the Return ends read, and the
  // second stty size runs right after it.
  ASSERT_TRUE(spinUntil([&] { return surface->gridSize().columns == view->columns(); }));
  type(*view, QStringLiteral("hi\r"));
  ASSERT_TRUE(spinUntil([&] {
    const QString s = screen(*view);
    return s.contains(QStringLiteral("got hi")) && s.contains(second);
  })) << screen(*view).toStdString();
  if (m.shell()) m.shell()->close();
}

}  // namespace
