// One emulated secure disk: its bridge, its fingerprint module and its unit images, kept in one
// state folder, with the faults injected into its commands and the lines it adds to the trace.
//
// Thread-safe: commands, byte transfers and inspection are serialised by the disk's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bridge.h"
#include "DiskState.h"
#include "Faults.h"
#include "Module/FingerprintModule.h"
#include "Trace.h"
#include "UnitStore.h"

namespace emu {

struct DiskOptions {
  Clock now;  // default: the steady clock
  FingerprintModuleOptions module;
};

// A unit as the bridge shows it now.
struct UnitView {
  uint8_t lun = 0;
  uint8_t kind = 0;
  uint32_t blockSize = 0;
  uint64_t bytes = 0;
  std::filesystem::path backingFile;
};

class Disk {
 public:
  // Opens the disk kept in `folder`; a folder without a bridge.json becomes a factory-new disk,
  // made from `fresh` when given, else from FactoryState(index). Null with a message on failure.
  static std::shared_ptr<Disk> Open(uint32_t index, const std::filesystem::path& folder,
                                    const DiskState* fresh, DiskOptions options,
                                    std::shared_ptr<TraceLog> trace, std::string& error);
  ~Disk();
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  uint32_t Index() const { return index_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // One command through the fault rules, the bridge, the state file and the trace.
  WireAnswer Execute(const WireCommand& command);

  void PowerOn();
  void PowerOff();

  // The units the bridge presents now.
  std::vector<UnitView> PresentedUnits() const;
  // Byte transfers on a unit, as a volume handle makes them; 0 or a system error number.
  uint32_t ReadUnit(uint8_t lun, uint64_t offset, void* buffer, uint32_t length);
  uint32_t WriteUnit(uint8_t lun, uint64_t offset, const void* buffer, uint32_t length);
  uint64_t UnitBytes(uint8_t lun) const;

  // Inspection and configuration (tests and the control commands).
  DiskState State() const;
  Session SessionState() const;
  // Changes the persistent state (identity, units, options ...); the unit images follow the new
  // table and the state is saved. False with a message when the new state cannot be applied.
  bool Update(const std::function<void(DiskState&)>& change, std::string& error);
  FingerprintModule& Module() { return module_; }
  FaultBook& Faults() { return faults_; }
  TraceLog& Trace() { return *trace_; }

 private:
  Disk(uint32_t index, std::filesystem::path folder, DiskOptions options, std::shared_ptr<TraceLog> trace);
  bool SaveState(std::string& error);
  void SaveModule();
  void TraceCommand(const WireCommand& c, Cmd cmd, const WireAnswer& a);

  mutable std::mutex mutex_;
  uint32_t index_;
  std::filesystem::path folder_;
  DiskOptions options_;
  std::shared_ptr<TraceLog> trace_;
  DiskState state_;
  UnitStore store_;
  FingerprintModule module_;
  std::unique_ptr<Bridge> bridge_;
  FaultBook faults_;
  std::vector<uint8_t> savedModule_;
};

}  // namespace emu
