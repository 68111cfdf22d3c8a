// The web view's update rules, one sequence of updates per case.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "preview/WebPreviewCoordinator.h"

using vl::app::WebPreviewCoordinator;
using Step = WebPreviewCoordinator::Step;

namespace {

struct Update {
  const char* url;
  int token;
  Step expected;
};

struct Case {
  const char* name;
  std::vector<Update> updates;
};

TEST(WebPreviewCoordinator, ActsOnANewAddressOrTokenByTheRules) {
  const QUrl a(QStringLiteral("http://127.0.0.1:3000/"));
  const Case cases[] = {
      {"the first update only stores, whatever its token", {{"http://127.0.0.1:3000/", 4, Step::nothing}}},
      {"the same values again do nothing",
       {{"http://127.0.0.1:3000/", 0, Step::nothing}, {"http://127.0.0.1:3000/", 0, Step::nothing}}},
      {"a token stored by the first update does not reload",
       {{"http://127.0.0.1:3000/", 4, Step::nothing}, {"http://127.0.0.1:3000/", 4, Step::nothing}}},
      {"a new token reloads, once",
       {{"http://127.0.0.1:3000/", 0, Step::nothing},
        {"http://127.0.0.1:3000/", 1, Step::reload},
        {"http://127.0.0.1:3000/", 1, Step::nothing},
        {"http://127.0.0.1:3000/", 2, Step::reload}}},
      {"a new address loads, without a reload for a token that changed with it",
       {{"http://127.0.0.1:3000/", 0, Step::nothing},
        {"http://127.0.0.1:3001/", 1, Step::load},
        {"http://127.0.0.1:3001/", 1, Step::nothing}}},
      {"back to an earlier address loads it again",
       {{"http://127.0.0.1:3000/", 0, Step::nothing},
        {"http://127.0.0.1:3001/", 0, Step::load},
        {"http://127.0.0.1:3000/", 0, Step::load}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebPreviewCoordinator coordinator;
    EXPECT_EQ(coordinator.token(), 0);
    EXPECT_FALSE(coordinator.url());
    for (const Update& u : c.updates) {
      const QUrl url(QString::fromLatin1(u.url));
      EXPECT_EQ(coordinator.update(url, u.token), u.expected) << u.url << " " << u.token;
      EXPECT_EQ(coordinator.url(), url);
      EXPECT_EQ(coordinator.token(), u.token);
    }
  }
  // the view's words for the steps
  WebPreviewCoordinator view;
  EXPECT_EQ(view.step(a, 0), QString());
  EXPECT_EQ(view.step(a, 1), QStringLiteral("reload"));
  EXPECT_EQ(view.step(QUrl(QStringLiteral("http://127.0.0.1:1/")), 1), QStringLiteral("load"));
}

TEST(WebEngineSandbox, OffOnlyForRoot) {
  struct Case {
    const char* name;
    uid_t user;
    std::optional<QByteArray> before;
    bool turnedOff;
    std::optional<QByteArray> after;
  } cases[] = {
      {"another user keeps the sandbox", 1000, std::nullopt, false, std::nullopt},
      {"another user's own setting stays", 1000, QByteArray("0"), false, QByteArray("0")},
      {"root runs without it", 0, std::nullopt, true, QByteArray("1")},
      {"root, even where the sandbox was asked for", 0, QByteArray("0"), true, QByteArray("1")},
  };
  const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) qputenv("QTWEBENGINE_DISABLE_SANDBOX", *c.before);
    else qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    EXPECT_EQ(vl::app::turnOffWebEngineSandboxForRoot(c.user), c.turnedOff);
    EXPECT_EQ(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), *c.after);
    }
  }
  if (wasSet) qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
  else qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

}  // namespace
