// The total size of the volume behind a drive letter.
#pragma once

#include <cstdint>
#include <filesystem>

namespace plat::volume {

// The volume's total size in bytes: 0, or a system error number. The operating system's own
// backend on Windows asks the disk free-space query of "D:\"; every other backend (Linux, the
// emulator, the scripted one) answers with the length of the device the letter's volume opens.
uint32_t TotalBytes(char letter, uint64_t& bytes);

// The folder where the file system of a letter's volume is reached: a folder given to the letter
// with SetLetterFolder first; otherwise, with the operating system's backend, "D:\" on Windows and
// the mount point of the letter's device on Linux. False when there is none.
bool RootFolder(char letter, std::filesystem::path& folder);
// Gives a letter the folder of its file system for this process (an empty path takes it back):
// for volumes the system did not mount itself, such as an emulated unit's.
void SetLetterFolder(char letter, const std::filesystem::path& folder);

}  // namespace plat::volume
