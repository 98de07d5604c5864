// The private inquiry and the product-identifier rule. Depends on the deployment settings only, so
// that the privileged helper checks a unit's identity with the library's own rule.
#include "Identity.h"

#include <algorithm>

#include "Deploy/Deployment.h"

namespace ardeno {

bool IsLongInquiryType(unsigned type) { return type == 64 || type == 128; }

unsigned PrivateInquiryLength(unsigned type) { return IsLongInquiryType(type) ? 128u : 64u; }

std::array<unsigned char, 12> PrivateInquiryBlock(unsigned type) {
  std::array<unsigned char, 12> cdb{};
  cdb[0] = 0x3C;
  if (IsLongInquiryType(type)) {
    cdb[1] = 0x10;
    cdb[8] = 0x80;
  } else {
    const auto& signature = deploy::Get().privateInquirySignature;
    cdb[1] = 0x01;
    cdb[8] = 0x40;
    cdb[9] = signature[0];
    cdb[10] = signature[1];
    cdb[11] = 0x4F;
  }
  return cdb;
}

bool AcceptsProductId(unsigned type, uint16_t productId) {
  if (!deploy::IsFamilyBit(type)) return true;  // any other value accepts every answering unit
  const auto& ids = deploy::Get().productIds;
  const auto it = ids.find(type);
  return it != ids.end() && std::find(it->second.begin(), it->second.end(), productId) != it->second.end();
}

}  // namespace ardeno
