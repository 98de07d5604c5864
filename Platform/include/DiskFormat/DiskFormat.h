// Giving a whole physical drive a fresh partition table and a letter's volume a fresh file system.
//
// Operating system: Windows uses the disk control requests and the system's format routine;
// Linux writes the table itself onto the disk node, has the kernel read it again and runs the
// format tools (mkfs.exfat, mkfs.vfat, mkfs.ntfs) with an argument vector. Any other backend (the
// emulator) reaches its units as plain block devices: the table is written through the device,
// and the format tool runs on a temporary file whose written ranges are copied into the unit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace plat::diskformat {

enum FileSystem : uint32_t { kNtfs = 0, kFat32 = 1, kExfat = 2 };

// A request that failed: its name ("IOCTL_DISK_SET_DRIVE_LAYOUT_EX", "BLKRRPART", "umount2",
// "mkfs.exfat") and the system error number. A null name means success.
struct Failure {
  Failure() = default;
  Failure(const char* failedRequest, uint32_t error, std::string output = {})
      : request(failedRequest), systemError(error), said(std::move(output)) {}
  const char* request = nullptr;
  uint32_t systemError = 0;
  std::string said;  // what a failed program wrote (the end of it), for the log
  bool Failed() const { return request != nullptr; }
};

// Removes every partition of the drive. Windows: the drive-layout delete request and the
// property update; elsewhere the first and the last MiB are zeroed (and Linux re-reads the table).
Failure ClearPartitionTable(unsigned physicalDrive);

// Gives the drive one partition that spans it (PlanTable in PartitionTable.h) and makes the
// system see it: Windows re-reads the disk properties; Linux re-reads the table and waits up to
// 5 seconds for the partition's node.
Failure CreatePartition(unsigned physicalDrive);

// Whether a label fits a file system: FAT32 11 bytes in the OEM code page (ASCII only outside
// Windows), exFAT 11 UTF-16 units, NTFS 32. A file system outside 0 to 2 accepts any label.
bool LabelFits(FileSystem fileSystem, const std::wstring& label);

struct FormatRequest {
  uint32_t fileSystem = kExfat;  // a value outside 0 to 2 formats nothing and fails
  uint32_t clusterBytes = 0;     // used for NTFS; 0 is the tool's choice
  bool quick = true;
  std::wstring label;
};

// What happens during a format, for the caller's log and progress.
struct FormatEvent {
  enum Kind {
    kProgress,         // value: 80 once the volume is open, 90 once its size is known
    kRequestFailed,    // failure: a request outside the format tries failed (the format ends)
    kFormatTried,      // value: the try (0 to 2); failure: the routine's error, if any
    kNameFailed,       // value: the try; failure: the file-system name could not be read
    kWrongFileSystem,  // text: the name the volume declares after a try that did not take
    kRoutineFailed,    // failure: the format routine reported a finished but failed format
  };
  Kind kind = kProgress;
  unsigned value = 0;
  Failure failure;
  std::string text;
};
using FormatObserver = std::function<void(const FormatEvent&)>;

enum FormatResult : uint32_t { kFormatted = 0, kFormatNoTarget = 1, kFormatBadLetter = 12, kFormatFailed = 1006 };

// Formats the volume of `letter`: opens it (100 tries 50 ms apart), reads its size (FAT32 asked
// for on a volume of 32 GiB or more becomes NTFS), dismounts it (a failed dismount answers 1),
// and runs the format up to 3 times 500 ms apart until the volume declares the file system asked
// for. 0; 12 for a letter that is not alphabetic; 1 when the volume cannot be opened, measured or
// dismounted or the format routine cannot be loaded; 1006 after three failed tries.
FormatResult FormatLetter(char letter, const FormatRequest& request, const FormatObserver& observer);

// The pauses of the drive format (the retries of the caller included), slept on the process's
// clock (Clock/Clock.h), so that a test on a virtual clock sees them without waiting them out.
void Pause(uint32_t milliseconds);

}  // namespace plat::diskformat
