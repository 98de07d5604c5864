// Image files the writers cannot take: larger than the unit or than the writer's address space (a
// 4 GiB + 1 MiB file once read as 1 MiB), a folder or a pipe (refused at once, never read), and the
// empty file, which writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Disk.h"
#include "DiskState.h"
#include "Host.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

constexpr char kCd = 'D';      // the CD-ROM unit, 64 MiB
constexpr char kPublic = 'E';  // the public unit, 256 MiB
constexpr uint64_t kMiB = 1024 * 1024;

using Writer = unsigned (*)(const std::string& path);

struct NamedWriter {
  const char* name;
  Writer write;
};

// Every image writer, each onto the unit it writes.
const std::array<NamedWriter, 6> kWriters = {{
    {"WriteISOByLetterA", [](const std::string& p) { return WriteISOByLetterA_ArdenoAPI(kCd, p.c_str(), nullptr, 0, 0); }},
    {"WriteISO5820ByLetterA",
     [](const std::string& p) { return WriteISO5820ByLetterA_ArdenoAPI(kCd, p.c_str(), 0, nullptr, 0, 0); }},
    {"WriteISOByHandle",
     [](const std::string& p) {
       ARDENO_HANDLE h = nullptr;
       if (OpenDevByLetterA_ArdenoAPI(kCd, &h) != 0) return 999u;
       const std::wstring wide(p.begin(), p.end());
       const unsigned result = WriteISOByHandle_ArdenoAPI(h, wide.c_str(), nullptr, 0, 0);
       CloseDevByLetter_ArdenoAPI(&h);
       return result;
     }},
    {"WriteISOExByLetterA",
     [](const std::string& p) { return WriteISOExByLetterA_DulkAPI(kPublic, 1, p.c_str(), nullptr, 0, 0, 0); }},
    {"WriteISODevExByLetterA",
     [](const std::string& p) { return WriteISODevExByLetterA_DulkAPI(kPublic, 1, p.c_str(), nullptr, 0, 0, 0); }},
    {"WriteISOByDescA",
     [](const std::string& p) { return WriteISOByDescA_ArdenoAPI(L"\\\\?\\D:", kCd, p.c_str(), nullptr, nullptr); }},
}};

class ImageSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = emu::InstallInProcess(dir.path() / "disk");
    InitArdenoUsbAppA_ArdenoAPI((dir / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
  }
  // A file of `size` bytes whose first MiB is a pattern and the rest a hole.
  std::string Sparse(const std::string& name, uint64_t size) {
    const auto path = dir / name;
    {
      std::ofstream out(path, std::ios::binary);
      for (uint64_t i = 0; i < std::min(size, kMiB); ++i) out.put(static_cast<char>(i * 7 + 1));
    }
    std::filesystem::resize_file(path, size);
    return path.string();
  }
  // The first `sectors` sectors (a multiple of 4) of unit `letter`, read through its volume.
  std::vector<unsigned char> Unit(char letter, unsigned sectors = 4) {
    const unsigned char lun = letter == kCd ? 0 : 1;
    ARDENO_HANDLE h = nullptr;
    EXPECT_EQ(OpenDevByLetterA_ArdenoAPI(letter, &h), 0u);
    std::vector<unsigned char> data(static_cast<size_t>(sectors) * 512);
    unsigned attribute = 0;
    EXPECT_EQ(GetPartAttriByLetterA_ArdenoAPI(letter, lun, &attribute), 0u);
    EXPECT_EQ(ReadDev_ArdenoAPI(h, lun, attribute, 0, sectors, data.data(), 0), 0u);
    CloseDevByLetter_ArdenoAPI(&h);
    return data;
  }
  std::vector<unsigned char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
  }

  testsupport::TempDir dir;
  std::shared_ptr<emu::Host> host;
};

