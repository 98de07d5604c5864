// Feeds arbitrary contents to the readers of the emulator's state files: the bridge's state
// (bridge.json) when the first input byte is even, the fingerprint module's flash image
// (module.bin) when it is odd; the rest is the file. What a reader accepts must come out of the
// writer as a file the reader accepts again and turns into the same text; what it refuses comes
// with a reason and leaves the module as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "DiskState.h"
#include "FingerprintModule.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  std::string error;
  if ((data[0] & 1) == 0) {
    emu::DiskState state;
    if (!emu::StateFromJson(std::string(reinterpret_cast<const char*>(file), length), state, error)) {
      Check(!error.empty());
      return 0;
    }
    const std::string written = emu::StateToJson(state);
    emu::DiskState again;
    Check(emu::StateFromJson(written, again, error));
    Check(emu::StateToJson(again) == written);
    return 0;
  }
  emu::FingerprintModule module;
  const std::vector<uint8_t> before = module.SaveState();
  if (!module.LoadState(file, length, error)) {
    Check(!error.empty());
    Check(module.SaveState() == before);
    return 0;
  }
  const std::vector<uint8_t> written = module.SaveState();
  emu::FingerprintModule again;
  Check(again.LoadState(written.data(), written.size(), error));
  Check(again.SaveState() == written);
  return 0;
}
