// The Windows build's drive format on an emulated disk: run under Wine with
// ZARNET_EMULATOR=tcp:127.0.0.1:PORT by the Linux system test, which then checks the unit's
// backing file. Formats physical drive N (the first argument) as exFAT labelled "Security", as
// the factory reset does, and prints "formatted" and the progress it saw, or "FAIL" and the answer.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ardeno_USB_APP_API.h"

namespace {

void Progress(unsigned percent, void*, unsigned) { std::printf("progress %u\n", percent); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: wine_drive_format PHYSICAL-DRIVE LOG-FILE\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long physical = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || physical == 0 || physical > 99) {
    std::printf("FAIL bad physical drive %s\n", argv[1]);
    return 2;
  }
  InitArdenoUsbAppA_ArdenoAPI(argv[2], 1, 1);
  const unsigned answer = FormatDevByPhysicalW_ArdenoAPI(static_cast<unsigned>(physical), 2, L"Security", Progress,
                                                         nullptr, 0);
  UnInitArdenoUsbApp_ArdenoAPI();
  if (answer != 0) {
    std::printf("FAIL the format answered %u\n", answer);
    return 1;
  }
  std::printf("formatted\n");
  return 0;
}
