// Library set-up, the encryption flag and mode, random filler and payload encryption.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "AES/Rijndael.h"
#include "AES/SecureClear.h"
#include "AES_XTS/CAES_XTS.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "State.h"

namespace {

// How many initialisations are outstanding; the log opens only when the count rises from zero, and
// IsInit reports whether it is above zero.
std::atomic<int> g_initCount{0};
std::atomic<int> g_encryMode{0};
// Seed source for GenerateRand: set from the clock once, then advanced by one per call, so calls
// within the same second still get different seeds.
std::atomic<unsigned> g_randCounter{0};
std::once_flag g_randOnce;

// The legacy key: from row t of the table the bytes at columns (2t + 2) and (2t + 3) mod 16, each
// XORed with the deployment's mask. Bytes the table does not have count as zero.
std::vector<unsigned char> LegacyKey(const unsigned char* table, unsigned tableSize, unsigned dataLength) {
  // The key grows with the data: 64 data bytes give 2 rows and a 4-byte key. Row 0 takes table
  // bytes 2 and 3, and row 1 takes bytes 20 and 21.
  const unsigned rows = dataLength / 32;
  std::vector<unsigned char> key(static_cast<size_t>(rows) * 2);
  const uint8_t mask = deploy::Get().legacyMask;
  // Reads past the table's end give zero instead of leaving the buffer.
  const auto at = [&](unsigned index) -> unsigned char { return index < tableSize ? table[index] : 0; };
  for (unsigned t = 0; t < rows; ++t) {
    key[2 * t] = static_cast<unsigned char>(at(16 * t + (2 * t + 2) % 16) ^ mask);
    key[2 * t + 1] = static_cast<unsigned char>(at(16 * t + (2 * t + 3) % 16) ^ mask);
  }
  return key;
}

// Picks one of four paths. With the flag clear, or in mode 1 without key derivation, the data is
// copied unchanged. In any mode other than 1 it goes through XTS. In mode 1 with derivation it
// uses ECB under the legacy key. Every path returns 0.
unsigned Transform(bool encrypt, const unsigned char* aKey, unsigned aKeySize, unsigned aDataLen,
                   const void* aInputData, void* aOutputData, bool deriveKey) {
  const auto* in = static_cast<const char*>(aInputData);
  auto* out = static_cast<char*>(aOutputData);
  const auto copy = [&] {
    // memmove, not memcpy, because the input and output buffers may overlap; the same buffer needs
    // no copy at all.
    if (in != out) std::memmove(out, in, aDataLen);
  };
  if (g_encryFlag == 0) {
    copy();
    return 0;
  }
  if (ardeno::EncryptionMode() != 1) {
    const CAES_XTS cipher(aKey, static_cast<int>(aKeySize), deriveKey);
    if (encrypt) {
      cipher.Encrypt(in, out, aDataLen);
    } else {
      cipher.Decrypt(in, out, aDataLen);
    }
    return 0;
  }
  if (!deriveKey) {
    copy();
    return 0;
  }
  std::vector<unsigned char> key = LegacyKey(aKey, aKeySize, aDataLen);
  // Clears the derived key when Transform leaves this block, whether it returns or unwinds from a
  // throw in MakeKey.
  struct Wipe {
    std::vector<unsigned char>& k;
    ~Wipe() { SecureClear(k.data(), k.size()); }
  } wipe{key};
  CRijndael aes;
  // An unusable key length raises "Incorrect key length" from the cipher, as documented.
  aes.MakeKey(reinterpret_cast<const char*>(key.data()), CRijndael::sm_chain0, static_cast<int>(key.size()), 16);
  if (encrypt) {
    aes.Encrypt(in, out, aDataLen, CRijndael::ECB);
  } else {
    aes.Decrypt(in, out, aDataLen, CRijndael::ECB);
  }
  return 0;
}

}  // namespace

namespace ardeno {
bool IsInitialised() { return g_initCount.load() != 0; }
int EncryptionMode() { return g_encryMode.load(); }
}  // namespace ardeno

extern "C" {

int g_encryFlag = 1;

// Only the first initialisation opens the log with its path and delete option; every call replaces
// the encryption flag and adds one to the count.
unsigned ARDENO_CALL InitArdenoUsbAppA_ArdenoAPI(const char* aLogPath, int aDeleteOld, int aEncryFlag) {
  if (g_initCount.load() == 0) MyInitLogA(aLogPath, aDeleteOld);
  g_encryFlag = aEncryFlag;
  g_initCount.fetch_add(1);
  return 0;
}

unsigned ARDENO_CALL UnInitArdenoUsbApp_ArdenoAPI(void) {
  int count = g_initCount.load();
  // Decrements without going below zero; a failed exchange reloads `count` and the loop checks it
  // again.
  while (count > 0 && !g_initCount.compare_exchange_weak(count, count - 1)) {
  }
  return 0;
}

int ARDENO_CALL IsInit(void) { return g_initCount.load() != 0 ? 1 : 0; }

unsigned ARDENO_CALL SetEncryMode(int aMode) {
  g_encryMode = aMode;
  return 0;
}

unsigned ARDENO_CALL SetEncryModeByFWVer(unsigned aVersion) {
  // Only the low 16 bits of the version are compared. For example, 0x00010607 gives 0x0607, which
  // is at most 0x0608, so the mode becomes 1.
  g_encryMode = (aVersion & 0xFFFF) <= 0x0608 ? 1 : 0;
  return 0;
}

void ARDENO_CALL ChangeEncryFlagValueToFalse(void) { g_encryFlag = 0; }
void ARDENO_CALL ChangeEncryFlagValueToTure(void) { g_encryFlag = 1; }

void ARDENO_CALL InitializeScsiCmd(Cb_Scsi_Type* aBlock) {
  if (aBlock == nullptr) return;
  std::memset(aBlock->bytes, 0, sizeof aBlock->bytes);
  // Every command block starts from zeros with this first byte set, so unused bytes are never left
  // over from earlier use.
  aBlock->bytes[0] = 0xE1;
}

void ARDENO_CALL InitializePrivateData(_Q740PrivateData_Type* aData) {
  if (aData != nullptr) std::memset(aData->bytes, 0, sizeof aData->bytes);
}

void ARDENO_CALL GenerateRand(unsigned char* aData, unsigned aLength) {
  if (aData == nullptr) return;
  std::call_once(g_randOnce, [] { g_randCounter.store(static_cast<unsigned>(std::time(nullptr))); });
  // Reseeds the shared rand() state on each call and keeps only the low 8 bits of each value.
  std::srand(g_randCounter.fetch_add(1) + 1);
  for (unsigned i = 0; i < aLength; ++i) aData[i] = static_cast<unsigned char>(std::rand() & 0xFF);
}

unsigned ARDENO_CALL EncryScsiCmd(const unsigned char* aKey, unsigned aKeySize, unsigned aDataLen,
                                  const void* aInputData, void* aOutputData, int aDeriveKey) {
  return Transform(true, aKey, aKeySize, aDataLen, aInputData, aOutputData, aDeriveKey != 0);
}

unsigned ARDENO_CALL DecryScsiCmd(const unsigned char* aKey, unsigned aKeySize, unsigned aDataLen,
                                  const void* aInputData, void* aOutputData, int aDeriveKey) {
  return Transform(false, aKey, aKeySize, aDataLen, aInputData, aOutputData, aDeriveKey != 0);
}

}  // extern "C"
