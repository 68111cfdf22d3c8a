#include "store/StoreSort.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace vl::app {

namespace {

// Keys are worked out once per element, so a local host asks for the computer's name once.
template <typename T, typename Key>
void sortByKey(QList<T>& list, Key key) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QList<std::pair<QString, qsizetype>> keyed;
  keyed.reserve(list.size());
  for (qsizetype i = 0; i < list.size(); ++i) keyed.append({key(list[i]), i});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
  QList<T> sorted;
  sorted.reserve(list.size());
  for (const auto& k : keyed) sorted.append(std::move(list[k.second]));
  list = std::move(sorted);
}

}  // namespace

void sortHosts(QList<Host>& hosts) {
  sortByKey(hosts, [](const Host& h) { return h.displayName(); });
}

void sortSnippets(QList<Snippet>& snippets) {
  sortByKey(snippets, [](const Snippet& s) { return s.title(); });
}

}  // namespace vl::app
