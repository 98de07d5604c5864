// Raw sector access on a scripted disk: the command blocks the library sends, how it splits and
// addresses transfers, and what it makes of failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Log/MyLog.h"
#include "LogRecord.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"

namespace {

using plat::scripted::RecordedCommand;
using testsupport::LogRecord;
namespace lt = ardeno::logtext;

// Reads n bytes of the command block from index at as one big-endian number, so bytes 00 00 01 0A
// at 2..5 give 266; n is at most 4 here, which fits a uint32_t.
uint32_t Be(const std::vector<uint8_t>& cdb, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | cdb[at + i];
  return v;
}

// A disk whose whole medium answers the raw transfer; every other command succeeds, reads of it
// answering 0x5A. Command number `failAt` (counting from 0) and those after it fail when set.
class SectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    medium.resize(256 * 512);
    // 256 sectors of 512 bytes, filled so that neighbouring bytes and sectors differ and a
    // misplaced copy shows: byte 700 holds (4900 + 1) & 0xFF = 37.
    for (size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<uint8_t>(i * 7 + i / 512);
    // The lambda reads failAt and medium at the time of each command, so a test can change them
    // between calls; state keeps the recorded commands.
    state = backend->AddDevice("disk", [this](const plat::ScsiRequest& r) { return Answer(r); });
    InitArdenoUsbAppW_ArdenoAPI((dir / "lib.log").wstring().c_str(), 1, 1);
    ASSERT_EQ(InitDevHandleA_ArdenoAPI("disk", &h), 0u);
  }
  // The handle is released while the scripted backend is still installed, and the backend goes
  // only after the library and its log are shut down.
  void TearDown() override {
    UnInitDevHandle_ArdenoAPI(&h);
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }

