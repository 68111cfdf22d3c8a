// The window tests' stand-in sessions and Qt Quick Test setup in one library, so that their
// meta-object code is generated and compiled once rather than in every test program.
#include "QuickTestSetup.h"
#include "WindowTestSupport.h"
