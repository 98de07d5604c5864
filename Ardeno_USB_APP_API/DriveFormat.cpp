// Formatting a whole physical drive through the platform: the partition table is cleared, one
// partition is made, its letter is awaited and its volume formatted, with the retries the slow
// re-enumeration of a disk needs.
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "DiskFormat/DiskFormat.h"
#include "ExportSupport.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "PercentReport.h"
#include "Platform.h"
#include "State.h"

namespace {

namespace df = plat::diskformat;
namespace lt = ardeno::logtext;
using ardeno::PercentReport;

constexpr unsigned kErrFormatFailed = 1006;
constexpr int kAttempts = 4;
constexpr int kStepTries = 40;
constexpr uint32_t kStepPauseMs = 1000;
constexpr unsigned kDefaultClusterBytes = 4096;
constexpr uint32_t kErrDeviceNotConnected = 1167;  // as ERROR_DEVICE_NOT_CONNECTED

// The drive itself is missing: it was unplugged, and no retry brings it back. Trying on could
// even reach another disk that took its number meanwhile.
bool DriveIsGone(uint32_t systemError) {
  return systemError == plat::kErrNotFound || systemError == kErrDeviceNotConnected;
}

std::wstring Wide(const char* text) { return plat::AnsiToWide(text != nullptr ? text : ""); }

int AsInt(uint32_t value) { return static_cast<int>(value); }

void LogDriveRequest(const char* name, const df::Failure& f, unsigned drive) {
  MyPrintLogW(1, name, lt::kDriveRequestFailed, Wide(f.request).c_str(), static_cast<int>(drive), AsInt(f.systemError));
}

// The partition, up to 40 tries a second apart (none more once the drive is gone); the last
// failure's error, or 0.
uint32_t MakePartition(const char* name, unsigned drive, bool& made) {
  made = false;
  uint32_t error = 0;
  for (int attempt = 1; attempt <= kStepTries; ++attempt) {
    const df::Failure f = df::CreatePartition(drive);
    if (!f.Failed()) {
      made = true;
      return 0;
    }
    LogDriveRequest(name, f, drive);
    error = f.systemError;
    if (DriveIsGone(error)) break;
    if (attempt < kStepTries) df::Pause(kStepPauseMs);
  }
  return error;
}

bool AwaitLetter(const char* name, unsigned drive, char& letter) {
  for (int attempt = 1; attempt <= kStepTries; ++attempt) {
    if (ardeno::op::DiskLetterOf(ardeno::Target::Physical(drive, name), &letter) == kErrSuccess) return true;
    if (attempt < kStepTries) df::Pause(kStepPauseMs);
  }
  return false;
}

// Writes what the volume format reports into the log, and its percentages to the caller.
class FormatLog {
 public:
  FormatLog(const char* name, char letter, const PercentReport& report)
      : name_(name), letter_(letter), report_(report) {}
  void operator()(const df::FormatEvent& e) const {
    switch (e.kind) {
      case df::FormatEvent::kProgress:
        report_(e.value);
        break;
      case df::FormatEvent::kRequestFailed:
        MyPrintLogW(1, name_, lt::kDriveVolumeRequestFailed, Wide(e.failure.request).c_str(),
                    static_cast<wchar_t>(static_cast<unsigned char>(letter_)), AsInt(e.failure.systemError));
        break;
      case df::FormatEvent::kFormatTried:
        MyPrintLogW(1, name_, lt::kDriveFormatRun, AsInt(e.failure.systemError), static_cast<int>(e.value));
        if (!e.failure.said.empty()) {
          MyPrintLogW(1, name_, lt::kDriveFormatToolSaid, Wide(e.failure.request).c_str(),
                      Wide(e.failure.said.c_str()).c_str());
        }
        break;
      case df::FormatEvent::kNameFailed:
        MyPrintLogW(1, name_, lt::kDriveFsNameFailed, AsInt(e.failure.systemError), static_cast<int>(e.value));
        break;
      case df::FormatEvent::kWrongFileSystem:
        MyPrintLogW(1, name_, lt::kDriveFsName, Wide(e.text.c_str()).c_str());
        break;
      case df::FormatEvent::kRoutineFailed:
        MyPrintLogW(1, name_, lt::kDriveFormatRoutineFailed, AsInt(e.failure.systemError));
        break;
    }
  }

