// The helper's work: one request at a time from its input, one reply for each on its output.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Linux/HelperProtocol.h"
#include "Platform.h"

namespace zhelper {

// Opens the unit a request names; null with the refusal (and system error) in `refused` when it
// may not or cannot be opened. The helper's own opener checks the node (HelperFilter.h); tests
// open scripted and emulated units.
using Opener = std::function<std::unique_ptr<plat::Device>(const std::string& path, plat::helper::Reply& refused)>;

// The reply to one decoded request: refused unless its command is allowed, its unit opens and the
// unit is one of a product disk's; else what the unit answered.
plat::helper::Reply Handle(const plat::helper::Request& request, const Opener& open);

using WriteFunction = std::function<bool(const std::vector<uint8_t>& bytes)>;

// Answers frames until the input ends (0). A frame out of shape (too long, cut short, not a
// request) is answered with kBadFrame and ends the service (2); so does a failed write (3).
int Serve(const plat::helper::ReadFunction& read, const WriteFunction& write, const Opener& open);

// Serve on two descriptors.
int ServeDescriptors(int in, int out, const Opener& open);

}  // namespace zhelper
