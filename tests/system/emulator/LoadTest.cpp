// A bounded load: sixteen clients, each with its own connection to one daemon, run a fixed number
// of rounds of sector writes and reads, identity reads, the module's status and the drive list.
// Afterwards every sector holds what its client wrote last and the disk's state is as it was.
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>

#include "DaemonProcess.h"
#include "Emu/EmuClient.h"
#include "HostSide.h"
#include "TempDir.h"

namespace daemontest {
namespace {

using hostside::Bytes;
using hostside::BufferBlock;
using json = nlohmann::json;

constexpr int kClients = 16;
constexpr uint32_t kRounds = 120;
constexpr uint32_t kFirstSector = 4096;

hostside::Reply Sector(plat::Device& d, bool write, uint32_t lba, Bytes data = {}) {
  const uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28), 1, static_cast<uint8_t>(lba >> 24),
                           static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba),
                           0x4F, 0, 1, 0};
  return hostside::Send(d, cdb, 10, write ? plat::kDataOut : plat::kDataIn, std::move(data), 512);
}

// Client c's sector of round r, and the bytes it writes there (unlike every other client's).
uint32_t SectorOf(int c, uint32_t r) { return kFirstSector + static_cast<uint32_t>(c) * kRounds + r; }
Bytes Pattern(int c, uint32_t r) {
  Bytes b(512);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(c * 31 + r * 7 + i);
  return b;
}

json Status(const std::string& address) {
  const Finished f = Ctl(address, {"status"});
  EXPECT_EQ(f.exitCode, 0) << f.output;
  return json::parse(f.output, nullptr, false);
}

TEST(DaemonLoad, SixteenClientsLeaveDataAndStateIntact) {
  testsupport::TempDir dir;
  Daemon daemon((dir.path() / "state").string(), "");
  ASSERT_FALSE(daemon.Address().empty()) << daemon.Output();
  const json before = Status(daemon.Address());
  ASSERT_EQ(before["disks"].size(), 1u);

  std::atomic<unsigned> operations{0}, failures{0};
  std::vector<std::string> first(kClients);
  const auto fail = [&](int c, const std::string& what) {
    if (failures++ == 0 || first[c].empty()) first[c] = what;
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto client = plat::MakeEmulatorClient(daemon.Address());
      auto cd = OpenType(*client, plat::kDriveCdRom);
      auto pub = OpenType(*client, plat::kDriveRemovable);
      if (!cd || !pub) return fail(c, "client " + std::to_string(c) + " found no units");
      const uint32_t drives = client->LogicalDrives();
      for (uint32_t r = 0; r < kRounds; ++r) {
        const std::string at = "client " + std::to_string(c) + " round " + std::to_string(r) + ": ";
        if (!Sector(*pub, true, SectorOf(c, r), Pattern(c, r)).Good()) fail(c, at + "write");
        if (Sector(*pub, false, SectorOf(c, r)).data != Pattern(c, r)) fail(c, at + "read back");
        const hostside::Reply version = hostside::In(*cd, BufferBlock(0x3C, 0x01, 0x01));
        if (!version.Good() || version.data[0] != 2) fail(c, at + "firmware version");
        if (!hostside::InDec(*cd, BufferBlock(0x3C, 0x06, 0x05)).Good()) fail(c, at + "module status");
        if (client->LogicalDrives() != drives) fail(c, at + "drive list");
        operations += 5;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0u);
  for (const auto& f : first) EXPECT_TRUE(f.empty()) << f;
  EXPECT_EQ(operations.load(), kClients * kRounds * 5);

  // A fresh client reads everything back; the disk's state is as it was before the load.
  auto client = plat::MakeEmulatorClient(daemon.Address());
  auto pub = OpenType(*client, plat::kDriveRemovable);
  ASSERT_TRUE(pub);
  for (int c = 0; c < kClients; ++c) {
    for (uint32_t r = 0; r < kRounds; ++r)
      ASSERT_EQ(Sector(*pub, false, SectorOf(c, r)).data, Pattern(c, r)) << "client " << c << " round " << r;
  }
  const json after = Status(daemon.Address());
  ASSERT_EQ(after["disks"].size(), 1u);
  for (const char* field : {"plugged", "lock_state", "logged_in", "device_id", "firmware_version", "units", "module"})
    EXPECT_EQ(after["disks"][0][field], before["disks"][0][field]) << field;
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Output();
}

}  // namespace
}  // namespace daemontest
