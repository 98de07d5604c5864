// Clearing of secrets (keys, key schedules, plaintext copies) in a way the optimiser keeps.
#pragma once

#include <cstddef>
#include <cstring>

// Overwrites n bytes at p with zeros. An ordinary memset before a buffer goes out of scope is a
// dead store the compiler may drop; the empty assembly statement that follows takes the buffer's
// address and clobbers memory, so the zeros must really be written.
inline void SecureClear(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n-- != 0) *b++ = 0;
#endif
}
