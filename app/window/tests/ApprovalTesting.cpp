// The approval tests' scripted servers in one library over the fake core, so that their
// meta-object code is generated and compiled once.
#include "ApprovalTesting.h"
