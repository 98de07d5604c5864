/*
 * Stands in for the system backend with devices, drive letters and physical drive indexes that a
 * test registers. Open resolves a name to a registered device path under mutex_. It returns a
 * ScriptedDevice that shares that path's ScriptedDeviceState, so the test reads every command,
 * position and transfer back through the pointer AddDevice returned. The state's responder answers
 * each pass-through, and SettleReply then adjusts the reply.
 */
#include "ScriptedBackend.h"

#include <algorithm>
#include <cstring>

namespace plat::scripted {
namespace {

// All opens of one registered path share one state, so their records land in one log, and
// SetPosition on one moves the position the others read from.
class ScriptedDevice final : public Device {
 public:
  ScriptedDevice(std::string path, std::shared_ptr<ScriptedDeviceState> state)
      : path_(std::move(path)), state_(std::move(state)) {}

  const std::string& Path() const override { return path_; }

  ScsiReply ScsiPassThrough(const ScsiRequest& request) override {
    RecordedCommand rec;
    rec.cdb.assign(request.cdb.begin(), request.cdb.begin() + request.cdbLength);
    rec.direction = request.direction;
    rec.dataLength = request.dataLength;
    // Data-in buffers are not copied, since they hold the answer only after the responder runs.
    if (request.direction == kDataOut && request.data != nullptr) {
      const auto* p = static_cast<const uint8_t*>(request.data);
      rec.dataOut.assign(p, p + request.dataLength);
    }
    state_->commands.push_back(std::move(rec));
    // Without a responder every command completes GOOD. SettleReply then cuts the residual to the
    // data phase and zeroes the unfilled tail of a data-in buffer.
    ScsiReply reply = state_->responder ? state_->responder(request) : Good();
    SettleReply(request, reply);
    return reply;
  }

  uint32_t SetPosition(uint64_t offset) override {
    state_->position = offset;
    state_->positions.push_back(offset);
    return 0;
  }

  uint32_t Read(void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    if (state_->ioError != 0) return state_->ioError;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = state_->position + i;
      // Bytes past the end of content read as zero, so a read never falls short. The transfer
      // record keeps only the length, as zeros.
      out[i] = at < state_->content.size() ? state_->content[at] : 0;
    }
    state_->transfers.push_back({false, state_->position, std::vector<uint8_t>(length, 0)});
    state_->position += length;
    done = length;
    return 0;
  }

  uint32_t Write(const void* buffer, uint32_t length, uint32_t& done) override {
    done = 0;
    if (state_->ioError != 0) return state_->ioError;
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Written bytes go only to the transfer record and content is left as it is, so a later read
    // still returns the scripted bytes.
    state_->transfers.push_back({true, state_->position, std::vector<uint8_t>(in, in + length)});
    state_->position += length;
    done = length;
    return 0;
  }

  uint32_t GetDeviceNumber(DeviceNumber& number) override {
    if (state_->ioctlError != 0) return state_->ioctlError;
    number = state_->number;
    return 0;
  }

  uint32_t GetLength(uint64_t& bytes) override {
    if (state_->ioctlError != 0) return state_->ioctlError;
    bytes = state_->length;
    return 0;
  }

  uint32_t GetSerialNumber(std::string& serial) override {
    if (state_->ioctlError != 0) return state_->ioctlError;
    serial = state_->serial;
    return 0;
  }

  uint32_t HubDescriptorRequest(uint8_t* request, uint32_t length) override {
    if (!state_->hubResponder) return kErrNotSupported;
    return state_->hubResponder(request, length);
  }

 private:
  std::string path_;
  std::shared_ptr<ScriptedDeviceState> state_;
};

}  // namespace

ScsiReply Good() {
  ScsiReply r;
  r.completed = true;
  return r;
}

