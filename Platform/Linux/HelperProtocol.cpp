/*
 * Turns requests and replies into the byte bodies laid out in HelperProtocol.h and back, and moves
 * bodies over a stream as frames with a 4-byte length in front. The encoders write whatever they
 * are given and only trim the path to kMaxPath. The decoders reject any body whose version, sizes,
 * flags or padding do not match exactly, and leave their output untouched when they do. One side's
 * Frame of an encoded body is read by the other side's ReadFrame and then decoded.
 */
#include "HelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace plat::helper {
namespace {

// Little-endian: 0x12345678 goes out as 78 56 34 12 at out[at..at+3], and the caller has already
// sized out.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

constexpr uint8_t kCompleted = 1;
constexpr uint8_t kTransport = 2;

}  // namespace

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "sent";
    case Refusal::kBadFrame: return "frame out of shape";
    case Refusal::kCommand: return "command not allowed";
    case Refusal::kNode: return "not a SCSI node";
    case Refusal::kIdentity: return "not a unit of a known disk";
    case Refusal::kOpen: return "node cannot be opened";
    case Refusal::kAdministrator: return "needs an administrator";
  }
  return "unknown";
}

std::vector<uint8_t> EncodeRequest(const Request& request) {
  // A longer path is cut to 255 bytes so its length fits the one-byte field at [3]; data rides
  // along only for direction out, so a 512-byte read request still has a body of only 28 plus the
  // path.
  const size_t path = std::min(request.path.size(), kMaxPath);
  const size_t data = request.direction == kDataOut ? request.data.size() : 0;
  std::vector<uint8_t> body(kRequestHead + path + data, 0);
  body[0] = kVersion;
  body[1] = request.cdbLength;
  body[2] = request.direction;
  body[3] = static_cast<uint8_t>(path);
  Put32(body, 4, request.dataLength);
  Put32(body, 8, request.timeoutSeconds);
  // Only cdbLength bytes are copied and the rest of the 16-byte block stays zero, which
  // DecodeRequest insists on.
  std::copy_n(request.cdb.begin(), std::min<size_t>(request.cdbLength, request.cdb.size()), body.begin() + 12);
  std::memcpy(body.data() + kRequestHead, request.path.data(), path);
  if (data != 0) std::memcpy(body.data() + kRequestHead + path, request.data.data(), data);
  return body;
}

bool DecodeRequest(const uint8_t* body, size_t size, uint32_t maxData, Request& request) {
  if (body == nullptr || size < kRequestHead || body[0] != kVersion) return false;
  const uint8_t cdbLength = body[1];
  const uint8_t direction = body[2];
  const size_t path = body[3];
  const uint32_t dataLength = Get32(body + 4);
  // Direction values above kNoData are unknown; a zero path length or more data than maxData fails
  // before anything is copied.
  if (cdbLength == 0 || cdbLength > 16 || direction > kNoData || path == 0 || dataLength > maxData) return false;
  const size_t data = direction == kDataOut ? dataLength : 0;
  // The size must match exactly: a 9-byte path with direction out and 512 bytes passes only at 28
  // + 9 + 512 = 549.
  if (size != kRequestHead + path + data) return false;
  // The unused tail of the block is zero, and a path holds no NUL.
  for (size_t i = 12 + cdbLength; i < 28; ++i) {
    if (body[i] != 0) return false;
  }
  if (std::memchr(body + kRequestHead, 0, path) != nullptr) return false;
  // Decoding into a local and moving it in at the end keeps `request` as it was on every false
  // return.
  Request decoded;
  decoded.cdbLength = cdbLength;
  decoded.direction = direction;
  decoded.dataLength = dataLength;
  decoded.timeoutSeconds = Get32(body + 8);
  std::copy_n(body + 12, cdbLength, decoded.cdb.begin());
  decoded.path.assign(reinterpret_cast<const char*>(body + kRequestHead), path);
  decoded.data.assign(body + kRequestHead + path, body + kRequestHead + path + data);
  request = std::move(decoded);
  return true;
}

