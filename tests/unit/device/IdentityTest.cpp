/*
 * Exercises the device library's handle, inquiry and identification calls against units scripted
 * on a ScriptedBackend, which SetUp installs fresh for each test. SetUp also sends the library's
 * log to a file in a temporary directory, so a test can search that log for messages. A test adds
 * a unit by path, opens it through InitDevHandleA_ArdenoAPI, and then checks the return codes and
 * the exact command blocks the unit recorded. Bridge builds the responder most tests use. It fills
 * each data-in buffer with a known filler, so a test can count how many bytes the library copied
 * back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Ardeno_USB_APP_API.h"
#include "Deploy/Deployment.h"
#include "Log/MyLog.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"
#include "VirtualTime.h"

namespace {

using plat::scripted::ScriptedBackend;

// A unit that answers both forms of the private inquiry with the given product identifier.
plat::scripted::Responder Bridge(uint16_t productId, uint8_t shortStatus = 0x11, uint8_t longStatus = 0x22) {
  // The responder captures its arguments by value, so each unit keeps the identifier and status
  // bytes it was made with after Bridge returns.
  return [=](const plat::ScsiRequest& r) {
    auto* out = static_cast<unsigned char*>(r.data);
    // Only data-in commands carry a buffer, and a null data pointer leaves the responder writing
    // nothing.
    if (r.cdb[0] == 0x3C && out != nullptr) {
      // The whole transfer is filled with 0xA5 first, which lets a test tell the unit's bytes from
      // the 0xEE it primed, as at offsets 63 and 127 below.
      std::memset(out, 0xA5, r.dataLength);
      // The identifier goes out little-endian, so 0x3100 becomes bytes 0x00 and then 0x31.
      out[0] = static_cast<unsigned char>(productId & 0xFF);
      out[1] = static_cast<unsigned char>(productId >> 8);
      // The transfer length tells the two forms apart: the status byte sits at offset 57 of the
      // 64-byte form and at offset 66 of the 128-byte form.
      if (r.dataLength == 64) out[57] = shortStatus;
      if (r.dataLength == 128) out[66] = longStatus;
    } else if (r.cdb[0] == 0x12 && out != nullptr) {
      // 0x12 is the standard SCSI INQUIRY, answered with spaces and byte 0 set, so buffer[0] reads
      // 0x05 afterwards.
      std::memset(out, 0x20, r.dataLength);
      out[0] = 0x05;
    }
    return plat::scripted::Good();
  };
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<ScriptedBackend>();
    plat::Install(backend);
    // The log goes under the per-test TempDir so that Log() can read back what the library wrote.
    MyInitLogW((dir / "device.log").wstring().c_str(), 1);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the log first, then the backend.
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  std::string Log() const {
    std::ifstream in(dir / "device.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Open records a failed open as a test failure but still returns, so the test goes on with
  // whatever handle came back.
  ARDENO_HANDLE Open(const char* path) {
    ARDENO_HANDLE h = nullptr;
    EXPECT_EQ(InitDevHandleA_ArdenoAPI(path, &h), 0u);
    return h;
  }
  testsupport::TempDir dir;
  std::shared_ptr<ScriptedBackend> backend;
  const deploy::Settings& settings = deploy::Get();
};

TEST_F(IdentityTest, HandlesOpenAndCloseOnce) {
  backend->AddDevice("unit");
  ARDENO_HANDLE h = nullptr;
  EXPECT_EQ(InitDevHandleA_ArdenoAPI("unit", &h), 0u);
  ASSERT_NE(h, nullptr);
  // A successful close returns non-zero and nulls the caller's handle, which is why the second
  // close sees null and returns 12.
  EXPECT_NE(UnInitDevHandle_ArdenoAPI(&h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(UnInitDevHandle_ArdenoAPI(&h), 12u) << "closing twice is refused, not a double free";
  EXPECT_EQ(UnInitDevHandle_ArdenoAPI(nullptr), 12u);
  EXPECT_EQ(InitDevHandleA_ArdenoAPI(nullptr, &h), 12u);
  EXPECT_EQ(InitDevHandleW_ArdenoAPI(L"unit", &h), 0u);
  EXPECT_NE(UnInitDevHandle_ArdenoAPI(&h), 0u);
}

TEST_F(IdentityTest, FailedOpenIsLoggedWithThePath) {
  // Starting from a non-null value shows that a failed open writes null back.
  ARDENO_HANDLE h = reinterpret_cast<ARDENO_HANDLE>(0x1);
  // No unit was added at this path, so the open fails with error 2, and the logged message repeats
  // that number.
  EXPECT_EQ(InitDevHandleA_ArdenoAPI("\\\\?\\K:", &h), 1u);
  EXPECT_EQ(h, nullptr);
#if defined(_WIN32)
  const std::string expected = plat::WideToAnsi(L"CreateFile函数失败，aDevDesc = \\\\?\\K:，WinErrCode = 2");
#else
  const std::string expected = "Open device error,aDevDesc = \\\\?\\K:,ErrCode = 2";
#endif
  // The message is prefixed with the function's name and three dashes.
  EXPECT_NE(Log().find("InitDevHandleA_ArdenoAPI---" + expected), std::string::npos) << Log();
}

TEST_F(IdentityTest, InquiryBlocksAndLengths) {
  auto state = backend->AddDevice("unit", Bridge(0x3100));
  ARDENO_HANDLE h = Open("unit");
  unsigned char buffer[200];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(GetInquiryInfo_ArdenoAPI(h, buffer), 0u);
  EXPECT_EQ(buffer[0], 0x05);
  // The standard inquiry asks for 0x24 = 36 bytes, so byte 36 keeps the 0xEE filler.
  EXPECT_EQ(buffer[36], 0xEE);

  std::memset(buffer, 0xEE, sizeof buffer);
  // A length of 255 takes the short form, and 128 takes the long one.
  EXPECT_EQ(GetPrivateInquiryInfo_ArdenoAPI(h, 255, buffer), 0u);
  EXPECT_EQ(buffer[63], 0xA5);
  EXPECT_EQ(buffer[64], 0xEE) << "the short form writes 64 bytes";
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(GetPrivateInquiryInfo_ArdenoAPI(h, 128, buffer), 0u);
  EXPECT_EQ(buffer[127], 0xA5);
  EXPECT_EQ(buffer[128], 0xEE) << "the long form writes 128 bytes";

  // Three commands are expected: the standard inquiry and then one of each private form, in call
  // order.
  ASSERT_EQ(state->commands.size(), 3u);
  EXPECT_EQ(state->commands[0].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0}));
  // The short form's block carries the deployed two-byte signature at bytes 9 and 10, while the
  // long form's block leaves those bytes zero.
  EXPECT_EQ(state->commands[1].cdb,
            (std::vector<uint8_t>{0x3C, 0x01, 0, 0, 0, 0, 0, 0, 0x40, settings.privateInquirySignature[0],
                                  settings.privateInquirySignature[1], 0x4F}));
  EXPECT_EQ(state->commands[1].dataLength, 64u);
  EXPECT_EQ(state->commands[2].cdb, (std::vector<uint8_t>{0x3C, 0x10, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}));
  EXPECT_EQ(state->commands[2].dataLength, 128u);
  EXPECT_EQ(GetPrivateInquiryInfo_ArdenoAPI(h, 64, nullptr), 12u);
  EXPECT_EQ(GetInquiryInfo_ArdenoAPI(nullptr, buffer), 12u);
  UnInitDevHandle_ArdenoAPI(&h);
}

TEST_F(IdentityTest, FirmwareStatusByteOfEachForm) {
  backend->AddDevice("unit", Bridge(0x3100, 0x13, 0x24));
  ARDENO_HANDLE h = Open("unit");
  unsigned char status = 0;
  // Type 1 reads the short form and returns its offset-57 byte, 0x13, while type 64 reads the long
  // form and returns offset 66, 0x24.
  EXPECT_EQ(GetFwStatusByHandle_ArdenoAPI(h, 1, &status), 0u);
  EXPECT_EQ(status, 0x13);
  EXPECT_EQ(GetFwStatusByHandle_ArdenoAPI(h, 64, &status), 0u);
  EXPECT_EQ(status, 0x24);
  EXPECT_EQ(GetFwStatusByHandle_ArdenoAPI(h, 0, &status), 12u) << "a zero type is a bad argument";
  EXPECT_EQ(GetFwStatusByHandle_ArdenoAPI(h, 64, nullptr), 12u);
  UnInitDevHandle_ArdenoAPI(&h);
}

TEST_F(IdentityTest, IdentificationByFamily) {
  // The identifiers come from the deployed table, so the cases follow whichever settings are in
  // effect.
  const uint16_t family64 = settings.productIds.at(64)[2];
  const uint16_t family1 = settings.productIds.at(1)[0];
  const struct {
    uint16_t productId;
    unsigned type;
    int expected;
  } cases[] = {
      {family64, 64, 1}, {family64, 128, 1}, {family64, 1, 0},   {family1, 1, 1},  {family1, 2, 1},
      {family1, 64, 0},  {0xBEEF, 255, 1},   {0xBEEF, 88, 1},    {0xBEEF, 4, 0},
      {settings.productIds.at(8)[0], 512, 1},  // the identifier common to families 4 to 512
      {settings.productIds.at(8)[1], 512, 0},  // family 8's own is not family 512's
  };
  for (const auto& c : cases) {
    // Each case adds a unit under the same path before opening it.
    backend->AddDevice("unit", Bridge(c.productId));
    ARDENO_HANDLE h = Open("unit");
    EXPECT_EQ(IsArdenoDev_ArdenoAPI(h, c.type), c.expected) << std::hex << c.productId << " type " << std::dec << c.type;
    UnInitDevHandle_ArdenoAPI(&h);
  }
  // At least one mismatching case must have logged the platform's mismatch message.
  EXPECT_NE(Log().find(plat::WideToAnsi(
#if defined(_WIN32)
                L"获取信息不匹配"
#else
                L"Inquiry info error"
#endif
                )),
            std::string::npos);
  // For a null handle, identification answers 0 rather than an error code.
  EXPECT_EQ(IsArdenoDev_ArdenoAPI(nullptr, 64), 0);
}

TEST_F(IdentityTest, UnitThatRejectsTheInquiryIsTriedTwentyOneTimes) {
  // Refusing every command makes the library use up all of its retries.
  auto state = backend->AddDevice("unit", [](const plat::ScsiRequest&) {
    return plat::scripted::CheckCondition(5, 0x20, 0);  // invalid command operation code
  });
  ARDENO_HANDLE h = Open("unit");
  testsupport::VirtualTime time;
  // With VirtualTime in place, the pauses are recorded rather than slept.
  EXPECT_EQ(IsArdenoDev_ArdenoAPI(h, 255), 0);
  // 21 commands are sent, so one first try is followed by twenty retries.
  EXPECT_EQ(state->commands.size(), 21u);
  EXPECT_EQ(time.PausesMs(), std::vector<unsigned>(21, 30)) << "a pause of 30 ms after every refusal";
  UnInitDevHandle_ArdenoAPI(&h);
}

TEST_F(IdentityTest, ShortFormUsesTheDeployedSignature) {
  deploy::Settings custom = deploy::Defaults();
  custom.privateInquirySignature = {0x12, 0x34};
  // The settings are restored before the ASSERT below, so a failing check cannot leave the custom
  // signature in place for later tests.
  const deploy::Settings saved = deploy::Get();
  deploy::Override(custom);
  auto state = backend->AddDevice("unit", Bridge(0x1));
  ARDENO_HANDLE h = Open("unit");
  unsigned char buffer[64];
  EXPECT_EQ(GetPrivateInquiryInfo_ArdenoAPI(h, 2, buffer), 0u);
  deploy::Override(saved);
  ASSERT_EQ(state->commands.size(), 1u);
  EXPECT_EQ(state->commands[0].cdb[9], 0x12);
  EXPECT_EQ(state->commands[0].cdb[10], 0x34);
  UnInitDevHandle_ArdenoAPI(&h);
}

}  // namespace
