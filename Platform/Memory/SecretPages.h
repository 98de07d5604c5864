// What each system does for a secret's buffer (Memory/Secret.h).
#pragma once

#include <cstddef>

namespace plat::detail {

// Locks the bytes in memory and leaves their pages out of core dumps; the first secret makes the
// process undumpable.
void ProtectSecretPages(void* p, size_t n);
// Clears the bytes; the last secret gives the process its dumpable flag back. The pages stay
// locked and out of dumps: another secret may share them.
void ReleaseSecretPages(void* p, size_t n);

}  // namespace plat::detail
