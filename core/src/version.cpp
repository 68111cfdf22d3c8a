#include "vlcore/version.h"
