// What the privileged helper agrees to send: the libraries' vendor commands (the WRITE BUFFER and
// READ BUFFER forms of the device library's command table), to a SCSI generic or SCSI block node, of a
// unit whose private inquiry names one of the deployment's products.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Linux/HelperProtocol.h"
#include "Platform.h"

namespace zhelper {

// The largest payload of the libraries' forms (ardeno::kForms): no request carries more.
uint32_t LargestPayload();
// True when the request has one of the forms the libraries send (ardeno::kForms, in the device
// library's command table): operation, mode, buffer id (fixed, the caller's, or the payload
// signature), the function byte where the form has one, block length, direction and payload
// length. The other bytes of a block are its parameters.
bool CommandAllowed(const plat::helper::Request& request);

// SCSI generic character nodes and SCSI disk and CD-ROM block nodes; nothing else.
bool IsScsiNode(mode_t mode, unsigned major);

// Opens `path` for the helper: links are resolved first and the node they lead to must be a SCSI
// node, which is then opened without following links and checked again on the open descriptor.
// The descriptor, or -1 with kNode (no such node, or not a SCSI one) or kOpen and the system error.
int OpenScsiNode(const std::string& path, plat::helper::Refusal& refusal, uint32_t& systemError,
                 std::string& resolved);

// True when the unit answers the private inquiry, in one of the forms of the deployment's families,
// with a product identifier the deployment's product table accepts for that family.
bool IsProductUnit(plat::Device& device);

}  // namespace zhelper
