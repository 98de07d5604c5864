/*
 * Keeps one emulated disk's live objects and their files in step. Open loads or creates
 * bridge.json and module.bin in the state folder, opens the unit store with the loaded unit table
 * and key, then builds the Bridge over state_, store_ and module_. Execute, power changes, byte
 * transfers and Update each run under mutex_. After a command, the state is saved when the bridge
 * reports it dirty and the module bytes are saved when they changed, then one trace line is added.
 * Update checks a changed copy of the state and commits it only once the store accepts the new
 * layout.
 */
#include "Disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Bytes.h"

namespace emu {
namespace {

// System error numbers returned by ReadUnit and WriteUnit, where 0 means success.
constexpr uint32_t kErrWriteProtect = 19;  // as ERROR_WRITE_PROTECT
constexpr uint32_t kErrNotReady = 21;      // as ERROR_NOT_READY
constexpr uint32_t kErrInvalidParam = 87;
constexpr uint32_t kErrIo = 1117;
// A slow module's answer is held back for this many reads: slow, yet within the host's patience.
constexpr unsigned kInjectedSlowPolls = 5;

// Default clock: milliseconds on the steady clock, so it keeps counting forward when the wall
// clock is changed.
Clock SteadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  };
}

// Reads the file's raw bytes and answers false only when it cannot be opened; Open treats that the
// same as no file at all.
bool ReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Writes next to the target and renames over it, so a reader never sees half a file. The state
// holds passwords and keys: only the owner may read it.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size) {
  const std::filesystem::path temp = path.string() + ".tmp";
  // O_TRUNC empties any .tmp already there, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    // A write cut short by a signal is retried; 0 or any other error ends the loop, done stays
    // below size, and the temp file is never renamed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close is checked as well, because a write error can be reported only when the file is closed.
  const bool ok = ::close(fd) == 0 && done == size;
  std::error_code ec;
  // The temp file lies in the same folder as the target, so rename replaces the target in one
  // step.
  if (ok) std::filesystem::rename(temp, path, ec);
  return ok && !ec;
}

// Any direction other than kDirOut or kDirIn prints as "none".
const char* DirectionText(uint8_t d) { return d == kDirOut ? "out" : d == kDirIn ? "in" : "none"; }

}  // namespace

Disk::Disk(uint32_t index, std::filesystem::path folder, DiskOptions options,
           std::shared_ptr<TraceLog> trace)
    : index_(index),
      folder_(std::move(folder)),
      options_([&] {
        // Missing clocks are filled before options_ is stored, so the module shares the disk's
        // clock unless it was given its own; module_ is declared after options_ and so is built
        // from the filled copy.
        if (!options.now) options.now = SteadyClock();
        if (!options.module.now) options.module.now = options.now;
        return std::move(options);
      }()),
      trace_(trace ? std::move(trace) : std::make_shared<TraceLog>()),
      module_(options_.module) {}

Disk::~Disk() = default;

std::shared_ptr<Disk> Disk::Open(uint32_t index, const std::filesystem::path& folder,
                                 const DiskState* fresh, DiskOptions options,
                                 std::shared_ptr<TraceLog> trace, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return nullptr;
  }
  // Plain new because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<Disk> disk(new Disk(index, folder, std::move(options), std::move(trace)));
  std::string text;
  if (ReadFile(folder / "bridge.json", text)) {
    if (!StateFromJson(text, disk->state_, error)) {
      error = (folder / "bridge.json").string() + ": " + error;
      return nullptr;
    }
  } else {
    // A new state is written at once, so the next Open finds it; if that write fails, Open fails.
    disk->state_ = fresh ? *fresh : FactoryState(index);
    if (!disk->SaveState(error)) return nullptr;
  }
  // The store is opened only after state_ is final, since it takes the unit table and key from it.
  if (!disk->store_.Open(folder, disk->state_.luns, disk->state_.dek, error)) return nullptr;

  std::string moduleBytes;
  if (ReadFile(folder / "module.bin", moduleBytes)) {
    const auto* p = reinterpret_cast<const uint8_t*>(moduleBytes.data());
    if (!disk->module_.LoadState(p, moduleBytes.size(), error)) {
      error = (folder / "module.bin").string() + ": " + error;
      return nullptr;
    }
    // savedModule_ holds the bytes now on disk, so SaveModule can skip writes that would change
    // nothing.
    disk->savedModule_.assign(p, p + moduleBytes.size());
  } else {
    // With savedModule_ still empty, a failed write here is tried again by any later SaveModule
    // that has non-empty bytes.
    disk->SaveModule();
  }
  TraceLog* log = disk->trace_.get();
  const std::string prefix = "disk " + std::to_string(index) + " module | ";
  // The raw pointer stays valid because members are destroyed in reverse order: module_ and its
  // callback go before trace_.
  disk->module_.SetTrace([log, prefix](const std::string& line) { log->Add(prefix + line); });
  // The bridge comes last because it works on state_, store_ and module_, which must already be
  // loaded.
  disk->bridge_ = std::make_unique<Bridge>(disk->state_, disk->store_, disk->module_, disk->options_.now);
  return disk;
}

