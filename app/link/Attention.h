// What on a server needs the user's attention, as short phrases, and one line that sums
// them up. The link's attention list and health notification, the host page and the health
// page all use these, so one health report gives the same words everywhere.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "link/HealthRecords.h"

namespace vl::app {

// The phrases in a fixed order: system updates, restart, automatic updates, package source
// key, Claude Code, tool updates, warning checks, then (only when `repos` is given) project
// alerts and Dependabot. Texts compare exactly. Pure.
QStringList attentionItems(const HealthStatus& status, const std::optional<QList<RepoSecurity>>& repos);

// "Everything looks good" for no items; else the first item with its first character upper
// case, the second after ", ", and " and N more" for the rest. Pure.
QString attentionSummary(const QStringList& items);

}  // namespace vl::app
