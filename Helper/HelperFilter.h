// What the privileged helper agrees to send: the libraries' vendor commands (the WRITE BUFFER and
// READ BUFFER forms of the device library's command table), to a SCSI generic or SCSI block node, of a
// unit whose private inquiry names one of the deployment's products.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Linux/HelperProtocol.h"
#include "Platform.h"

namespace zhelper {

// Who may have an operation sent. The seat's helper (its own polkit action: the user at the seat,
// with the user's own password) sends the operations the programs need day to day; the
// administrator's helper (a second executable with an action that asks for an administrator's
// password) also sends the destructive and manufacturing ones.
enum class Tier : uint8_t { kSeat = 0, kAdministrator = 1 };

// The operation a form of block belongs to: its name in the journal and who may have it sent.
struct Operation {
  const char* name = "";
  Tier tier = Tier::kAdministrator;
};

// The operation of the request's form (CommandAllowed), or none.
std::optional<Operation> OperationOf(const plat::helper::Request& request);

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
