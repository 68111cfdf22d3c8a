/*
 * Drives the app's real window with mouse and key events and reports the first step that goes
 * wrong. AppWindow builds settings, engine and scene, then looks items up by object name or text
 * among what is shown. The wait functions repeat those lookups while events are processed, and
 * click() lets an item come to rest before pressing its centre. Typing into a field goes through
 * such a click and then waits for focus. Journey runs the steps in order; after a failure it saves
 * pictures of the windows and skips the steps that follow.
 */
#include "JourneyApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/AppShell.h"
#include "window/RootController.h"

// A statically linked QML plugin has to be named in the program, or its types may not be
// registered. The macro belongs at global scope, outside the namespace.
Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

namespace journey {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  // Events are processed between looks at `cond`, so the app keeps running while the test waits.
  // `cond` may run many times and must bear that.
  return QTest::qWaitFor(cond, static_cast<int>(limit.count()));
}

AppWindow::AppWindow() = default;
AppWindow::~AppWindow() { stop(); }

bool AppWindow::start() {
  // The settings come first because the scene is given a reference to them; stop() releases them
  // last for the same reason.
  settings_ = std::make_unique<vl::app::UserSettings>();
  engine_ = std::make_unique<QQmlApplicationEngine>();
  scene_ = std::make_unique<vl::app::AppScene>(*settings_);
  engine_->addImportPath(QStringLiteral("qrc:/"));
  engine_->rootContext()->setContextProperty(QStringLiteral("scene"), scene_.get());
  scene_->setWindowSource(engine_.get(), QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
  window_ = qobject_cast<QQuickWindow*>(scene_->openWindow());
  // What was built so far stays in place on failure, until stop() or the destructor releases it.
  if (!window_) return false;
  window_->requestActivate();
  return QTest::qWaitForWindowExposed(window_);
}

void AppWindow::stop() {
  if (scene_) scene_->closeConnections();
  // The scene's windows go before the engine that made them, as in the program.
  scene_.reset();
  engine_.reset();
  settings_.reset();
}

vl::app::RootController* AppWindow::root() const {
  if (!scene_ || scene_->shells().isEmpty()) return nullptr;
  return scene_->shells().first()->root();
}

QList<QQuickWindow*> AppWindow::shownWindows() const {
  QList<QQuickWindow*> out;
  // The main window leads the list, so a lookup that could match in two windows takes the item
  // there. The loop below leaves it out to avoid listing it twice.
  if (window_ && window_->isVisible()) out << window_;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick && quick != window_ && quick->isVisible()) out << quick;
  }
  return out;
}

