/*
 * Drives the CSCSI, CSDCmd and CGetDescriptor command senders against a ScriptedBackend installed
 * as the platform backend. The backend records every open, its options, each command, each seek
 * position and each transfer, and it answers with scripted replies. SetUp installs a fresh backend
 * and points the log at scsi.log in the fixture's temporary directory; TearDown clears the log
 * path and then uninstalls the backend. Tests either open a device through the backend and pass
 * the handle to the "2" forms, or pass a drive letter, drive number or path to the opening forms.
 * They then check the return code (0 for success, 1 for failure), the caller's buffer, the
 * backend's records and the log text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <vector>

#include "Log/MyLog.h"
#include "SCSI/SCSI.h"
#include "SCSI/ScsiLogTexts.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"

namespace {

using plat::scripted::ScriptedBackend;

// A record's text as this build writes it.
template <typename... Args>
std::string Record(const wchar_t* format, Args... args) {
  wchar_t text[256];
  // The expected text comes from the same scsitext format strings the code under test uses. It is
  // converted to the narrow encoding the log stores, so tests compare it byte for byte.
  std::swprintf(text, 256, format, args...);
  return plat::WideToAnsi(text);
}

// A device that answers BUSY, without sense data.
plat::ScsiReply Busy() {
  // Starting from a good reply keeps the transport and system results successful, so only the
  // status byte reports the failure.
  plat::ScsiReply r = plat::scripted::Good();
  r.scsiStatus = 0x08;
  return r;
}

class ScsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<ScriptedBackend>();
    // Installing the backend before any open routes the opening forms (letter, number or path)
    // through it, which is what OpenLog sees.
    plat::Install(backend);
    MyInitLogW((dir / "scsi.log").wstring().c_str(), 1);
  }
  void TearDown() override {
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  std::string Log() const {
    std::ifstream in(dir / "scsi.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();  // records as written; Windows stores line ends as CR LF
    // Drops the CR of each CR LF pair so that expected texts can use a bare \n on every platform.
    // The search restarts at the same index because the erase moves the LF there.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one character past each match, so overlapping occurrences are also
    // counted.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<plat::Device> OpenDevice(const std::string& path) {
    uint32_t error = 0;
    // Opens directly through the backend with default options, bypassing the name forms that CSCSI
    // builds; the error code is discarded.
    return backend->Open(path, plat::OpenOptions{}, error);
  }

  testsupport::TempDir dir;
  std::shared_ptr<ScriptedBackend> backend;
  // Six-byte command block shared by most tests; byte 4 is 36, the same as the data length the
  // tests request.
  const unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
};

// Direction 1 moves data in. The scripted device fills the request's data area with 0x5A, and
// after a good reply the caller's buffer, first filled with 0x11, must hold 0x5A. The backend must
// see the command block, direction and length unchanged.
TEST_F(ScsiTest, DataInIsCopiedOnlyOnSuccess) {
  auto state = backend->AddDevice("dev", [](const plat::ScsiRequest& r) {
    std::fill_n(static_cast<unsigned char*>(r.data), r.dataLength, 0x5A);
    return plat::scripted::Good();
  });
  auto device = OpenDevice("dev");
  std::vector<unsigned char> buffer(36, 0x11);
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), inquiry, 6, 1, 36, buffer.data()), 0u);
  EXPECT_EQ(buffer, std::vector<unsigned char>(36, 0x5A));
  ASSERT_EQ(state->commands.size(), 1u);
  EXPECT_EQ(state->commands[0].cdb, std::vector<uint8_t>(inquiry, inquiry + 6));
  EXPECT_EQ(state->commands[0].direction, 1);
  EXPECT_EQ(state->commands[0].dataLength, 36u);
}

// Every scripted failure fills the request's data area before replying, yet the call must return 1
// and the caller's 0x11 bytes must stay. Each case adds exactly one record with its own diagnostic
// text to the shared log, so the five cases leave five records under the SendCmd2 caller name.
TEST_F(ScsiTest, FailuresNeverTouchTheCallersBuffer) {
  struct Case {
    const char* name;
    plat::ScsiReply reply;
    const wchar_t* logged;
  };
  const Case cases[] = {
      {"check condition", plat::scripted::CheckCondition(5, 0x24, 0), L"GetLastError() = 0 suc:1 ScsiStatus:2\n"},
      {"transport", plat::scripted::TransportFailure(1117), L"GetLastError() = 1117 suc:0 ScsiStatus:0\n"},
      {"sense with good status", plat::scripted::SenseWithGoodStatus(3, 0x11, 0x01), L"cbd = 1200，code = 200961\n"},
      {"busy", Busy(), L"GetLastError() = 0 suc:1 ScsiStatus:8\n"},
      {"system error", plat::scripted::SystemFailure(5), L"GetLastError() = 5 suc:0 ScsiStatus:0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::ScsiReply reply = c.reply;
    backend->AddDevice("dev", [reply](const plat::ScsiRequest& r) {
      std::fill_n(static_cast<unsigned char*>(r.data), r.dataLength, 0x5A);
      return reply;
    });
    auto device = OpenDevice("dev");
    std::vector<unsigned char> buffer(36, 0x11);
    EXPECT_EQ(CSCSI::SendCmd2(device.get(), inquiry, 6, 1, 36, buffer.data()), 1u);
    EXPECT_EQ(buffer, std::vector<unsigned char>(36, 0x11));
    EXPECT_EQ(Count(Log(), plat::WideToAnsi(c.logged)), 1u) << Log();
  }
  EXPECT_EQ(Count(Log(), "CSCSI::SendCmd2---"), 5u);
}

// With a 36-byte request and ShortTransfer(30), the expected buffer keeps the first 36 − 30 = 6
// device bytes and zeroes the other 30 over the 0x11 fill; the call still returns 0.
TEST_F(ScsiTest, AShortReadSucceedsWithZerosAfterTheData) {
  backend->AddDevice("dev", [](const plat::ScsiRequest& r) {
    std::fill_n(static_cast<unsigned char*>(r.data), r.dataLength, 0x5A);  // the tail is not the device's
    return plat::scripted::ShortTransfer(30);
  });
  auto device = OpenDevice("dev");
  std::vector<unsigned char> buffer(36, 0x11);
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), inquiry, 6, 1, 36, buffer.data()), 0u);
  std::vector<unsigned char> expected(36, 0);
  std::fill_n(expected.begin(), 6, 0x5A);
  EXPECT_EQ(buffer, expected);
}

// The low four bits of byte 2 go into bits 16 to 19, byte 12 into bits 8 to 15 and byte 13 into
// bits 0 to 7. Here 0xF3 becomes 3, giving 0x031101.
TEST_F(ScsiTest, SenseCodeFolding) {
  unsigned char sense[32] = {};
  sense[2] = 0xF3;  // only the low four bits are the key
  sense[12] = 0x11;
  sense[13] = 0x01;
  EXPECT_EQ(CSCSI::SenseCode(sense), 0x031101u);
}

// Direction 2 with length 0 and a null buffer is the form with no data, and the backend must see
// direction 2.
TEST_F(ScsiTest, NoDataPhaseLeavesDataAlone) {
  auto state = backend->AddDevice("dev");
  auto device = OpenDevice("dev");
  const unsigned char testUnitReady[6] = {};
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), testUnitReady, 6, 2, 0, nullptr), 0u);
  ASSERT_EQ(state->commands.size(), 1u);
  EXPECT_EQ(state->commands[0].direction, 2);
}

// Direction 0 sends the caller's bytes: the 512-byte ramp 0 to 255 (twice) must arrive as dataOut,
// and a 16-byte command block is accepted.
TEST_F(ScsiTest, DataOutIsSent) {
  auto state = backend->AddDevice("dev");
  auto device = OpenDevice("dev");
  std::vector<unsigned char> payload(512);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
  const unsigned char writeBuffer[16] = {0x3B, 0x01, 0x02};
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), writeBuffer, 16, 0, 512, payload.data()), 0u);
  ASSERT_EQ(state->commands.size(), 1u);
  EXPECT_EQ(state->commands[0].dataOut, payload);
}

// Three calls are refused before anything reaches the device: a length one past
// plat::kMaxScsiTransfer, a 17-byte command block, and a null device. The backend must record no
// command.
TEST_F(ScsiTest, RefusesWhatCannotFitARequest) {
  auto state = backend->AddDevice("dev");
  auto device = OpenDevice("dev");
  std::vector<unsigned char> big(plat::kMaxScsiTransfer + 1);
  const unsigned char cdb[17] = {};
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), inquiry, 6, 1, plat::kMaxScsiTransfer + 1, big.data()), 1u);
  EXPECT_EQ(CSCSI::SendCmd2(device.get(), cdb, 17, 2, 0, nullptr), 1u);
  EXPECT_EQ(CSCSI::SendCmd2(nullptr, inquiry, 6, 2, 0, nullptr), 1u);
  EXPECT_TRUE(state->commands.empty());
}

// No drive 'Q' is registered. The letter form therefore opens \\?\Q: three times and writes one
// failure record per attempt, with the letter and the value 2, before returning 1.
TEST_F(ScsiTest, MissingLetterIsTriedThreeTimes) {
  EXPECT_EQ(CSCSI::SendCmd('Q', inquiry, 6, 2, 0, nullptr), 1u);
  EXPECT_EQ(backend->OpenLog(), std::vector<std::string>(3, "\\\\?\\Q:"));
  const std::string log = Log();
  EXPECT_EQ(Count(log, "CSCSI::SendCmd---"), 3u);
  EXPECT_EQ(Count(log, Record(scsitext::kOpenLetterFailed, wint_t{'Q'}, 2)), 3u) << log;
}

// A letter opens as \\?\X:, a number as \\.\PhysicalDriveN, and a string is used as given. Only
// the three names registered below resolve, so there are five opens but only three commands. The
// letter form asks for write sharing and the number form does not.
TEST_F(ScsiTest, OpeningFormsUseTheirNamesAndSharing) {
  auto state = backend->AddDevice("disk");
  backend->AddDrive('E', plat::kDriveRemovable, "disk");
  backend->AddPhysicalDrive(2, "disk");
  EXPECT_EQ(CSCSI::SendCmd('E', inquiry, 6, 2, 0, nullptr), 0u);
  EXPECT_EQ(CSCSI::SendCmd(2u, inquiry, 6, 2, 0, nullptr), 0u);
  EXPECT_EQ(CSCSI::SendCmd("disk", inquiry, 6, 2, 0, nullptr), 0u);
  EXPECT_EQ(CSCSI::SendCmd(7u, inquiry, 6, 2, 0, nullptr), 1u);
  EXPECT_EQ(CSCSI::SendCmd("nowhere", inquiry, 6, 2, 0, nullptr), 1u);
  const auto opens = backend->OpenLog();
  ASSERT_EQ(opens.size(), 5u);
  EXPECT_EQ(opens[0], "\\\\?\\E:");
  EXPECT_EQ(opens[1], "\\\\.\\PhysicalDrive2");
  EXPECT_EQ(opens[2], "disk");
  const auto options = backend->OpenOptionsLog();
  EXPECT_TRUE(options[0].shareWrite);
  EXPECT_FALSE(options[1].shareWrite) << "a physical drive is shared for reading only";
  EXPECT_EQ(state->commands.size(), 3u);
  const std::string log = Log();
  EXPECT_EQ(Count(log, Record(scsitext::kOpenIndexFailed, 7, 2)), 1u) << log;
  EXPECT_EQ(Count(log, Record(scsitext::kOpenPathFailed, L"nowhere", 2)), 1u) << log;
}

// Bytes 2 to 5 of this READ(10) hold 0x00800001, which is 8388609. At 512 bytes per block that
// gives 4294967808, past 4 GiB, so the seek position must not be cut to 32 bits. Direction 2 makes
// the transfer a read. The open uses the capitalised PHYSICALDRIVE name, no buffering,
// write-through and no write sharing.
TEST_F(ScsiTest, SdCommandPositionsBeyondFourGiB) {
  auto state = backend->AddDevice("drive");
  state->content.assign(16, 0x77);
  backend->AddPhysicalDrive(1, "drive");
  const unsigned char read10[10] = {0x28, 0, 0x00, 0x80, 0x00, 0x01, 0, 0, 1, 0};
  std::vector<unsigned char> buffer(512, 0xCC);
  EXPECT_EQ(CSDCmd::SendSDCmd(1u, read10, 10, 2, 512, buffer.data()), 0u);
  ASSERT_EQ(state->positions.size(), 1u);
  EXPECT_EQ(state->positions[0], 4294967808ull);
  ASSERT_EQ(state->transfers.size(), 1u);
  EXPECT_FALSE(state->transfers[0].write);
  const auto options = backend->OpenOptionsLog().back();
  EXPECT_TRUE(options.noBuffering);
  EXPECT_TRUE(options.writeThrough);
  EXPECT_FALSE(options.shareWrite);
  EXPECT_EQ(backend->OpenLog().back(), "\\\\.\\PHYSICALDRIVE1");
}

// Only READ(10) with direction 2 reads. WRITE(10) with direction 0 and READ(10) with direction 1
// both become writes at block 3 × 512 = 1536 bytes.
TEST_F(ScsiTest, SdCommandWritesUnlessAReadWithDirectionTwo) {
  auto state = backend->AddDevice("drive");
  auto device = OpenDevice("drive");
  std::vector<unsigned char> data(1024, 0x42);
  const unsigned char write10[10] = {0x2A, 0, 0, 0, 0, 3, 0, 0, 2, 0};
  EXPECT_EQ(CSDCmd::SendSDCmd2(device.get(), write10, 10, 0, 1024, data.data()), 0u);
  const unsigned char read10[10] = {0x28, 0, 0, 0, 0, 3, 0, 0, 2, 0};
  EXPECT_EQ(CSDCmd::SendSDCmd2(device.get(), read10, 10, 1, 1024, data.data()), 0u)
      << "READ(10) with direction 1 is carried out as a write";
  ASSERT_EQ(state->transfers.size(), 2u);
  EXPECT_TRUE(state->transfers[0].write);
  EXPECT_EQ(state->transfers[0].position, 3u * 512);
  EXPECT_TRUE(state->transfers[1].write);
}

// Every transfer fails with the value 23, and the record names SendSDCmd2 and formats that value
// through kFileTransferFailed. Drive 9 is unregistered, so it fails at open and is logged under
// SendSDCmd with the value 2.
TEST_F(ScsiTest, SdCommandFailuresAreLogged) {
  auto state = backend->AddDevice("drive");
  state->ioError = 23;
  auto device = OpenDevice("drive");
  std::vector<unsigned char> data(512);
  const unsigned char read10[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  EXPECT_EQ(CSDCmd::SendSDCmd2(device.get(), read10, 10, 2, 512, data.data()), 1u);
  EXPECT_EQ(Count(Log(), "CSDCmd::SendSDCmd2---" + Record(scsitext::kFileTransferFailed, 23)), 1u);
  EXPECT_EQ(CSDCmd::SendSDCmd(9u, read10, 10, 2, 512, data.data()), 1u);
  EXPECT_EQ(Count(Log(), "CSDCmd::SendSDCmd---" + Record(scsitext::kOpenDriveFailed, 9, 2)), 1u);
}

// The 32-bit second argument fills request bytes 0 to 3, and the next three 16-bit arguments fill
// bytes 6–7, 8–9 and 10–11, all little-endian; bytes 4–5 stay zero here. The responder writes its
// answer after the 12-byte header, and only the first 18 bytes (the requested length) may reach
// out.
TEST_F(ScsiTest, DescriptorRequestLayoutAndAnswer) {
  auto state = backend->AddDevice("hub");
  std::vector<uint8_t> seen;
  state->hubResponder = [&seen](uint8_t* request, uint32_t length) -> uint32_t {
    seen.assign(request, request + 12);
    EXPECT_EQ(length, CGetDescriptor::kRequestSize);
    for (int i = 0; i < 18; ++i) request[12 + i] = static_cast<uint8_t>(0xA0 + i);
    return 0;
  };
  unsigned char out[19] = {};
  EXPECT_EQ(CGetDescriptor::SendCmd("hub", 0x00030002, 0x0100, 0x0409, 18, 0, out), 0u);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x02, 0x00, 0x03, 0x00, 0, 0, 0x00, 0x01, 0x09, 0x04, 18, 0}));
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[17], 0xB1);
  EXPECT_EQ(out[18], 0) << "exactly wLength bytes are copied";

  auto hub = OpenDevice("hub");
  EXPECT_EQ(CGetDescriptor::SendCmd(hub.get(), 1, 0x0100, 0, 40000, 0, out), 1u)
      << "an answer longer than the request's data area is refused";
  // A nonzero result from the hub (31 here) makes the call return 1, as does a path with no device
  // behind it.
  state->hubResponder = [](uint8_t*, uint32_t) -> uint32_t { return 31; };
  EXPECT_EQ(CGetDescriptor::SendCmd(hub.get(), 1, 0x0100, 0, 18, 0, out), 1u);
  EXPECT_EQ(CGetDescriptor::SendCmd("no-hub", 1, 0x0100, 0, 18, 0, out), 1u);
}

#if !defined(_WIN32)
// In non-Windows builds every scsitext format string must be pure ASCII; a failing string is
// printed as UTF-8.
TEST(ScsiLogTexts, TheLinuxBuildWritesEnglish) {
  for (const wchar_t* text : {scsitext::kOpenLetterFailed, scsitext::kOpenIndexFailed, scsitext::kOpenPathFailed,
                              scsitext::kOpenDriveFailed, scsitext::kFileTransferFailed}) {
    EXPECT_TRUE(std::all_of(text, text + std::wcslen(text), [](wchar_t c) { return c < 0x80; }))
        << plat::WideToUtf8(text);
  }
}
#endif

}  // namespace