// Fixed-format sense: response code 0x70, sense key in byte 2, additional length 10 in byte 7, and
// ASC and ASCQ in bytes 12 and 13. Status 2 is CHECK CONDITION, so Result() gives kSense.
ScsiReply CheckCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
  ScsiReply r = Good();
  r.scsiStatus = 2;
  r.sense[0] = 0x70;
  r.sense[2] = senseKey;
  r.sense[7] = 10;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  return r;
}

// Result() tests status before sense, so this reply counts as kGood although it carries sense.
ScsiReply SenseWithGoodStatus(uint8_t senseKey, uint8_t asc, uint8_t ascq) {
  ScsiReply r = CheckCondition(senseKey, asc, ascq);
  r.scsiStatus = 0;
  return r;
}

ScsiReply TransportFailure(uint32_t systemError) {
  ScsiReply r = SystemFailure(systemError);
  r.transportError = true;
  return r;
}

// This does not set completed. With the reply not completed, Result() gives kOsError, or
// kTransportError once TransportFailure sets the flag, and SettleReply takes the whole phase as
// residual.
ScsiReply SystemFailure(uint32_t systemError) {
  ScsiReply r;
  r.systemError = systemError;
  return r;
}

// With a 512-byte phase and residual 100, SettleReply zeroes bytes 412 to 511.
ScsiReply ShortTransfer(uint32_t residual) {
  ScsiReply r = Good();
  r.residual = residual;
  return r;
}

uint32_t ScriptedBackend::LogicalDrives() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t mask = 0;
  // Bit n is letter 'A'+n, so drives C and E give 0x4 | 0x10 = 0x14.
  for (const auto& [letter, drive] : drives_) mask |= 1u << (letter - 'A');
  return mask;
}

int ScriptedBackend::DriveTypeOf(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = drives_.find(letter);
  return it == drives_.end() ? kDriveNoRootDir : it->second.first;
}

// Takes no lock, so callers must hold mutex_. An unregistered letter or index gives an empty
// string, which Open reports as kErrNotFound.
std::string ScriptedBackend::Resolve(const std::string& path) const {
  char letter = 0;
  int index = 0;
  if (ParseVolumePath(path, letter)) {
    auto it = drives_.find(letter);
    return it == drives_.end() ? std::string() : it->second.second;
  }
  if (ParsePhysicalDrivePath(path, index)) {
    auto it = physical_.find(index);
    return it == physical_.end() ? std::string() : it->second;
  }
  return path;
}

std::unique_ptr<Device> ScriptedBackend::Open(const std::string& path, const OpenOptions& options,
                                              uint32_t& systemError) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before any check, so failed opens appear in both logs.
  openLog_.push_back(path);
  openOptionsLog_.push_back(options);
  // Matched against the path as given, before resolution, so a volume name and the path it
  // resolves to fail separately.
  if (auto f = failingOpens_.find(path); f != failingOpens_.end()) {
    systemError = f->second;
    return nullptr;
  }
  const std::string key = Resolve(path);
  auto it = devices_.find(key);
  if (key.empty() || it == devices_.end()) {
    systemError = kErrNotFound;
    return nullptr;
  }
  systemError = 0;
  // Path() returns the caller's name, not the resolved key.
  return std::make_unique<ScriptedDevice>(path, it->second);
}

std::shared_ptr<ScriptedDeviceState> ScriptedBackend::AddDevice(const std::string& path,
                                                                Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto state = std::make_shared<ScriptedDeviceState>();
  state->responder = std::move(responder);
  // Registering a path again replaces its state for later opens, while devices already open keep
  // the old state.
  devices_[path] = state;
  return state;
}

void ScriptedBackend::AddDrive(char letter, int driveType, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  drives_[letter] = {driveType, path};
}

void ScriptedBackend::AddPhysicalDrive(int index, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  physical_[index] = path;
}

void ScriptedBackend::FailOpen(const std::string& path, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failingOpens_[path] = error;
}

std::vector<std::string> ScriptedBackend::OpenLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openLog_;
}

std::vector<OpenOptions> ScriptedBackend::OpenOptionsLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openOptionsLog_;
}

}  // namespace plat::scripted