  // The command being answered is already counted, so with failAt = 1 the first command sees size
  // 1 and succeeds, and the second sees 2 and gets the check-condition reply.
  plat::ScsiReply Answer(const plat::ScsiRequest& r) {
    if (failAt >= 0 && static_cast<long>(state->commands.size()) > failAt)
      return plat::scripted::CheckCondition(3, 0x11, 0);
    auto* data = static_cast<uint8_t*>(r.data);
    // Only a 12-byte block with these two marker bytes moves medium bytes; every other block only
    // gets the 0x5A fill below.
    const bool raw = r.cdbLength == 12 && r.cdb[2] == 0x27 && r.cdb[10] == 0x49;
    if (raw) {
      // Bytes 3..5 give the sector, so 00 00 89 is sector 137 at byte 70144; a range past the 256
      // sectors fails instead of touching memory outside medium.
      const size_t at = (size_t{r.cdb[3]} << 16 | size_t{r.cdb[4]} << 8 | r.cdb[5]) * 512;
      if (at + r.dataLength > medium.size()) return plat::scripted::CheckCondition(5, 0x21, 0);
      if (r.direction == plat::kDataIn) std::memcpy(data, medium.data() + at, r.dataLength);
      // Writes land in medium, so the byte-addressed tests can compare medium with the bytes they
      // expect.
      if (r.direction == plat::kDataOut) std::memcpy(medium.data() + at, data, r.dataLength);
    } else if (r.direction == plat::kDataIn && data != nullptr) {
      std::memset(data, 0x5A, r.dataLength);
    }
    return plat::scripted::Good();
  }
  const std::vector<RecordedCommand>& Sent() const { return state->commands; }
  // Read in binary so line ends stay as stored; LogRecord drops the final one to match.
  std::string Log() const {
    std::ifstream in(dir / "lib.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  std::shared_ptr<plat::scripted::ScriptedDeviceState> state;
  std::vector<uint8_t> medium;
  // -1 means no command fails.
  long failAt = -1;
  ARDENO_HANDLE h = nullptr;
};

// ---- Block transfers on a unit ----

struct BlockCase {
  const char* what;
  bool write;
  bool vendor;
  // byte1 below is the expected block byte 1: in every case it is the lun, plus 0x10 when bit 8 of
  // attribute is set (lun 3, attribute 0x104 give 0x13).
  unsigned lun, attribute, start, count, noConvert;
  uint8_t byte1;
  // The address and count each command is expected to carry, in the unit's own block size.
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // block address, blocks
  uint32_t blockBytes;
};

TEST_F(SectorTest, BlockTransfersAreSplitAndAddressed) {
  // 300 sectors from 10 go out as 128 + 128 + 44 at 10, 138 and 266. In the CD-ROM cases, start 8
  // and 256 sectors become block 2 and 64 blocks of 2048 bytes, split 32 + 32. The vendor write
  // turns start 4 and 132 sectors into 32 + 1 blocks from block 1.
  const std::vector<BlockCase> cases = {
      {"300 sectors: 128, 128, 44", false, false, 1, 2, 10, 300, 0, 1, {{10, 128}, {138, 128}, {266, 44}}, 512},
      {"CD-ROM unit in 2048-byte blocks", false, false, 0, 1, 8, 256, 0, 0, {{2, 32}, {34, 32}}, 2048},
      {"CD-ROM unit without conversion", false, false, 0, 1, 8, 256, 1, 0, {{8, 128}, {136, 128}}, 512},
      {"bit 8 of the attribute", true, false, 2, 0x102, 0, 5, 0, 0x12, {{0, 5}}, 512},
      {"vendor read", false, true, 3, 0x104, 1, 129, 0, 0x13, {{1, 128}, {129, 1}}, 512},
      {"vendor write on the CD-ROM unit", true, true, 0, 0x101, 4, 132, 0, 0x10, {{1, 32}, {33, 1}}, 2048},
      {"nothing to move", false, false, 1, 2, 0, 0, 0, 1, {}, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state->commands.clear();
    std::vector<uint8_t> buffer(c.count * 512 + 1);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i / 512 + i);
    unsigned result;
    if (c.write) {
      result = (c.vendor ? WriteDevEx_ArdenoAPI : WriteDev_ArdenoAPI)(h, c.lun, c.attribute, c.start, c.count,
                                                                      buffer.data(), c.noConvert);
    } else {
      result = (c.vendor ? ReadDevEx_ArdenoAPI : ReadDev_ArdenoAPI)(h, c.lun, c.attribute, c.start, c.count,
                                                                    buffer.data(), c.noConvert);
    }
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(Sent().size(), c.chunks.size());
    // 0x28 and 0x2A are the SCSI READ(10) and WRITE(10) operation codes; the vendor calls use 0xE8
    // and 0xEA instead.
    const uint8_t op = c.write ? (c.vendor ? 0xEA : 0x2A) : (c.vendor ? 0xE8 : 0x28);
    size_t offset = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& cmd = Sent()[i];
      ASSERT_EQ(cmd.cdb.size(), 10u);
      EXPECT_EQ(cmd.cdb[0], op);
      EXPECT_EQ(cmd.cdb[1], c.byte1);
      EXPECT_EQ(Be(cmd.cdb, 2, 4), c.chunks[i].first) << "chunk " << i;
      EXPECT_EQ(cmd.cdb[6], 0x4F);
      EXPECT_EQ(Be(cmd.cdb, 7, 2), c.chunks[i].second) << "chunk " << i;
      EXPECT_EQ(cmd.cdb[9], 0);
      EXPECT_EQ(cmd.direction, c.write ? plat::kDataOut : plat::kDataIn);
      // For example, 32 blocks of 2048 bytes are 65536 bytes, the same as 128 sectors of 512.
      const size_t bytes = size_t{c.chunks[i].second} * c.blockBytes;
      ASSERT_EQ(cmd.dataLength, bytes);
      if (c.write) {
        // Each chunk must carry the slice of the caller's buffer that starts where the previous
        // chunk ended.
        EXPECT_TRUE(std::equal(cmd.dataOut.begin(), cmd.dataOut.end(), buffer.begin() + static_cast<long>(offset)))
            << "chunk " << i << " carries the buffer from byte " << offset;
      } else {
        // Block commands are not raw, so Answer fills them with 0x5A; the first and last bytes of
        // each slice show the chunk landed at its offset.
        EXPECT_EQ(buffer[offset], 0x5A);
        EXPECT_EQ(buffer[offset + bytes - 1], 0x5A);
      }
      offset += bytes;
    }
    if (!c.write) {
      // In the empty case the buffer is one byte, 0, which no command may touch.
      EXPECT_NE(buffer[c.count * 512], 0x5A) << "nothing written past the request";
    }
  }
}

TEST_F(SectorTest, BlockTransferRefusalsAndFailures) {
  std::vector<uint8_t> buffer(300 * 512);
  // A handle that is neither null nor open.
  const auto invalid = reinterpret_cast<ARDENO_HANDLE>(static_cast<intptr_t>(-1));
  EXPECT_EQ(ReadDev_ArdenoAPI(nullptr, 1, 2, 0, 1, buffer.data(), 0), 12u);
  EXPECT_EQ(WriteDev_ArdenoAPI(invalid, 1, 2, 0, 1, buffer.data(), 0), 12u);
  EXPECT_EQ(ReadDevEx_ArdenoAPI(h, 1, 2, 0, 1, nullptr, 0), 12u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(Log().find(LogRecord("ReadDevEx_ArdenoAPI", lt::kBadParam)), std::string::npos);

  // The second chunk fails: its result comes back and the third is never sent.
  failAt = 1;
  // 300 sectors from 0 need three commands; the second fails, its result 1 is returned and the
  // third is never sent.
  EXPECT_EQ(WriteDev_ArdenoAPI(h, 1, 2, 0, 300, buffer.data(), 0), 1u);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_NE(Log().find("WriteDev_ArdenoAPI---Get Err Code="), std::string::npos);
  // failAt is still set, so any further command would get the failing reply, yet
  // FlushDev_ArdenoAPI returns 0.
  EXPECT_EQ(FlushDev_ArdenoAPI(h), 0u);

  while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
  state->commands.clear();
  // Once the library is fully shut down, a block read gives 14 rather than the 12 of a bad
  // parameter and sends nothing.
  EXPECT_EQ(ReadDev_ArdenoAPI(h, 1, 2, 0, 1, buffer.data(), 0), 14u);
  EXPECT_TRUE(Sent().empty());
}

// ---- Byte-addressed transfers ----

struct Raw {
  bool write;
  uint32_t sector, count;
};

// EXPECT rather than ASSERT, so every malformed block is reported and still converted. Opcode 0x3B
// is a write; bytes 3..5 give the sector and 6..8 the sector count.
std::vector<Raw> RawCommands(const std::vector<RecordedCommand>& sent) {
  std::vector<Raw> out;
  for (const auto& c : sent) {
    EXPECT_EQ(c.cdb.size(), 12u);
    EXPECT_EQ(c.cdb[1], 0x10);
    EXPECT_EQ(c.cdb[2], 0x27);
    EXPECT_EQ(c.cdb[9], 0x00);
    EXPECT_EQ(c.cdb[10], 0x49);
    EXPECT_EQ(c.cdb[11], 0x4F);
    EXPECT_EQ(c.dataLength, Be(c.cdb, 6, 3) * 512);
    out.push_back({c.cdb[0] == 0x3B, Be(c.cdb, 3, 3), Be(c.cdb, 6, 3)});
  }
  return out;
}

struct Reports {
  std::vector<std::pair<unsigned long long, unsigned long long>> seen;
  void* context = nullptr;
  // Stores the pointer the library hands back, so a test can check it is the one it passed.
  static void Call(unsigned long long total, unsigned long long done, void* user) {
    auto* self = static_cast<Reports*>(user);
    self->seen.emplace_back(total, done);
    self->context = user;
  }
};

struct ByteCase {
  unsigned long long start, length;
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // sector, count
  std::vector<unsigned long long> reports;
};

TEST_F(SectorTest, ByteAddressedReadSplitsAtSectorsAndChunks) {
  const std::vector<ByteCase> cases = {
      {1000, 10, {{1, 1}}, {10}},
      {100, 1000, {{0, 1}, {1, 1}, {2, 1}}, {412, 924, 1000}},
      {0, 70000, {{0, 64}, {64, 64}, {128, 8}, {136, 1}}, {32768, 65536, 69632, 70000}},
      {512, 1024, {{1, 2}}, {1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    state->commands.clear();
    // Prefilled with 0xEE so that bytes left unread show up.
    std::vector<uint8_t> buffer(c.length, 0xEE);
    Reports reports;
    ASSERT_EQ(ReadDevByHandle_ArdenoAPI(h, c.start, c.length, buffer.data(), &Reports::Call, &reports), 0u);
    const auto raw = RawCommands(Sent());
    ASSERT_EQ(raw.size(), c.reads.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      EXPECT_FALSE(raw[i].write);
      EXPECT_EQ(raw[i].sector, c.reads[i].first) << i;
      EXPECT_EQ(raw[i].count, c.reads[i].second) << i;
    }
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), medium.begin() + static_cast<long>(c.start)));
    ASSERT_EQ(reports.seen.size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i) {
      // Every report gives the whole requested length as its total.
      EXPECT_EQ(reports.seen[i].first, c.length);
      EXPECT_EQ(reports.seen[i].second, c.reports[i]);
    }
    EXPECT_EQ(reports.context, &reports);
  }
}

TEST_F(SectorTest, FlushReadsTheFirst4096BytesAndChangesNothing) {
  const std::vector<uint8_t> before = medium;
  // Only a read of sectors 0..7 (4096 bytes) is sent, whatever the second argument; medium is
  // unchanged.
  ASSERT_EQ(FlushDevByHandle_ArdenoAPI(h, 77), 0u);
  const auto raw = RawCommands(Sent());
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_TRUE(!raw[0].write && raw[0].sector == 0 && raw[0].count == 8);
  EXPECT_EQ(medium, before);
  EXPECT_EQ(FlushDevByHandle_ArdenoAPI(nullptr, 0), 12u);
}

TEST_F(SectorTest, ByteAddressedWriteIsReadModifyWriteAtTheEdges) {
  // One byte: the sector is read, that byte changed, the sector written back.
  std::vector<uint8_t> expected = medium;
  const uint8_t one = 0xC3;
  Reports reports;
  // Byte 700 lies in sector 1, so sector 1 is read and then written back, and a single report
  // gives (1, 1).
  ASSERT_EQ(WriteDevByHandle_ArdenoAPI(h, 700, 1, &one, &Reports::Call, &reports), 0u);
  expected[700] = one;
  auto raw = RawCommands(Sent());
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_TRUE(!raw[0].write && raw[0].sector == 1 && raw[0].count == 1);
  EXPECT_TRUE(raw[1].write && raw[1].sector == 1 && raw[1].count == 1);
  EXPECT_EQ(medium, expected);
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0], std::make_pair(1ull, 1ull));

  // Both edges partial, whole sectors between them in 32 KiB chunks.
  state->commands.clear();
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  // 70000 bytes at 300: the head is bytes 300..511 of sector 0 (212 bytes); the remaining 69788
  // bytes are 136 whole sectors from sector 1 plus 156 bytes in sector 137. A null callback is
  // accepted.
  ASSERT_EQ(WriteDevByHandle_ArdenoAPI(h, 300, data.size(), data.data(), nullptr, nullptr), 0u);
  std::copy(data.begin(), data.end(), expected.begin() + 300);
  EXPECT_EQ(medium, expected);
  raw = RawCommands(Sent());
  // head: read 0, write 0; middle from 212: 64+64+8 sectors at 1, 65, 129; tail: read 137, write 137
  const std::vector<std::tuple<bool, uint32_t, uint32_t>> want = {
      {false, 0, 1}, {true, 0, 1}, {true, 1, 64}, {true, 65, 64}, {true, 129, 8}, {false, 137, 1}, {true, 137, 1}};
  ASSERT_EQ(raw.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(raw[i].write, std::get<0>(want[i])) << i;
    EXPECT_EQ(raw[i].sector, std::get<1>(want[i])) << i;
    EXPECT_EQ(raw[i].count, std::get<2>(want[i])) << i;
  }
}