bool Disk::SaveState(std::string& error) {
  const std::string text = StateToJson(state_);
  if (!WriteFileAtomic(folder_ / "bridge.json", text.data(), text.size())) {
    error = "cannot write " + (folder_ / "bridge.json").string();
    return false;
  }
  return true;
}

void Disk::SaveModule() {
  std::vector<uint8_t> bytes = module_.SaveState();
  // If the write fails, savedModule_ keeps the old bytes, so the next call tries again.
  if (bytes == savedModule_) return;
  if (WriteFileAtomic(folder_ / "module.bin", bytes.data(), bytes.size())) savedModule_ = std::move(bytes);
}

// Produces one line of the form "disk N lun L | cdb bytes | direction length | result | command
// name: detail".
void Disk::TraceCommand(const WireCommand& c, Cmd cmd, const WireAnswer& a) {
  char result[48];
  if (a.transferFailed) {
    std::snprintf(result, sizeof result, "TRANSFER FAILED");
  } else if (a.status != 0) {
    std::snprintf(result, sizeof result, "CHECK %02x/%02x/%02x", a.sense.key, a.sense.asc, a.sense.ascq);
  } else {
    std::snprintf(result, sizeof result, "GOOD");
  }
  std::string line = "disk " + std::to_string(index_) + " lun " + std::to_string(c.lun) + " | " +
                     HexSpaced({c.cdb.data(), std::min<size_t>(c.cdbLength, c.cdb.size())}) + " | " +
                     DirectionText(c.direction) + " " + std::to_string(c.length) + " | " + result + " | " +
                     std::string(CmdName(cmd));
  if (!a.detail.empty()) line += ": " + a.detail;
  // Texts the host wrote are part of some details: the line stays one printable line.
  for (char& ch : line) {
    // Only control characters and DEL become '.'; bytes from 0x80 up are kept.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '.';
  }
  trace_->Add(line);
}

WireAnswer Disk::Execute(const WireCommand& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Cmd cmd = Classify({command.cdb.data(), std::min<size_t>(command.cdbLength, command.cdb.size())});
  const std::vector<FaultType> hits = faults_.Take(CmdName(cmd));
  auto hit = [&hits](FaultType t) { return std::find(hits.begin(), hits.end(), t) != hits.end(); };

  WireAnswer answer;
  // A failed transfer outranks a check condition, and all three answers here are given without
  // running the bridge.
  if (hit(FaultType::kUnplug)) {
    answer.transferFailed = true;
    answer.effect = Effect::kUnplug;
    answer.detail = "fault: unplugged";
  } else if (hit(FaultType::kTransferFailure)) {
    answer.transferFailed = true;
    answer.detail = "fault: transfer failure";
  } else if (hit(FaultType::kCheckCondition)) {
    answer = Refuse(kSenseInjected, "fault: check condition");
  } else {
    Directives directives;
    directives.dropSignature = hit(FaultType::kNoSignature);
    // Module faults are merged into the module's current settings: a CRC fault is set only when
    // none is set, silent and refuse are added to what is there, and slow replaces the poll count.
    if (hit(FaultType::kBadCrc) || hit(FaultType::kModuleSilent) || hit(FaultType::kModuleSlow) ||
        hit(FaultType::kModuleRefuse)) {
      FingerprintFaults f = module_.Faults();
      if (hit(FaultType::kBadCrc) && f.responseCrc == CrcFault::kNone) f.responseCrc = CrcFault::kOnce;
      f.swallowNext = f.swallowNext || hit(FaultType::kModuleSilent);
      f.refuseNext = f.refuseNext || hit(FaultType::kModuleRefuse);
      if (hit(FaultType::kModuleSlow)) f.slowNextPolls = kInjectedSlowPolls;
      module_.SetFaults(f);
    }
    answer = bridge_->Execute(cmd, command, directives);
    if (directives.dropSignature) answer.detail += " [fault: no signature]";
    if (hit(FaultType::kBadCrc)) answer.detail += " [fault: next module answer with a bad CRC]";
    if (hit(FaultType::kModuleSilent)) answer.detail += " [fault: next module request swallowed]";
    if (hit(FaultType::kModuleSlow)) answer.detail += " [fault: next module answer held back]";
    if (hit(FaultType::kModuleRefuse)) answer.detail += " [fault: next module request refused]";
  }
  // The state is saved only when the bridge reports a change; a save error only goes to the trace
  // and leaves the answer as it is.
  if (bridge_->TakeDirty()) {
    std::string error;
    if (!SaveState(error)) trace_->Add("disk " + std::to_string(index_) + " | " + error);
  }
  // Only these commands reach the module or switch it, so only they can change its saved bytes.
  if (cmd == Cmd::kTransparentWrite || cmd == Cmd::kTransparentRead || cmd == Cmd::kModuleSwitch)
    SaveModule();
  TraceCommand(command, cmd, answer);
  return answer;
}

