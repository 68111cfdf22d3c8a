// libFuzzer entry for the terminal's byte input. Build with -DVL_FUZZ=ON and clang;
// run as  build/app/terminal/terminal_fuzz app/terminal/fuzz/corpus
#include <QGuiApplication>

#include <cstdlib>

#include "fuzz/fuzz_one.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication* app = new QGuiApplication(*argc, *argv);
  (void)app;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::app::terminalFuzzOne(data, size);
  return 0;
}
