// Feeds arbitrary text to the reader of the deployment settings file. A refused text must leave
// the settings as they were and say why; an accepted one must give values of the documented forms.
#include <cstdint>
#include <string>

#include "Deploy/Deployment.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Same(const deploy::Settings& a, const deploy::Settings& b) {
  return a.commandKeyTable == b.commandKeyTable && a.payloadSignature == b.payloadSignature &&
         a.privateInquirySignature == b.privateInquirySignature && a.platformFlagText == b.platformFlagText &&
         a.legacyMask == b.legacyMask && a.factoryPassword == b.factoryPassword && a.dekForm == b.dekForm &&
         a.productIds == b.productIds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const deploy::Settings defaults = deploy::Defaults();
  const std::string text(reinterpret_cast<const char*>(data), size);
  deploy::Settings settings = defaults;
  std::string error;
  if (!deploy::ApplySettingsText(text, settings, error)) {
    Check(!error.empty());
    Check(Same(settings, defaults));
    return 0;
  }
  Check(!settings.factoryPassword.empty() && settings.factoryPassword.size() <= 32);
  Check(settings.platformFlagText.size() == 18);
  for (const auto& [family, ids] : settings.productIds) Check(deploy::IsFamilyBit(family));
  return 0;
}
