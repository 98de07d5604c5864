// Feeds arbitrary text to the emulator's control commands, as the daemon hands them a control
// request. Every answer must be a JSON object that says whether the command was done, and a
// refusal must say why.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Control.h"
#include "EmuFixture.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzfix::EmuFixture fixture;
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string answer = emu::RunControl(*fixture.host, request, fixture.context);
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  Check(parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean());
  if (!parsed["ok"].get<bool>()) Check(parsed.contains("error") && parsed["error"].is_string());
  return 0;
}