namespace {

// The first visible item at or below `from` (depth first) that `match` takes.
QQuickItem* firstShown(QQuickItem* from, const std::function<bool(QQuickItem*)>& match) {
  // A hidden or fully transparent item rules out its whole subtree. The check at the parent
  // matters for opacity: a child of a transparent item still reports its own opacity, usually 1.
  if (!from || !from->isVisible() || from->opacity() <= 0.0) return nullptr;
  if (match(from)) return from;
  for (QQuickItem* child : from->childItems())
    if (QQuickItem* found = firstShown(child, match)) return found;
  return nullptr;
}

void eachShown(QQuickItem* from, const std::function<void(QQuickItem*)>& visit) {
  if (!from || !from->isVisible() || from->opacity() <= 0.0) return;
  visit(from);
  for (QQuickItem* child : from->childItems()) eachShown(child, visit);
}

// An item without a string `text` property counts as having empty text, so a search for an empty
// string can match an item that shows no text.
QString textOf(QQuickItem* item) {
  const QVariant v = item->property("text");
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

QQuickItem* AppWindow::named(const QString& name) const {
  const auto match = [&](QQuickItem* i) { return i->objectName() == name; };
  for (QQuickWindow* w : shownWindows())
    if (QQuickItem* found = firstShown(w->contentItem(), match)) return found;
  return nullptr;
}

QQuickItem* AppWindow::namedStartingWith(const QString& prefix) const {
  const auto match = [&](QQuickItem* i) { return i->objectName().startsWith(prefix); };
  for (QQuickWindow* w : shownWindows())
    if (QQuickItem* found = firstShown(w->contentItem(), match)) return found;
  return nullptr;
}

QQuickItem* AppWindow::withText(const QString& text, QQuickItem* within) const {
  const auto match = [&](QQuickItem* i) { return textOf(i) == text; };
  if (within) return firstShown(within, match);
  for (QQuickWindow* w : shownWindows())
    if (QQuickItem* found = firstShown(w->contentItem(), match)) return found;
  return nullptr;
}

QQuickItem* AppWindow::containingText(const QString& part, QQuickItem* within) const {
  const auto match = [&](QQuickItem* i) { return textOf(i).contains(part); };
  if (within) return firstShown(within, match);
  for (QQuickWindow* w : shownWindows())
    if (QQuickItem* found = firstShown(w->contentItem(), match)) return found;
  return nullptr;
}

QStringList AppWindow::shownTexts(QQuickItem* within) const {
  QStringList out;
  const auto visit = [&](QQuickItem* i) {
    const QString t = textOf(i);
    // Repeated texts are listed once, at the place where they were first met.
    if (!t.isEmpty() && !out.contains(t)) out << t;
  };
  if (within) {
    eachShown(within, visit);
  } else {
    for (QQuickWindow* w : shownWindows()) eachShown(w->contentItem(), visit);
  }
  return out;
}

namespace {
bool usable(QQuickItem* item) { return item && item->isVisible() && item->isEnabled() && item->width() > 0; }

// A page still sliding into a stack: the stack takes no input until its transition ends,
// and the transition's animators move the page on screen without changing its position.
bool inStackTransition(QQuickItem* item) {
  // The class is matched by name through the meta-object chain, so QML types derived from
  // StackView count too. Every ancestor is tried because stacks can be nested.
  for (QQuickItem* i = item; i; i = i->parentItem())
    if (i->inherits("QQuickStackView") && i->property("busy").toBool()) return true;
  return false;
}
}  // namespace

QQuickItem* AppWindow::waitNamed(const QString& name, std::chrono::milliseconds limit) const {
  QQuickItem* item = nullptr;
  // Each look finds the item afresh, since QML may replace it during the wait. After a timeout the
  // last find may still be disabled or have no width, hence the second check before returning it.
  waitFor([&] { return usable(item = named(name)); }, limit);
  return usable(item) ? item : nullptr;
}

QQuickItem* AppWindow::waitText(const QString& text, std::chrono::milliseconds limit) const {
  QQuickItem* item = nullptr;
  waitFor([&] { return usable(item = withText(text)); }, limit);
  return usable(item) ? item : nullptr;
}

bool AppWindow::click(QQuickItem* item) {
  if (!usable(item) || item->height() <= 0 || !item->window()) return false;
  // The waits below process events, which may destroy the item; the guard then becomes null
  // instead of dangling.
  QPointer<QQuickItem> guard(item);
  waitFor([&] { return !guard || !inStackTransition(guard); }, 5s);
  // a popup or a sheet still moving into place is clicked where it comes to rest
  QPointF before;
  waitFor(
      [&] {
        if (!guard) return true;
        const QPointF now = guard->mapToScene(QPointF(guard->width() / 2, guard->height() / 2));
        // At rest means two looks in a row, about 30 ms apart, give the same centre. With centres
        // at y 300, 260 and 260, the third look ends the wait. If the item is still moving after 2
        // s, the click goes ahead at its latest position.
        const bool still = now == before;
        before = now;
        QTest::qWait(30);
        return still;
      },
      2s);
  if (!guard) return false;
  const QPoint centre = guard->mapToScene(QPointF(guard->width() / 2, guard->height() / 2)).toPoint();
  QQuickWindow* w = guard->window();
  w->requestActivate();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre);
  QCoreApplication::processEvents();
  return true;
}

int AppWindow::closeAndRunToEnd(std::chrono::milliseconds limit) {
  if (!window_) return -1;
  bool late = false;
  // Queued so that the close happens inside exec(): a request to quit made before the loop runs
  // would have no effect on it. The result is the loop's exit status, or -1 when the time limit
  // ends it.
  QTimer::singleShot(0, window_, [w = window_] { w->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    late = true;
    QCoreApplication::exit(-1);
  });
  guard.start(limit);
  const int status = QGuiApplication::exec();
  return late ? -1 : status;
}

bool AppWindow::clickNamed(const QString& name, std::chrono::milliseconds limit) {
  return click(waitNamed(name, limit));
}

bool AppWindow::clickText(const QString& text, std::chrono::milliseconds limit) { return click(waitText(text, limit)); }

bool AppWindow::typeInto(QQuickItem* field, const QString& text) {
  if (!click(field)) return false;
  // Keys go to whatever has focus, so typing before the field has it would put the text elsewhere.
  if (!waitFor([&] { return field->hasActiveFocus(); }, 5s)) return false;
  type(text);
  return true;
}

bool AppWindow::retypeInto(QQuickItem* field, const QString& text) {
  if (!click(field)) return false;
  if (!waitFor([&] { return field->hasActiveFocus(); }, 5s)) return false;
  // Selecting everything makes the first typed character replace the old content. An empty `text`
  // sends no character and leaves that content selected.
  key(Qt::Key_A, Qt::ControlModifier);
  type(text);
  return true;
}

namespace {
QWindow* keyWindow(QQuickWindow* fallback) {
  // A dialog or popup with a window of its own may hold the focus, and a keyboard's input would go
  // there.
  QWindow* w = QGuiApplication::focusWindow();
  return w ? w : fallback;
}
}  // namespace

void AppWindow::type(const QString& text) {
  // one key press and release per character, each with its text, as a keyboard sends them
  QWindow* w = keyWindow(window_);
  for (const QChar c : text) {
    // Qt's codes for ASCII letters and digits equal the upper-case character: 'a' gives 0x41,
    // Key_A, and '7' gives 0x37, Key_7. Other characters go out as Key_unknown and rely on the
    // event's text.
    const Qt::Key code = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
    const Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::sendKeyEvent(QTest::Press, w, code, QString(c), mods);
    QTest::sendKeyEvent(QTest::Release, w, code, QString(c), mods);
  }
  QCoreApplication::processEvents();
}

void AppWindow::key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(keyWindow(window_), k, modifiers);
  QCoreApplication::processEvents();
}

