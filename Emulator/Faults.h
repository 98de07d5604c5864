// Faults injected into the commands of one disk, per command kind, once, several times or at a
// rate. The fingerprint module's own faults (silent, slow, not ready, corrupted answers) are set
// on the module; a bad-CRC rule here arms the module's one-time CRC fault for the next answer, and
// the module rules arm a one-time silence, slowness or refusal of the module's next request.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

enum class FaultType : uint8_t {
  kTransferFailure,  // nothing comes back; the command is not carried out
  kCheckCondition,   // CHECK CONDITION, hardware error 44/00; not carried out
  kNoSignature,      // the answer's payload signature is left out
  kBadCrc,           // the module's next answer carries a wrong CRC
  kUnplug,           // the disk goes away in the middle of the command
  // Faults of the fingerprint module, armed by the command they hit for the module's next request
  // (the one this command carries when it is a transparent write):
  kModuleSilent,  // the request is swallowed unexecuted; its answer never comes
  kModuleSlow,    // the answer is held back for a few reads before it is given
  kModuleRefuse,  // the request is not carried out and is answered with a failure status
};

std::string_view FaultTypeName(FaultType type);
bool FaultTypeByName(std::string_view name, FaultType& type);

struct FaultRule {
  uint32_t id = 0;  // assigned by the book
  FaultType type = FaultType::kTransferFailure;
  std::string command = "*";  // a command name (CmdName) or "*" for every command
  uint32_t skip = 0;          // matching commands let through before the rule applies
  uint32_t times = 1;         // how often it fires; 0 = until removed
  double rate = 1.0;          // the chance that a matching command past `skip` is hit
  uint32_t fired = 0;
};

class FaultBook {
 public:
  // Adds a rule; returns its id.
  uint32_t Add(FaultRule rule);
  bool Remove(uint32_t id);
  void Clear();
  std::vector<FaultRule> Rules() const;
  void Seed(uint64_t seed);
  // The faults that hit one command called `command`; spent rules are dropped.
  std::vector<FaultType> Take(std::string_view command);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  uint32_t nextId_ = 1;
  std::mt19937_64 random_{0x5EC0D15Cu};
};

}  // namespace emu
