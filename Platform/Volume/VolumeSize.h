// The total size of the volume behind a drive letter.
#pragma once

#include <cstdint>

namespace plat::volume {

// The volume's total size in bytes: 0, or a system error number. The operating system's own
// backend on Windows asks the disk free-space query of "D:\"; every other backend (Linux, the
// emulator, the scripted one) answers with the length of the device the letter's volume opens.
uint32_t TotalBytes(char letter, uint64_t& bytes);

}  // namespace plat::volume
