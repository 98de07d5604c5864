/*
 * Sends each drive-format step either to the operating system's backend or to the device backend,
 * choosing on every call by whether the current platform backend is the system one. It also
 * formats a letter by running a fixed sequence of steps over a VolumeTarget. FormatVolume retries
 * Open with short pauses, reads the size, dismounts and loads the target, and then makes up to
 * three format tries. Each try is judged by the file-system name the volume declares afterwards,
 * not by what the format call returned. Progress and failures reach the optional observer through
 * Emit, and every wait goes through Pause.
 */
#include "DiskFormat/DiskFormat.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cwchar>

#include "Clock/Clock.h"
#include "Platform.h"
#include "../Storage/DeviceVolume.h"
#include "DiskFormatInternal.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace plat::diskformat {
namespace {

constexpr int kOpenTries = 100;
constexpr uint32_t kOpenPauseMs = 50;
constexpr int kFormatTries = 3;
// A FAT32 request for a volume of at least this size is formatted as NTFS instead.
constexpr uint64_t kNtfsFromBytes = uint64_t{0x4000000} * 512;  // 32 GiB

bool OnSystem() { return storage::IsSystemBackend(Current()); }

void Emit(const FormatObserver& observer, FormatEvent::Kind kind, unsigned value, const Failure& failure = {},
          std::string text = {}) {
  // An empty observer drops every event, so callers need not supply one.
  if (!observer) return;
  FormatEvent e;
  e.kind = kind;
  e.value = value;
  e.failure = failure;
  e.text = std::move(text);
  observer(e);
}

// The prefix of the name a volume must declare after a format as each file system.
const char* ExpectedPrefix(uint32_t fileSystem) {
  // A file system not listed here makes FormatVolume stop before any format try.
  switch (fileSystem) {
    case kNtfs: return "NTF";
    case kFat32: return "FAT";
    case kExfat: return "exF";
    default: return nullptr;
  }
}

// Wide text is UTF-16 already on Windows; elsewhere a character beyond the basic plane takes two.
size_t Utf16Units(const std::wstring& text) {
#if WCHAR_MAX > 0xFFFF
  size_t units = 0;
  // For example, U+1F600 counts as two units and 'A' as one.
  for (const wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
#else
  return text.size();
#endif
}

size_t OemBytes(const std::wstring& text) {
#if defined(_WIN32)
  if (text.empty()) return 0;
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    &lossy);
  // With a null output buffer the call returns the byte count needed. A failed conversion, or one
  // that had to substitute characters, yields SIZE_MAX, which no limit in LabelFits accepts.
  return n <= 0 || lossy ? SIZE_MAX : static_cast<size_t>(n);
#else
  // The format tool takes labels in its default code page; ASCII is what every code page shares.
  for (const wchar_t c : text) {
    // Any non-ASCII character gives SIZE_MAX, so LabelFits rejects the label for FAT32.
    if (static_cast<uint32_t>(c) > 0x7F) return SIZE_MAX;
  }
  return text.size();
#endif
}

}  // namespace

void Pause(uint32_t milliseconds) { plat::SleepFor(std::chrono::milliseconds(milliseconds)); }

bool LabelFits(FileSystem fileSystem, const std::wstring& label) {
  // FAT32 limits bytes in the OEM code page, while exFAT and NTFS limit UTF-16 units. Any
  // file-system value not listed here accepts every label.
  switch (fileSystem) {
    case kFat32: return OemBytes(label) <= 11;
    case kExfat: return Utf16Units(label) <= 11;
    case kNtfs: return Utf16Units(label) <= 32;
  }
  return true;
}

Failure ClearPartitionTable(unsigned physicalDrive) {
  return OnSystem() ? SystemClearPartitionTable(physicalDrive) : DeviceClearPartitionTable(physicalDrive);
}

Failure CreatePartition(unsigned physicalDrive) {
  return OnSystem() ? SystemCreatePartition(physicalDrive) : DeviceCreatePartition(physicalDrive);
}

FormatResult FormatLetter(char letter, const FormatRequest& request, const FormatObserver& observer) {
  // Non-letters are refused before any backend is reached, and both backends receive the letter
  // upper-cased.
  if (std::isalpha(static_cast<unsigned char>(letter)) == 0) return kFormatBadLetter;
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const std::unique_ptr<VolumeTarget> target = OnSystem() ? SystemVolumeTarget(upper) : DeviceVolumeTarget(upper);
  return FormatVolume(*target, request, observer);
}

FormatResult FormatVolume(VolumeTarget& target, const FormatRequest& request, const FormatObserver& observer) {
  Failure failure;
  // Open is tried up to 100 times, 50 ms apart, so about five seconds in all. Only the last
  // failure is reported.
  for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
    failure = target.Open();
    if (!failure.Failed()) break;
    if (attempt == kOpenTries) {
      Emit(observer, FormatEvent::kRequestFailed, 0, failure);
      return kFormatNoTarget;
    }
    Pause(kOpenPauseMs);
  }
  Emit(observer, FormatEvent::kProgress, 80);
  Pause(100);

  uint64_t bytes = 0;
  if ((failure = target.Size(bytes)).Failed()) {
    Emit(observer, FormatEvent::kRequestFailed, 0, failure);
    return kFormatNoTarget;
  }
  Emit(observer, FormatEvent::kProgress, 90);
  uint32_t fileSystem = request.fileSystem;
  // For example, a 64 GiB volume asked for as FAT32 becomes NTFS, and the name check then expects
  // "NTF".
  if (fileSystem == kFat32 && bytes >= kNtfsFromBytes) fileSystem = kNtfs;

  if ((failure = target.Dismount()).Failed()) {
    Emit(observer, FormatEvent::kRequestFailed, 0, failure);
    return kFormatNoTarget;
  }
  Pause(500);
  if ((failure = target.Load()).Failed()) {
    Emit(observer, FormatEvent::kRequestFailed, 0, failure);
    return kFormatNoTarget;
  }

  const char* expected = ExpectedPrefix(fileSystem);
  if (expected == nullptr) return kFormatFailed;  // nothing to format as
  for (unsigned attempt = 0; attempt < kFormatTries; ++attempt) {
    Pause(500);
    Failure routine;
    // The result of Format is only reported. Success is decided solely by the name check below, so
    // a try whose call failed still succeeds if the volume now declares the wanted file system.
    const Failure ran = target.Format(fileSystem, request, routine);
    if (routine.Failed()) Emit(observer, FormatEvent::kRoutineFailed, attempt, routine);
    Emit(observer, FormatEvent::kFormatTried, attempt, ran);
    std::string name;
    // A name that cannot be read uses up the try and moves on to the next one.
    if (const Failure named = target.FileSystemName(name); named.Failed()) {
      Emit(observer, FormatEvent::kNameFailed, attempt, named);
      continue;
    }
    // Only the first three characters are compared, so "FAT32" matches "FAT".
    if (name.compare(0, 3, expected) == 0) return kFormatted;
    Emit(observer, FormatEvent::kWrongFileSystem, attempt, {}, name);
  }
  return kFormatFailed;
}

}  // namespace plat::diskformat
