// The XTS layer: key set-up, tweak and ciphertext stealing over the AES path chosen at run time.
#include "AES_XTS/xts.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "AES/SecureClear.h"
#include "mode_hdr.h"
#include "xts_kernels.h"

#if XTS_HAVE_X86
#include <cpuid.h>
#endif

namespace xts_detail {
namespace {

const Kernels* KernelsOf(xts_impl impl) {
  switch (impl) {
    case XTS_IMPL_PORTABLE:
      return &kPortableKernels;
#if XTS_HAVE_X86
    case XTS_IMPL_AESNI:
      return &kAesNiKernels;
    case XTS_IMPL_VAES256:
      return &kVaes256Kernels;
    case XTS_IMPL_VAES512:
      return &kVaes512Kernels;
#endif
    default:
      return nullptr;
  }
}

#if XTS_HAVE_X86
// The instruction sets of the paths, from CPUID, and whether the operating system saves the
// 256- and 512-bit register state (XCR0) so that the wide paths may use it.
struct CpuFeatures {
  bool aesni = false;   // AES + SSSE3
  bool vaes256 = false; // AVX2 + VAES + VPCLMULQDQ (+ PCLMULQDQ), YMM state enabled
  bool vaes512 = false; // the above + AVX-512 F and BW, ZMM state enabled
};

CpuFeatures DetectCpu() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool pclmul = (c & (1u << 1)) != 0;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool aes = (c & (1u << 25)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  f.aesni = aes && ssse3;
  if (!f.aesni || !osxsave || !avx || !pclmul) return f;

  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ __volatile__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  const bool ymmState = (xcr0Low & 0x06u) == 0x06u;
  const bool zmmState = (xcr0Low & 0xE6u) == 0xE6u;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  const bool avx2 = (b & (1u << 5)) != 0;
  const bool avx512f = (b & (1u << 16)) != 0;
  const bool avx512bw = (b & (1u << 30)) != 0;
  const bool vaes = (c & (1u << 9)) != 0;
  const bool vpclmulqdq = (c & (1u << 10)) != 0;
  f.vaes256 = ymmState && avx2 && vaes && vpclmulqdq;
  f.vaes512 = f.vaes256 && zmmState && avx512f && avx512bw;
  return f;
}
#endif

bool CpuSupports(xts_impl impl) {
#if XTS_HAVE_X86
  static const CpuFeatures cpu = DetectCpu();
  switch (impl) {
    case XTS_IMPL_AESNI:
      return cpu.aesni;
    case XTS_IMPL_VAES256:
      return cpu.vaes256;
    case XTS_IMPL_VAES512:
      return cpu.vaes512;
    default:
      break;
  }
#endif
  return impl == XTS_IMPL_PORTABLE || impl == XTS_IMPL_AUTO;
}

xts_impl BestImpl() {
  for (xts_impl impl : {XTS_IMPL_VAES512, XTS_IMPL_VAES256, XTS_IMPL_AESNI}) {
    if (KernelsOf(impl) != nullptr && CpuSupports(impl)) return impl;
  }
  return XTS_IMPL_PORTABLE;
}

std::atomic<const Kernels*> g_selected{nullptr};

const Kernels& Active() {
  const Kernels* k = g_selected.load(std::memory_order_acquire);
  if (k == nullptr) {
    const Kernels* best = KernelsOf(BestImpl());
    // A concurrent first call may have chosen already; both choose the same set.
    g_selected.compare_exchange_strong(k, best, std::memory_order_acq_rel);
    k = g_selected.load(std::memory_order_acquire);
  }
  return *k;
}

// Key lengths in bytes or bits: the bytes of one of the two AES keys, or 0 when not allowed.
unsigned HalfKeyBytes(int keyLength) {
  switch (keyLength) {
    case 32:
    case 256:
      return 16;
    case 64:
    case 512:
      return 32;
    default:
      return 0;
  }
}

int SetKey(const unsigned char* key, int keyLength, xts_ctx* ctx, bool forEncryption) {
  const unsigned half = HalfKeyBytes(keyLength);
  if (half == 0 || key == nullptr || ctx == nullptr) return 1;
  const Kernels& k = Active();
  if (forEncryption) {
    k.encrypt_key(key, half, ctx->data_ctx);
  } else {
    k.decrypt_key(key, half, ctx->data_ctx);
  }
  k.encrypt_key(key + half, half, ctx->twk_ctx);
  return 0;
}

int Sector(unsigned char* buffer, std::uint64_t unitNumber, unsigned int length, const xts_ctx* ctx, bool encrypt) {
  if (buffer == nullptr || ctx == nullptr || length < 16) return 1;
  const Kernels& k = Active();
  const std::size_t blocks = length / 16;
  const unsigned rest = length % 16;
  unsigned char* last = buffer + 16 * (blocks - 1);  // the last whole block
  unsigned char* tail = buffer + 16 * blocks;        // the partial block after it, if any

  alignas(16) unsigned char tweak[16];
  alignas(16) unsigned char next[16];
  TweakInput(tweak, unitNumber);
  k.encrypt_block(ctx->twk_ctx, tweak, tweak);
  if (encrypt) {
    k.encrypt_blocks(ctx->data_ctx, tweak, buffer, blocks);
    if (rest != 0) {
      // Ciphertext stealing: the tail takes the head of the last ciphertext block, whose place is
      // encrypted again, now holding the tail's plaintext, with the next tweak.
      for (unsigned i = 0; i < rest; ++i) std::swap(last[i], tail[i]);
      k.encrypt_blocks(ctx->data_ctx, tweak, last, 1);
    }
  } else if (rest == 0) {
    k.decrypt_blocks(ctx->data_ctx, tweak, buffer, blocks);
  } else {
    // The last whole block was encrypted with the tweak one step further than its position's.
    k.decrypt_blocks(ctx->data_ctx, tweak, buffer, blocks - 1);
    std::memcpy(next, tweak, 16);
    MulX(next);
    k.decrypt_blocks(ctx->data_ctx, next, last, 1);
    for (unsigned i = 0; i < rest; ++i) std::swap(last[i], tail[i]);
    k.decrypt_blocks(ctx->data_ctx, tweak, last, 1);
  }
  SecureClear(tweak, sizeof(tweak));
  SecureClear(next, sizeof(next));
  return 0;
}

}  // namespace
}  // namespace xts_detail

