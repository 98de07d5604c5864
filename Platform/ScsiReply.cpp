/*
 * Classifies pass-through replies, builds replies for failed requests, and cuts a reply's residual
 * to the data phase while zeroing unfilled bytes. One mutex-guarded slot holds the last refused
 * pass-through path until it is taken.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform.h"

namespace plat {
namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusCommandTerminated = 0x22;

std::mutex g_refusalMutex;
std::string g_refusedPath;

// Fixed (0x70, 0x71) or descriptor (0x72, 0x73) sense data.
bool HoldsSense(const std::array<uint8_t, 32>& sense) {
  // Bit 7 is the valid flag, so 0xF0 counts as 0x70.
  const uint8_t code = sense[0] & 0x7F;
  return code >= 0x70 && code <= 0x73;
}

}  // namespace

ScsiResult ScsiReply::Result() const {
  if (!completed) return transportError ? ScsiResult::kTransportError : ScsiResult::kOsError;
  if (scsiStatus == kStatusGood) return ScsiResult::kGood;
  if ((scsiStatus == kStatusCheckCondition || scsiStatus == kStatusCommandTerminated) && HoldsSense(sense))
    return ScsiResult::kSense;
  return ScsiResult::kStatus;
}

ScsiReply FailedReply(const ScsiRequest& request, uint32_t systemError, bool transportError) {
  ScsiReply reply;
  reply.systemError = systemError;
  reply.transportError = transportError;
  reply.residual = request.DataPhase();
  return reply;
}

void SettleReply(const ScsiRequest& request, ScsiReply& reply) {
  const uint32_t phase = request.DataPhase();
  // A reply that did not complete moved nothing. For a 512-byte phase, a residual of 600 becomes
  // 512.
  reply.residual = reply.completed ? std::min(reply.residual, phase) : phase;
  if (request.direction == kDataIn && request.data != nullptr && reply.residual != 0) {
    std::memset(static_cast<uint8_t*>(request.data) + (phase - reply.residual), 0, reply.residual);
  }
}

void NoteRefusedPassThrough(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_refusalMutex);
  g_refusedPath = path;
}

std::string TakeRefusedPassThrough() {
  std::lock_guard<std::mutex> lock(g_refusalMutex);
  std::string path;
  // The swap empties the slot, so a second call returns an empty string.
  path.swap(g_refusedPath);
  return path;
}

}  // namespace plat
