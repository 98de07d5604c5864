// Feeds arbitrary bytes to the privileged helper as its input: the frame reader, the request
// decoder and the filter behind them, with units that answer the private inquiry as a product of
// the deployment. The helper must answer in whole reply frames, refuse every request outside the
// table's forms before a unit sees it, and stop at the first frame out of shape.
#include <cstdint>
#include <cstring>
#include <vector>

#include "HelperFilter.h"
#include "HelperServe.h"
#include "ScriptedBackend.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::scripted::ScriptedBackend backend;
  size_t served = 0;
  bool outsideTheForms = false;
  const auto unit = backend.AddDevice("unit", [&](const plat::ScsiRequest& r) {
    const bool inquiry = r.cdbLength == 12 && r.cdb[0] == 0x3C && r.cdb[2] == 0;
    if (inquiry) {
      auto* record = static_cast<uint8_t*>(r.data);
      record[0] = 0x04;  // 0x0904, a product of family 4
      record[1] = 0x09;
    } else {
      ++served;
      plat::helper::Request asked;
      asked.cdb = r.cdb;
      asked.cdbLength = r.cdbLength;
      asked.direction = r.direction;
      asked.dataLength = r.dataLength;
      // The seat's helper sends the seat's operations only.
      const auto operation = zhelper::OperationOf(asked);
      if (!operation || operation->tier != zhelper::Tier::kSeat) outsideTheForms = true;
    }
    return plat::scripted::Good();
  });
  const zhelper::Opener open = [&](const std::string& path, plat::helper::Reply& refused) {
    uint32_t error = 0;
    auto device = backend.Open(path, {}, error);
    if (!device) refused.refusal = plat::helper::Refusal::kOpen;
    return device;
  };
  size_t at = 0;
  std::vector<uint8_t> output;
  const int result = zhelper::Serve(
      [&](uint8_t* buffer, size_t want) -> long {
        const size_t n = std::min(want, size - at);
        if (n != 0) std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const std::vector<uint8_t>& bytes) {
        output.insert(output.end(), bytes.begin(), bytes.end());
        return true;
      },
      zhelper::Service{open, zhelper::Tier::kSeat, {}});
  Check(result == 0 || result == 2);
  Check(!outsideTheForms);

  // The output is whole reply frames, one per request, a refusal of the frame last when it stopped.
  size_t read = 0;
  std::vector<uint8_t> body;
  plat::helper::Reply reply;
  size_t replies = 0;
  const auto next = [&](uint8_t* buffer, size_t want) -> long {
    const size_t n = std::min(want, output.size() - read);
    if (n != 0) std::memcpy(buffer, output.data() + read, n);
    read += n;
    return static_cast<long>(n);
  };
  while (plat::helper::ReadFrame(next, plat::helper::MaxReplyBody(zhelper::LargestPayload()), body) ==
         plat::helper::FrameStatus::kFrame) {
    Check(plat::helper::DecodeReply(body.data(), body.size(), zhelper::LargestPayload(), reply));
    ++replies;
  }
  Check(read == output.size());
  Check(served <= replies);
  if (result == 2) Check(replies > 0 && reply.refusal == plat::helper::Refusal::kBadFrame);
  (void)unit;
  return 0;
}
