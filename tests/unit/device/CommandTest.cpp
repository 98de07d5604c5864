/*
 * Exercises the library's exported device commands against a scripted platform backend and a fake
 * bridge that records every command block it receives, both as sent and in clear. SetUp installs
 * the backend, registers drive E as the bridge volume, starts the library with a log file in a
 * temporary directory and opens a handle by the name "bridge". TearDown undoes each of these in
 * reverse order. Most tests script answers per command prefix with SetAnswer or Refuse, call an
 * export, then check its return code, its outputs, the block seen in Last() and the log text.
 * LunTableTest reuses the same fixture for the unit-table commands.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "FakeBridge.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Platform.h"
#include "TempDir.h"

namespace {

using testsupport::Block;
using testsupport::FakeBridge;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend is created and installed before the FakeBridge, which is built on it, so the
    // bridge's drive and traffic pass through the scripted platform layer.
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    bridge = std::make_unique<FakeBridge>(*backend);
    // Drive E is what every by-letter call in these tests names, and "bridge" is the name SetUp
    // opens the handle with.
    backend->AddDrive('E', plat::kDriveCdRom, "bridge");
    // The log goes to lib.log in the temporary directory, which Log() reads back for the log
    // assertions.
    InitArdenoUsbAppW_ArdenoAPI((dir / "lib.log").wstring().c_str(), 1, 1);
    // Mode 0 is the mode LibraryStateAndModes shows enciphering data under a challenge key, and
    // tests that change the mode set it back to 0.
    SetEncryMode(0);
    // ASSERT stops the test here, so no test body runs without a valid handle.
    ASSERT_EQ(InitDevHandleA_ArdenoAPI("bridge", &h), 0u);
  }
  void TearDown() override {
    UnInitDevHandle_ArdenoAPI(&h);
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    // Sets the encipher flag back to true after tests that call ChangeEncryFlagValueToFalse, so
    // the next test starts with enciphered traffic.
    ChangeEncryFlagValueToTure();
    // Detaches the logger from the file in dir before dir is destroyed along with the fixture.
    MyInitLogW(nullptr, 0);
    // The backend is uninstalled last, after every library call that might still reach the
    // platform.
    plat::Install(nullptr);
  }
  // Reads the whole file in binary mode so line ends stay as they were written.
  std::string Log() const {
    std::ifstream in(dir / "lib.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Needs at least one received command, since back() on an empty list is undefined.
  const testsupport::Received& Last() const { return bridge->received.back(); }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  std::unique_ptr<FakeBridge> bridge;
  ARDENO_HANDLE h = nullptr;
  // Every outgoing payload the tests check carries this value little-endian in its last four
  // bytes, 508 to 511.
  const uint32_t signature = deploy::Get().payloadSignature;
};

// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more never
// lands in the sign bit of int; for example {0x78, 0x56, 0x34, 0x12} gives 0x12345678.
uint32_t Little(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

TEST_F(CommandTest, LibraryStateAndModes) {
  EXPECT_EQ(IsInit(), 1);
  // The fixture already initialised once, so this raises the count to two and the next release
  // only lowers it to one.
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(IsInit(), 1) << "two initialisations and one release leave it initialised";
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(IsInit(), 0);
  UnInitArdenoUsbApp_ArdenoAPI();
  EXPECT_EQ(IsInit(), 0) << "the count never goes below zero";
  // Snapshot of the bridge traffic, used to show that the two calls below send nothing once the
  // count is zero.
  const size_t sent = bridge->received.size();
  // Both a by-handle and a by-letter export answer 14 while the library is not initialised.
  EXPECT_EQ(LoginByHandleA_ArdenoAPI(h, "admin", "pw"), 14u);
  unsigned id = 0;
  EXPECT_EQ(GetDevIdByLetterA_ArdenoAPI('E', &id), 14u);
  EXPECT_EQ(bridge->received.size(), sent) << "nothing is sent before initialisation";

  // Each firmware version is paired with the mode it is expected to select, which the test
  // observes only through its effect on the data below.
  for (const auto& [version, mode] : {std::pair{0x0608u, 1}, {0x0609u, 0}, {0x10608u, 1}}) {
    SetEncryModeByFWVer(version);
    // Mode 1 with a challenge key leaves the data in clear; mode 0 does not.
    uint8_t data[32] = {1, 2, 3};
    const uint8_t key[32] = {9};
    // Enciphers data in place, with the same buffer as source and target, under a key whose first
    // byte is 9 and whose other bytes are zero.
    EncryScsiCmd(key, 32, 32, data, data, 0);
    EXPECT_EQ(data[0] == 1 && data[1] == 2, mode == 1) << std::hex << version;
  }
  // Puts the mode back to the one SetUp chose.
  SetEncryMode(0);

  Cb_Scsi_Type block;
  // Filling with 0x77 first makes any byte InitializeScsiCmd leaves alone show up; it must set
  // byte 0 to 0xE1 and byte 15 to 0.
  std::memset(&block, 0x77, sizeof block);
  InitializeScsiCmd(&block);
  EXPECT_EQ(block.bytes[0], 0xE1);
  EXPECT_EQ(block.bytes[15], 0);
}

TEST_F(CommandTest, LoginPayloadFieldsAndEncryption) {
  // Thirty-two characters exactly fill the password field that starts at offset 32; thirty-three
  // are refused further down.
  const std::string password32(32, 'p');
  EXPECT_EQ(LoginByHandleA_ArdenoAPI(h, "admin", password32.c_str()), 0u);
  const auto& login = Last();
  // The whole 16-byte command block is compared, including the 1 in byte 8 and 0x4F in byte 14.
  EXPECT_EQ(login.cdb, (std::vector<uint8_t>{0x3B, 0x02, 0x03, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x4F, 0}));
  // The user name starts at offset 0 and is zero-padded through byte 31, the byte before the
  // password field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.clear.data()), 5), "admin");
  EXPECT_EQ(login.clear[5], 0);
  EXPECT_EQ(login.clear[31], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.clear.data() + 32), 32), password32);
  EXPECT_EQ(Little(login.clear.data() + 508), signature);
  // dataOut is the payload as it reached the device, after enciphering, so a plain search for the
  // password must fail.
  const auto& raw = bridge->state->commands.back().dataOut;
  EXPECT_EQ(std::search(raw.begin(), raw.end(), password32.begin(), password32.end()), raw.end())
      << "the password never leaves the host in clear";

  const std::string password33(33, 'p');
  const size_t sent = bridge->received.size();
  // The over-long password and the null user name are both refused with 12 before anything is
  // sent.
  EXPECT_EQ(LoginByHandleA_ArdenoAPI(h, "admin", password33.c_str()), 12u);
  EXPECT_EQ(VerifyPasswordByHandleA_ArdenoAPI(h, nullptr, "pw"), 12u);
  EXPECT_EQ(bridge->received.size(), sent);

  // With enciphering off on both sides, the wide login arrives with its password readable at
  // offset 32 as one byte per character.
  ChangeEncryFlagValueToFalse();
  bridge->writesEnciphered = false;
  EXPECT_EQ(LoginByHandleW_ArdenoAPI(h, L"admin", L"secret"), 0u);
  const auto& clearRaw = bridge->state->commands.back().dataOut;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(clearRaw.data() + 32), 6), "secret");
  EXPECT_EQ(Little(clearRaw.data() + 508), signature);
}

TEST_F(CommandTest, RefusalsAndMissingSignaturesGiveFive) {
  // Refuse makes the bridge reject every command that begins with these three bytes, and the login
  // then answers 5.
  bridge->Refuse({0x3B, 0x02, 0x03});
  EXPECT_EQ(LoginByHandleA_ArdenoAPI(h, "admin", "wrong"), 5u);
  Block idAnswer{};
  idAnswer[0] = 0x78;
  // The answer is left unsigned, so the read fails with 5 even though the bridge answers.
  bridge->SetAnswer({0x3C, 0x08, 0x01}, idAnswer, false, /*sign=*/false);
  unsigned id = 0xFFFF;
  EXPECT_EQ(GetDevIdByHandle_ArdenoAPI(h, &id), 5u);
  EXPECT_EQ(id, 0xFFFFu) << "outputs stay untouched on failure";
  // The same answer with the default signing succeeds, and the id is taken from byte 0, giving
  // 0x78.
  bridge->SetAnswer({0x3C, 0x08, 0x01}, idAnswer, false);
  EXPECT_EQ(GetDevIdByHandle_ArdenoAPI(h, &id), 0u);
  EXPECT_EQ(id, 0x78u);
