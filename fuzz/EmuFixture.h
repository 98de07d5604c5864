// The emulated host the emulator's fuzz targets drive: one disk, plugged, kept in a private folder
// for the life of the process (the state the inputs leave behind carries over to the next input).
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Control.h"
#include "Host.h"

namespace fuzzfix {

struct EmuFixture {
  std::filesystem::path folder;
  std::shared_ptr<emu::Host> host = std::make_shared<emu::Host>();
  emu::ControlContext context;

  EmuFixture() {
    folder = std::filesystem::temp_directory_path() / ("zarnet-emu-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    context.stateFolder = folder;
    std::string error;
    const uint32_t disk = host->AddDisk(emu::DiskFolder(folder, 1), nullptr, error);
    if (disk == 0 || !host->Plug(disk)) __builtin_trap();
  }
  ~EmuFixture() {
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace fuzzfix
