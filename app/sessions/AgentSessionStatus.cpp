// The status is a value type with inline members; this file gives its meta-object (the
// case names QML and the self test read) a place in the library.
#include "sessions/AgentSessionStatus.h"
