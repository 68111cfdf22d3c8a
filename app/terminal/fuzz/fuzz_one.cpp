#include "fuzz/fuzz_one.h"

#include <QImage>
#include <QPainter>

#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalKeys.h"
#include "terminal/TerminalPainter.h"

namespace vl::app {

void terminalFuzzOne(const uint8_t* data, std::size_t size) {
  const int cols = size > 0 ? 1 + data[0] % 100 : 80;
  const int rows = size > 1 ? 1 + data[1] % 30 : 24;
  const std::size_t skip = size < 2 ? size : 2;
  data += skip;
  size -= skip;

  TerminalEmulator term(rows, cols);
  std::size_t answered = 0;
  term.setOutputSink([&](const char*, std::size_t n) { answered += n; });
  static TerminalPainter painter;
  // one image for all inputs: a new one each time would cost more than the input
  static QImage image(painter.cellSize().width() * 100, painter.cellSize().height() * 30, QImage::Format_RGB32);

  auto paintAll = [&] {
    QPainter p(&image);
    const int back = static_cast<int>(term.scrollbackSize());
    painter.paint(p, term, back < term.rows() ? back : term.rows() / 2, 0, term.rows(), TerminalSelection{}, true);
    for (int line = -back; line < term.rows(); line += 1 + back / 7) (void)term.lineText(line);
  };

  const std::size_t half = size / 2;
  term.write(reinterpret_cast<const char*>(data), half);
  paintAll();
  term.resize(1 + (rows * 7) % 30, 1 + (cols * 3) % 100);
  term.write(reinterpret_cast<const char*>(data) + half, size - half);
  paintAll();
  // keys and a paste in whatever modes the input left behind
  sendKey(term, translateKey(Qt::Key_Up, Qt::NoModifier, {}));
  sendKey(term, translateKey(Qt::Key_A, Qt::ControlModifier, {}));
  term.paste("a\nb\x1b[201~c");
  term.mouseButton(1, true, VTERM_MOD_NONE);
  term.mouseButton(1, false, VTERM_MOD_NONE);
  (void)term.takeDamage();
}

}  // namespace vl::app
