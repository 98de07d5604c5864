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
#include "PercentReport.h"
#include "Platform.h"
#include "State.h"

namespace {

namespace df = plat::diskformat;
namespace lt = ardeno::logtext;

constexpr const char* kName = "FormatPhysicalDrive_ArdenoAPI";
constexpr unsigned kErrFormatFailed = 1006;
constexpr int kAttempts = 4;
constexpr int kStepTries = 40;
constexpr uint32_t kStepPauseMs = 1000;
constexpr unsigned kDefaultClusterBytes = 4096;

std::wstring Wide(const char* text) { return plat::AnsiToWide(text != nullptr ? text : ""); }

int AsInt(uint32_t value) { return static_cast<int>(value); }

void LogDriveRequest(const df::Failure& f, unsigned drive) {
  MyPrintLogW(1, kName, lt::kDriveRequestFailed, Wide(f.request).c_str(), static_cast<int>(drive), AsInt(f.systemError));
}

// The partition, up to 40 tries a second apart; the last failure's error, or 0.
uint32_t MakePartition(unsigned drive, bool& made) {
  made = false;
  uint32_t error = 0;
  for (int attempt = 1; attempt <= kStepTries; ++attempt) {
    const df::Failure f = df::CreatePartition(drive);
    if (!f.Failed()) {
      made = true;
      return 0;
    }
    LogDriveRequest(f, drive);
    error = f.systemError;
    if (attempt < kStepTries) df::Pause(kStepPauseMs);
  }
  return error;
}

bool AwaitLetter(unsigned drive, char& letter) {
  for (int attempt = 1; attempt <= kStepTries; ++attempt) {
    if (GetDiskLetterByPhyIndex(drive, &letter) == kErrSuccess) return true;
    if (attempt < kStepTries) df::Pause(kStepPauseMs);
  }
  return false;
}

// Writes what the volume format reports into the log, and its percentages to the caller.
class FormatLog {
 public:
  FormatLog(char letter, const ardeno::PercentReport& report) : letter_(letter), report_(report) {}
  void operator()(const df::FormatEvent& e) const {
    switch (e.kind) {
      case df::FormatEvent::kProgress:
        report_(e.value);
        break;
      case df::FormatEvent::kRequestFailed:
        MyPrintLogW(1, kName, lt::kDriveVolumeRequestFailed, Wide(e.failure.request).c_str(),
                    static_cast<wchar_t>(static_cast<unsigned char>(letter_)), AsInt(e.failure.systemError));
        break;
      case df::FormatEvent::kFormatTried:
        MyPrintLogW(1, kName, lt::kDriveFormatRun, AsInt(e.failure.systemError), static_cast<int>(e.value));
        if (!e.failure.said.empty()) {
          MyPrintLogW(1, kName, lt::kDriveFormatToolSaid, Wide(e.failure.request).c_str(),
                      Wide(e.failure.said.c_str()).c_str());
        }
        break;
      case df::FormatEvent::kNameFailed:
        MyPrintLogW(1, kName, lt::kDriveFsNameFailed, AsInt(e.failure.systemError), static_cast<int>(e.value));
        break;
      case df::FormatEvent::kWrongFileSystem:
        MyPrintLogW(1, kName, lt::kDriveFsName, Wide(e.text.c_str()).c_str());
        break;
      case df::FormatEvent::kRoutineFailed:
        MyPrintLogW(1, kName, lt::kDriveFormatRoutineFailed, AsInt(e.failure.systemError));
        break;
    }
  }

 private:
  char letter_;
  ardeno::PercentReport report_;
};

}  // namespace

using namespace ardeno;

extern "C" {

unsigned ARDENO_CALL FormatPhysicalDrive_ArdenoAPI(unsigned aPhysicalDriveNum, unsigned aClusterSize, unsigned aFsType,
                                                   int aQuick, const wchar_t* aLabel, unsigned aIgnored,
                                                   ArdenoPercentProgress aProgress, void* aContext, unsigned aTag) {
  (void)aIgnored;
  // A label the file system cannot hold would fail every format try: refused before anything is
  // written.
  if (aLabel == nullptr || !df::LabelFits(static_cast<df::FileSystem>(aFsType), aLabel)) {
    MyPrintLogW(1, kName, lt::kBadParam);
    return kErrBadParam;
  }
  const PercentReport report{aProgress, aContext, aTag};
  report(35);

  if (const df::Failure f = df::ClearPartitionTable(aPhysicalDriveNum); f.Failed()) {
    LogDriveRequest(f, aPhysicalDriveNum);
    MyPrintLogW(1, kName, lt::kDriveWipeFailed);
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
    const uint32_t partitionError = MakePartition(aPhysicalDriveNum, made);
    if (!made) {
      MyPrintLogW(1, kName, lt::kDriveCreatePartitionFailed, static_cast<int>(aPhysicalDriveNum), AsInt(partitionError));
      return kErrUnknown;
    }
    char letter = 0;
    if (!AwaitLetter(aPhysicalDriveNum, letter)) {
      MyPrintLogW(1, kName, lt::kDriveLetterFailed, static_cast<int>(aPhysicalDriveNum), AsInt(plat::LastSystemError()));
      return kErrUnknown;
    }
    if (attempt == 0) report(60);
    df::Pause(100);
    // Only the first attempt reports the volume format's percentages.
    const FormatLog log(letter, attempt == 0 ? report : PercentReport{});
    formatted = df::FormatLetter(letter, request, log) == df::kFormatted;
  }
  if (!formatted) return kErrFormatFailed;
  report(100);
  df::Pause(200);
  return kErrSuccess;
}

unsigned ARDENO_CALL FormatDevByPhysicalW_ArdenoAPI(unsigned aPhyDevIndex, unsigned aFsType, const wchar_t* aLabel,
                                                    ArdenoPercentProgress aProgress, void* aContext, unsigned aTag) {
  // Drive 0 holds the system and is never formatted.
  if (aPhyDevIndex == 0 || aLabel == nullptr) {
    MyPrintLogW(1, "FormatDevByPhysicalW_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  if (!IsInitialised()) return kErrNoInit;
  return FormatPhysicalDrive_ArdenoAPI(aPhyDevIndex, kDefaultClusterBytes, aFsType, 1, aLabel, 0, aProgress, aContext,
                                       aTag);
}

}  // extern "C"