 private:
  const char* name_;
  char letter_;
  PercentReport report_;
};

// The whole-drive format, logged under the export the caller called.
unsigned FormatDrive(const char* name, unsigned aPhysicalDriveNum, unsigned aClusterSize, unsigned aFsType, int aQuick,
                     const wchar_t* aLabel, ArdenoPercentProgress aProgress, void* aContext, unsigned aTag) {
  // A label the file system cannot hold would fail every format try: refused before anything is
  // written.
  if (aLabel == nullptr || !df::LabelFits(static_cast<df::FileSystem>(aFsType), aLabel)) {
    MyPrintLogW(1, name, lt::kBadParam);
    return kErrBadParam;
  }
  const PercentReport report{aProgress, aContext, aTag};
  report(35);

  if (const df::Failure f = df::ClearPartitionTable(aPhysicalDriveNum); f.Failed()) {
    LogDriveRequest(name, f, aPhysicalDriveNum);
    MyPrintLogW(1, name, lt::kDriveWipeFailed);
    return kErrUnknown;
  }

  df::FormatRequest request;
  request.fileSystem = aFsType;
  request.clusterBytes = aClusterSize;
  request.quick = aQuick != 0;
  request.label = aLabel;
  bool formatted = false;
  for (int attempt = 0; attempt < kAttempts && !formatted; ++attempt) {
    bool made = false;
    const uint32_t partitionError = MakePartition(name, aPhysicalDriveNum, made);
    if (!made) {
      MyPrintLogW(1, name, lt::kDriveCreatePartitionFailed, static_cast<int>(aPhysicalDriveNum), AsInt(partitionError));
      return kErrUnknown;
    }
    char letter = 0;
    if (!AwaitLetter(name, aPhysicalDriveNum, letter)) {
      MyPrintLogW(1, name, lt::kDriveLetterFailed, static_cast<int>(aPhysicalDriveNum), AsInt(plat::LastSystemError()));
      return kErrUnknown;
    }
    if (attempt == 0) report(60);
    df::Pause(100);
    // Only the first attempt reports the volume format's percentages.
    const FormatLog log(name, letter, attempt == 0 ? report : PercentReport{});
    formatted = df::FormatLetter(letter, request, log) == df::kFormatted;
  }
  if (!formatted) return kErrFormatFailed;
  report(100);
  df::Pause(200);
  return kErrSuccess;
}

}  // namespace

using namespace ardeno;

extern "C" {

unsigned ARDENO_CALL FormatPhysicalDrive_ArdenoAPI(unsigned aPhysicalDriveNum, unsigned aClusterSize, unsigned aFsType,
                                                   int aQuick, const wchar_t* aLabel, unsigned aIgnored,
                                                   ArdenoPercentProgress aProgress, void* aContext, unsigned aTag) {
  (void)aIgnored;
  return FormatDrive("FormatPhysicalDrive_ArdenoAPI", aPhysicalDriveNum, aClusterSize, aFsType, aQuick, aLabel,
                     aProgress, aContext, aTag);
}

unsigned ARDENO_CALL FormatDevByPhysicalW_ArdenoAPI(unsigned aPhyDevIndex, unsigned aFsType, const wchar_t* aLabel,
                                                    ArdenoPercentProgress aProgress, void* aContext, unsigned aTag) {
  // Drive 0 holds the system and is never formatted.
  if (aPhyDevIndex == 0 || aLabel == nullptr) {
    MyPrintLogW(1, "FormatDevByPhysicalW_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  return FormatDrive("FormatDevByPhysicalW_ArdenoAPI", aPhyDevIndex, kDefaultClusterBytes, aFsType, 1, aLabel,
                     aProgress, aContext, aTag);
}

}  // extern "C"
