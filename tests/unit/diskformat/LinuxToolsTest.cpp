// The Linux side at its seams: the format tools' argument vectors, the unmount of what a volume
// has mounted, the kernel's re-reading of a table, and the copy of a formatted file's written ranges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clock/Clock.h"
#include "DiskFormat/LinuxDiskFormat.h"
#include "DiskFormat/MkfsTool.h"
#include "TempDir.h"

namespace df = plat::diskformat;

namespace {

TEST(LinuxFormatTools, ArgumentVectorsPerFileSystem) {
  df::FormatRequest quick;
  quick.label = L"Security";
  quick.clusterBytes = 4096;
  df::FormatRequest full = quick;
  full.quick = false;
  full.label = L"two words";
  struct Case {
    uint32_t fileSystem;
    const df::FormatRequest* request;
    bool plainFile;
    std::vector<std::wstring> words;
  };
  const Case cases[] = {
      {df::kExfat, &quick, false, {L"mkfs.exfat", L"-L", L"Security", L"/dev/sdb1"}},
      {df::kExfat, &full, true, {L"mkfs.exfat", L"-L", L"two words", L"--full-format", L"/dev/sdb1"}},
      {df::kFat32, &quick, false,
       {L"mkfs.vfat", L"-F", L"32", L"-n", L"Security", L"-h", L"64", L"--mbr=n", L"/dev/sdb1"}},
      {df::kNtfs, &quick, false,
       {L"mkfs.ntfs", L"-q", L"-L", L"Security", L"-p", L"64", L"-H", L"255", L"-S", L"63", L"-Q", L"-c", L"4096",
        L"/dev/sdb1"}},
      {df::kNtfs, &full, true,
       {L"mkfs.ntfs", L"-q", L"-L", L"two words", L"-p", L"64", L"-H", L"255", L"-S", L"63", L"-c", L"4096", L"-F",
        L"/dev/sdb1"}},
      {3, &quick, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(df::mkfs::Command(c.fileSystem, *c.request, 64, "/dev/sdb1", c.plainFile), c.words) << c.fileSystem;
  }
}

TEST(LinuxFormatTools, AToolThatFailsOrIsMissingIsAFailedRequest) {
  const df::Failure missing = df::mkfs::Run({L"mkfs.exfat-not-installed", L"x"});
  EXPECT_TRUE(missing.Failed());
  const df::Failure failed = df::mkfs::Run({L"mkfs.exfat", L"/nonexistent/volume"});
  ASSERT_TRUE(failed.Failed());
  EXPECT_STREQ(failed.request, "mkfs.exfat");
  EXPECT_NE(failed.systemError, 0u);
}

TEST(LinuxUnmount, OnlyTheVolumesMountsGoLatestFirstAndARefusalStops) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/user/SECURE\\040DISK rw shared:20 - exfat /dev/sdb1 rw\n"
      "41 22 0:50 / /run/user tmpfs rw - tmpfs tmpfs rw\n"
      "42 40 8:17 /sub /mnt/bind rw shared:20 - exfat /dev/sdb1 rw\n"
      "43 22 8:18 / /mnt/other rw - vfat /dev/sdb2 rw\n"
      "garbage line\n";
  const auto mounts = df::linuxfmt::ParseMountInfo(mountinfo);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[1].target, "/media/user/SECURE DISK");
  const auto isSdb1 = [](unsigned ma, unsigned mi) { return ma == 8 && mi == 17; };

  std::vector<std::string> unmounted;
  const df::Failure ok = df::linuxfmt::UnmountMatching(mounts, isSdb1, [&](const std::string& target) {
    unmounted.push_back(target);
    return 0;
  });
  EXPECT_FALSE(ok.Failed());
  EXPECT_EQ(unmounted, (std::vector<std::string>{"/mnt/bind", "/media/user/SECURE DISK"}));

  unmounted.clear();
  const df::Failure busy = df::linuxfmt::UnmountMatching(mounts, isSdb1, [&](const std::string& target) {
    unmounted.push_back(target);
    return EBUSY;
  });
  ASSERT_TRUE(busy.Failed());
  EXPECT_STREQ(busy.request, "umount2");
  EXPECT_EQ(busy.systemError, static_cast<uint32_t>(EBUSY));
  EXPECT_EQ(unmounted.size(), 1u);
}

// The kernel refuses to re-read a table while a partition is open (udev probing the volume that
// was just formatted): busy answers are waited out on the clock, other refusals are not.
TEST(LinuxRereadTable, BusyIsWaitedOutOtherRefusalsAreNot) {
  struct Case {
    const char* what;
    std::vector<int> answers;  // the ioctl's, in order; the last one repeats
    uint32_t error;            // of the failure, 0 for none
    size_t asked;
  };
  const Case cases[] = {
      {"free at once", {0}, 0, 1},
      {"busy three times", {EBUSY, EBUSY, EBUSY, 0}, 0, 4},
      {"busy for good", {EBUSY}, EBUSY, 101},
      {"not a disk with a table", {EINVAL}, EINVAL, 1},
      {"busy, then refused", {EBUSY, EACCES}, EACCES, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<plat::VirtualClock>();
    plat::ScopedClock scoped(clock);
    size_t asked = 0;
    const df::Failure f = df::linuxfmt::RereadTable([&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; });
    EXPECT_STREQ(f.request, c.error != 0 ? "BLKRRPART" : nullptr);
    EXPECT_EQ(f.systemError, c.error);
    EXPECT_EQ(asked, c.asked);
    EXPECT_LE(clock->Slept(), std::chrono::seconds(10));
  }
}

TEST(LinuxFormatTools, OnlyWrittenRangesAreCopied) {
  testsupport::TempDir dir;
  const auto path = (dir / "volume.img").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr uint64_t kLength = 32 << 20;
  ASSERT_EQ(::ftruncate(fd, kLength), 0);
  const std::vector<uint8_t> head(8192, 0xA5), middle(3 << 20, 0x5A);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 16 << 20), static_cast<ssize_t>(middle.size()));

  std::vector<std::pair<uint64_t, uint64_t>> copied;
  uint64_t bytes = 0;
  const df::Failure f = df::mkfs::CopyDataRanges(fd, kLength, [&](uint64_t at, const uint8_t* data, uint32_t n) {
    if (!copied.empty() && copied.back().first + copied.back().second == at) {
      copied.back().second += n;
    } else {
      copied.emplace_back(at, n);
    }
    for (uint32_t i = 0; i < n; ++i) bytes += data[i] != 0;
    return df::Failure{};
  });
  ::close(fd);
  ASSERT_FALSE(f.Failed());
  // The file system may round a range out to its block size, never to the whole file.
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].first, 0u);
  EXPECT_GE(copied[0].second, head.size());
  EXPECT_LE(copied[1].first, uint64_t{16 << 20});
  EXPECT_GE(copied[1].first + copied[1].second, uint64_t{(16 << 20) + (3 << 20)});
  EXPECT_LT(copied[0].second + copied[1].second, kLength / 4);
  EXPECT_EQ(bytes, head.size() + middle.size());
}

}  // namespace