std::vector<uint8_t> EncodeReply(const Reply& reply) {
  std::vector<uint8_t> body(kReplyHead + reply.data.size(), 0);
  body[0] = kVersion;
  body[1] = static_cast<uint8_t>(reply.refusal);
  body[2] = static_cast<uint8_t>((reply.scsi.completed ? kCompleted : 0) | (reply.scsi.transportError ? kTransport : 0));
  body[3] = reply.scsi.scsiStatus;
  Put32(body, 4, reply.scsi.systemError);
  Put32(body, 8, reply.scsi.residual);
  std::copy(reply.scsi.sense.begin(), reply.scsi.sense.end(), body.begin() + 12);
  Put32(body, 44, static_cast<uint32_t>(reply.data.size()));
  std::copy(reply.data.begin(), reply.data.end(), body.begin() + kReplyHead);
  return body;
}

bool DecodeReply(const uint8_t* body, size_t size, uint32_t expected, Reply& reply) {
  if (body == nullptr || size < kReplyHead || body[0] != kVersion) return false;
  // An outcome above kAdministrator, or any flag bit other than completed and transport error,
  // makes the reply unreadable rather than guessed at.
  if (body[1] > static_cast<uint8_t>(Refusal::kAdministrator) || (body[2] & ~(kCompleted | kTransport)) != 0) return false;
  const uint32_t data = Get32(body + 44);
  // The helper may bring back fewer bytes than the request asked for but never more; `expected` is
  // that request's data length.
  if (data > expected || size != kReplyHead + data) return false;
  Reply decoded;
  decoded.refusal = static_cast<Refusal>(body[1]);
  decoded.scsi.completed = (body[2] & kCompleted) != 0;
  decoded.scsi.transportError = (body[2] & kTransport) != 0;
  decoded.scsi.scsiStatus = body[3];
  decoded.scsi.systemError = Get32(body + 4);
  decoded.scsi.residual = Get32(body + 8);
  std::copy_n(body + 12, decoded.scsi.sense.size(), decoded.scsi.sense.begin());
  decoded.data.assign(body + kReplyHead, body + kReplyHead + data);
  reply = std::move(decoded);
  return true;
}

namespace {

// Reads exactly `size` bytes: 1 when all came, 0 when the stream ended first, -1 on an error.
int ReadAll(const ReadFunction& read, uint8_t* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const long n = read(buffer + got, size - got);
    if (n < 0) return -1;
    if (n == 0) return 0;
    // The clamp keeps `got` within `size` even if a read reports more than it was asked for.
    got += std::min(static_cast<size_t>(n), size - got);
  }
  return 1;
}

}  // namespace

FrameStatus ReadFrame(const ReadFunction& read, size_t maxBody, std::vector<uint8_t>& body) {
  body.clear();
  uint8_t length[4];
  size_t got = 0;
  int r = ReadAll(read, length, sizeof length, got);
  if (r < 0) return FrameStatus::kError;
  // No length bytes at all is a clean end between frames; one to three bytes means the stream
  // stopped inside a frame.
  if (r == 0) return got == 0 ? FrameStatus::kEnd : FrameStatus::kTruncated;
  const uint32_t size = Get32(length);
  // Checked before the resize, so an announced length above maxBody never allocates or reads any
  // body.
  if (size > maxBody) return FrameStatus::kTooLarge;
  body.resize(size);
  r = ReadAll(read, body.data(), size, got);
  if (r < 0) return FrameStatus::kError;
  if (r == 0) {
    // A partly read body is dropped so callers never take half a frame for data.
    body.clear();
    return FrameStatus::kTruncated;
  }
  return FrameStatus::kFrame;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(4 + body.size());
  Put32(out, 0, static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

}  // namespace plat::helper
