#include <windows.h>

#include "Memory/Secret.h"
#include "SecretPages.h"

namespace plat {
namespace detail {

void ProtectSecretPages(void* p, size_t n) {
  // May fail (the working set's minimum): the secret is still cleared when it goes.
  ::VirtualLock(p, n);
}

void ReleaseSecretPages(void* p, size_t n) { ::SecureZeroMemory(p, n); }

}  // namespace detail

bool ProcessDumpable() { return true; }

}  // namespace plat
