// Formatting one unit through the bridge (see UnitFormat.h).
#include "UnitFormat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "BlockSteps.h"
#include "FileSystem/FileSystem.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "PercentReport.h"
#include "SectorOps.h"

namespace lt = ardeno::logtext;

namespace ardeno::op {
namespace {

constexpr unsigned kSector = 512;
constexpr unsigned char kMaxLun = 5;
constexpr size_t kLabelBytes = 11;
constexpr std::string_view kForbiddenInLabel = "*+=[]:;\"\\|<>,.?/";
constexpr unsigned kFat16MaxSectors = 0x400000;
constexpr unsigned kFat16RootSectors = 32;
constexpr unsigned kClearChunk = 64;
constexpr unsigned kBootCopyDistance = 6;
constexpr unsigned kExtraSteps = 17;
constexpr unsigned kKindMask = 0x0F;
constexpr unsigned kKindCdRom = 1;
constexpr unsigned char kVolumeLabelAttribute = 0x08;

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPause{50};
const BlockCommands kStandardCommands{&WriteDev, &ReadDev, kAttempts, kPause};
const BlockCommands kVendorCommands{&WriteDevEx, &ReadDevEx, kAttempts, kPause};

constexpr StepTexts kClearTexts{lt::kFormatClearFailed, lt::kFormatClearFailed, lt::kFormatClearFailed};
constexpr StepTexts kMbrTexts{lt::kMbrWriteFailed, lt::kMbrReadFailed, lt::kMbrCompareFailed};
constexpr StepTexts kBootTexts{lt::kBootWriteFailed, lt::kBootReadFailed, lt::kBootCompareFailed};
constexpr StepTexts kFatTexts{lt::kFatWriteFailed, lt::kFatReadFailed, lt::kFatCompareFailed};
constexpr StepTexts kLabelTexts{lt::kLabelWriteFailed, lt::kLabelReadFailed, lt::kLabelCompareFailed};

// The arguments every form checks before it sends anything: the letter, the LUN, the label's
// length (12, logged as a parameter error) and its characters (12, logged as the second
// parameter error); then the library's initialisation (14).
unsigned CheckArguments(const Target& t, bool lunOk, const char* label) {
  const size_t length = label == nullptr ? 0 : strnlen(label, kLabelBytes + 1);
  if (const unsigned r = Precheck(t, lunOk && label != nullptr && length <= kLabelBytes, false); r != kErrSuccess)
    return r;
  if (!UnitLabelAllowed(label)) {
    t.Log(lt::kBadParam2);
    return kErrBadParam;
  }
  return Precheck(t, true);
}

// The sector images of a new volume and the buffers the writes go through.
struct Images {
  tagFAT_BOOTSECTOR32 boot32;
  tagFAT_BOOTSECTOR16 boot16;
  FAT_FSINFO fsInfo;
  FAT_1STSEC_INFO fat;
  MBRINFO mbr;
  std::array<unsigned char, kSector> label;
  std::array<unsigned char, kClearChunk * kSector> zeros;
  std::array<unsigned char, kClearChunk * kSector> back;
};

// Where the volume's parts lie, in sectors from sector 0 of the unit.
struct Layout {
  const unsigned char* boot = nullptr;  // the boot sector image to write
  unsigned fatStart = 0;
  unsigned fatSize = 0;
  unsigned root = 0;        // the root directory, which holds the label
  unsigned zeroCount = 0;   // sectors cleared: up to the end of the root directory
};

template <typename Boot>
Layout Place(const Boot& boot, unsigned fatSize, unsigned rootSectors) {
  Layout layout;
  layout.boot = reinterpret_cast<const unsigned char*>(&boot);
  layout.fatStart = CFileSystem::kPartitionStart + boot.BPB_RsvdSecCnt;
  layout.fatSize = fatSize;
  layout.root = layout.fatStart + 2 * fatSize;
  layout.zeroCount = layout.root + rootSectors;
  return layout;
}

// The label padded with blanks into an 11-byte field.
void PutLabel(char* field, std::string_view label) {
  std::memset(field, ' ', kLabelBytes);
  std::memcpy(field, label.data(), label.size());
}

// Builds the images for a unit of `sectors` sectors: FAT16 up to 0x400000 sectors, FAT32 above.
// A given label also goes into the boot sector, so that boot sector and root directory agree; the
// root directory's first sector carries it as a volume-label entry.
unsigned BuildImages(unsigned sectors, std::string_view label, Images& images, Layout& layout) {
  char* bootLabel = nullptr;
  if (sectors <= kFat16MaxSectors) {
    const unsigned r = CFileSystem::CreateFAT16BootSec(sectors, &images.boot16, &images.fsInfo, &images.fat, &images.mbr);
    if (r != kErrSuccess) return r;
    layout = Place(images.boot16, images.boot16.BPB_FATSz16, kFat16RootSectors);
    bootLabel = images.boot16.BS_VolLab;
  } else {
    const unsigned r = CFileSystem::CreateFAT32BootSec(sectors, &images.boot32, &images.fsInfo, &images.fat, &images.mbr);
    if (r != kErrSuccess) return r;
    layout = Place(images.boot32, images.boot32.BPB_FATSz32, images.boot32.BPB_SecPerClus);
    bootLabel = images.boot32.BS_VolLab;
  }
  if (!label.empty()) {
    PutLabel(bootLabel, label);
    PutLabel(reinterpret_cast<char*>(images.label.data()), label);
    images.label[kLabelBytes] = kVolumeLabelAttribute;
  }
  return kErrSuccess;
}

// Reports step s of `total` as ⌊100 × s / total⌋.
class Progress {
 public:
  Progress(const PercentReport& report, unsigned long long total) : report_(report), total_(total) {}
  void Step(unsigned long long step) const { report_(static_cast<unsigned>(100 * step / total_)); }
  void Done() const { report_(100); }

