/*
 * Implements the units and watch subcommands, which share one --json flag. Units resolves a drive
 * letter, reads the disk's unit table once and builds a JSON array of units. It then either keeps
 * that array as the result or prints it as a table read back from the same array. Watch seeds a
 * letter-to-device map from the drives already present, subscribes to platform device events and
 * reports each one under a mutex until an interrupt arrives.
 */
#include "DiskCommands.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Ardeno_USB_APP_API.h"
#include "Device.h"
#include "Device/DiskInventory.h"
#include "Errors.h"
#include "Output.h"
#include "Platform.h"
#include "Terminal/Terminal.h"
#include "Text.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

// Any drive type other than these three is reported as "unknown" in watch's drive_type field.
const char* TypeName(int type) {
  switch (type) {
    case plat::kDriveRemovable: return "removable";
    case plat::kDriveFixed: return "fixed";
    case plat::kDriveCdRom: return "cdrom";
    default: return "unknown";
  }
}

}  // namespace

// Both subcommands bind --json to the same json_ flag; only units offers --device.
DiskCommands::DiskCommands(CLI::App& app, DiskFinder secureLetters)
    : secureLetters_(std::move(secureLetters)) {
  units_ = app.add_subcommand("units", "the LUN table of a secure disk: kinds, sizes, letters and lock status");
  units_->add_option("--device", device_, "drive letter of one of the disk's units (default: the first secure disk)");
  units_->add_flag("--json", json_, "print JSON");
  watch_ = app.add_subcommand("watch", "report units as they come and go, until Ctrl-C");
  watch_->add_flag("--json", json_, "print one JSON object a line");
}

bool DiskCommands::Parsed() const { return units_->parsed() || watch_->parsed(); }

// Watch also runs when neither subcommand was parsed.
int DiskCommands::Run() { return units_->parsed() ? Units() : Watch(); }

int DiskCommands::Units() {
  const char letter = ResolveLetter(device_, secureLetters_);
  PrepareDisk(plat::VolumePath(letter));
  unsigned deviceId = 0;
  std::vector<appcore::UnitInfo> units;
  // Check throws exit 1 on a non-zero result, so nothing below runs after a failed read.
  Check(appcore::ReadUnits(letter, deviceId, units), "reading the unit table");
  json list = json::array();
  for (const appcore::UnitInfo& u : units) {
    // bytes is sectors times 512 in unsigned long long, so large disks do not wrap: 2048 sectors
    // give 1048576 bytes.
    json unit = {{"lun", u.lun},
                 {"kind", UnitKindName(u.attribute)},
                 {"attribute", Hex32(u.attribute)},
                 {"start_sector", u.startSector},
                 {"sectors", u.sectors},
                 {"bytes", static_cast<unsigned long long>(u.sectors) * 512u}};
    // A unit without a letter (0) or without a known lock state gets JSON null, which the table
    // shows as "-".
    unit["letter"] = u.letter != 0 ? json(std::string(1, u.letter)) : json(nullptr);
    unit["locked"] = u.locked ? json(*u.locked) : json(nullptr);
    list.push_back(unit);
  }
  if (json_) {
    result_ = {{"device_id", Hex32(deviceId)}, {"units", list}};
    return 0;
  }
  std::cout << "Disk " << Hex32(deviceId) << " (through " << letter << ":)\n";
  std::printf("%-4s %-8s %-7s %-12s %-12s %-10s %s\n", "LUN", "KIND", "LETTER", "START", "SECTORS", "SIZE", "LOCK");
  // The table takes its values back out of the JSON list, so the text and JSON outputs always
  // agree.
  for (const auto& u : list) {
    const std::string size = MiBText(u["bytes"].get<unsigned long long>());
    const std::string lock = u["locked"].is_null() ? "-" : (u["locked"].get<bool>() ? "locked" : "unlocked");
    std::printf("%-4u %-8s %-7s %-12u %-12u %-10s %s\n", u["lun"].get<unsigned>(), u["kind"].get<std::string>().c_str(),
                u["letter"].is_null() ? "-" : u["letter"].get<std::string>().c_str(), u["start_sector"].get<unsigned>(),
                u["sectors"].get<unsigned>(), size.c_str(), lock.c_str());
  }
  return 0;
}