#if !defined(_WIN32)
  // The failed read is logged under the export's own name, with code 1 and the handle value.
  EXPECT_NE(Log().find("LoginByHandleA_ArdenoAPI---Read error code=1, aHandle = "), std::string::npos) << Log();
#endif
}

TEST_F(CommandTest, UserRecordReadAndReadModifyWrite) {
  Block answer{};
  // These bytes are laid out from offset 32 of the answer: the validity value is copied raw from
  // bytes 0-3, the timeout is big-endian in 4-7 (0x0000012C is 300), the maximum error count is in
  // 8-11 (10), the bridge counter in 12-15 (3) and the login state in 16-19 (1).
  const uint8_t wire[20] = {0x01, 0x02, 0x03, 0x04, 0, 0, 0x01, 0x2C, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 1};
  std::memcpy(answer.data() + 32, wire, sizeof wire);
  std::memset(answer.data() + 32 + 20, 0xBB, 32);
  std::memcpy(answer.data() + 32 + 52, "my hint", 7);
  std::memcpy(answer.data() + 32 + 84, "init text", 9);
  // Both read sub-commands get the same answer, because the user name decides which one is sent.
  bridge->SetAnswer({0x3C, 0x05, 0x03}, answer, true);
  bridge->SetAnswer({0x3C, 0x0A, 0x03}, answer, true);

  ArdenoDevUserInfo info{};
  EXPECT_EQ(GetUserInfoByHandleA_ArdenoAPI(h, "admin", &info), 0u);
  EXPECT_EQ(Last().cdb[1], 0x05);
  EXPECT_EQ(info.timeoutSeconds, 300u);
  EXPECT_EQ(info.maxErrorCount, 10u);
  EXPECT_EQ(info.bridgeCounter, 3u);
  EXPECT_EQ(info.loginState, 1u);
  EXPECT_EQ(std::memcmp(&info.validity, wire, 4), 0) << "the validity value as received";
  EXPECT_STREQ(info.hint, "my hint");
  // "root" and "rootadmin" both select sub-command 0x0A, while "roo" below selects 0x05.
  for (const char* root : {"root", "rootadmin"}) {
    EXPECT_EQ(GetUserInfoByLetterA_ArdenoAPI('E', root, &info), 0u);
    EXPECT_EQ(Last().cdb[1], 0x0A) << root;
  }
  EXPECT_EQ(GetUserInfoByHandleW_ArdenoAPI(h, L"roo", &info), 0u);
  EXPECT_EQ(Last().cdb[1], 0x05);

  // Changing the timeout reads the record, replaces the timeout and writes everything back with
  // sub-command 0x04, with the user name at offset 0.
  EXPECT_EQ(ModifyTimeOutSecByHandleA_ArdenoAPI(h, "admin", 600), 0u);
  const Block& written = Last().clear;
  EXPECT_EQ(Last().cdb[1], 0x04);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()), 5), "admin");
  // The expected write is the read answer with only bytes 38 and 39, the low half of the timeout
  // field, changed; 116 bytes from offset 32 are compared.
  Block expected = answer;
  expected[32 + 6] = 0x02;  // 600 = 0x0258, big-endian
  expected[32 + 7] = 0x58;
  EXPECT_EQ(std::memcmp(written.data() + 32, expected.data() + 32, 116), 0)
      << "every other field is written back as it was read";

  EXPECT_EQ(SetUserHinstInfoByHandleA_ArdenoAPI(h, "admin", "new"), 0u);
  // The new hint replaces the one at offset 84 of the block and is followed by a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Last().clear.data() + 32 + 52), 4), std::string("new\0", 4));
  EXPECT_EQ(SetUserHinstInfoByHandleW_ArdenoAPI(h, L"admin", nullptr), 12u) << "a null hint passes through and is refused";

  // With no answers scripted the read of the record fails, so the export answers 5 and stops
  // before the write.
  bridge->answers.clear();
  const size_t sent = bridge->received.size();
  EXPECT_EQ(ModifyMaxErrTimesByHandleA_ArdenoAPI(h, "admin", 5), 5u);
  EXPECT_EQ(bridge->received.size(), sent + 1) << "the failed read is not followed by a write";
}

