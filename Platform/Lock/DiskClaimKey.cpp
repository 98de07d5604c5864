#include "DiskClaimKey.h"

namespace plat {

std::string DiskClaimName(const std::string& key) {
  std::string name;
  for (const char c : key) {
    if (name.size() == 64) break;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  if (name.empty()) name.push_back('_');  // not `= "_"`: GCC 12 -O3 for mingw warns falsely (-Wrestrict)
  return name;
}

}  // namespace plat
