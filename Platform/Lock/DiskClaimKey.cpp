#include "DiskClaimKey.h"

#include <algorithm>

namespace plat {

std::string DiskClaimName(const std::string& key) {
  if (key.empty()) return "_";
  std::string name = key.substr(0, 64);
  std::replace_if(
      name.begin(), name.end(),
      [](char c) {
        return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
      },
      '_');
  return name;
}

}  // namespace plat