TEST_F(ImageSizeTest, LargerThanTheUnitIsRefusedBeforeAnythingIsWritten) {
  // Read as 32 bits this file was 1 MiB long: its first MiB was written and the writer succeeded.
  const std::string huge = Sparse("huge.iso", 4096 * kMiB + kMiB);
  const std::vector<unsigned char> cdBefore = Unit(kCd);
  const std::vector<unsigned char> publicBefore = Unit(kPublic);
  for (const NamedWriter& w : kWriters) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.write(huge), 7u) << w.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << w.name << " read the file";
  }
  EXPECT_EQ(Unit(kCd), cdBefore);
  EXPECT_EQ(Unit(kPublic), publicBefore);
}

TEST_F(ImageSizeTest, RoomIsWhatTheWriterCanAddress) {
  // The single-sector commands carry a 24-bit byte address: sector 32768 of an image would land
  // on sector 0, though the CD-ROM unit has room for it.
  const std::string past24Bits = Sparse("past24bits.iso", 16 * kMiB + 1);
  EXPECT_EQ(kWriters[0].write(past24Bits), 7u);
  EXPECT_EQ(kWriters[2].write(past24Bits), 7u) << "also on a handle, where no capacity is read";
  // Data area 1 begins at 64 KiB of that space.
  EXPECT_EQ(WriteISO5820ByLetterA_ArdenoAPI(kCd, Sparse("area1.iso", 16 * kMiB - 64 * 1024 + 1).c_str(), 1,
                                            nullptr, 0, 0),
            7u);
  // The unit writers write whole 64 KiB blocks: one byte more than the public unit holds.
  const std::string pastUnit = Sparse("past-unit.iso", 256 * kMiB + 1);
  EXPECT_EQ(kWriters[3].write(pastUnit), 7u);
  EXPECT_EQ(kWriters[4].write(pastUnit), 7u);
}

TEST_F(ImageSizeTest, OnlyRegularFilesAreOpened) {
  const auto folder = dir / "folder.iso";
  std::filesystem::create_directory(folder);
  const auto pipe = dir / "pipe.iso";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& path : {folder, pipe}) {
    for (const NamedWriter& w : kWriters) {
      // Opening a pipe without a writer would wait for ever: the call runs aside, and a writer
      // is opened to let it go if it waits.
      auto call = std::async(std::launch::async, w.write, path.string());
      if (call.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << w.name << " waits on " << path;
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
      EXPECT_EQ(call.get(), 100u) << w.name << " on " << path;
    }
  }
}

TEST_F(ImageSizeTest, AnEmptyFileWritesNothing) {
  const std::string empty = Sparse("empty.iso", 0);
  const std::vector<unsigned char> cdBefore = Unit(kCd);
  const std::vector<unsigned char> publicBefore = Unit(kPublic);
  for (const NamedWriter& w : kWriters) EXPECT_EQ(w.write(empty), 0u) << w.name;
  EXPECT_EQ(Unit(kCd), cdBefore);
  EXPECT_EQ(Unit(kPublic), publicBefore);
}

TEST_F(ImageSizeTest, ImagesAreStreamedWhole) {
  // Several read blocks of each writer, ending in a partial sector: the file lands whole, the
  // rest of its last sector zero (whole-file writer) or of its last 64 KiB block 0xFF (unit writer).
  const std::string path = dir / "image.iso";
  {
    std::ofstream out(path, std::ios::binary);
    for (uint64_t i = 0; i < 300 * 1024 + 100; ++i) out.put(static_cast<char>(i * 13 + i / 4099));
  }
  const std::vector<unsigned char> file = Bytes(path);
  ASSERT_EQ(kWriters[0].write(path), 0u);
  std::vector<unsigned char> want = file;
  want.resize(601 * 512, 0);
  std::vector<unsigned char> cd = Unit(kCd, 604);
  cd.resize(want.size());
  EXPECT_EQ(cd, want);
  ASSERT_EQ(kWriters[3].write(path), 0u);
  want = file;
  want.resize(5 * 65536, 0xFF);
  EXPECT_EQ(Unit(kPublic, 5 * 128), want);
}

}  // namespace
