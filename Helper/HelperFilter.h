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

// Where the helper looks for nodes and their devices (tests give folders of their own).
struct NodeRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// True when the node `major`:`minor` (a character node when `character`) belongs to a USB device
// whose vendor identifier is the deployment's and whose product identifier its product table
// lists, as the system's device tree under `sys` tells.
bool IsDeploymentUsbNode(const std::string& sys, bool character, unsigned major, unsigned minor);

// Opens `path` for the helper. It must name a SCSI generic, disk or CD-ROM node (sg*, sd*, sr*)
// directly in the device folder, not a link, of a USB device of the deployment
// (IsDeploymentUsbNode); the node opened is checked again on its descriptor. Every reason the path
// is not taken, a missing node included, is the one refusal kNode with no system error, so that a
// caller learns nothing of what the helper can see. The descriptor, or -1 with kNode, or with kOpen
// and the system error when the node was accepted but would not open.
int OpenScsiNode(const std::string& path, plat::helper::Refusal& refusal, uint32_t& systemError,
                 const NodeRoots& roots = {});

// True when the unit answers the private inquiry, in one of the forms of the deployment's families,
// with a product identifier the deployment's product table accepts for that family.
bool IsProductUnit(plat::Device& device);

}  // namespace zhelper
