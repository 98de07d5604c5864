// The device library's internal interface: what the fingerprint protocol (and, until the programs'
// flows carry it, the command-line tool) needs of the library beyond its C interface. None of it is
// exported from the shared library, so whatever includes this header links the library statically
// (the `ArdenoStatic` target). Keep it small: every name here is a promise between two libraries.
#pragma once

#include <cstdint>

namespace ardeno {

// Byte 14 of every vendor command block.
inline constexpr uint8_t kTag = 0x4F;

// The deployment's command key table (512 bytes).
const unsigned char* KeyTable();

// The payload signature of the deployment, little-endian, into 4 bytes.
void PutSignature(uint8_t* at);

// The payload cipher in use: 1 XTS-AES, 0 AES-ECB (old bridge firmware).
int EncryptionMode();

namespace logtext {
// The two log texts the protocol shares with the library. The Windows build writes the Chinese
// texts, the other builds the English ones.
#if defined(_WIN32)
inline constexpr const wchar_t* kBadParam = L"参数错误\n";
inline constexpr const wchar_t* kReadErrorLetter = L"读取错误码=%d，aDiskLetter = %lc\n";
#else
inline constexpr const wchar_t* kBadParam = L"Parameter error\n";
inline constexpr const wchar_t* kReadErrorLetter = L"Read error code=%d, aDiskLetter = %lc\n";
#endif
}  // namespace logtext

namespace op {
// True when a unit format accepts the label: not null, at most 11 bytes, none of the characters
// * + = [ ] : ; " \ | < > , . ? / (an empty label leaves the volume without one).
bool UnitLabelAllowed(const char* label);
}  // namespace op

}  // namespace ardeno