TEST_F(SectorTest, ByteAddressedRefusalsAndFailures) {
  uint8_t buffer[600] = {};
  // A zero length is refused like a null handle or buffer, before anything is sent.
  EXPECT_EQ(ReadDevByHandle_ArdenoAPI(h, 0, 0, buffer, nullptr, nullptr), 12u);
  EXPECT_EQ(WriteDevByHandle_ArdenoAPI(nullptr, 0, 1, buffer, nullptr, nullptr), 12u);
  EXPECT_EQ(ReadDevByHandle_ArdenoAPI(h, 0, 1, nullptr, nullptr, nullptr), 12u);
  EXPECT_TRUE(Sent().empty());

  // The head sector is read, then writing it back fails: no report, nothing further sent.
  failAt = 1;
  Reports reports;
  // Byte 1000 lies in sector 1: the read of it (command 0) succeeds, the write back (command 1)
  // fails, so the call returns 1 and reports nothing.
  EXPECT_EQ(WriteDevByHandle_ArdenoAPI(h, 1000, 10, buffer, &Reports::Call, &reports), 1u);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_TRUE(reports.seen.empty());
  // A failing read: the caller's bytes stay.
  std::memset(buffer, 0x11, sizeof buffer);
  // Every command now fails, so this read of sector 2 fails at once.
  EXPECT_EQ(ReadDevByHandle_ArdenoAPI(h, 1024, 600, buffer, nullptr, nullptr), 1u);
  EXPECT_EQ(buffer[0], 0x11);
  const std::string log = Log();
  // LogRecord passes its arguments to swprintf as varargs, so their types must match the
  // conversions in the format; 0x200 is byte 512, where sector 1 starts, and one 512-byte sector.
  EXPECT_NE(log.find(LogRecord("WriteDev", lt::kRawWriteFailed, 0x200LL, 0x200)), std::string::npos);
  // 0x400 is byte 1024, where the failing read of sector 2 starts.
  EXPECT_NE(log.find(LogRecord("ReadDev", lt::kRawReadFailed, 0x400LL, 0x200)), std::string::npos);
}

