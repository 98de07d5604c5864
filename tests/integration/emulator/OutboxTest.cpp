// The queue between the threads that make trace lines and device events and the connection that
// writes them to one subscriber.
#include <gtest/gtest.h>
#include <poll.h>

#include "Emu/EmuProtocol.h"
#include "Outbox.h"

namespace {

using namespace plat::emuwire;

// Byte 4 of a frame holds the message kind. The text is decoded from byte 9 onward.
std::string LineOf(const emu::Outbox::Frame& frame) {
  Reader r(std::span<const uint8_t>(frame).subspan(9));
  EXPECT_EQ(frame[4], kTraceLine);
  return r.Text();
}

// poll with a zero timeout returns at once. It reports 1 only while the wake descriptor is
// readable.
bool Woken(const emu::Outbox& box) {
  pollfd p{box.WakeFd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(OutboxTest, ASubscriberThatFallsBehindIsToldWhereLinesWentMissing) {
  // The outbox holds 3 frames.
  emu::Outbox box(3);
  ASSERT_GE(box.WakeFd(), 0);
  EXPECT_FALSE(Woken(box));
  for (int i = 1; i <= 5; ++i) box.PushLine("line " + std::to_string(i));
  EXPECT_TRUE(Woken(box));
  emu::Outbox::Batch batch = box.Take();
  EXPECT_FALSE(Woken(box));
  std::vector<std::string> lines;
  for (const auto& f : batch.frames) lines.push_back(LineOf(f));
  EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2", "line 3", "lines lost: 2"}));

  // The count starts again after each report.
  box.PushLine("line 6");
  EXPECT_EQ(box.Take().frames.size(), 1u);
  for (int i = 7; i <= 10; ++i) box.PushLine("line " + std::to_string(i));
  batch = box.Take();
  ASSERT_EQ(batch.frames.size(), 4u);
  EXPECT_EQ(LineOf(batch.frames.back()), "lines lost: 1");
}

TEST(OutboxTest, ALostDeviceEventMarksTheSubscriberOverflowed) {
  emu::Outbox box(2);
  box.PushEvent({1});
  box.PushEvent({2});
  EXPECT_FALSE(box.Take().overflowed);
  box.PushEvent({3});
  box.PushEvent({4});
  box.PushEvent({5});
  box.PushEvent({6});
  const emu::Outbox::Batch batch = box.Take();
  EXPECT_TRUE(batch.overflowed);
  // Events 3 and 4 fill the room for two, and events 5 and 6 are dropped. Unlike lines, no count
  // frame is added, and only the overflowed flag records the loss. The first batch filled the box
  // exactly and did not overflow.
  EXPECT_EQ(batch.frames, (std::vector<emu::Outbox::Frame>{{3}, {4}}));
}

}  // namespace
