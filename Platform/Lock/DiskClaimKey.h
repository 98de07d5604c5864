#pragma once

#include <string>

namespace plat {

// The key as a name part: characters outside A-Z, a-z, 0-9, '-' and '_' become '_', at most 64.
std::string DiskClaimName(const std::string& key);

}  // namespace plat