TEST_F(CommandTest, LockStatusMarkers) {
  const struct {
    uint8_t b0, b1;
    unsigned result;
    uint8_t status;
  } cases[] = {{0x55, 0xAA, 0, 0}, {0xAA, 0x55, 0, 1}, {0x00, 0x00, 5, 0xEE}};
  for (const auto& c : cases) {
    Block answer{};
    answer[0] = c.b0;
    answer[1] = c.b1;
    bridge->SetAnswer({0x3C, 0x04, 0x05}, answer, true);
    unsigned char status = 0xEE;
    EXPECT_EQ(GetLunLockStatusByHandle_ArdenoAPI(h, 2, &status), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Last().cdb[6], 2) << "the unit goes in byte 6";
  }
}

TEST_F(CommandTest, ChallengeIsReversedAndKeysTheHandshake) {
  Block answer{};
  // Answer bytes 2 to 33 hold 0x40 to 0x5F, so reversal can be checked at both ends.
  for (int i = 0; i < 32; ++i) answer[2 + i] = static_cast<uint8_t>(0x40 + i);
  bridge->SetAnswer({0x3C, 0x06, 0x01}, answer, false);
  unsigned length = 0;
  unsigned char challenge[32];
  EXPECT_EQ(GetRandomDataByHandle_ArdenoAPI(h, &length, challenge), 0u);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(challenge[0], 0x40 + 31) << "answer byte 33 comes first";
  EXPECT_EQ(challenge[31], 0x40) << "answer byte 2 comes last";
  // The second read overwrites challenge with the same reversed bytes, so the key used below stays
  // the same.
  EXPECT_EQ(GetRandomDataByLetterA_ArdenoAPI('E', &length, challenge), 0u);
  EXPECT_EQ(Last().cdb[8], 0) << "the by-letter read sends byte 8 as 0";

  bridge->writesEnciphered = false;
  // The handshake goes out with sub-command 0x07, and a null second argument is accepted.
  EXPECT_EQ(InitUSBDevByHandleA_ArdenoAPI(h, nullptr), 0u);
  Block handshake = Last().clear;
  EXPECT_EQ(Last().cdb[1], 0x07);
  // Decrypting the 512-byte block in place with a key built from the reversed challenge must give
  // the platform flag text followed by a zero, a zero at byte 64 and the signature at 508.
  const CAES_XTS challengeKey(challenge, 32, false);
  challengeKey.Decrypt(reinterpret_cast<char*>(handshake.data()), reinterpret_cast<char*>(handshake.data()), 512);
  const std::string flag = deploy::Get().platformFlagText;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(handshake.data()), flag.size()), flag);
  EXPECT_EQ(handshake[flag.size()], 0);
  EXPECT_EQ(handshake[64], 0);
  EXPECT_EQ(Little(handshake.data() + 508), signature);
}

