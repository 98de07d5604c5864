// The control commands of the emulator (plug, unplug, status, finger, fault, trace, set, add-disk)
// as JSON requests and answers; the daemon serves them and `secdisk-emu ctl` sends them.
//
// Request: {"cmd": NAME, "disk": N (default 1), ...}. Answer: {"ok": true, ...} or
// {"ok": false, "error": TEXT}. docs/emulator.md lists every command and its fields.
#pragma once

#include <filesystem>
#include <string>

#include "Host.h"

namespace emu {

struct ControlContext {
  std::filesystem::path stateFolder;  // where add-disk makes its folders
  bool fixedIdentity = false;         // new disks take FixedIdentity(number), not a random one
};

std::string RunControl(Host& host, const std::string& request, const ControlContext& context);

// The folder of disk `number` inside a daemon's state folder.
std::filesystem::path DiskFolder(const std::filesystem::path& stateFolder, uint32_t number);

}  // namespace emu
