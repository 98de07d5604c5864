// The in-place format on an emulated unit: the volume is the unit's backing file.
#include <gtest/gtest.h>

#include "FatOracle.h"
#include "FileSystem/FileSystem.h"
#include "InProcBackend.h"
#include "TempDir.h"

namespace {

TEST(FormatEmulatedUnit, ThePublicUnitGetsAVolumeFsckAccepts) {
  if (fatoracle::RunTool("command -v fsck.fat && command -v mdir").exitCode != 0)
    GTEST_SKIP() << "dosfstools and mtools are needed";
  testsupport::TempDir dir;
  const auto host = emu::InstallInProcess(dir / "disk");
  const emu::PresentedUnit* unit = nullptr;
  const std::vector<emu::PresentedUnit> units = host->Units();
  for (const auto& u : units) {
    if (u.kind == 2) unit = &u;  // the public unit
  }
  ASSERT_NE(unit, nullptr);

  const Format_Params params{2};  // 256 MiB needs small clusters for FAT32
  ASSERT_TRUE(CFileSystem::Format_Volume(unit->letter, "EMUVOL", &params));
  const auto fsck = fatoracle::CheckVolume(unit->backingFile);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  const auto mdir = fatoracle::ListRoot(unit->backingFile, 0);
  EXPECT_NE(mdir.output.find("Volume in drive : is EMUVOL"), std::string::npos) << mdir.output;
  plat::Install(nullptr);
}

}  // namespace