// ---- Single sectors ----

TEST_F(SectorTest, SingleSectorCommandBlocks) {
  // No initialisation is needed for these.
  while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // The address goes into the block big-endian: bytes 3..5 take its low 24 bits (0x1234A00 gives
  // 23 4A 00), and bytes 6..8 give the 512 length.
  ASSERT_EQ(WriteVCDevByHandle_ArdenoAPI(h, 0x1234A00, 512, data.data()), 0u);
  ASSERT_EQ(ReadVCDevByHandle_ArdenoAPI(h, 0x400, 512, data.data()), 0u);
  // Byte 2 of these blocks is not the raw marker, so Answer treats the read as a plain data-in
  // command and fills it with 0x5A.
  EXPECT_EQ(data[0], 0x5A);
  ASSERT_EQ(WriteDataByHandle_ArdenoAPI(h, 0x10000, 512, data.data(), 1), 0u);
  ASSERT_EQ(ReadDataByHandle_ArdenoAPI(h, 0x200, 512, data.data(), 3), 0u);
  // In the two Data rows, byte 2 is the last argument (1, then 3) and bytes 3..5 are the address
  // (0x10000 gives 01 00 00).
  const std::vector<std::vector<uint8_t>> want = {
      {0x3B, 0x10, 0x01, 0x23, 0x4A, 0x00, 0, 0x02, 0, 0x00, 0x09, 0x4F, 0, 0, 0, 0},
      {0x3C, 0x10, 0x01, 0x00, 0x04, 0x00, 0, 0x02, 0, 0x00, 0x0A, 0x4F, 0, 0, 0, 0},
      {0x3B, 0x10, 0x01, 0x01, 0x00, 0x00, 0, 0x02, 0, 0xE0, 0x04, 0x4F, 0, 0, 0, 0},
      {0x3C, 0x10, 0x03, 0x00, 0x02, 0x00, 0, 0x02, 0, 0xE0, 0x05, 0x4F, 0, 0, 0, 0},
  };
  ASSERT_EQ(Sent().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Sent()[i].cdb, want[i]) << i;
    EXPECT_EQ(Sent()[i].dataLength, 512u);
  }
  // The last of the 512 bytes is carried: data[511] was 511 & 0xFF before the read refilled the
  // buffer.
  EXPECT_EQ(Sent()[0].dataOut[511], 511 & 0xFF);
}

