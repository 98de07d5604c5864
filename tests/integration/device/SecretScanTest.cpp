// After a login nothing that staged the command on its way to the bridge still holds the
// password: the library's payload buffers and the SCSI sender's copy are cleared as they are
// released. Payload encryption is off here, so the password travels in clear: the case in which
// a buffer left uncleared shows it as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "AES/SecureClear.h"
#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "DiskState.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

constexpr char kCd = 'D';

// What the probe was shown: whose buffer, its size, and whether the password was still in it.
struct Staged {
  std::string owner;
  size_t size;
  bool holdsSecret;
};

std::mutex seenMutex;
std::vector<Staged> seen;
std::string secret;

void Probe(const char* owner, const void* p, size_t n) {
  const auto* begin = static_cast<const char*>(p);
  const bool holds = n != 0 && std::search(begin, begin + n, secret.begin(), secret.end()) != begin + n;
  const std::lock_guard<std::mutex> lock(seenMutex);
  seen.push_back({owner, n, holds});
}

class SecretScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.payloadEncryption = false;
    host = emu::InstallInProcess(dir.path() / "disk", {}, &fresh);
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 0);
    secret = deploy::Get().factoryPassword;
    seen.clear();
    SetStagingProbeForTest(&Probe);
  }
  void TearDown() override {
    SetStagingProbeForTest(nullptr);
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  static bool Saw(const std::string& owner, size_t size) {
    return std::any_of(seen.begin(), seen.end(), [&](const Staged& s) { return s.owner == owner && s.size == size; });
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
};

TEST_F(SecretScanTest, LoginLeavesNoPasswordInStagingBuffers) {
  ASSERT_GE(secret.size(), 6u);
  ASSERT_EQ(LoginByLetterA_ArdenoAPI(kCd, "admin", secret.c_str()), 0u) << "the password reached the bridge";
  const std::wstring wide(secret.begin(), secret.end());
  ASSERT_EQ(LoginByLetterW_ArdenoAPI(L'D', L"admin", wide.c_str()), 0u);
  ArdenoDevUserInfo info{};
  ASSERT_EQ(GetUserInfoByLetterA_ArdenoAPI(kCd, "admin", &info), 0u);
  ASSERT_EQ(info.loginState, 1u);

  const std::lock_guard<std::mutex> lock(seenMutex);
  EXPECT_TRUE(Saw("SendPayload", 512)) << "the payload the password was put into";
  EXPECT_TRUE(Saw("CSCSI::SendCmd2", 512)) << "the SCSI sender's copy of it";
  EXPECT_TRUE(Saw("ReadUser", 512)) << "the user record read back";
  for (const Staged& s : seen) EXPECT_FALSE(s.holdsSecret) << s.owner << " kept the password";
}

}  // namespace
