// The Windows build's Emu backend against the emulator daemon: run under Wine with
// ZARNET_EMULATOR=tcp:127.0.0.1:PORT by the Linux system test, which reads what it prints.
//
// It finds the disk's drives, sends commands and sector transfers, then reports "waiting for
// events" and expects the test to unplug and plug the disk: two removals and two arrivals.
// Exit code 0 when every check held; each failed check prints a line starting with "FAIL".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Deploy/Deployment.h"
#include "Platform.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

plat::ScsiReply Send(plat::Device& d, std::vector<uint8_t> cdb, uint8_t direction, std::vector<uint8_t>& data) {
  plat::ScsiRequest r;
  std::memcpy(r.cdb.data(), cdb.data(), cdb.size());
  r.cdbLength = static_cast<uint8_t>(cdb.size());
  r.direction = direction;
  r.dataLength = static_cast<uint32_t>(data.size());
  r.data = data.data();
  return d.ScsiPassThrough(r);
}

}  // namespace

int main() {
  plat::Backend& backend = plat::Current();
  Check(std::string(backend.Name()) == "emu-client", "the Emu socket client is the backend");

  char cdLetter = 0, publicLetter = 0;
  const uint32_t mask = backend.LogicalDrives();
  for (char l = 'D'; l <= 'Z'; ++l) {
    if (!(mask & (1u << (l - 'A')))) continue;
    if (backend.DriveTypeOf(l) == plat::kDriveCdRom) cdLetter = l;
    if (backend.DriveTypeOf(l) == plat::kDriveRemovable) publicLetter = l;
  }
  Check(cdLetter != 0 && publicLetter != 0, "a CD-ROM drive and a removable drive are present");
  if (cdLetter == 0 || publicLetter == 0) return 1;

  uint32_t error = 0;
  auto cd = backend.Open(plat::VolumePath(cdLetter), {}, error);
  auto pub = backend.Open(plat::VolumePath(publicLetter), {}, error);
  Check(cd && pub, "both drives open");
  if (!cd || !pub) return 1;

  std::vector<uint8_t> version(512);
  plat::ScsiReply r = Send(*cd, {0x3C, 0x01, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x4F, 0}, plat::kDataIn, version);
  const uint32_t signature = deploy::Get().payloadSignature;
  uint32_t carried = 0;
  for (int i = 3; i >= 0; --i) carried = carried << 8 | version[508 + static_cast<size_t>(i)];
  Check(r.completed && r.scsiStatus == 0 && version[0] == 2 && carried == signature,
        "firmware-version record: byte 0 is 2 and the payload signature is there");

  std::vector<uint8_t> sector(512);
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 3 + 1);
  std::vector<uint8_t> copy = sector;
  r = Send(*pub, {0x2A, 1, 0, 0, 0, 42, 0x4F, 0, 1, 0}, plat::kDataOut, copy);
  std::vector<uint8_t> back(512);
  plat::ScsiReply r2 = Send(*pub, {0x28, 1, 0, 0, 0, 42, 0x4F, 0, 1, 0}, plat::kDataIn, back);
  Check(r.completed && r2.completed && back == sector, "a sector written with WRITE(10) reads back");

  std::vector<uint8_t> bytes(512);
  uint32_t done = 0;
  Check(pub->SetPosition(42 * 512) == 0 && pub->Read(bytes.data(), 512, done) == 0 && bytes == sector,
        "the volume handle reads the same bytes");
  uint64_t length = 0;
  plat::DeviceNumber number;
  Check(pub->GetLength(length) == 0 && length > 0 && pub->GetDeviceNumber(number) == 0 && number.number != 0,
        "length and a physical drive number other than 0");

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<plat::DeviceEvent> events;
  auto subscription = backend.Subscribe([&](const plat::DeviceEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    cv.notify_all();
  });
  std::printf("waiting for events\n");
  std::fflush(stdout);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= 4; });
    Check(events.size() == 4, "four events: the two drives went and came back");
    if (events.size() == 4) {
      Check(events[0].kind == plat::DeviceEvent::kRemoval && events[1].kind == plat::DeviceEvent::kRemoval &&
                events[2].kind == plat::DeviceEvent::kArrival && events[3].kind == plat::DeviceEvent::kArrival,
            "removals first, then arrivals");
    }
  }
  subscription.reset();

  std::vector<uint8_t> id(512);
  r = Send(*cd, {0x3C, 0x08, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x4F, 0}, plat::kDataIn, id);
  Check(!r.completed, "a handle from before the unplug fails");
  std::printf("%s\n", g_failures == 0 ? "PASSED" : "FAILED");
  return g_failures == 0 ? 0 : 1;
}
