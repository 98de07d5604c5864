// The framed protocol between the Linux backend and the privileged pass-through helper
// (zarnet-helper), on the helper's standard input and output.
//
// Every frame is a 4-byte little-endian body length followed by the body.
//
// Request body (little-endian numbers):
//   [0] version (1)   [1] command block length (1-16)   [2] direction (0 out, 1 in, 2 none)
//   [3] path length (1-255)   [4..7] data length   [8..11] time-out in seconds
//   [12..27] command block (16 bytes, the unused tail zero)   [28..] path, then for direction
//   "out" the data (exactly the data length)
// Reply body:
//   [0] version (1)   [1] outcome (0 sent, else a Refusal)   [2] flags (1 completed, 2 transport
//   error)   [3] SCSI status   [4..7] system error   [8..11] residual   [12..43] sense (32 bytes)
//   [44..47] data-in length   [48..] the data the device sent (at most the request's data length)
//
// Readers check every field before use; a frame longer than its reader allows is refused before
// any of its body is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform.h"

namespace plat::helper {

constexpr uint8_t kVersion = 1;
constexpr size_t kRequestHead = 28;
constexpr size_t kReplyHead = 48;
constexpr size_t kMaxPath = 255;

// Why the helper did not send a request.
enum class Refusal : uint8_t {
  kNone = 0,
  kBadFrame = 1,    // the frame was out of shape (the helper stops after answering it)
  kCommand = 2,     // the command block is not one of the vendor commands, or its length is wrong
  kNode = 3,        // the path is no SCSI generic or SCSI block node
  kIdentity = 4,    // the unit is not one of a disk of the deployment's products
  kOpen = 5,        // the node could not be opened (the system error says why)
  kAdministrator = 6,  // the operation is the administrator's helper's (a separate polkit action)
};
const char* RefusalText(Refusal refusal);

struct Request {
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 0;
  uint8_t direction = kNoData;
  uint32_t dataLength = 0;
  uint32_t timeoutSeconds = kScsiTimeoutSeconds;
  std::string path;
  std::vector<uint8_t> data;  // the data going out; empty for the other directions
};

struct Reply {
  Refusal refusal = Refusal::kNone;
  ScsiReply scsi;
  std::vector<uint8_t> data;  // the data that came in
};

// The largest request body whose data is at most maxData bytes.
constexpr size_t MaxRequestBody(uint32_t maxData) { return kRequestHead + kMaxPath + maxData; }
constexpr size_t MaxReplyBody(uint32_t maxData) { return kReplyHead + maxData; }

std::vector<uint8_t> EncodeRequest(const Request& request);
// False when the body is out of shape or carries more than maxData bytes of data.
bool DecodeRequest(const uint8_t* body, size_t size, uint32_t maxData, Request& request);

std::vector<uint8_t> EncodeReply(const Reply& reply);
// False when the body is out of shape or brings more than `expected` bytes of data.
bool DecodeReply(const uint8_t* body, size_t size, uint32_t expected, Reply& reply);

// Reads up to `size` bytes; 0 at the end of the stream, negative on an error.
using ReadFunction = std::function<long(uint8_t* buffer, size_t size)>;

enum class FrameStatus : uint8_t {
  kFrame = 0,      // one whole frame read
  kEnd = 1,        // the stream ended before a frame started
  kTruncated = 2,  // the stream ended inside a frame
  kTooLarge = 3,   // the length announced more than maxBody bytes (nothing of the body was read)
  kError = 4,      // a read failed
};
FrameStatus ReadFrame(const ReadFunction& read, size_t maxBody, std::vector<uint8_t>& body);
// The frame of a body: its length, then the body.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& body);

}  // namespace plat::helper
