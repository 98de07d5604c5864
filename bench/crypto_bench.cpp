// XTS-AES-256: the common library against OpenSSL's EVP aes-256-xts, in one process, on the same
// data. Two shapes:
//   Payload512: one 512-byte payload with both key schedules per call, as the device library
//     encrypts a command (CAES_XTS built from the 512-byte key table, then Encrypt in place);
//     OpenSSL re-keys a reused context with the derived 64-byte key and transforms 512 bytes.
//   Bulk4096: 4,096-byte data units under a key set up once, the unit number advancing.
// Our paths are benchmarked one by one (portable, aesni, vaes256, vaes512 where the CPU has them).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AES_XTS/CAES_XTS.h"
#include "AES_XTS/xts.h"

namespace {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;

struct Data {
  std::vector<unsigned char> table = Random(512, 1);  // key table of the derived key
  std::vector<unsigned char> key = DerivedKey();      // the 64-byte key CAES_XTS derives
  std::vector<unsigned char> buf = Random(4096, 2);

  static std::vector<unsigned char> Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  }
  std::vector<unsigned char> DerivedKey() const {
    std::vector<unsigned char> k(64);
    for (unsigned t = 0; t < 32; ++t) {
      k[2 * t] = static_cast<unsigned char>(~table[16 * t + (2 * t) % 16]);
      k[2 * t + 1] = static_cast<unsigned char>(~table[16 * t + (2 * t + 1) % 16]);
    }
    return k;
  }
};

Data& Shared() {
  static Data d;
  return d;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using Cipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

Cipher FetchXts() { return Cipher(EVP_CIPHER_fetch(nullptr, "AES-256-XTS", nullptr), EVP_CIPHER_free); }

// Runs one of our benchmarks on the path named by its first argument and restores the automatic
// choice afterwards; ok() is false (and the benchmark marked skipped) where the CPU lacks it.
class PathScope {
 public:
  explicit PathScope(benchmark::State& state) : impl_(static_cast<xts_impl>(state.range(0))) {
    ok_ = xts_select_impl(impl_) == 0;
    if (!ok_) state.SkipWithError("path not supported on this CPU");
    state.SetLabel(xts_impl_name(impl_));
  }
  ~PathScope() { xts_select_impl(XTS_IMPL_AUTO); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
  bool ok() const { return ok_; }

 private:
  xts_impl impl_;
  bool ok_ = false;
};

// Transforms `bytes` bytes in place with OpenSSL per iteration; setIv(iv) fills the IV of the
// iteration, and rekey says whether the 64-byte key is set again each time.
template <class SetIv>
void RunOpenSsl(benchmark::State& state, int bytes, bool rekey, SetIv setIv) {
  const int enc = state.range(0) == kEncrypt ? 1 : 0;
  Data& d = Shared();
  const Cipher cipher = FetchXts();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex2(ctx.get(), cipher.get(), rekey ? nullptr : d.key.data(), nullptr, enc, nullptr);
  unsigned char iv[16] = {};
  for (auto _ : state) {
    setIv(iv);
    int n = 0, m = 0;
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, rekey ? d.key.data() : nullptr, iv, enc, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), d.buf.data(), &n, d.buf.data(), bytes) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), d.buf.data() + n, &m) != 1) {
      state.SkipWithError("OpenSSL failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.SetLabel("openssl");
}

// ---- One 512-byte payload, key schedules included ------------------------------------------------

void Payload512_Ours(benchmark::State& state) {
  PathScope path(state);
  if (!path.ok()) return;
  const bool encrypt = state.range(1) == kEncrypt;
  Data& d = Shared();
  char* buf = reinterpret_cast<char*>(d.buf.data());
  for (auto _ : state) {
    CAES_XTS cipher(d.table.data(), 512, true);
    if (encrypt) {
      cipher.Encrypt(buf, buf, 512);
    } else {
      cipher.Decrypt(buf, buf, 512);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512);
}

void Payload512_OpenSSL(benchmark::State& state) {
  RunOpenSsl(state, 512, true, [](unsigned char* iv) { iv[0] = CAES_XTS::kUnitNumber; });
}

// ---- Bulk 4,096-byte units ---------------------------------------------------------------------

void Bulk4096_Ours(benchmark::State& state) {
  PathScope path(state);
  if (!path.ok()) return;
  const bool encrypt = state.range(1) == kEncrypt;
  Data& d = Shared();
  xts_ctx ctx;
  if (encrypt) {
    xts_encrypt_key(d.key.data(), 64, &ctx);
  } else {
    xts_decrypt_key(d.key.data(), 64, &ctx);
  }
  std::uint64_t unit = 0;
  for (auto _ : state) {
    if (encrypt) {
      xts_encrypt_sector(d.buf.data(), unit++, 4096, &ctx);
    } else {
      xts_decrypt_sector(d.buf.data(), unit++, 4096, &ctx);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

void Bulk4096_OpenSSL(benchmark::State& state) {
  std::uint64_t unit = 0;
  RunOpenSsl(state, 4096, false, [&unit](unsigned char* iv) {
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<unsigned char>(unit >> (8 * i));
    ++unit;
  });
}

void OurPaths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"impl", "enc"});
  for (xts_impl impl : {XTS_IMPL_PORTABLE, XTS_IMPL_AESNI, XTS_IMPL_VAES256, XTS_IMPL_VAES512}) {
    if (!xts_impl_supported(impl)) continue;
    for (int enc : {kEncrypt, kDecrypt}) b->Args({impl, enc});
  }
}

}  // namespace

BENCHMARK(Payload512_OpenSSL)->ArgName("enc")->Arg(kEncrypt)->Arg(kDecrypt);
BENCHMARK(Payload512_Ours)->Apply(OurPaths);
BENCHMARK(Bulk4096_OpenSSL)->ArgName("enc")->Arg(kEncrypt)->Arg(kDecrypt);
BENCHMARK(Bulk4096_Ours)->Apply(OurPaths);

BENCHMARK_MAIN();
