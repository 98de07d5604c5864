#include "DiskClaimKey.h"

namespace plat {

std::string DiskClaimName(const std::string& key) {
  std::string name;
  for (const char c : key) {
    if (name.size() == 64) break;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  if (name.empty()) name = "_";
  return name;
}

}  // namespace plat
