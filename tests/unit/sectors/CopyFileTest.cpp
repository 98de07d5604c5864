// Copying a file or folder onto a unit whose file system is a folder of the test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Log/MyLog.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"
#include "Volume/VolumeSize.h"

namespace {

namespace fs = std::filesystem;

// Letter E is a scripted unit of `capacityBlocks` blocks whose file system is the folder `unit`.
class CopyFileTest : public ::testing::Test {
 protected:
  // Each test gets a fresh backend with one device, "disk", behind removable letter E, and the
  // letter's file system is the folder `unit`, so copies land there as plain files.
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    backend->AddDevice("disk", [this](const plat::ScsiRequest& r) {
      // Every command except 0x25 gets a check condition.
      if (r.cdb[0] != 0x25) return plat::scripted::CheckCondition(5, 0x20, 0);
      auto* data = static_cast<uint8_t*>(r.data);
      // Bytes 2-3 carry the low 16 bits of capacityBlocks and bytes 6-7 carry 512. capacityBlocks
      // is read on each call, so a test can change it between copies.
      const uint8_t answer[8] = {0, 0, uint8_t(capacityBlocks >> 8), uint8_t(capacityBlocks), 0, 0, 2, 0};
      std::memcpy(data, answer, 8);
      return plat::scripted::Good();
    });
    backend->AddDrive('E', plat::kDriveRemovable, "disk");
    fs::create_directories(unit);
    plat::volume::SetLetterFolder('E', unit);
    InitArdenoUsbAppW_ArdenoAPI((dir / "lib.log").wstring().c_str(), 1, 1);
    // The source folder holds 1000 + 3 = 1003 bytes in two files.
    fs::create_directories(source / "sub");
    Write(source / "a.txt", std::string(1000, 'a'));
    Write(source / "sub" / "b.txt", "bee");
    Write(dir / "single.bin", std::string(300, 's'));
  }
  void TearDown() override {
    // The letter is unmapped first; then the library is uninitialised as many times as IsInit
    // reports, and the log and backend are released.
    plat::volume::SetLetterFolder('E', {});
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir dir;
  fs::path unit = dir / "unit";
  fs::path source = dir / "folder";
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
  unsigned capacityBlocks = 1000;
};

struct Percent {
  unsigned percent;
  void* context;
  unsigned tag;
  bool operator==(const Percent&) const = default;
};
// The callback is a plain function pointer, so its reports go to this global, which each test
// clears first.
std::vector<Percent> seen;
void Record(unsigned percent, void* context, unsigned tag) { seen.push_back({percent, context, tag}); }

TEST_F(CopyFileTest, CopiesFilesAndFolders) {
  seen.clear();
  int context = 0;
  ASSERT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', source.wstring().c_str(), &Record, &context, 8), 0u);
  EXPECT_EQ(Read(unit / "folder" / "a.txt"), std::string(1000, 'a'));
  EXPECT_EQ(Read(unit / "folder" / "sub" / "b.txt"), "bee");
  // The context pointer and tag 8 come back unchanged with every report.
  EXPECT_EQ(seen, (std::vector<Percent>{{40, &context, 8}, {100, &context, 8}}));

  // A file replaces a file of its name; the narrow form does the same.
  Write(unit / "single.bin", "old");
  ASSERT_EQ(CopyFileByLetterA_ArdenoAPI('E', (dir / "single.bin").string().c_str(), nullptr, nullptr, 0), 0u);
  EXPECT_EQ(Read(unit / "single.bin"), std::string(300, 's'));
}

TEST_F(CopyFileTest, Failures) {
  seen.clear();
  // A folder whose name already exists on the unit.
  fs::create_directories(unit / "folder");
  // The copy stops with 105 after the 40 report and before writing a.txt.
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', source.wstring().c_str(), &Record, nullptr, 0), 105u);
  EXPECT_EQ(seen.size(), 1u) << "40 was reported, 100 never";
  EXPECT_FALSE(fs::exists(unit / "folder" / "a.txt"));

  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', (dir / "none").wstring().c_str(), nullptr, nullptr, 0), 111u);
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'7', source.wstring().c_str(), nullptr, nullptr, 0), 12u);
  EXPECT_EQ(CopyFileByLetterA_ArdenoAPI('E', nullptr, nullptr, nullptr, 0), 12u);
  // 1003 bytes in the folder against a capacity of one block less than the unit.
  capacityBlocks = 1;
  // With capacityBlocks 1 the 1003 bytes do not fit and the copy fails with 7; with 2 they fit.
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', source.wstring().c_str(), nullptr, nullptr, 0), 7u);
  capacityBlocks = 2;
  // The folder created at the start of this test still exists, and without removing it the copy
  // would end with 105 again.
  fs::remove_all(unit / "folder");
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', source.wstring().c_str(), nullptr, nullptr, 0), 0u);
  // A letter without a file system.
  plat::volume::SetLetterFolder('E', {});
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', (dir / "single.bin").wstring().c_str(), nullptr, nullptr, 0), 105u);

  while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
  // Once the library is fully uninitialised, copies return 14.
  EXPECT_EQ(CopyFileByLetterW_ArdenoAPI(L'E', source.wstring().c_str(), nullptr, nullptr, 0), 14u);
}

}  // namespace
