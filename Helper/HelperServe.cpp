#include "HelperServe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "HelperFilter.h"

namespace zhelper {

using plat::helper::Refusal;
using plat::helper::Reply;
using plat::helper::Request;

namespace {

Reply Refused(Refusal refusal, uint32_t systemError = 0) {
  Reply reply;
  reply.refusal = refusal;
  reply.scsi.systemError = systemError;
  return reply;
}

}  // namespace

Reply Handle(const Request& request, const Opener& open) {
  if (!CommandAllowed(request)) return Refused(Refusal::kCommand);
  Reply refused;
  const std::unique_ptr<plat::Device> device = open(request.path, refused);
  if (!device) return refused.refusal == Refusal::kNone ? Refused(Refusal::kOpen) : refused;
  if (!IsProductUnit(*device)) return Refused(Refusal::kIdentity);

  std::vector<uint8_t> buffer(request.dataLength, 0);
  if (request.direction == plat::kDataOut) {
    if (request.data.size() != request.dataLength) return Refused(Refusal::kBadFrame);
    std::copy(request.data.begin(), request.data.end(), buffer.begin());
  }
  plat::ScsiRequest scsi;
  scsi.cdb = request.cdb;
  scsi.cdbLength = request.cdbLength;
  scsi.direction = request.direction;
  scsi.dataLength = request.dataLength;
  scsi.data = buffer.empty() ? nullptr : buffer.data();
  scsi.timeoutSeconds = request.timeoutSeconds == 0 || request.timeoutSeconds > plat::kScsiTimeoutSeconds
                            ? plat::kScsiTimeoutSeconds
                            : request.timeoutSeconds;
  Reply reply;
  reply.scsi = device->ScsiPassThrough(scsi);
  if (request.direction == plat::kDataIn) reply.data = buffer;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  return reply;
}

int Serve(const plat::helper::ReadFunction& read, const WriteFunction& write, const Opener& open) {
  const uint32_t largest = LargestPayload();
  std::vector<uint8_t> body;
  for (;;) {
    const auto status = plat::helper::ReadFrame(read, plat::helper::MaxRequestBody(largest), body);
    if (status == plat::helper::FrameStatus::kEnd) return 0;
    Request request;
    if (status != plat::helper::FrameStatus::kFrame ||
        !plat::helper::DecodeRequest(body.data(), body.size(), largest, request)) {
      // The stream has lost its framing: answer once and stop.
      write(plat::helper::Frame(plat::helper::EncodeReply(Refused(Refusal::kBadFrame))));
      return 2;
    }
    Reply reply = Handle(request, open);
    std::fill(request.data.begin(), request.data.end(), uint8_t{0});
    const bool written = write(plat::helper::Frame(plat::helper::EncodeReply(reply)));
    std::fill(reply.data.begin(), reply.data.end(), uint8_t{0});
    if (!written) return 3;
  }
}

int ServeDescriptors(int in, int out, const Opener& open) {
  return Serve(
      [in](uint8_t* buffer, size_t size) -> long {
        for (;;) {
          const ssize_t n = ::read(in, buffer, size);
          if (n < 0 && errno == EINTR) continue;
          return static_cast<long>(n);
        }
      },
      [out](const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
          const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          done += static_cast<size_t>(n);
        }
        return true;
      },
      open);
}

}  // namespace zhelper