TEST_F(CommandTest, BaseInformation) {
  Block answer{};
  // The vendor id 0x1234 and the product id 0xABCD are little-endian in bytes 0-3, and they are
  // returned as upper-case hex text.
  answer[0] = 0x34;
  answer[1] = 0x12;
  answer[2] = 0xCD;
  answer[3] = 0xAB;
  // Vendor text starts at offset 4, product text at 12 and the 20-byte serial at 28.
  std::memcpy(answer.data() + 4, "VENDOR12", 8);
  std::memcpy(answer.data() + 12, "Secure Disk", 11);
  std::memcpy(answer.data() + 28, "SERIAL-0000000000001", 20);
  bridge->SetAnswer({0x3C, 0x05, 0x01}, answer, true);
  ArdenoUSBDevBaseInfoA info{};
  // A size of 64 is accepted and 63 is refused with 12, so the export checks the caller's size
  // field.
  info.size = 64;
  EXPECT_EQ(GetUSBDevBaseInfoByHandleA_ArdenoAPI(h, &info), 0u);
  EXPECT_STREQ(info.vendorId, "1234");
  EXPECT_STREQ(info.productId, "ABCD");
  EXPECT_STREQ(info.vendorText, "VENDOR12");
  EXPECT_STREQ(info.serialText, "SERIAL-0000000000001");
  ArdenoUSBDevBaseInfoW wide{};
  wide.size = sizeof wide;
  EXPECT_EQ(GetUSBDevBaseInfoByLetterW_ArdenoAPI(L'E', &wide), 0u);
  EXPECT_EQ(std::wstring(wide.productText), L"Secure Disk");
  info.size = 63;
  EXPECT_EQ(GetUSBDevBaseInfoByHandleA_ArdenoAPI(h, &info), 12u);

  // The id text "1a2B" is read as hex regardless of letter case, 0x1A2B, and written little-endian
  // as 2B 1A.
  ArdenoUSBDevBaseInfoA set{64, "1a2B", "0001", "Vendor", "Product", "SN123"};
  EXPECT_EQ(SetUSBDevBaseInfoByHandleA_ArdenoAPI(h, &set), 0u);
  const Block& written = Last().clear;
  EXPECT_EQ(written[0], 0x2B);
  EXPECT_EQ(written[1], 0x1A);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data() + 28), 6), std::string("SN123\0", 6));
  // Refused inputs include a three-digit id, a non-hex digit, an empty vendor text and a serial
  // with bytes above 0x7F; each gives 12.
  const struct {
    ArdenoUSBDevBaseInfoA info;
  } bad[] = {{{64, "abc", "0001", "V", "P", "S"}},
             {{64, "12G4", "0001", "V", "P", "S"}},
             {{64, "1234", "0001", "", "P", "S"}},
             {{64, "1234", "0001", "V", "P", "S\xC3\xA9"}}};
  for (const auto& b : bad) EXPECT_EQ(SetUSBDevBaseInfoByHandleA_ArdenoAPI(h, &b.info), 12u) << b.info.vendorId;
}

