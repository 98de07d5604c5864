// The helper as a process, started directly (no pkexec): the real helper refusing what is not a
// SCSI node of ours, and a helper serving the in-process emulated disk reached through the Linux
// backend's seam, as a pass-through that the system refused for lack of permission.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "CommandTable.h"
#include "Deploy/Deployment.h"
#include "Linux/HelperChannel.h"
#include "Linux/HelperProtocol.h"
#include "Linux/LinuxBackend.h"
#include "TempDir.h"

namespace {

using plat::helper::Refusal;

plat::ScsiRequest RequestOf(const ardeno::Command& c, uint8_t* data) {
  plat::ScsiRequest r;
  r.cdb = c.cdb;
  r.cdbLength = c.cdbLength;
  r.direction = c.direction;
  r.dataLength = c.dataLength;
  r.data = data;
  return r;
}

TEST(HelperProcess, TheRealHelperRefusesWhatIsNotAScsiNodeOrNotAVendorCommand) {
  testsupport::TempDir dir;
  std::filesystem::create_symlink("/dev/null", dir / "disk");
  plat::linuxsys::HelperProcessChannel helper({ZARNET_HELPER});
  uint8_t data[512] = {};
  struct Case {
    const char* what;
    std::string path;
    ardeno::Command command;
    Refusal refusal;
  };
  ardeno::Command read10{};
  read10.cdb = {0x28};
  read10.cdbLength = 10;
  read10.direction = plat::kDataIn;
  read10.dataLength = 512;
  const Case cases[] = {
      {"the null device", "/dev/null", ardeno::cmd::kLed, Refusal::kNode},
      {"a link to it", (dir / "disk").string(), ardeno::cmd::kLed, Refusal::kNode},
      {"a folder", dir.path().string(), ardeno::cmd::kFirmwareVersion, Refusal::kNode},
      {"no such node", "/dev/sg-none", ardeno::cmd::kLed, Refusal::kNode},
      {"READ(10)", "/dev/null", read10, Refusal::kCommand},
  };
  for (const auto& c : cases) {
    const plat::ScsiReply reply = helper.PassThrough(c.path, RequestOf(c.command, data));
    EXPECT_FALSE(reply.completed) << c.what;
    EXPECT_EQ(reply.systemError, plat::kErrAccessDenied) << c.what;
    EXPECT_EQ(helper.LastRefusal(), static_cast<int>(c.refusal)) << c.what;
  }
}

// Frames written to the helper by hand: one over the largest request ends it with kBadFrame.
TEST(HelperProcess, TheRealHelperStopsAtAFrameOutOfShape) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pair[1], 0);
    ::dup2(pair[1], 1);
    ::close(pair[0]);
    ::execl(ZARNET_HELPER, ZARNET_HELPER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pair[1]);
  const uint8_t tooLong[4] = {0x00, 0x00, 0x02, 0x00};  // 128 KiB: more than any request
  ASSERT_EQ(::write(pair[0], tooLong, sizeof tooLong), 4);
  std::vector<uint8_t> body;
  const int fd = pair[0];
  const auto status = plat::helper::ReadFrame(
      [fd](uint8_t* b, size_t n) -> long { return static_cast<long>(::read(fd, b, n)); }, 1024, body);
  ASSERT_EQ(status, plat::helper::FrameStatus::kFrame);
  plat::helper::Reply reply;
  ASSERT_TRUE(plat::helper::DecodeReply(body.data(), body.size(), 0, reply));
  EXPECT_EQ(reply.refusal, Refusal::kBadFrame);
  int exit = 0;
  ASSERT_EQ(::waitpid(pid, &exit, 0), pid);
  EXPECT_TRUE(WIFEXITED(exit));
  EXPECT_EQ(WEXITSTATUS(exit), 2);
  ::close(pair[0]);
}

// The Linux device whose SG_IO the system refuses (EPERM) goes through the installed channel: a
// helper process serving the emulated disk.
TEST(HelperProcess, ARefusedPassThroughReachesTheEmulatedDiskThroughTheHelper) {
  testsupport::TempDir dir;
  auto channel = std::make_shared<plat::linuxsys::HelperProcessChannel>(
      std::vector<std::string>{HELPER_EMU_SERVE, (dir / "disk").string()});
  plat::linuxsys::InstallPrivilegedChannel(channel);
  int ioctls = 0;
  plat::linuxsys::LinuxDevice device(
      -1, "\\\\?\\D:",
      [&](int, unsigned long, void*) {
        ++ioctls;
        errno = EPERM;
        return -1;
      },
      "/sys", "/");

  uint8_t data[512];
  std::memset(data, 0xEE, sizeof data);
  plat::TakeRefusedPassThrough();
  plat::ScsiReply reply = device.ScsiPassThrough(RequestOf(ardeno::cmd::kFirmwareVersion, data));
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kGood);
  EXPECT_EQ(channel->LastRefusal(), 0);
  EXPECT_EQ(plat::TakeRefusedPassThrough(), "") << "the helper carried it: nothing was refused";
  const uint32_t signature = deploy::Get().payloadSignature;
  EXPECT_EQ(std::memcmp(data + 508, &signature, 4), 0) << "the disk's answer, signed";

  // A write of the table reaches the disk (its answer is the disk's, whatever it makes of the bytes).
  std::memset(data, 0, sizeof data);
  reply = device.ScsiPassThrough(RequestOf(ardeno::cmd::kLed, data));
  EXPECT_TRUE(reply.completed);
  EXPECT_EQ(channel->LastRefusal(), 0);

  // A block outside the table stays refused, with the system's answer.
  ardeno::Command other = ardeno::cmd::kLed;
  other.cdb[2] = 0x2E;
  reply = device.ScsiPassThrough(RequestOf(other, data));
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kOsError);
  EXPECT_EQ(reply.systemError, plat::kErrAccessDenied);
  EXPECT_EQ(channel->LastRefusal(), static_cast<int>(Refusal::kCommand));
  EXPECT_EQ(plat::TakeRefusedPassThrough(), "\\\\?\\D:") << "the refusal is noted for the program to report";
  EXPECT_EQ(ioctls, 3);

  // Without a channel the system's refusal stands, read as the suite's "access denied".
  plat::linuxsys::InstallPrivilegedChannel(nullptr);
  reply = device.ScsiPassThrough(RequestOf(ardeno::cmd::kFirmwareVersion, data));
  EXPECT_EQ(reply.Result(), plat::ScsiResult::kOsError);
  EXPECT_EQ(reply.systemError, plat::kErrAccessDenied);
  EXPECT_EQ(plat::TakeRefusedPassThrough(), "\\\\?\\D:");
  EXPECT_EQ(plat::TakeRefusedPassThrough(), "") << "taking the note clears it";
}

}  // namespace