using namespace xts_detail;

int xts_encrypt_key(const unsigned char* key, int keyLength, xts_ctx* ctx) {
  return SetKey(key, keyLength, ctx, true);
}

int xts_decrypt_key(const unsigned char* key, int keyLength, xts_ctx* ctx) {
  return SetKey(key, keyLength, ctx, false);
}

int xts_encrypt_sector(unsigned char* buffer, std::uint64_t unitNumber, unsigned int length, const xts_ctx* ctx) {
  return Sector(buffer, unitNumber, length, ctx, true);
}

int xts_decrypt_sector(unsigned char* buffer, std::uint64_t unitNumber, unsigned int length, const xts_ctx* ctx) {
  return Sector(buffer, unitNumber, length, ctx, false);
}

void gf_mulx(unsigned char block[16]) {
  if (block != nullptr) MulX(block);
}

int xts_impl_supported(xts_impl impl) {
  if (impl == XTS_IMPL_AUTO) return 1;
  return KernelsOf(impl) != nullptr && CpuSupports(impl) ? 1 : 0;
}

int xts_select_impl(xts_impl impl) {
  if (impl == XTS_IMPL_AUTO) impl = BestImpl();
  if (!xts_impl_supported(impl)) return 1;
  g_selected.store(KernelsOf(impl), std::memory_order_release);
  return 0;
}

xts_impl xts_selected_impl() { return Active().impl; }

const char* xts_impl_name(xts_impl impl) {
  switch (impl) {
    case XTS_IMPL_AUTO:
      return "auto";
    case XTS_IMPL_PORTABLE:
      return "portable";
    case XTS_IMPL_AESNI:
      return "aesni";
    case XTS_IMPL_VAES256:
      return "vaes256";
    case XTS_IMPL_VAES512:
      return "vaes512";
  }
  return "unknown";
}
