// The private inquiry and the product-identifier rule, shared by the identification exports.
#pragma once

#include <array>
#include <cstdint>

namespace ardeno {

// Families 64 and 128 use the long (128-byte) form of the private inquiry.
bool IsLongInquiryType(unsigned type);
unsigned PrivateInquiryLength(unsigned type);
std::array<unsigned char, 12> PrivateInquiryBlock(unsigned type);
// A family bit accepts only its list of product identifiers; any other value accepts every unit.
bool AcceptsProductId(unsigned type, uint16_t productId);

}  // namespace ardeno