TEST_F(CommandTest, FirmwareVersionAndSerialNumber) {
  Block version{};
  version[0] = 2;
  std::memcpy(version.data() + 1, "FW 1.2.3", 8);
  bridge->SetAnswer({0x3C, 0x01, 0x01}, version, false);
  char out[64];
  // Buffer lengths of 31 and 513 are refused and 32 is accepted, and the answer is copied from its
  // byte 0 on.
  EXPECT_EQ(GetFwVersionByHandleA_ArdenoAPI(h, 31, out), 12u);
  EXPECT_EQ(GetFwVersionByHandleA_ArdenoAPI(h, 513, out), 12u);
  EXPECT_EQ(GetFwVersionByHandleA_ArdenoAPI(h, 32, out), 0u);
  EXPECT_EQ(out[0], 2);
  wchar_t wide[32];
  EXPECT_EQ(GetFwVersionByLetterW_ArdenoAPI(L'E', 32, wide), 0u);
  // The wide form takes the same bytes, one character each, so answer byte 1 arrives as L'F'.
  EXPECT_EQ(wide[1], L'F');

  Block psn{};
  psn[0] = 16;
  bridge->SetAnswer({0x3C, 0x03, 0x01}, psn, true);
  // The high half is seeded so the result shows that only the low 16 bits are written: 0xABCD0000
  // becomes 0xABCD0010 for the reported length 16.
  unsigned length = 0xABCD0000u;
  char narrow[20];
  EXPECT_EQ(GetDevPSNByHandleA_ArdenoAPI(h, &length, narrow), 0u);
  EXPECT_EQ(length, 0xABCD0010u) << "only the low 16 bits are written";
  wchar_t widePsn[20];
  EXPECT_EQ(GetDevPSNByHandleW_ArdenoAPI(h, &length, widePsn), 5u) << "a reported length other than 20";
  // A length of 19 is refused with 12 and 20 is accepted; the written block has the length at 0,
  // the digits at 2-21 and zero at 79.
  EXPECT_EQ(SetDevPSNByHandleA_ArdenoAPI(h, 19, "0123456789012345678"), 12u);
  EXPECT_EQ(SetDevPSNByHandleA_ArdenoAPI(h, 20, "01234567890123456789"), 0u);
  EXPECT_EQ(Last().clear[0], 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Last().clear.data() + 2), 20), "01234567890123456789");
  EXPECT_EQ(Last().clear[79], 0);
}

TEST_F(CommandTest, ControlAndConfigurationCommands) {
  const size_t sent = bridge->received.size();
  // Value 64 gives 11, reading NVRAM with 4 answers 0 but leaves the buffer at its 0x5C fill, and
  // the other two answer 11 and 12, all without sending anything.
  EXPECT_EQ(ForceRomForProduct_ArdenoAPI(h, 64), 11u);
  unsigned char nvram[128];
  std::memset(nvram, 0x5C, sizeof nvram);
  EXPECT_EQ(GetNvramInfoByHandle_ArdenoAPI(h, nvram, 4), 0u);
  EXPECT_EQ(nvram[0], 0x5C);
  const unsigned char data[8] = {};
  EXPECT_EQ(SetNVRAMConfInfoByHandle_ArdenoAPI(h, 64, 1, 2, 8, data), 11u);
  EXPECT_EQ(GenerateDataKey_ArdenoAPI(h, 0, 5), 12u);
  EXPECT_EQ(bridge->received.size(), sent) << "none of these reached the bridge";

  Block inquiry{};
  inquiry[57] = 0x02;  // firmware state 2: no forced boot
  // The inquiry answer is scripted as neither enciphered nor signed, and firmware state 2 makes
  // the export return 0 after the inquiry alone.
  bridge->SetAnswer({0x3C, 0x01, 0x00}, inquiry, false, false);
  EXPECT_EQ(ForceRomForProduct_ArdenoAPI(h, 4), 0u);
  EXPECT_EQ(bridge->received.back().cdb[0], 0x3C) << "only the inquiry was sent";
  // State 5 makes the export follow the inquiry with a 12-byte 0x3B block carrying the signature
  // little-endian in bytes 2-5, 0xE0 in byte 9 and 0x4F in byte 11.
  inquiry[57] = 0x05;
  bridge->SetAnswer({0x3C, 0x01, 0x00}, inquiry, false, false);
  EXPECT_EQ(ForceRomForProduct_ArdenoAPI(h, 4), 0u);
  const auto rom = bridge->received.back().cdb;
  ASSERT_EQ(rom.size(), 12u);
  EXPECT_EQ(rom[0], 0x3B);
  EXPECT_EQ(Little(rom.data() + 2), signature);
  EXPECT_EQ(rom[9], 0xE0);
  EXPECT_EQ(rom[11], 0x4F);

  bridge->writesEnciphered = false;
  EXPECT_EQ(ClearProductFlagByHandle_ArdenoAPI(h, 0), 0u);
  EXPECT_EQ(Last().clear[0], 1) << "sent in clear with byte 0 = 1";
  EXPECT_EQ(Little(Last().clear.data() + 508), signature);
  bridge->writesEnciphered = true;
  // The LED value goes in byte 0 of the payload, here sent enciphered by letter.
  EXPECT_EQ(ControlLEDByLetterA_ArdenoAPI('E', 3), 0u);
  EXPECT_EQ(Last().clear[0], 3);
}

