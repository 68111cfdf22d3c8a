// The orders of the store's server and snippet lists.
#include <gtest/gtest.h>

#include <QLocale>

#include <string>
#include <vector>

#include "store/ComputerName.h"
#include "store/StoreSort.h"

using namespace vl::app;

namespace {

// Pins the orders that sortHosts and sortSnippets produce. Each host case builds its hosts here,
// sorts a copy under the case's locale and turns the result into "name#old position" strings, so
// that equal names still show whether they kept their order. The default locale and the computer
// name source belong to the whole process, so the fixture puts both back after each test.
Host named(const QString& name, const QString& hostname = QStringLiteral("h"), std::optional<bool> local = {}) {
  Host h;
  h.name = name;
  h.hostname = hostname;
  h.local = local;
  return h;
}

// "display name#position before the sort" for each host, in list order.
std::vector<std::string> order(const QList<Host>& hosts, const QList<Host>& before) {
  std::vector<std::string> out;
  for (const Host& h : hosts) {
    // Matched by id, because names may repeat; named() sets no id, so the positions rely on each
    // Host starting with its own. A host missing from the earlier list would get that list's size
    // as its position.
    const auto at = std::find_if(before.begin(), before.end(), [&](const Host& b) { return b.id == h.id; });
    out.push_back(h.displayName().toStdString() + "#" + std::to_string(at - before.begin()));
  }
  return out;
}

class SortTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    setComputerNameSource({});
  }
};

TEST_F(SortTest, HostsByDisplayNameInTheCurrentLocaleIgnoringCaseAndStable) {
  struct Case {
    const char* locale;
    QList<Host> hosts;
    std::vector<std::string> expected;
  };
  // Only the unnamed local host shows this name, which places it between "kiwi" and
  // "zulu.example".
  setComputerNameSource([] { return std::optional<QString>(QStringLiteral("Mango")); });
  const Case cases[] = {
      {"en_US", {named("beta"), named("Alpha")}, {"Alpha#1", "beta#0"}},
      {"en_US", {named("alpha"), named("b"), named("ALPHA"), named("Alpha")}, {"alpha#0", "ALPHA#2", "Alpha#3", "b#1"}},
      // "Ö" is a letter after "Z" in Swedish, an "O" in German.
      {"sv_SE", {named("Östra"), named("Zeta")}, {"Zeta#1", "Östra#0"}},
      {"de_DE", {named("Zeta"), named("Östra")}, {"Östra#1", "Zeta#0"}},
      // Without a name: this computer under its name, a server under its host name.
      {"en_US",
       {named("", "zulu.example"), named("", "", true), named("kiwi")},
       {"kiwi#2", "Mango#1", "zulu.example#0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    // Sorting a copy leaves c.hosts in its first order, which order() needs to number the
    // positions.
    QList<Host> hosts = c.hosts;
    sortHosts(hosts);
    EXPECT_EQ(order(hosts, c.hosts), c.expected);
  }
}

TEST_F(SortTest, SnippetsByNameOrByTextWhenUnnamed) {
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  QList<Snippet> snippets = {Snippet::make("deploy", "make deploy"), Snippet::make("", "ls -la"),
                             Snippet::make("Build", "make"), Snippet::make("", "Cat x"), Snippet::make("build", "b2")};
  sortSnippets(snippets);
  std::vector<std::string> got;
  for (const Snippet& s : snippets) got.push_back((s.name + "|" + s.text).toStdString());
  // The sort keys here are Build, build, Cat x, deploy and ls -la. "Build" and "build" tie when
  // case is ignored and stay in list order.
  EXPECT_EQ(got, (std::vector<std::string>{"Build|make", "build|b2", "|Cat x", "deploy|make deploy", "|ls -la"}));
}

}  // namespace