int DiskCommands::Watch() {
  const plat::term::InterruptScope interrupts;
  std::mutex mutex;
  std::map<char, unsigned> deviceOfLetter;  // secure-disk units seen, so a removal can name its disk
  // Units already present: a later removal can then name its disk too.
  const auto remember = [&] {
    // Bit i of the mask is drive 'A'+i, and i starts at 3, so A:, B: and C: are never looked at;
    // only letters that IdentifyUnit recognises enter the map.
    const uint32_t present = plat::Current().LogicalDrives();
    for (int i = 3; i < 26; ++i) {
      const char letter = static_cast<char>('A' + i);
      if ((present & (1u << i)) == 0) continue;
      if (const auto owner = appcore::IdentifyUnit(letter)) deviceOfLetter[letter] = owner->deviceId;
    }
  };
  // Runs only from describe, with the mutex held; when the source comes back the map is rebuilt
  // from scratch, and on loss it is kept.
  const auto connection = [&](const plat::DeviceEvent& e) {
    const bool lost = e.kind == plat::DeviceEvent::kSourceLost;
    const std::string message = lost ? "the emulator cannot be reached; waiting for it to come back"
                                     : "the emulator is back; units may have changed meanwhile";
    if (!lost) {
      deviceOfLetter.clear();
      remember();
    }
    if (json_) {
      PrintJson({{"event", lost ? "connection-lost" : "connection-back"}, {"message", message}}, std::cout, -1);
    } else {
      std::cout << message << std::endl;
    }
  };
  const auto describe = [&](const plat::DeviceEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (e.kind == plat::DeviceEvent::kSourceLost || e.kind == plat::DeviceEvent::kSourceBack) {
      connection(e);
      return;
    }
    json line = {{"event", e.kind == plat::DeviceEvent::kArrival ? "arrival" : "removal"},
                 {"letter", e.letter != 0 ? json(std::string(1, e.letter)) : json(nullptr)},
                 {"drive_type", TypeName(e.driveType)},
                 {"path", e.path}};
    // A letter is identified only on arrival; a removal can be named only through the entry that
    // arrival or remember left in the map.
    if (e.kind == plat::DeviceEvent::kArrival && e.letter != 0) {
      if (const auto owner = appcore::IdentifyUnit(e.letter)) {
        deviceOfLetter[e.letter] = owner->deviceId;
        if (owner->lun) line["lun"] = *owner->lun;
      }
    }
    // An unseen letter, including 0, gives secure_disk false; on removal the entry is erased after
    // its device id was copied into the line.
    auto known = deviceOfLetter.find(e.letter);
    line["secure_disk"] = known != deviceOfLetter.end();
    if (known != deviceOfLetter.end()) {
      line["device_id"] = Hex32(known->second);
      if (e.kind == plat::DeviceEvent::kRemoval) deviceOfLetter.erase(known);
    }
    if (json_) {
      PrintJson(line, std::cout, -1);
      std::cout << std::flush;
    } else {
      std::cout << line["event"].get<std::string>() << " "
                << (line["letter"].is_null() ? std::string("-") : line["letter"].get<std::string>() + ":") << " "
                << line["drive_type"].get<std::string>();
      if (line["secure_disk"].get<bool>()) {
        std::cout << " secure disk " << line["device_id"].get<std::string>();
        if (line.contains("lun")) std::cout << " lun " << line["lun"].get<unsigned>();
      }
      std::cout << std::endl;
    }
  };
  {
    // Seeded under the mutex because describe reads and writes the same map.
    std::lock_guard<std::mutex> lock(mutex);
    remember();
  }
  auto subscription = plat::Current().Subscribe(describe);
  if (!json_) std::cout << "Watching (backend: " << plat::Current().Name() << "); Ctrl-C to stop." << std::endl;
  // Stops on Ctrl-C, SIGTERM or SIGHUP; the check every 100 ms is the only wait.
  while (!plat::term::Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Dropped before the mutex and map that describe captures by reference go out of scope.
  subscription.reset();
  return 0;
}

}  // namespace zarnetctl
