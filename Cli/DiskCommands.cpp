#include "DiskCommands.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Ardeno_USB_APP_API.h"
#include "Func/MyFunc.h"
#include "Platform.h"

namespace zarnetctl {
namespace {

using json = nlohmann::json;

const char* KindName(unsigned attribute) {
  switch (attribute & 0x0F) {
    case 1: return "cdrom";
    case 2: return "public";
    case 4: return "secure";
    case 8: return "hidden";
    default: return "unknown";
  }
}

const char* TypeName(int type) {
  switch (type) {
    case plat::kDriveRemovable: return "removable";
    case plat::kDriveFixed: return "fixed";
    case plat::kDriveCdRom: return "cdrom";
    default: return "unknown";
  }
}

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The letters of every unit of the disk `deviceId` that is presented now, by LUN.
std::map<unsigned, char> LettersByLun(unsigned deviceId) {
  std::map<unsigned, char> letters;
  const uint32_t present = plat::Current().LogicalDrives();
  for (int i = 3; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    unsigned id = 0;
    unsigned char lun = 0;
    if (GetDevIdByLetterA_ArdenoAPI(letter, &id) == 0 && id == deviceId && GetLunByLetterA_ArdenoAPI(letter, &lun) == 0)
      letters[lun] = letter;
  }
  return letters;
}

std::string Hex32(unsigned v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

DiskCommands::DiskCommands(CLI::App& app, std::function<std::vector<char>()> secureLetters)
    : secureLetters_(std::move(secureLetters)) {
  units_ = app.add_subcommand("units", "the LUN table of a secure disk: kinds, sizes, letters and lock status");
  units_->add_option("--device", device_, "drive letter of one of the disk's units (default: the first secure disk)");
  units_->add_flag("--json", json_, "print JSON");
  watch_ = app.add_subcommand("watch", "report units as they come and go, until Ctrl-C");
  watch_->add_flag("--json", json_, "print one JSON object a line");
}

bool DiskCommands::Parsed() const { return units_->parsed() || watch_->parsed(); }

int DiskCommands::Run() { return units_->parsed() ? Units() : Watch(); }

int DiskCommands::Units() {
  char letter = 0;
  if (!device_.empty()) {
    if (device_.size() != 1 || !std::isalpha(static_cast<unsigned char>(device_[0]))) {
      std::cerr << "zarnetctl: --device takes a drive letter\n";
      return 2;
    }
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(device_[0])));
  } else {
    const std::vector<char> secure = secureLetters_();
    if (secure.empty()) {
      std::cerr << "zarnetctl: no secure disk found (backend: " << plat::Current().Name() << ")\n";
      return 2;
    }
    letter = secure.front();
  }
  ArdenoUSBDevLunInfoAll table{};
  table.size = sizeof table;
  unsigned result = GetAllPartsInfoByLetterA_ArdenoAPI(letter, &table);
  unsigned deviceId = 0;
  if (result == 0) result = GetDevIdByLetterA_ArdenoAPI(letter, &deviceId);
  if (result != 0) {
    std::cerr << "zarnetctl: reading the unit table: " << MyErrCodeToUtf8(result) << " (error " << result << ")\n";
    return 1;
  }
  const std::map<unsigned, char> letters = LettersByLun(deviceId);
  json list = json::array();
  for (unsigned n = 0; n < table.count; ++n) {
    const ArdenoUSBDevLunInfo& u = table.units[n];
    json unit = {{"lun", n},
                 {"kind", KindName(u.attribute)},
                 {"attribute", Hex32(u.attribute)},
                 {"start_sector", u.startSector},
                 {"sectors", u.sectorCount},
                 {"bytes", static_cast<unsigned long long>(u.sectorCount) * 512u}};
    auto at = letters.find(n);
    unit["letter"] = at != letters.end() ? json(std::string(1, at->second)) : json(nullptr);
    unsigned char locked = 0;
    if ((u.attribute & 0x0F) == 4 && GetLunLockStatusByLetterA_ArdenoAPI(letter, static_cast<unsigned char>(n), &locked) == 0) {
      unit["locked"] = locked == 1;
    } else {
      unit["locked"] = nullptr;
    }
    list.push_back(unit);
  }
  if (json_) {
    std::cout << json{{"device_id", Hex32(deviceId)}, {"units", list}}.dump(2) << "\n";
    return 0;
  }
  std::cout << "Disk " << Hex32(deviceId) << " (through " << letter << ":)\n";
  std::printf("%-4s %-8s %-7s %-12s %-12s %-10s %s\n", "LUN", "KIND", "LETTER", "START", "SECTORS", "SIZE", "LOCK");
  for (const auto& u : list) {
    const double mib = static_cast<double>(u["bytes"].get<unsigned long long>()) / (1024.0 * 1024.0);
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MiB", mib);
    const std::string lock = u["locked"].is_null() ? "-" : (u["locked"].get<bool>() ? "locked" : "unlocked");
    std::printf("%-4u %-8s %-7s %-12u %-12u %-10s %s\n", u["lun"].get<unsigned>(), u["kind"].get<std::string>().c_str(),
                u["letter"].is_null() ? "-" : u["letter"].get<std::string>().c_str(), u["start_sector"].get<unsigned>(),
                u["sectors"].get<unsigned>(), size, lock.c_str());
  }
  return 0;
}

int DiskCommands::Watch() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::mutex mutex;
  std::map<char, unsigned> deviceOfLetter;  // secure-disk units seen, so a removal can name its disk
  const auto describe = [&](const plat::DeviceEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    json line = {{"event", e.kind == plat::DeviceEvent::kArrival ? "arrival" : "removal"},
                 {"letter", e.letter != 0 ? json(std::string(1, e.letter)) : json(nullptr)},
                 {"drive_type", TypeName(e.driveType)},
                 {"path", e.path}};
    if (e.kind == plat::DeviceEvent::kArrival && e.letter != 0) {
      unsigned id = 0;
      unsigned char lun = 0;
      if (IsArdenoDevByLogicA_ArdenoAPI(e.letter, 64) == 1 && GetDevIdByLetterA_ArdenoAPI(e.letter, &id) == 0) {
        deviceOfLetter[e.letter] = id;
        if (GetLunByLetterA_ArdenoAPI(e.letter, &lun) == 0) line["lun"] = lun;
      }
    }
    auto known = deviceOfLetter.find(e.letter);
    line["secure_disk"] = known != deviceOfLetter.end();
    if (known != deviceOfLetter.end()) {
      line["device_id"] = Hex32(known->second);
      if (e.kind == plat::DeviceEvent::kRemoval) deviceOfLetter.erase(known);
    }
    if (json_) {
      std::cout << line.dump() << std::endl;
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
    // Units already present: a later removal can then name its disk too.
    const uint32_t present = plat::Current().LogicalDrives();
    for (int i = 3; i < 26; ++i) {
      const char letter = static_cast<char>('A' + i);
      unsigned id = 0;
      if ((present & (1u << i)) != 0 && IsArdenoDevByLogicA_ArdenoAPI(letter, 64) == 1 &&
          GetDevIdByLetterA_ArdenoAPI(letter, &id) == 0)
        deviceOfLetter[letter] = id;
    }
  }
  auto subscription = plat::Current().Subscribe(describe);
  if (!json_) std::cout << "Watching (backend: " << plat::Current().Name() << "); Ctrl-C to stop." << std::endl;
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  subscription.reset();
  return 0;
}

}  // namespace zarnetctl
