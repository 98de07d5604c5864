// Clearing of secrets (keys, key schedules, plaintext copies) in a way the optimiser keeps.
#pragma once

#include <atomic>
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

// Test-only: a probe shown every staging buffer that may have carried a secret, as the buffer is
// released, so that a test can look for what was left in it. Never set outside tests; `what`
// names the buffer's owner.
using StagingProbeForTest = void (*)(const char* what, const void* p, std::size_t n);

inline std::atomic<StagingProbeForTest>& StagingProbeSlotForTest() {
  static std::atomic<StagingProbeForTest> probe{nullptr};
  return probe;
}

inline void SetStagingProbeForTest(StagingProbeForTest probe) { StagingProbeSlotForTest().store(probe); }

// Clears a staging buffer that may carry a secret when it goes out of scope, on every path out,
// then shows it to the test probe, if one is set.
class ClearedOnExit {
 public:
  ClearedOnExit(const char* what, void* p, std::size_t n) : what_(what), p_(p), n_(n) {}
  ~ClearedOnExit() {
    SecureClear(p_, n_);
    if (const StagingProbeForTest probe = StagingProbeSlotForTest().load()) probe(what_, p_, n_);
  }
  ClearedOnExit(const ClearedOnExit&) = delete;
  ClearedOnExit& operator=(const ClearedOnExit&) = delete;

 private:
  const char* what_;
  void* p_;
  std::size_t n_;
};
