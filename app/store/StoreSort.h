// The orders in which the store lists servers and snippets: stable, in the user's current
// locale, without regard to case.
#pragma once

#include <QList>

#include "store/Host.h"
#include "store/Snippet.h"

namespace vl::app {

// By display name.
void sortHosts(QList<Host>& hosts);
// By name, or by text when the name is empty.
void sortSnippets(QList<Snippet>& snippets);

}  // namespace vl::app
