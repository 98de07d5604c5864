/*
 * Answers questions about physical drives through C-linkage entry points: opening a drive handle,
 * its capacity and serial number, the system disk's index, and the mapping between drive letters
 * and physical drive indices. Each query opens its device through plat::Current() without write
 * access, asks once, and closes it when the unique_ptr leaves scope; OpenPhyDev_ArdenoAPI alone
 * hands its device to the caller. Letter lookups scan A to Z and open each present letter of the
 * wanted drive type to compare its device number.
 */
#include "PhyDrive/PhyDrive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Func/MyFunc.h"
#include "Platform.h"

namespace {

// Size of the caller's serial buffer: at most 63 bytes or wide characters are written, plus a
// terminator.
constexpr unsigned kSerialBytes = 64;

// Opens for reading only; the open error code is discarded, so callers see only a null result.
std::unique_ptr<plat::Device> OpenForQuery(const std::string& path) {
  plat::OpenOptions options;
  options.write = false;
  uint32_t error = 0;
  return plat::Current().Open(path, options, error);
}

// The device number behind a drive letter, or an error code.
unsigned NumberOfLetter(char letter, plat::DeviceNumber& number) {
  auto device = OpenForQuery(plat::VolumeDevicePath(letter));
  if (!device) return kErrOpenDevice;
  // Gives kErrOpenDevice when the letter's volume cannot be opened and kErrQueryFailed when the
  // number query fails.
  return device->GetDeviceNumber(number) == 0 ? kErrSuccess : kErrQueryFailed;
}

// Walks the present letters from A: each one whose type and device number match.
template <typename Visit>
void ForEachMatchingLetter(int aPhyDevIndex, int aDriveType, Visit visit) {
  plat::Backend& backend = plat::Current();
  // Bit i of the mask is letter 'A' + i, so 0x5 means A: and C:. Letters that cannot be opened or
  // queried are skipped, and a visit returning false stops the walk.
  const uint32_t present = backend.LogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    if (backend.DriveTypeOf(letter) != aDriveType) continue;
    plat::DeviceNumber number;
    if (NumberOfLetter(letter, number) != kErrSuccess) continue;
    if (static_cast<int>(number.number) != aPhyDevIndex) continue;
    if (!visit(letter)) return;
  }
}

unsigned AppendLetters(int aPhyDevIndex, int aDriveType, char* aLetters) {
  if (aLetters == nullptr) return kErrBadParam;
  // aLetters must already hold a NUL-terminated string, possibly empty; matches are appended after
  // it and C is never added. The total stays at 25 characters or fewer, so the buffer needs 26.
  size_t count = std::strlen(aLetters);
  ForEachMatchingLetter(aPhyDevIndex, aDriveType, [&](char letter) {
    if (letter != 'C' && count < 25) aLetters[count++] = letter;
    return true;
  });
  aLetters[count] = '\0';
  return kErrSuccess;
}

}  // namespace

extern "C" {

unsigned OpenPhyDev_ArdenoAPI(int aPhyDevIndex, void** aHandle) {
  // A null aHandle and a failed open both return kErrUnknown.
  if (aHandle == nullptr) return kErrUnknown;
  uint32_t error = 0;
  auto device = plat::Current().Open(plat::PhysicalDrivePathUpper(aPhyDevIndex), plat::OpenOptions{}, error);
  if (!device) return kErrUnknown;
  *aHandle = device.release();  // the caller owns it and closes it with UnInitDevHandle_ArdenoAPI
  return kErrSuccess;
}

unsigned GetCapacity_ArdenoAPI(int aPhyDevIndex, unsigned long long* aBytes) {
  if (aBytes == nullptr) return kErrBadParam;
  auto device = OpenForQuery(plat::PhysicalDrivePath(aPhyDevIndex));
  if (!device) return kErrOpenDevice;
  uint64_t bytes = 0;
  if (device->GetLength(bytes) != 0) return kErrQueryFailed;
  *aBytes = bytes;
  return kErrSuccess;
}

unsigned GetSystemDiskNo_ArdenoAPI(int* aPhyDevIndex) {
  if (aPhyDevIndex == nullptr) return kErrBadParam;
  plat::DeviceNumber number;
  const unsigned result = NumberOfLetter(plat::Current().SystemDriveLetter(), number);
  // *aPhyDevIndex is written only on success.
  if (result == kErrSuccess) *aPhyDevIndex = static_cast<int>(number.number);
  return result;
}

unsigned GetPhyNoByLogicalLetter_ArdenoAPI(char aDiskLetter, int* aDriveType, int* aPhyDevIndex) {
  if (aDriveType == nullptr || aPhyDevIndex == nullptr) return kErrBadParam;
  plat::DeviceNumber number;
  const unsigned result = NumberOfLetter(aDiskLetter, number);
  if (result != kErrSuccess) return result;
  *aDriveType = plat::Current().DriveTypeOf(aDiskLetter);
  *aPhyDevIndex = static_cast<int>(number.number);
  return kErrSuccess;
}

unsigned GetLogicalLetterByPhyNo_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetter) {
  if (aLetter == nullptr) return kErrBadParam;
  // Only the first match in A-to-Z order is written; with no match, *aLetter keeps its old value.
  bool found = false;
  ForEachMatchingLetter(aPhyDevIndex, aDriveType, [&](char letter) {
    *aLetter = letter;
    found = true;
    return false;
  });
  return found ? kErrSuccess : kErrUnknown;
}

unsigned GetAllLetterByDevName_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetters) {
  return AppendLetters(aPhyDevIndex, aDriveType, aLetters);
}

unsigned GetLetterByDevName_ArdenoAPI(int aPhyDevIndex, int aDriveType, char* aLetters) {
  return AppendLetters(aPhyDevIndex, aDriveType, aLetters);
}

unsigned GetPsnByDriverA_ArdenoAPI(int aPhyDevIndex, char* aSerial) {
  if (aSerial == nullptr) return kErrBadParam;
  auto device = OpenForQuery(plat::PhysicalDrivePathUpper(aPhyDevIndex));
  if (!device) return kErrOpenDevice;
  std::string serial;
  if (device->GetSerialNumber(serial) != 0) return kErrQueryFailed;
  const size_t n = std::min<size_t>(serial.size(), kSerialBytes - 1);
  std::memcpy(aSerial, serial.data(), n);
  aSerial[n] = '\0';
  return kErrSuccess;
}

unsigned GetPsnByDriverW_ArdenoAPI(int aPhyDevIndex, wchar_t* aSerial) {
  if (aSerial == nullptr) return kErrBadParam;
  char narrow[kSerialBytes] = {};
  // The narrow serial is fetched first, then converted to wide text and cut to 63 characters.
  const unsigned result = GetPsnByDriverA_ArdenoAPI(aPhyDevIndex, narrow);
  if (result != kErrSuccess) return result;
  const std::wstring wide = plat::AnsiToWide(narrow);
  const size_t n = std::min<size_t>(wide.size(), kSerialBytes - 1);
  std::copy_n(wide.begin(), n, aSerial);
  aSerial[n] = L'\0';
  return kErrSuccess;
}

}  // extern "C"
