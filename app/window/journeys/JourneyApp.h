// The app's window for the journeys, built the way the program's main() builds it (the
// user's settings, the engine, the scene over them, the first window of AppShell.qml) over
// the process's fresh HOME, the private bus's keyring and pam_wrapper's login check; and
// what a user does to it: clicks at the centre of an item they see, found by its text or
// its object name, typed text, keys. Nothing here calls a controller.
//
// A journey is a numbered list of steps. A step that fails ends the journey with
// "journey N, step S: <what the step does>", and the windows as they were are saved as
// "journey-N-step-S.png" beside the test log.
#pragma once

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vl::app {
class AppScene;
class RootController;
class UserSettings;
}  // namespace vl::app

namespace journey {

using namespace std::chrono_literals;

// Processes events until `cond` holds or `limit` passes; the last result.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 60s);

class AppWindow {
 public:
  AppWindow();
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Starts the app's window; false when it could not be built.
  bool start();
  // What the program does once its loop has ended: every connection closed, the scene
  // and its windows gone, then the engine.
  void stop();
  bool running() const { return scene_ != nullptr; }

  QQuickWindow* window() const { return window_; }
  // For looking only (which server a page shows, the store's records): never for acting.
  vl::app::AppScene* scene() const { return scene_.get(); }
  vl::app::RootController* root() const;

  // ---- finding what the user sees: visible items of every shown window of the app
  // The first (depth first, windows in the order shown) whose object name is `name`.
  QQuickItem* named(const QString& name) const;
  // The first whose object name starts with `prefix`.
  QQuickItem* namedStartingWith(const QString& prefix) const;
  // The first whose `text` is exactly `text`; `within` limits the search to the items
  // below it.
  QQuickItem* withText(const QString& text, QQuickItem* within = nullptr) const;
  // The first whose `text` contains `part`.
  QQuickItem* containingText(const QString& part, QQuickItem* within = nullptr) const;
  // Every visible text below `within` (or in every window), for a failure's report.
  QStringList shownTexts(QQuickItem* within = nullptr) const;
  // Waits for the item, shown and enabled.
  QQuickItem* waitNamed(const QString& name, std::chrono::milliseconds limit = 60s) const;
  QQuickItem* waitText(const QString& text, std::chrono::milliseconds limit = 60s) const;

  // ---- acting as the user does
  // A left click at the centre of `item` in its window, once it has come to rest (a page
  // sliding into a stack has come in); false when the item is not shown, not enabled or
  // has no size.
  bool click(QQuickItem* item);
  bool clickNamed(const QString& name, std::chrono::milliseconds limit = 60s);
  bool clickText(const QString& text, std::chrono::milliseconds limit = 60s);
  // Closes the window as its title bar's close button does, and runs the application's
  // loop until it ends (at most `limit`): the exit status of the loop, or -1 at the limit.
  int closeAndRunToEnd(std::chrono::milliseconds limit = 60s);
  // Clicks into the field, then types `text` into whatever then has the keyboard focus.
  bool typeInto(QQuickItem* field, const QString& text);
  // The same over what the field holds: Ctrl+A first, so the typed text replaces it.
  bool retypeInto(QQuickItem* field, const QString& text);
  // Types into the window that has the focus.
  void type(const QString& text);
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  // Saves every shown window as <folder>/<stem>.png (a second window as <stem>-2.png, ...);
  // the first path, empty when nothing could be saved.
  std::string screenshot(const std::string& stem) const;

 private:
  QList<QQuickWindow*> shownWindows() const;

  std::unique_ptr<vl::app::UserSettings> settings_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<vl::app::AppScene> scene_;
  QPointer<QQuickWindow> window_;
};

// Where failure screenshots go: beside the test log (the build's Testing/Temporary).
std::string screenshotFolder();

class Journey {
 public:
  Journey(int number, AppWindow& app) : number_(number), app_(app) {}
  // Runs step `step`; false when it failed, with the report and the screenshot made.
  // Steps after a failed one do not run.
  bool step(int step, const std::string& what, const std::function<void()>& body);

 private:
  int number_;
  AppWindow& app_;
  bool failed_ = false;
};

}  // namespace journey
