// The set-up records of the hidden block on the emulated disk.
#include <array>
#include <cstring>

#include "Device/HiddenRecords.h"
#include "FlowFixture.h"

namespace flowtest {
namespace {

// Works on the disk's CD-ROM unit letter. FailNextRead arms one transfer failure for the next
// "hidden-read" command.
class HiddenRecordsTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    letter = CdRomLetter();
  }
  void FailNextRead() {
    emu::FaultRule rule;
    rule.type = emu::FaultType::kTransferFailure;
    rule.command = "hidden-read";
    disk->Faults().Add(rule);
  }
  char letter = 0;
};

TEST_F(HiddenRecordsTest, EachRecordKeepsTheOtherAndAPasswordIsZeroPadded) {
  std::array<unsigned char, 32> password{};
  // A factory disk has no password record.
  EXPECT_EQ(appcore::GetHiddenInfo(letter, password.data(), appcore::kHiddenPassword), appcore::kHiddenNoPassword);
  ASSERT_EQ(appcore::SetHiddenPassword(letter, "318274"), 0u);
  std::array<unsigned char, 64> id{};
  id.fill(0xA5);
  id[0] = 0;
  ASSERT_EQ(appcore::SetHiddenInfo(letter, id.data(), appcore::kHiddenModuleId), 0u);

  // The buffer is filled with 0xFF first, so the zeros after "318274" must come from the read
  // itself.
  password.fill(0xFF);
  ASSERT_EQ(appcore::GetHiddenInfo(letter, password.data(), appcore::kHiddenPassword), 0u);
  std::array<unsigned char, 32> expected{'3', '1', '8', '2', '7', '4'};
  EXPECT_EQ(password, expected);
  std::array<unsigned char, 64> back{};
  ASSERT_EQ(appcore::GetHiddenInfo(letter, back.data(), appcore::kHiddenModuleId), 0u);
  EXPECT_EQ(back, id);

  unsigned char flag = 9;
  // Before any reset flag is written, reading the flag answers kHiddenNoModuleId.
  EXPECT_EQ(appcore::GetIsResetPWDFromHiddenInfo(letter, flag), appcore::kHiddenNoModuleId);
  ASSERT_EQ(appcore::SetIsResetPWDFromHiddenInfo(letter, 1), 0u);
  ASSERT_EQ(appcore::GetIsResetPWDFromHiddenInfo(letter, flag), 0u);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(appcore::GetHiddenInfo(letter, back.data(), appcore::kHiddenModuleId), 0u);
  EXPECT_EQ(back, id);  // the flag's write kept both records
}

// SetHiddenInfo reads the other record before writing. When that read fails it returns
// kHiddenReadFailed and writes nothing: the password stays and no ID appears.
TEST_F(HiddenRecordsTest, FailedReadOfTheOtherRecordWritesNothing) {
  ASSERT_EQ(appcore::SetHiddenPassword(letter, "Secret1"), 0u);
  std::array<unsigned char, 64> id{};
  id.fill(7);
  FailNextRead();
  EXPECT_EQ(appcore::SetHiddenInfo(letter, id.data(), appcore::kHiddenModuleId), appcore::kHiddenReadFailed);
  std::array<unsigned char, 32> password{};
  ASSERT_EQ(appcore::GetHiddenInfo(letter, password.data(), appcore::kHiddenPassword), 0u);
  // Compares 8 bytes, so the zero that ends "Secret1" is checked as well.
  EXPECT_EQ(std::memcmp(password.data(), "Secret1", 8), 0);
  EXPECT_EQ(appcore::GetHiddenInfo(letter, id.data(), appcore::kHiddenModuleId), appcore::kHiddenNoModuleId);

  FailNextRead();
  EXPECT_EQ(appcore::GetHiddenInfo(letter, password.data(), appcore::kHiddenPassword), appcore::kHiddenReadFailed);
}

}  // namespace
}  // namespace flowtest