TEST_F(CommandTest, TransparentChannel) {
  // 508 bytes is the most data that fits before the signature at offset 508; 0 and 509 are refused
  // without sending.
  std::vector<unsigned char> data(508);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(TransparentOutByHandleA_ArdenoAPI(h, data.data(), 508), 0u);
  EXPECT_EQ(Last().cdb, (std::vector<uint8_t>{0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x4F, 0}));
  EXPECT_EQ(std::memcmp(Last().clear.data(), data.data(), 508), 0);
  EXPECT_EQ(Little(Last().clear.data() + 508), signature) << "the data end just before the signature";
  const size_t sent = bridge->received.size();
  EXPECT_EQ(TransparentOutByHandleA_ArdenoAPI(h, data.data(), 0), 12u);
  EXPECT_EQ(TransparentOutByHandleA_ArdenoAPI(h, data.data(), 509), 12u);
  EXPECT_EQ(bridge->received.size(), sent);
  // Only the low byte of each wide character is sent, so 0x0142 arrives as 0x42.
  const wchar_t wide[] = {0x0041, 0x0142};
  EXPECT_EQ(TransparentOutByLetterW_ArdenoAPI(L'E', wide, 2), 0u);
  EXPECT_EQ(Last().clear[0], 0x41);
  EXPECT_EQ(Last().clear[1], 0x42);
  EXPECT_EQ(Last().clear[2], 0) << "bytes beyond the data are zero";

  // Connect and disconnect send the markers AA 55 and 55 AA in clear, with bytes 2 to 507 zero.
  ChangeEncryFlagValueToFalse();
  bridge->writesEnciphered = false;
  EXPECT_EQ(ConnectThirdPartyModuleByHandle_ArdenoAPI(h), 0u);
  EXPECT_EQ(Last().clear[0], 0xAA);
  EXPECT_EQ(Last().clear[1], 0x55);
  EXPECT_TRUE(std::all_of(Last().clear.begin() + 2, Last().clear.begin() + 508, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(DisconnectThirdPartyModuleByLetterA_ArdenoAPI('E'), 0u);
  EXPECT_EQ(Last().clear[0], 0x55);
  EXPECT_EQ(Last().clear[1], 0xAA);

  Block reply{};
  reply[0] = 0x55;
  // The unsigned answer is copied into the caller's 512-byte buffer, so byte 0 arrives as 0x55.
  bridge->SetAnswer({0x3C, 0x01, 0x05}, reply, false, false);
  unsigned char in[512];
  EXPECT_EQ(TransparentInByHandleA_ArdenoAPI(h, in), 0u);
  EXPECT_EQ(in[0], 0x55);
}

TEST_F(CommandTest, LetterFormsCheckTheirLetter) {
  // '1' is not a drive letter, so both forms refuse it with 12 before opening anything.
  EXPECT_EQ(LoginByLetterA_ArdenoAPI('1', "admin", "pw"), 12u);
  EXPECT_EQ(LoginByLetterW_ArdenoAPI(L'1', L"admin", L"pw"), 12u);
  EXPECT_EQ(LogoutByLetterA_ArdenoAPI('E', "admin"), 0u);
  EXPECT_EQ(backend->OpenLog().back(), "\\\\?\\E:") << "by letter the volume is opened for the one command";
  unsigned char out[512];
  // Q is not a registered drive, so opening it fails and the export answers 5.
  EXPECT_EQ(TransparentInByLetterA_ArdenoAPI('Q', out), 5u) << "a letter that does not open";
  const auto opens = backend->OpenLog();
  // The test expects exactly three open attempts on Q for the single call above.
  EXPECT_EQ(std::count(opens.begin(), opens.end(), std::string("\\\\?\\Q:")), 3);
#if !defined(_WIN32)
  EXPECT_NE(Log().find("LoginByLetterW_ArdenoAPI---Parameter error"), std::string::npos);
  EXPECT_NE(Log().find("TransparentInByLetterA_ArdenoAPI---Read error code=1, aDiskLetter = Q"), std::string::npos);
#endif
}

// The generated narrow and wide twins: a refused argument is logged once, under the name of the
// export the caller called, and answered as that export answers.
TEST_F(CommandTest, RefusedArgumentsAreLoggedUnderTheCalledName) {
  ArdenoDevUserInfo info{};
  wchar_t letters[26] = {};
  unsigned count = 26, id = 0;
  ARDENO_HANDLE handle = nullptr;
  // Each case names the export, calls it with one refused argument and gives the expected answer;
  // the two IsArdenoDev forms answer 0 yet still log the refusal.
  const struct {
    const char* name;
    std::function<long long()> call;
    long long answer;
  } cases[] = {
      // Wide forms of the operations.
      {"LoginByLetterW_ArdenoAPI", [] { return LoginByLetterW_ArdenoAPI(L'E', L"admin", nullptr); }, 12},
      {"GetUserInfoByLetterW_ArdenoAPI", [] { return GetUserInfoByLetterW_ArdenoAPI(L'E', L"admin", nullptr); }, 12},
      {"LoginByHandleW_ArdenoAPI", [] { return LoginByHandleW_ArdenoAPI(nullptr, L"admin", L"pw"); }, 12},
      {"WriteISOByLetterW_ArdenoAPI", [] { return WriteISOByLetterW_ArdenoAPI(L'E', nullptr, nullptr, 0, 0); }, 12},
      {"GetDevIdByLetterW_ArdenoAPI", [&] { return GetDevIdByLetterW_ArdenoAPI(L'1', &id); }, 12},
      {"IsArdenoDevByLogicW_ArdenoAPI", [] { return IsArdenoDevByLogicW_ArdenoAPI(L'1', 64); }, 0},
      // Twins of the exports written by hand, wide and narrow.
      {"UnlockSecurityPartByLetterW_ArdenoAPI",
       [&] { return UnlockSecurityPartByLetterW_ArdenoAPI(L'E', L"admin", nullptr, &info, 7, 88); }, 12},
      {"LockSecurityPartByLetterW_ArdenoAPI",
       [] { return LockSecurityPartByLetterW_ArdenoAPI(L'E', L"admin", nullptr, 7, 88); }, 12},
      {"EnumArdenoDevByLetterW_ArdenoAPI",
       [&] { return EnumArdenoDevByLetterW_ArdenoAPI(nullptr, &count, 7, 88); }, 12},
      {"EnumDevByLetterW_ArdenoAPI", [&] { return EnumDevByLetterW_ArdenoAPI(letters, nullptr, 64, 5); }, 12},
      {"FindDevByLetterW_ArdenoAPI", [] { return FindDevByLetterW_ArdenoAPI(1, nullptr, 0); }, 12},
      {"OpenDevByLetterW_ArdenoAPI", [] { return OpenDevByLetterW_ArdenoAPI(L'E', nullptr); }, 12},
      {"InitDevHandleW_ArdenoAPI", [&] { return InitDevHandleW_ArdenoAPI(nullptr, &handle); }, 12},
      {"WriteISOByDescW_ArdenoAPI",
       [] { return WriteISOByDescW_ArdenoAPI(L"disk", L'E', nullptr, nullptr, nullptr); }, 12},
      {"IsArdenoDevByLetterW_ArdenoAPI", [] { return IsArdenoDevByLetterW_ArdenoAPI(L'1', 88); }, 0},
      {"CopyFileByLetterA_ArdenoAPI", [] { return CopyFileByLetterA_ArdenoAPI('1', "x", nullptr, nullptr, 0); }, 12},
      {"FormatDevByPhysicalA_ArdenoAPI",
       [] { return FormatDevByPhysicalA_ArdenoAPI(1, 1, nullptr, nullptr, nullptr, 0); }, 12},
  };
  // The last character of the message is removed, so the search matches the message text whatever
  // follows it in the file.
  std::string parameterError = plat::WideToAnsi(ardeno::logtext::kBadParam);
  parameterError.pop_back();  // the line end, stored as the system stores it
  for (const auto& c : cases) {
    // Re-initialising the log before each case is what lets the single-record check below see only
    // this case's output.
    MyInitLogW((dir / "lib.log").wstring().c_str(), 1);
    EXPECT_EQ(c.call(), c.answer) << c.name;
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(c.name) + "---" + parameterError), std::string::npos) << c.name << ": " << log;
    // The first and last "---" coincide only when there is one record, and the check above
    // requires at least one.
    EXPECT_EQ(log.find("---"), log.rfind("---")) << c.name << " writes one record: " << log;
  }
}

}  // namespace

