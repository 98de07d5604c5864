// What the operations that hold a raw handle share: the handle, opened once and closed when it
// goes; a step tried a number of times; block writes on a unit that are read back and compared.
#pragma once

#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "CommandTable.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"

namespace ardeno::op {

// The data read back after writing differs from what was written.
constexpr unsigned kErrReadBackDiffers = 110;

// Opens a device path as the handle exports open one: null, with the failure logged under the
// export `name` (the path and the system error), when it does not open.
inline std::unique_ptr<plat::Device> OpenDevicePath(const char* name, const std::string& path) {
  uint32_t error = 0;
  std::unique_ptr<plat::Device> device = plat::Current().Open(path, plat::OpenOptions{}, error);
  if (!device) {
    const std::wstring shown = plat::AnsiToWide(path);
    MyPrintLogW(0, name, logtext::kOpenFailed, shown.c_str(), static_cast<int>(error));
  }
  return device;
}

// The raw handle on the volume of a letter, closed when it goes.
class LetterDevice {
 public:
  // Opens the volume of the target's letter: 0, or 1 with the failure logged under the target's
  // export name.
  unsigned Open(const Target& t) {
    uint32_t error = 0;
    device_ = plat::Current().Open(plat::VolumePath(t.letter()), plat::OpenOptions{}, error);
    if (device_) return kErrSuccess;
    MyPrintLogW(1, t.name(), logtext::kOpenLetterFailed, static_cast<wint_t>(static_cast<unsigned char>(t.letter())));
    return kErrUnknown;
  }
  ARDENO_HANDLE get() const { return device_.get(); }
  // The target that sends on the open handle and logs under the export name of `t`.
  Target On(const Target& t) const { return Target::Handle(device_.get(), t.name()); }
  // Hands the open handle to the caller, who then owns it.
  ARDENO_HANDLE Release() { return device_.release(); }

 private:
  std::unique_ptr<plat::Device> device_;
};

// Opens the letter's volume and reads the attribute word of unit `lun` through it, each step
// logged: 0, or the result of the step that failed.
inline unsigned OpenUnit(const Target& t, unsigned char lun, LetterDevice& device, unsigned& attribute) {
  t.Log(logtext::kOpeningDisk);
  if (const unsigned r = device.Open(t); r != kErrSuccess) return r;
  t.Log(logtext::kReadingAttribute);
  return GetPartAttri(device.On(t), lun, &attribute);
}

// Runs `step` until it answers 0, at most `attempts` times, `pause` apart; its last answer.
template <typename Step>
unsigned WithRetries(int attempts, std::chrono::milliseconds pause, Step step) {
  unsigned result = kErrSuccess;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    result = step();
    if (result == kErrSuccess) return kErrSuccess;
    if (attempt < attempts) plat::SleepFor(pause);
  }
  return result;
}

using BlockOp = unsigned (*)(const Target&, unsigned, unsigned, unsigned, unsigned, unsigned char*, unsigned);
using ConstBlockOp = unsigned (*)(const Target&, unsigned, unsigned, unsigned, unsigned, const unsigned char*,
                                  unsigned);

// The block commands a writer uses, and how often and how far apart each is tried.
struct BlockCommands {
  ConstBlockOp write;
  BlockOp read;
  int attempts;
  std::chrono::milliseconds pause;
};

// The log texts of a failed write, read-back and comparison.
struct StepTexts {
  const wchar_t* writeFailed;
  const wchar_t* readFailed;
  const wchar_t* compareFailed;
};

// One unit written through a raw handle, every write read back and compared.
class VerifiedUnit {
 public:
  VerifiedUnit(const Target& device, unsigned lun, unsigned attribute, unsigned noConvert, const BlockCommands& commands)
      : device_(device), lun_(lun), attribute_(attribute), noConvert_(noConvert), commands_(commands) {}

  // Writes `count` sectors of `data` from sector `start`, reads them back into `back` (room for
  // `count` sectors) and compares: 0, the last result of the command that kept failing, or 110.
  // A failure is logged with its text under the device's export name.
  unsigned Write(unsigned start, unsigned count, const unsigned char* data, unsigned char* back,
                 const StepTexts& texts) const {
    unsigned result = WithRetries(commands_.attempts, commands_.pause, [&] {
      return commands_.write(device_, lun_, attribute_, start, count, data, noConvert_);
    });
    if (result != kErrSuccess) {
      device_.Log(texts.writeFailed);
      return result;
    }
    result = WithRetries(commands_.attempts, commands_.pause, [&] {
      return commands_.read(device_, lun_, attribute_, start, count, back, noConvert_);
    });
    if (result != kErrSuccess) {
      device_.Log(texts.readFailed);
      return result;
    }
    if (std::memcmp(back, data, static_cast<size_t>(count) * 512) != 0) {
      device_.Log(texts.compareFailed);
      return kErrReadBackDiffers;
    }
    return kErrSuccess;
  }

 private:
  Target device_;
  unsigned lun_;
  unsigned attribute_;
  unsigned noConvert_;
  BlockCommands commands_;
};

}  // namespace ardeno::op