 private:
  PercentReport report_;
  unsigned long long total_;
};

// Clears the volume's area, then writes the master boot record, both boot sector copies with
// their FSInfo, the first sector of both FATs and the root directory's label sector.
unsigned WriteVolume(const Target& t, const VerifiedUnit& unit, Images& images, const Layout& layout,
                     const Progress& progress) {
  const unsigned z = layout.zeroCount;
  progress.Step(1);
  for (unsigned done = 0; done < z;) {
    const unsigned count = std::min(kClearChunk, z - done);
    if (const unsigned r = unit.Write(done, count, images.zeros.data(), images.back.data(), kClearTexts);
        r != kErrSuccess)
      return r;
    done += count;
    progress.Step(done);
  }
  t.Log(lt::kFormatClearDone);

  const auto mbr = reinterpret_cast<const unsigned char*>(&images.mbr);
  if (const unsigned r = unit.Write(0, 1, mbr, images.back.data(), kMbrTexts); r != kErrSuccess) return r;
  t.Log(lt::kMbrDone);

  const auto fsInfo = reinterpret_cast<const unsigned char*>(&images.fsInfo);
  for (unsigned copy = 0; copy < 2; ++copy) {
    const unsigned base = CFileSystem::kPartitionStart + kBootCopyDistance * copy;
    for (const auto& [sector, data] : {std::pair{base, layout.boot}, std::pair{base + 1, fsInfo},
                                       std::pair{base + 2, static_cast<const unsigned char*>(images.zeros.data())}}) {
      if (const unsigned r = unit.Write(sector, 1, data, images.back.data(), kBootTexts); r != kErrSuccess) return r;
    }
    progress.Step(z + 2 + 6ull * copy);
  }
  t.Log(lt::kBootDone);

  const auto fat = reinterpret_cast<const unsigned char*>(&images.fat);
  for (unsigned copy = 0; copy < 2; ++copy) {
    const unsigned sector = layout.fatStart + copy * layout.fatSize;
    if (const unsigned r = unit.Write(sector, 1, fat, images.back.data(), kFatTexts); r != kErrSuccess) return r;
    progress.Step(z + 14 + 2ull * copy);
  }

  if (const unsigned r = unit.Write(layout.root, 1, images.label.data(), images.back.data(), kLabelTexts);
      r != kErrSuccess)
    return r;
  progress.Done();
  t.Log(lt::kLabelDone);
  t.Log(lt::kFormatDone);
  return kErrSuccess;
}

unsigned FormatWith(const Target& t, unsigned char lun, const char* label, ArdenoPercentProgress progress,
                    void* userData, unsigned reserved, const BlockCommands& commands) {
  if (const unsigned r = CheckArguments(t, lun <= kMaxLun, label); r != kErrSuccess) return r;
  LetterDevice device;
  unsigned attribute = 0;
  if (const unsigned r = OpenUnit(t, lun, device, attribute); r != kErrSuccess) return r;
  MyPrintLogW(1, t.name(), lt::kUnitAttribute, static_cast<int>(attribute));

  const Target held = device.On(t);

  const std::unique_ptr<Images> images(new (std::nothrow) Images{});
  if (!images) return kErrUnknown;
  ArdenoUSBDevLunInfo record{};
  if (const unsigned r = GetPartInfo(held, lun, &record); r != kErrSuccess) return r;
  MyPrintLogW(1, t.name(), lt::kUnitCapacity, record.sectorCount);
  Layout layout;
  if (const unsigned r = BuildImages(record.sectorCount, label, *images, layout); r != kErrSuccess) return r;
  t.Log(lt::kFormatImagesBuilt);
  if ((record.attribute & kKindMask) == kKindCdRom) return kErrNotSupported;

  const VerifiedUnit unit(held, lun, attribute, 0, commands);
  return WriteVolume(t, unit, *images, layout,
                     Progress({progress, userData, reserved}, 0ull + layout.zeroCount + kExtraSteps));
}

// Reads the LUN the letter shows and formats that unit, passing 0 as the reserved value.
unsigned FormatShownUnit(const Target& t, const char* label, ArdenoPercentProgress progress, void* userData,
                         const BlockCommands& commands) {
  if (const unsigned r = CheckArguments(t, true, label); r != kErrSuccess) return r;
  unsigned char lun = 0;
  if (const unsigned r = GetLun(t, &lun); r != kErrSuccess) return r;
  return FormatWith(t, lun, label, progress, userData, 0, commands);
}

}  // namespace

bool UnitLabelAllowed(const char* label) {
  if (label == nullptr) return false;
  const size_t length = strnlen(label, kLabelBytes + 1);
  return length <= kLabelBytes && std::string_view(label, length).find_first_of(kForbiddenInLabel) == std::string_view::npos;
}

unsigned FormatUnitEx(const Target& t, unsigned char lun, const char* label, ArdenoPercentProgress progress,
                      void* userData, unsigned reserved) {
  return FormatWith(t, lun, label, progress, userData, reserved, kStandardCommands);
}

unsigned FormatUnitDevEx(const Target& t, unsigned char lun, const char* label, ArdenoPercentProgress progress,
                         void* userData, unsigned reserved) {
  return FormatWith(t, lun, label, progress, userData, reserved, kVendorCommands);
}

unsigned FormatUnit(const Target& t, const char* label, ArdenoPercentProgress progress, void* userData,
                    unsigned reserved) {
  (void)reserved;
  return FormatShownUnit(t, label, progress, userData, kStandardCommands);
}

unsigned FormatUnitDev(const Target& t, const char* label, ArdenoPercentProgress progress, void* userData,
                       unsigned reserved) {
  (void)reserved;
  return FormatShownUnit(t, label, progress, userData, kVendorCommands);
}

}  // namespace ardeno::op
