// Qt Quick Test program of the symbol table and its item.
#include <QtQuickTest/quicktest.h>

QUICK_TEST_MAIN(symbols)