void Disk::PowerOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  bridge_->PowerOn();
}

void Disk::PowerOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  bridge_->PowerOff();
  // The module's power cycle comes before the save, so module.bin holds its state after the cycle.
  module_.PowerCycle();
  std::string error;
  if (bridge_->TakeDirty()) SaveState(error);
  SaveModule();
}

std::vector<UnitView> Disk::PresentedUnits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<UnitView> units;
  for (uint8_t lun : bridge_->PresentedLuns()) {
    UnitView u;
    u.lun = lun;
    u.kind = state_.luns[lun].Kind();
    // CD-ROM units report 2048-byte blocks and all others 512; entries of state_.luns are picked
    // by the LUN number the bridge presents.
    u.blockSize = u.kind == kUnitCdRom ? kCdBlockSize : kSectorSize;
    u.bytes = store_.UnitBytes(lun);
    u.backingFile = store_.ImagePath(lun);
    units.push_back(u);
  }
  return units;
}

uint64_t Disk::UnitBytes(uint8_t lun) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.UnitBytes(lun);
}

uint32_t Disk::ReadUnit(uint8_t lun, uint64_t offset, void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto shown = bridge_->PresentedLuns();
  if (std::find(shown.begin(), shown.end(), lun) == shown.end()) return kErrNotReady;
  const uint64_t size = store_.UnitBytes(lun);
  // Checking offset first lets length be compared with size - offset without overflow, e.g. size
  // 1024, offset 1000, length 100: 100 > 24 gives kErrInvalidParam.
  if (offset > size || length > size - offset) return kErrInvalidParam;
  return store_.Read(lun, offset, static_cast<uint8_t*>(buffer), length) ? 0 : kErrIo;
}

uint32_t Disk::WriteUnit(uint8_t lun, uint64_t offset, const void* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto shown = bridge_->PresentedLuns();
  if (std::find(shown.begin(), shown.end(), lun) == shown.end()) return kErrNotReady;
  const LunEntry& e = state_.luns[lun];
  // CD-ROM and write-protected units refuse writes before any range check.
  if (e.Kind() == kUnitCdRom || (e.attribute & kAttrWriteProtect) != 0) return kErrWriteProtect;
  const uint64_t size = store_.UnitBytes(lun);
  if (offset > size || length > size - offset) return kErrInvalidParam;
  return store_.Write(lun, offset, static_cast<const uint8_t*>(buffer), length) ? 0 : kErrIo;
}

DiskState Disk::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

Session Disk::SessionState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bridge_->session();
}

bool Disk::Update(const std::function<void(DiskState&)>& change, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // change works on a copy; state_ stays untouched until the store has taken the new layout.
  DiskState next = state_;
  change(next);
  uint64_t total = 0;
  for (const auto& l : next.luns) total += l.sectors;
  // The rule StateFromJson also applies: 1 to kMaxUnits units whose sector counts sum to at most
  // mediumSectors.
  if (next.luns.empty() || next.luns.size() > kMaxUnits || total > next.mediumSectors) {
    error = "the unit table does not fit the medium";
    return false;
  }
  // Start sectors are recomputed, so any start the change set is replaced.
  LayOutUnits(next.luns);
  if (!store_.ApplyLayout(next.luns, error)) {
    // Puts the store back on the unit table still in force.
    store_.ApplyLayout(state_.luns, error);
    return false;
  }
  state_ = std::move(next);
  // The new key is given to the store only after the commit; the state stays changed in memory
  // even if the save that follows fails.
  store_.SetKey(state_.dek);
  return SaveState(error);
}

}  // namespace emu