TEST_F(SectorTest, SingleSectorRefusalsAndFailures) {
  uint8_t data[512];
  std::memset(data, 0x77, sizeof data);
  // Only a length of exactly 512 is accepted: 511 and 1024 are refused, like a null handle or
  // buffer.
  EXPECT_EQ(WriteVCDevByHandle_ArdenoAPI(h, 0, 511, data), 12u);
  EXPECT_EQ(ReadDataByHandle_ArdenoAPI(h, 0, 1024, data, 0), 12u);
  EXPECT_EQ(ReadVCDevByHandle_ArdenoAPI(nullptr, 0, 512, data), 12u);
  EXPECT_EQ(WriteDataByHandle_ArdenoAPI(h, 0, 512, nullptr, 0), 12u);
  EXPECT_TRUE(Sent().empty());

  // Every command now fails.
  failAt = 0;
  EXPECT_EQ(ReadVCDevByHandle_ArdenoAPI(h, 0, 512, data), 1u);
  EXPECT_EQ(data[0], 0x77) << "a failed read leaves the caller's buffer alone";
  EXPECT_EQ(WriteDataByHandle_ArdenoAPI(h, 0x600, 512, data, 2), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find(LogRecord("ReadVCDevByHandle_ArdenoAPI", lt::kScsiNotSupported)), std::string::npos);
  EXPECT_NE(log.find(LogRecord("WriteDataByHandle_ArdenoAPI", lt::kBlockByte, 2, 2)), std::string::npos);
  EXPECT_NE(log.find(LogRecord("WriteDataByHandle_ArdenoAPI", lt::kBlockByte, 4, 6)), std::string::npos);
  EXPECT_NE(log.find(LogRecord("WriteDataByHandle_ArdenoAPI", lt::kBlockByte, 15, 0)), std::string::npos);
}

}  // namespace
