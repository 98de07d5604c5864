// Where the GTK program looks for its resources and keeps its log and agreement flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Folders.h"

namespace fs = std::filesystem;

namespace {

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test name make the folder unique, and anything left from an earlier run is
    // removed first.
    root_ = fs::temp_directory_path() / ("zarnet-folders-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    // Resource folders are created under root_, next to bin, at res or share/zarnet.
    env_.executableFolder = root_ / "bin";
    env_.home = (root_ / "home").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A resource folder: the background picture is what marks it.
  fs::path Resources(const fs::path& folder) {
    fs::create_directories(root_ / folder);
    std::ofstream(root_ / folder / "TessaranBK.png") << "png";
    return root_ / folder;
  }

  fs::path root_;
  zarnet::Environment env_;
};

// Reports every folder as not writable, so log and settings cannot stay in the resource folder.
const zarnet::WritableTest kReadOnly = [](const fs::path&) { return false; };

TEST_F(FoldersTest, BuildTreeComesBeforeInstallationAndTheVariableBeforeBoth) {
  const fs::path installed = Resources("share/zarnet");
  EXPECT_EQ(zarnet::FindFolders(env_).resources, installed);
  const fs::path built = Resources("res");
  EXPECT_EQ(zarnet::FindFolders(env_).resources, built);
  env_.resourceDir = (root_ / "elsewhere").string();
  // The variable wins even though the folder it names was never created or given the picture.
  EXPECT_EQ(zarnet::FindFolders(env_).resources, root_ / "elsewhere");
}

TEST_F(FoldersTest, AFolderWithoutTheBackgroundIsNoResourceFolder) {
  fs::create_directories(root_ / "res");
  // With no marked folder, the resources path is empty.
  EXPECT_TRUE(zarnet::FindFolders(env_).resources.empty());
}

TEST_F(FoldersTest, AWritableResourceFolderKeepsLogAndSettings) {
  const fs::path built = Resources("res");
  // A writable resource folder serves as both the state folder and the config folder.
  const keltra::Folders folders = zarnet::FindFolders(env_, [](const fs::path&) { return true; });
  EXPECT_EQ(folders.state, built);
  EXPECT_EQ(folders.config, built);
}

TEST_F(FoldersTest, AnInstalledProgramWritesUnderTheUsersXdgFolders) {
  Resources("share/zarnet");
  // The variables when they are absolute paths, else the defaults under HOME.
  env_.stateHome = (root_ / "state").string();
  // The relative value is ignored, so config falls back to HOME/.config/zarnet.
  env_.configHome = "relative/config";
  const keltra::Folders folders = zarnet::FindFolders(env_, kReadOnly);
  EXPECT_EQ(folders.state, root_ / "state" / "zarnet");
  EXPECT_EQ(folders.config, root_ / "home" / ".config" / "zarnet");
  ASSERT_TRUE(fs::is_directory(folders.state));
  ASSERT_TRUE(fs::is_directory(folders.config));
  // The config folder is created with owner-only permissions.
  EXPECT_EQ(fs::status(folders.config).permissions(), fs::perms::owner_all);

  // Without the variable, state goes under HOME/.local/state.
  env_.stateHome.reset();
  EXPECT_EQ(zarnet::FindFolders(env_, kReadOnly).state, root_ / "home" / ".local" / "state" / "zarnet");
}

TEST_F(FoldersTest, WithoutAHomeThereIsNowhereToWrite) {
  Resources("share/zarnet");
  // Without HOME, and with a read-only resource folder, both paths stay empty.
  env_.home.reset();
  const keltra::Folders folders = zarnet::FindFolders(env_, kReadOnly);
  EXPECT_TRUE(folders.state.empty());
  EXPECT_TRUE(folders.config.empty());
}

}  // namespace
