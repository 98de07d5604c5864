#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "Memory/Secret.h"
#include "SecretPages.h"

namespace plat {
namespace {

std::mutex g_mutex;
int g_held = 0;
int g_dumpable = 1;  // the flag before the first secret

}  // namespace

namespace detail {

void ProtectSecretPages(void* p, size_t n) {
  // Both may fail (RLIMIT_MEMLOCK, an old kernel): the secret is still cleared when it goes. The
  // lock is the system call itself: the address sanitizer's mlock does nothing.
  ::syscall(SYS_mlock, p, n);
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTDUMP);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_held++ == 0) {
    g_dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
}

void ReleaseSecretPages(void* p, size_t n) {
  ::explicit_bzero(p, n);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_held == 0 && g_dumpable > 0) ::prctl(PR_SET_DUMPABLE, g_dumpable, 0, 0, 0);
}

}  // namespace detail

bool ProcessDumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) > 0; }

}  // namespace plat
