// A scripted disk for the fingerprint protocol's unit tests: it deciphers what the host writes with
// the XTS cipher directly (not through the library), answers the readiness probe with a chosen bit,
// and hands out transparent-read blocks a test queues (the no-answer marker when none is queued).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "FP_Qiv_APP_API.h"
#include "FpWire.h"
#include "FpInternal.h"
#include "Log/MyLog.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"
#include "VirtualTime.h"

namespace fptest {

class ScriptedModule {
 public:
  explicit ScriptedModule(plat::scripted::ScriptedBackend& backend) {
    backend.AddDevice("disk", [this](const plat::ScsiRequest& r) { return Answer(r); });
    backend.AddDrive('E', plat::kDriveCdRom, "disk");
  }
  // Queues one transparent-read block (zero-filled to 512 bytes).
  void Queue(const Bytes& block) {
    Bytes b(512, 0);
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(block.size(), 512)),
              b.begin());
    reads.push_back(b);
  }
  void QueueMarker(int times) {
    for (int i = 0; i < times; ++i) Queue({0x00, 0xD0, 0x00, 0x01});
  }
  std::vector<Seen> Writes() const {
    std::vector<Seen> w;
    for (const auto& s : seen)
      if (s.IsTransparentWrite()) w.push_back(s);
    return w;
  }
  size_t Count(bool (Seen::*is)() const) const {
    size_t n = 0;
    for (const auto& s : seen) n += (s.*is)() ? 1 : 0;
    return n;
  }

  std::vector<Seen> seen;
  std::deque<Bytes> reads;
  bool ready = true;                    // the probe's answer
  std::set<std::array<uint8_t, 3>> refused;  // operation, sub-command, group answered with CHECK CONDITION

 private:
  plat::ScsiReply Answer(const plat::ScsiRequest& r) {
    Seen s;
    std::copy(r.cdb.begin(), r.cdb.begin() + r.cdbLength, s.cdb.begin());
    s.direction = r.direction;
    s.length = r.dataLength;
    if (r.direction == plat::kDataOut) {
      s.clear.assign(static_cast<uint8_t*>(r.data), static_cast<uint8_t*>(r.data) + r.dataLength);
      Xts(s.clear, false);
    }
    seen.push_back(s);
    if (refused.count({r.cdb[0], r.cdb[1], r.cdb[2]}) != 0) return plat::scripted::CheckCondition(5, 0x24, 0);
    if (s.IsProbe()) {
      Bytes p(512, 0);
      p[0] = ready ? 0x08 : 0xF7;  // only bit 3 tells
      Xts(p, true);
      std::memcpy(r.data, p.data(), 512);
    } else if (s.IsTransparentRead()) {
      Bytes b{0x00, 0xD0, 0x00, 0x01};
      b.resize(512, 0);
      if (!reads.empty()) {
        b = reads.front();
        reads.pop_front();
      }
      std::memcpy(r.data, b.data(), 512);
    }
    return plat::scripted::Good();
  }
};

// The library initialised with a log, a scripted disk as E:, the channel open, and the pauses
// slept on a virtual clock, which records them.
class FpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    module = std::make_unique<ScriptedModule>(*backend);
    InitArdenoUsbAppW_ArdenoAPI((dir / "fp.log").wstring().c_str(), 1, 1);
    SetEncryMode(0);
    FPModuleState = 1;
  }
  void TearDown() override {
    FPModuleState = 0;
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    SetEncryMode(0);
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  std::string Log() const {
    std::ifstream in(dir / "fp.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A record pre-filled with a pattern, to see what a reader wrote.
  static ResponsePacket Stained() {
    ResponsePacket p;
    std::memset(&p, 0xEE, sizeof p);
    return p;
  }
  static const uint8_t* Raw(const ResponsePacket& p) { return reinterpret_cast<const uint8_t*>(&p); }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  std::unique_ptr<ScriptedModule> module;
  testsupport::VirtualTime time;
  const char E = 'E';
};

}  // namespace fptest
