// The log category of the saved-data store and its imports. Messages never carry record
// contents.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStore)
