/*
 * Runs the helper's request loop over a byte stream. Each framed request is decoded, classified by
 * OperationOf and checked against the service's tier. Its node is opened through the service and
 * confirmed as a product unit, then its block is passed through, and an encoded reply goes back.
 * Every decoded request is journaled, refused or not, when a journal is set. Buffers holding
 * payload are cleared once encoded or sent. Serve returns 0 at the end of the stream, 2 after
 * answering a broken frame once, and 3 when a reply cannot be written.
 */
#include "HelperServe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AES/SecureClear.h"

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

void Clear(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) SecureClear(bytes.data(), bytes.size());
}

// Order matters: unknown commands and tier refusals are settled before any device is opened, and
// the product check precedes any payload transfer.
Reply Checked(const Request& request, const Service& service, const std::optional<Operation>& operation) {
  if (!operation) return Refused(Refusal::kCommand);
  if (operation->tier == Tier::kAdministrator && service.tier != Tier::kAdministrator) {
    return Refused(Refusal::kAdministrator);
  }
  Reply refused;
  const std::unique_ptr<plat::Device> device = service.open(request.path, refused);
  // An open that fails without a refusal is reported as kOpen, so a missing device never reads as
  // success.
  if (!device) return refused.refusal == Refusal::kNone ? Refused(Refusal::kOpen) : refused;
  if (!IsProductUnit(*device)) return Refused(Refusal::kIdentity);

  // One zeroed buffer of the request's payload length serves both directions. Outgoing data must
  // be exactly that long.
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
  // A timeout of 0, or one above the platform limit, is replaced by the limit.
  scsi.timeoutSeconds = request.timeoutSeconds == 0 || request.timeoutSeconds > plat::kScsiTimeoutSeconds
                            ? plat::kScsiTimeoutSeconds
                            : request.timeoutSeconds;
  Reply reply;
  reply.scsi = device->ScsiPassThrough(scsi);
  // Only data-in transfers return bytes. The local buffer is cleared once copied.
  if (request.direction == plat::kDataIn) reply.data = buffer;
  Clear(buffer);
  return reply;
}

}  // namespace

Reply Handle(const Request& request, const Service& service) {
  const std::optional<Operation> operation = OperationOf(request);
  Reply reply = Checked(request, service, operation);
  // The journal records the operation name, or "unknown", with the path and refusal.
  if (service.journal) service.journal({operation ? operation->name : "unknown", request.path, reply.refusal});
  return reply;
}

int Serve(const plat::helper::ReadFunction& read, const WriteFunction& write, const Service& service) {
  const uint32_t largest = LargestPayload();
  std::vector<uint8_t> body;
  for (;;) {
    // The body limit is derived from the largest form payload, so an oversized frame is never
    // accepted.
    const auto status = plat::helper::ReadFrame(read, plat::helper::MaxRequestBody(largest), body);
    if (status == plat::helper::FrameStatus::kEnd) return 0;
    Request request;
    if (status != plat::helper::FrameStatus::kFrame ||
        !plat::helper::DecodeRequest(body.data(), body.size(), largest, request)) {
      Clear(body);
      // The stream has lost its framing: answer once and stop.
      write(plat::helper::Frame(plat::helper::EncodeReply(Refused(Refusal::kBadFrame))));
      return 2;
    }
    // The body and the request hold the payload going out; the reply and its frame the one coming in.
    Clear(body);
    Reply reply = Handle(request, service);
    Clear(request.data);
    std::vector<uint8_t> frame = plat::helper::Frame(plat::helper::EncodeReply(reply));
    Clear(reply.data);
    // Reply bytes are cleared from the frame whether or not the write succeeded.
    const bool written = write(frame);
    Clear(frame);
    if (!written) return 3;
  }
}

int ServeDescriptors(int in, int out, const Service& service) {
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
        // Partial writes continue from where they stopped. A zero count or an error other than an
        // interruption ends the reply as unsent.
        while (done < bytes.size()) {
          const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          done += static_cast<size_t>(n);
        }
        return true;
      },
      service);
}

}  // namespace zhelper
