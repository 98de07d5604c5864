// A backend whose drives and device answers are set by a test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"

namespace plat::scripted {

// What a scripted device saw.
struct RecordedCommand {
  std::vector<uint8_t> cdb;
  uint8_t direction = kNoData;
  uint32_t dataLength = 0;
  std::vector<uint8_t> dataOut;  // the bytes sent with kDataOut
};

struct RecordedTransfer {
  bool write = false;
  uint64_t position = 0;
  std::vector<uint8_t> bytes;  // written bytes, or the length of a read as zeros
};

// Answers one command; fills request.data for kDataIn. The device then zeroes the last
// reply.residual bytes of a kDataIn buffer (all of them for a reply that did not complete), as
// every backend does.
using Responder = std::function<ScsiReply(const ScsiRequest& request)>;

struct ScriptedDeviceState {
  Responder responder;
  std::vector<RecordedCommand> commands;
  std::vector<RecordedTransfer> transfers;
  std::vector<uint64_t> positions;
  uint64_t position = 0;
  uint64_t length = 0;
  DeviceNumber number;
  std::string serial;
  uint32_t ioError = 0;     // non-zero: reads and writes fail with it
  uint32_t ioctlError = 0;  // non-zero: number, length and serial queries fail with it
  std::vector<uint8_t> content;  // read source from position 0; zeros beyond
  std::function<uint32_t(uint8_t* request, uint32_t length)> hubResponder;
};

class ScriptedBackend final : public Backend {
 public:
  const char* Name() const override { return "scripted"; }
  uint32_t LogicalDrives() override;
  int DriveTypeOf(char letter) override;
  std::unique_ptr<Device> Open(const std::string& path, const OpenOptions& options,
                               uint32_t& systemError) override;
  char SystemDriveLetter() override { return systemLetter; }

  // A device known by its path; the returned state stays valid for the backend's life.
  std::shared_ptr<ScriptedDeviceState> AddDevice(const std::string& path, Responder responder = {});
  // A drive letter that refers to the device at `path` (volume names open that device).
  void AddDrive(char letter, int driveType, const std::string& path);
  // The physical drive index that refers to the device at `path`.
  void AddPhysicalDrive(int index, const std::string& path);
  // Opens of `path` (as given) fail with `error`.
  void FailOpen(const std::string& path, uint32_t error);

  std::vector<std::string> OpenLog() const;
  std::vector<OpenOptions> OpenOptionsLog() const;
  char systemLetter = 'C';

 private:
  std::string Resolve(const std::string& path) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ScriptedDeviceState>> devices_;
  std::map<char, std::pair<int, std::string>> drives_;
  std::map<int, std::string> physical_;
  std::map<std::string, uint32_t> failingOpens_;
  std::vector<std::string> openLog_;
  std::vector<OpenOptions> openOptionsLog_;
};

// Replies for responders.
ScsiReply Good();
ScsiReply CheckCondition(uint8_t senseKey, uint8_t asc, uint8_t ascq);
ScsiReply SenseWithGoodStatus(uint8_t senseKey, uint8_t asc, uint8_t ascq);
ScsiReply TransportFailure(uint32_t systemError);  // the adapter or the link failed the command
ScsiReply SystemFailure(uint32_t systemError);     // the system refused the request
ScsiReply ShortTransfer(uint32_t residual);        // GOOD, with `residual` bytes not transferred

}  // namespace plat::scripted
