// Win32 backend: the system's own device I/O.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "Platform.h"

namespace plat::win32 {

// Layout of the pass-through request block: the system's SCSI_PASS_THROUGH header, then the
// sense area, then the data area. A 32-bit build has the classic layout (header 44 bytes, sense
// at 48, data at 80, 135,248 bytes in all); a 64-bit build the native one of its header.
struct PassThroughLayout {
  size_t headerLength;
  size_t senseOffset;
  size_t dataOffset;
  size_t blockSize;
};
PassThroughLayout GetPassThroughLayout();

// Fills a zeroed request block; the data of a kDataOut request is copied in.
void BuildPassThroughBlock(const ScsiRequest& request, std::vector<unsigned char>& block);
// The reply held by a block the system has returned for `request`: status, sense and, from the
// transfer length the system left in the header, the residual. The data of a kDataIn request is
// copied to request.data, the untransferred tail zeroed.
ScsiReply ReadPassThroughBlock(const std::vector<unsigned char>& block, const ScsiRequest& request,
                               bool callSucceeded, uint32_t systemError);

// The events that take one set of present letters (with their drive types) to the next.
std::vector<DeviceEvent> DiffDriveSets(const std::map<char, int>& before, const std::map<char, int>& after);
// Watches the present letters of `backend` until the subscription ends.
std::unique_ptr<Subscription> SubscribeDrives(Backend& backend, DeviceEventHandler handler);

}  // namespace plat::win32