std::string AppWindow::screenshot(const std::string& stem) const {
  const QString folder = QString::fromStdString(screenshotFolder());
  QDir().mkpath(folder);
  std::string first;
  int n = 0;
  for (QQuickWindow* w : shownWindows()) {
    const QImage image = w->grabWindow();
    // A window that gives no picture uses up no number. With two pictures the files are stem.png
    // and stem-2.png.
    if (image.isNull()) continue;
    ++n;
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(stem) +
                         (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".png");
    // save() stands first in the condition so that later pictures are written too, though only the
    // first saved path is returned.
    if (image.save(path) && first.empty()) first = path.toStdString();
  }
  return first;
}

std::string screenshotFolder() {
  // The environment variable wins over the folder compiled in; set but empty, it counts as unset.
  const QByteArray build = qgetenv("VL_TEST_BUILD_DIR");
  return (build.isEmpty() ? std::string(VL_BINARY_DIR) : build.toStdString()) + "/Testing/Temporary";
}

bool Journey::step(int step, const std::string& what, const std::function<void()>& body) {
  if (failed_) return false;
  const std::string name = "journey " + std::to_string(number_) + ", step " + std::to_string(step) + ": " + what;
  {
    // The trace lives in the inner block, so it labels failures raised by the body but not the
    // summary added below, which already carries the name.
    SCOPED_TRACE(name);
    body();
  }
  // A fatal assertion only returns from the body, so the outcome is read from the test itself.
  // This covers the whole test so far: a failure recorded before this step also makes it fail.
  if (!::testing::Test::HasFailure()) return true;
  failed_ = true;
  const std::string shot =
      app_.running() ? app_.screenshot("journey-" + std::to_string(number_) + "-step-" + std::to_string(step)) : "";
  ADD_FAILURE() << name << " failed"
                << (shot.empty() ? std::string(" (no window to save)") : "; the window as it was: " + shot)
                << "\nshown: " << app_.shownTexts().join(QStringLiteral(" | ")).toStdString();
  return false;
}

}  // namespace journey
