/*
 * Checks the library's lookups between drive letters, device numbers and physical drives against a
 * ScriptedBackend built in SetUp. SetUp gives it five letters over disk and CD-ROM devices and one
 * physical drive, number 2, with a known length and serial. The calls take letters or numbers
 * directly. Each test checks their return codes, what they write back and, for opens, the path the
 * backend's open log recorded last.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Ardeno_USB_APP_API.h"
#include "Scripted/ScriptedBackend.h"

namespace {

using plat::scripted::ScriptedBackend;

class PhyDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<ScriptedBackend>();
    plat::Install(backend);
    // C: system disk 0; D: and F: on disk 2 (removable); E: CD-ROM 0; G: fixed disk 2's twin type.
    Add('C', plat::kDriveFixed, "sys", {plat::kDeviceDisk, 0, 1});
    Add('D', plat::kDriveRemovable, "pub", {plat::kDeviceDisk, 2, 1});
    Add('E', plat::kDriveCdRom, "cd", {plat::kDeviceCdRom, 0, 0});
    Add('F', plat::kDriveRemovable, "pub2", {plat::kDeviceDisk, 2, 2});
    // G shares device number 0 with C as a second partition, so a lookup by number 0 finds two
    // fixed letters.
    Add('G', plat::kDriveFixed, "other", {plat::kDeviceDisk, 0, 2});
    auto disk = backend->AddDevice("disk2");
    // GetCapacity must report this length for disk 2 unchanged.
    disk->length = 2000398934016ull;
    disk->serial = "SN-0123456789";
    backend->AddPhysicalDrive(2, "disk2");
  }
  void TearDown() override { plat::Install(nullptr); }
  // Each letter gets its own device, whose number the lookups read back, and the letter is then
  // mapped to that device's path.
  void Add(char letter, int type, const std::string& path, plat::DeviceNumber number) {
    backend->AddDevice(path)->number = number;
    backend->AddDrive(letter, type, path);
  }
  std::shared_ptr<ScriptedBackend> backend;
};

TEST_F(PhyDriveTest, LettersOfADeviceNumber) {
  char letter = 0;
  // C and G are both fixed letters on device 0, and the single-letter lookup answers C.
  EXPECT_EQ(GetLogicalLetterByPhyNo_ArdenoAPI(0, plat::kDriveFixed, &letter), 0u);
  EXPECT_EQ(letter, 'C') << "the first-letter lookup may answer C";
  EXPECT_EQ(GetLogicalLetterByPhyNo_ArdenoAPI(2, plat::kDriveRemovable, &letter), 0u);
  EXPECT_EQ(letter, 'D');
  // Disk 2 has no fixed letter, so this lookup returns 1.
  EXPECT_EQ(GetLogicalLetterByPhyNo_ArdenoAPI(2, plat::kDriveFixed, &letter), 1u);

  char letters[26] = {};
  // The all-letters lookup leaves C out, so only G is listed for device 0.
  EXPECT_EQ(GetAllLetterByDevName_ArdenoAPI(0, plat::kDriveFixed, letters), 0u);
  EXPECT_STREQ(letters, "G") << "C is never listed";
  char more[26] = {};
  EXPECT_EQ(GetLetterByDevName_ArdenoAPI(2, plat::kDriveRemovable, more), 0u);
  // Both removable letters on disk 2 are listed in letter order.
  EXPECT_STREQ(more, "DF");
  char none[26] = {};
  // An unknown device number is not an error: the call succeeds and leaves the list empty.
  EXPECT_EQ(GetLetterByDevName_ArdenoAPI(9, plat::kDriveRemovable, none), 0u);
  EXPECT_STREQ(none, "");
}

TEST_F(PhyDriveTest, NumbersTypesAndSystemDisk) {
  int type = 0, index = -1;
  EXPECT_EQ(GetPhyNoByLogicalLetter_ArdenoAPI('E', &type, &index), 0u);
  EXPECT_EQ(type, plat::kDriveCdRom);
  EXPECT_EQ(index, 0);
  // Q has no drive, which gives 300, whereas H below has a drive whose device fails its ioctl,
  // which gives 17.
  EXPECT_EQ(GetPhyNoByLogicalLetter_ArdenoAPI('Q', &type, &index), 300u);
  backend->AddDevice("broken")->ioctlError = 1;
  backend->AddDrive('H', plat::kDriveFixed, "broken");
  EXPECT_EQ(GetPhyNoByLogicalLetter_ArdenoAPI('H', &type, &index), 17u);
  EXPECT_EQ(GetSystemDiskNo_ArdenoAPI(&index), 0u);
  EXPECT_EQ(index, 0);
  // Moving the system letter to D makes the system disk number follow D's device, 2, and the open
  // log shows D's volume was opened to find it.
  backend->systemLetter = 'D';
  EXPECT_EQ(GetSystemDiskNo_ArdenoAPI(&index), 0u);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(backend->OpenLog().back(), "\\\\.\\D:");
}

TEST_F(PhyDriveTest, CapacityAndSerial) {
  unsigned long long bytes = 0;
  EXPECT_EQ(GetCapacity_ArdenoAPI(2, &bytes), 0u);
  EXPECT_EQ(bytes, 2000398934016ull);
  // No physical drive 5 was added, so the call returns 300.
  EXPECT_EQ(GetCapacity_ArdenoAPI(5, &bytes), 300u);
  EXPECT_EQ(GetCapacity_ArdenoAPI(2, nullptr), 12u);

  char serial[64];
  EXPECT_EQ(GetPsnByDriverA_ArdenoAPI(2, serial), 0u);
  EXPECT_STREQ(serial, "SN-0123456789");
  wchar_t wide[64];
  EXPECT_EQ(GetPsnByDriverW_ArdenoAPI(2, wide), 0u);
  EXPECT_EQ(std::wstring(wide), L"SN-0123456789");
  EXPECT_EQ(GetPsnByDriverA_ArdenoAPI(2, nullptr), 12u);
  EXPECT_EQ(GetPsnByDriverA_ArdenoAPI(3, serial), 300u);

  backend->AddDevice("disk4")->serial = std::string(100, 'S');
  backend->AddPhysicalDrive(4, "disk4");
  // The buffer is 70 bytes of 'x', which shows the copy stops at 64 bytes: 63 characters, a
  // terminator, and byte 64 left untouched.
  char guarded[70];
  std::memset(guarded, 'x', sizeof guarded);
  EXPECT_EQ(GetPsnByDriverA_ArdenoAPI(4, guarded), 0u);
  EXPECT_EQ(std::strlen(guarded), 63u) << "a long serial is cut to the 64-byte buffer";
  EXPECT_EQ(guarded[64], 'x');
}

TEST_F(PhyDriveTest, OpenPhysicalDriveGivesACallerOwnedHandle) {
  void* handle = nullptr;
  EXPECT_EQ(OpenPhyDev_ArdenoAPI(2, &handle), 0u);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(backend->OpenLog().back(), "\\\\.\\PHYSICALDRIVE2");
  // The physical-drive handle is closed by the same call as device handles.
  EXPECT_NE(UnInitDevHandle_ArdenoAPI(&handle), 0u);
  // No physical drive 8 exists, so the open returns 1.
  EXPECT_EQ(OpenPhyDev_ArdenoAPI(8, &handle), 1u);
}

}  // namespace
