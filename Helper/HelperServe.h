// The helper's work: one request at a time from its input, one reply for each on its output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HelperFilter.h"
#include "Linux/HelperProtocol.h"
#include "Platform.h"

namespace zhelper {

// Opens the unit a request names; null with the refusal (and system error) in `refused` when it
// may not or cannot be opened. The helper's own opener checks the node (HelperFilter.h); tests
// open scripted and emulated units.
using Opener = std::function<std::unique_ptr<plat::Device>(const std::string& path, plat::helper::Reply& refused)>;

// One line of the helper's journal: the operation asked for (or "unknown"), the node named and the
// outcome. Never a payload.
struct JournalEntry {
  std::string operation;
  std::string device;
  plat::helper::Refusal outcome = plat::helper::Refusal::kNone;
};
using Journal = std::function<void(const JournalEntry& entry)>;

// What a helper sends and where its records go.
struct Service {
  Opener open;
  Tier tier = Tier::kSeat;
  Journal journal;  // may be empty
};

// The reply to one decoded request: refused unless its command is allowed, it is an operation of
// the service's tier, its unit opens and the unit is one of a product disk's; else what the unit
// answered. Every request is journalled once with its outcome.
plat::helper::Reply Handle(const plat::helper::Request& request, const Service& service);

using WriteFunction = std::function<bool(const std::vector<uint8_t>& bytes)>;

// Answers frames until the input ends (0). A frame out of shape (too long, cut short, not a
// request) is answered with kBadFrame and ends the service (2); so does a failed write (3).
int Serve(const plat::helper::ReadFunction& read, const WriteFunction& write, const Service& service);

// Serve on two descriptors.
int ServeDescriptors(int in, int out, const Service& service);

}  // namespace zhelper
