// The drive format's seams: the steps each backend carries out, and the pause hook of tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DiskFormat/DiskFormat.h"

namespace plat::diskformat {

// The volume of one letter while it is being formatted. Each call is one try of one step.
class VolumeTarget {
 public:
  virtual ~VolumeTarget() = default;
  virtual Failure Open() = 0;
  virtual Failure Size(uint64_t& bytes) = 0;
  // Makes the system let go of the volume's file system, and closes the volume.
  virtual Failure Dismount() = 0;
  // Makes the format routine ready to run.
  virtual Failure Load() = 0;
  // One run of the format routine for `fileSystem`; `routine` receives a failure the routine
  // reported through its own channel (the format finished but failed).
  virtual Failure Format(uint32_t fileSystem, const FormatRequest& request, Failure& routine) = 0;
  // The file-system name the volume declares now ("NTFS", "FAT32", "exFAT").
  virtual Failure FileSystemName(std::string& name) = 0;
};

// The format of one volume, step by step, over any target (FormatLetter's algorithm).
FormatResult FormatVolume(VolumeTarget& target, const FormatRequest& request, const FormatObserver& observer);

// The operating system's own steps (Linux or Win32) and those of devices reached through the
// platform backend (the emulator).
Failure SystemClearPartitionTable(unsigned physicalDrive);
Failure SystemCreatePartition(unsigned physicalDrive);
std::unique_ptr<VolumeTarget> SystemVolumeTarget(char letter);
Failure DeviceClearPartitionTable(unsigned physicalDrive);
Failure DeviceCreatePartition(unsigned physicalDrive);
std::unique_ptr<VolumeTarget> DeviceVolumeTarget(char letter);

}  // namespace plat::diskformat
