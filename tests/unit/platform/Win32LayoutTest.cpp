/*
 * Checks the Windows back end's device-free helpers: the SCSI pass-through block it builds, how a
 * finished block becomes a reply, UTF-16/UTF-8 conversion, and how two drive-letter snapshots
 * become arrival and removal events. BuildPassThroughBlock fills a vector with a SCSI_PASS_THROUGH
 * header, a sense area and a data area at the offsets GetPassThroughLayout reports. The reply
 * tests edit that vector the way the system would, then hand it to ReadPassThroughBlock. The last
 * test holds a live device-event subscription and expects no calls while nothing changes.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <ntddscsi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "Win32/Win32Backend.h"

namespace {

using namespace plat::win32;

TEST(Win32PassThrough, BlockLayout) {
  const PassThroughLayout layout = GetPassThroughLayout();
#if defined(_WIN64)
  // In the 64-bit layout, sense follows the 56-byte header at once; in the 32-bit layout it starts
  // at 48, past a 44-byte header. In both, data begins 32 bytes after sense and has 135168 bytes
  // of room: 80 + 135168 = 135248.
  EXPECT_EQ(layout.headerLength, 56u);
  EXPECT_EQ(layout.senseOffset, 56u);
  EXPECT_EQ(layout.dataOffset, 88u);
#else
  EXPECT_EQ(layout.headerLength, 44u);
  EXPECT_EQ(layout.senseOffset, 48u);
  EXPECT_EQ(layout.dataOffset, 80u);
  EXPECT_EQ(layout.blockSize, 135248u);
#endif
  EXPECT_EQ(layout.blockSize, layout.dataOffset + 135168u);

  unsigned char payload[512];
  for (int i = 0; i < 512; ++i) payload[i] = static_cast<unsigned char>(i);
  plat::ScsiRequest request;
  request.cdb = {0x3B, 0x02, 0x04, 0x01, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x4F, 0};
  request.cdbLength = 16;
  request.direction = plat::kDataOut;
  request.dataLength = 512;
  request.data = payload;
  std::vector<unsigned char> block;
  // payload[i] is i mod 256, so the memcmp below shows that all 512 bytes landed in the data area.
  BuildPassThroughBlock(request, block);
  ASSERT_EQ(block.size(), layout.blockSize);
  SCSI_PASS_THROUGH header;
  std::memcpy(&header, block.data(), sizeof header);
  EXPECT_EQ(header.Length, sizeof(SCSI_PASS_THROUGH));
  EXPECT_EQ(header.ScsiStatus, 0);
  EXPECT_EQ(header.CdbLength, 16);
  EXPECT_EQ(header.SenseInfoLength, 24);
  EXPECT_EQ(header.DataIn, 0);
  EXPECT_EQ(header.DataTransferLength, 512u);
  EXPECT_EQ(header.TimeOutValue, 100u);
  EXPECT_EQ(header.DataBufferOffset, layout.dataOffset);
  EXPECT_EQ(header.SenseInfoOffset, layout.senseOffset);
  EXPECT_EQ(header.Cdb[14], 0x4F);
  EXPECT_EQ(std::memcmp(block.data() + layout.dataOffset, payload, 512), 0);

  request.direction = plat::kDataIn;
  // Rebuilding the same vector for a read must clear the data area, where payload[5] had put a 5.
  BuildPassThroughBlock(request, block);
  EXPECT_EQ(block[layout.dataOffset + 5], 0) << "a read sends no data";
}

TEST(Win32PassThrough, ReplyCarriesStatusSenseAndResidual) {
  const PassThroughLayout layout = GetPassThroughLayout();
  plat::ScsiRequest request;
  request.cdb = {0x12, 0, 0, 0, 36, 0};
  request.cdbLength = 6;
  request.direction = plat::kDataIn;
  request.dataLength = 36;
  std::vector<unsigned char> block;
  BuildPassThroughBlock(request, block);
  // What the system leaves: five bytes moved, and a CHECK CONDITION with sense.
  SCSI_PASS_THROUGH header;
  std::memcpy(&header, block.data(), sizeof header);
  header.DataTransferLength = 5;
  header.ScsiStatus = 2;
  std::memcpy(block.data(), &header, sizeof header);
  block[layout.senseOffset] = 0x70;
  block[layout.senseOffset + 2] = 0x06;
  block[layout.senseOffset + 12] = 0x29;
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset), 36, 0x5A);

  std::vector<unsigned char> buffer(36, 0x11);  // what the caller's buffer held before
  request.data = buffer.data();
  // residual is dataLength minus what the system says moved: 36 - 5 = 31. Only those five bytes
  // reach the caller's buffer, and the rest is zeroed instead of being left at 0x11.
  plat::ScsiReply r = ReadPassThroughBlock(block, request, true, 0);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.Result(), plat::ScsiResult::kSense);
  EXPECT_EQ(r.scsiStatus, 2);
  EXPECT_EQ(r.sense[2], 0x06);
  EXPECT_EQ(r.sense[12], 0x29);
  EXPECT_EQ(r.residual, 31u);
  std::vector<unsigned char> expected(36, 0);
  std::fill_n(expected.begin(), 5, 0x5A);
  EXPECT_EQ(buffer, expected) << "the five bytes that came, then zeros";

  std::fill(buffer.begin(), buffer.end(), 0x11);
  // When the call itself failed, the reply keeps the system error, counts all 36 bytes as residual
  // and zeroes the whole buffer.
  r = ReadPassThroughBlock(block, request, false, 1117);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.Result(), plat::ScsiResult::kOsError);
  EXPECT_EQ(r.systemError, 1117u);
  EXPECT_EQ(r.residual, 36u);
  EXPECT_EQ(buffer, std::vector<unsigned char>(36, 0));

  // A write the system took whole.
  request.direction = plat::kDataOut;
  BuildPassThroughBlock(request, block);
  r = ReadPassThroughBlock(block, request, true, 0);
  EXPECT_EQ(r.Result(), plat::ScsiResult::kGood);
  EXPECT_EQ(r.residual, 0u);
}

TEST(Win32Text, WideCharactersAreUtf16) {
  EXPECT_EQ(sizeof(wchar_t), 2u);
  // With a two-byte wchar_t, a character above U+FFFF is two UTF-16 units, which must become one
  // four-byte UTF-8 sequence.
  EXPECT_EQ(plat::WideToUtf8(L"\U0001F512"), "\xF0\x9F\x94\x92") << "a surrogate pair converts whole";
  EXPECT_EQ(plat::Utf8ToWide("\xE4\xB8\xAD"), L"\u4E2D");
}

}  // namespace

namespace {

TEST(Win32Events, DriveSetDifferences) {
  const std::map<char, int> before = {{'C', 3}, {'D', 5}, {'E', 2}};
  const std::map<char, int> after = {{'C', 3}, {'D', 5}, {'F', 2}};
  // E is only in `before` and F only in `after`; C and D have the same value in both and give no
  // event.
  const auto events = plat::win32::DiffDriveSets(before, after);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, plat::DeviceEvent::kRemoval);
  EXPECT_EQ(events[0].letter, 'E');
  EXPECT_EQ(events[1].kind, plat::DeviceEvent::kArrival);
  EXPECT_EQ(events[1].letter, 'F');
  EXPECT_EQ(events[1].path, "\\\\?\\F:");
  EXPECT_TRUE(plat::win32::DiffDriveSets(after, after).empty());
}

TEST(Win32Events, SubscriptionStartsAndEndsCleanly) {
  auto backend = plat::Current().Name();
  ASSERT_STREQ(backend, "win32");
  int calls = 0;
  auto subscription = plat::Current().Subscribe([&](const plat::DeviceEvent&) { ++calls; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // The callback holds `calls` by reference, so the subscription ends here, before `calls` is read
  // or leaves scope.
  subscription.reset();
  EXPECT_EQ(calls, 0) << "nothing came or went";
}

}  // namespace