namespace {

// Reuses CommandTest's fixture, so these tests also start with an open handle to the bridge.
class LunTableTest : public CommandTest {};

TEST_F(LunTableTest, TwoUnitTableOnTheWire) {
  ArdenoUSBDevLunInfoAll table{};
  // The size 176 goes on the wire as big-endian 0x000000B0 and the count as 2.
  table.size = 176;
  table.count = 2;
  // The first field of each unit, 77 and 99, does not reach the wire: starts are derived, 0 for
  // unit 0 and 0x00010000, the first unit's count, for unit 1.
  table.units[0] = {77, 0x00010000, 0x00000101, {}};
  table.units[1] = {99, 0x00020000, 0x00000002, {}};
  ASSERT_EQ(SetAllPartsInfoByHandle_ArdenoAPI(h, &table), 0u);
  const Block& p = Last().clear;
  EXPECT_EQ(Last().cdb[1], 0x03);
  const std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x02,   // size, count
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,   // start 0, count
                                         0x00, 0x00, 0x01, 0x01};                          // attribute
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 20), expected);
  // Each unit takes 28 bytes: 12 bytes of start, count and attribute, then 16 reserved zero bytes,
  // so unit 1 begins at offset 36.
  EXPECT_TRUE(std::all_of(p.begin() + 20, p.begin() + 36, [](uint8_t b) { return b == 0; })) << "reserved bytes";
  const uint8_t second[12] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2};  // starts after the first unit
  EXPECT_EQ(std::memcmp(p.data() + 36, second, 12), 0);
  // The checksum is the byte sum of bytes 0-31, stored little-endian at offset 504.
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) sum += p[i];
  EXPECT_EQ(Little(p.data() + 504), sum);
  EXPECT_EQ(Little(p.data() + 508), signature);

  // The checksum covers bytes 0-31 only.
  table.units[1].attribute = 0x55;
  ASSERT_EQ(SetAllPartsInfoByHandle_ArdenoAPI(h, &table), 0u);
  EXPECT_EQ(Little(Last().clear.data() + 504), sum);
  table.units[0].attribute = 0x102;
  ASSERT_EQ(SetAllPartsInfoByHandle_ArdenoAPI(h, &table), 0u);
  EXPECT_NE(Little(Last().clear.data() + 504), sum);

  // Seven units and a size of 0 are both refused with 12.
  table.count = 7;
  EXPECT_EQ(SetAllPartsInfoByHandle_ArdenoAPI(h, &table), 12u);
  table.count = 2;
  table.size = 0;
  EXPECT_EQ(SetAllPartsInfoByHandle_ArdenoAPI(h, &table), 12u);
}

