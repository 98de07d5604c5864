// What the privileged helper agrees to send: the device library's vendor commands (the WRITE
// BUFFER and READ BUFFER forms of its command table), to a SCSI generic or SCSI block node, of a
// unit whose private inquiry names one of the deployment's products.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Linux/HelperProtocol.h"
#include "Platform.h"

namespace zhelper {

// One command form of the table: operation code, mode (byte 1), buffer id (byte 2), the block's
// length, the direction and the payload's length. The other bytes of a block are its parameters.
struct CommandForm {
  uint8_t operation = 0;
  uint8_t mode = 0;
  uint8_t bufferId = 0;
  uint8_t cdbLength = 0;
  uint8_t direction = 0;
  uint32_t dataLength = 0;
  bool operator==(const CommandForm&) const = default;
};

// The forms of the command table, each once.
const std::vector<CommandForm>& AllowedForms();
// The largest payload of a form: no request carries more.
uint32_t LargestPayload();
// True when the request has exactly one of the allowed forms.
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