TEST_F(LunTableTest, SingleUnitGettersReadTheTableFirst) {
  Block answer{};
  answer[3] = 0xB0;
  answer[7] = 3;                        // three units
  // Each unit's attribute low byte sits at 8 + 28n + 11, giving attributes 1, 2 and 4.
  for (int n = 0; n < 3; ++n) answer[8 + 28 * n + 11] = static_cast<uint8_t>(1 << n);  // kinds 1, 2, 4
  bridge->SetAnswer({0x3C, 0x04, 0x02}, answer, true);
  const size_t sent = bridge->received.size();
  unsigned attribute = 0;
  // LUN 6 is refused with 12 without any read, LUN 3 after reading a table of three units, and LUN
  // 2 yields attribute 4.
  EXPECT_EQ(GetPartAttriByHandle_ArdenoAPI(h, 6, &attribute), 12u);
  EXPECT_EQ(bridge->received.size(), sent) << "LUN 6 sends nothing";
  EXPECT_EQ(GetPartAttriByHandle_ArdenoAPI(h, 3, &attribute), 12u);
  EXPECT_EQ(bridge->received.size(), sent + 1) << "LUN 3 is refused after reading the table";
  EXPECT_EQ(GetPartAttriByHandle_ArdenoAPI(h, 2, &attribute), 0u);
  EXPECT_EQ(attribute, 4u);
  EXPECT_NE(Log().find("aLun = 3"), std::string::npos);

  // The unit record reads the table for any LUN, and a LUN the table lacks is reported with the
  // table's count, 6 and above too.
  ArdenoUSBDevLunInfo unit{};
  EXPECT_EQ(GetPartInfoByHandle_ArdenoAPI(h, 1, &unit), 0u);
  EXPECT_EQ(unit.attribute, 2u);
  // LUNs 3, 6 and 200 each cost exactly one table read before being refused with 12.
  for (const unsigned char lun : {3, 6, 200}) {
    const size_t before = bridge->received.size();
    EXPECT_EQ(GetPartInfoByHandle_ArdenoAPI(h, lun, &unit), 12u) << int{lun};
    EXPECT_EQ(bridge->received.size(), before + 1) << "the table is read for LUN " << int{lun};
#if !defined(_WIN32)
    const std::string log = Log();
    const size_t at = log.rfind("GetPartInfoByHandle_ArdenoAPI---Lun invalid, aHandle = ");
    ASSERT_NE(at, std::string::npos);
    // Keeps only the last such record, cut at its line end, so each LUN's own line is checked.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(", aLun = " + std::to_string(lun) + ", PartNum = 3"), std::string::npos) << line;
#endif
  }

  // A bridge that reports more units than the record holds is not believed.
  answer[7] = 7;
  bridge->SetAnswer({0x3C, 0x04, 0x02}, answer, true);
  ArdenoUSBDevLunInfoAll table{};
  table.size = 176;
  EXPECT_EQ(GetAllPartsInfoByHandle_ArdenoAPI(h, &table), 5u);
  EXPECT_EQ(table.count, 0u);
}

}  // namespace
