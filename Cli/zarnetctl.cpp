// zarnetctl: the secure disk from the command line.
//
//   zarnetctl drives [--json]
//   zarnetctl info [--device LETTER|PATH] [--json]
//   zarnetctl fp ... (FpCommands.h)
//   zarnetctl units | watch (DiskCommands.h)
//   zarnetctl image write FILE [--device LETTER] (ImageCommands.h)
//   zarnetctl format LETTER [--label TEXT] [--lun N] [--drive [--fs exfat|fat32|ntfs]] (FormatCommands.h)
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "DiskCommands.h"
#include "FormatCommands.h"
#include "FpCommands.h"
#include "ImageCommands.h"
#include "SecureDisk.h"
#include "Func/MyFunc.h"
#include "Platform.h"

namespace {

using json = nlohmann::json;

const char* DriveTypeName(int type) {
  switch (type) {
    case plat::kDriveRemovable: return "removable";
    case plat::kDriveFixed: return "fixed";
    case plat::kDriveRemote: return "remote";
    case plat::kDriveCdRom: return "cdrom";
    case plat::kDriveRamDisk: return "ramdisk";
    default: return "unknown";
  }
}

std::string Hex(const unsigned char* data, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", data[i]);
    out += b;
  }
  return out;
}

// Printable ASCII, everything else as '.'.
std::string Printable(const unsigned char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
  return out;
}

// A failure with the error code's text.
struct Failure {
  std::string what;
  unsigned code;
};

std::string Describe(const Failure& f) {
  return f.what + ": " + MyErrCodeToUtf8(f.code) + " (error " + std::to_string(f.code) + ")";
}

// A disk unit named by letter or by path; closes its handle when done.
class Unit {
 public:
  explicit Unit(const std::string& name) {
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
      letter_ = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    } else {
      const unsigned r = InitDevHandleA_ArdenoAPI(name.c_str(), &handle_);
      if (r != 0) throw Failure{"cannot open " + name, r};
    }
  }
  ~Unit() {
    if (handle_ != nullptr) UnInitDevHandle_ArdenoAPI(&handle_);
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Calls the by-letter or the by-handle form of an operation.
  template <typename ByLetter, typename ByHandle, typename... Args>
  unsigned Call(ByLetter byLetter, ByHandle byHandle, Args... args) const {
    return letter_ != 0 ? byLetter(letter_, args...) : byHandle(handle_, args...);
  }

 private:
  char letter_ = 0;
  ARDENO_HANDLE handle_ = nullptr;
};

void Check(unsigned result, const std::string& what) {
  if (result != 0) throw Failure{what, result};
}

// The CD-ROM units that identify as the secure disk, in letter order.
std::vector<char> SecureLetters() {
  std::vector<char> found;
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    if (backend.DriveTypeOf(letter) == plat::kDriveCdRom && zarnetctl::IsSecureDiskUnit(letter)) found.push_back(letter);
  }
  return found;
}

int Drives(bool asJson) {
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  const std::vector<char> secure = SecureLetters();
  json list = json::array();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    int type = 0, index = -1;
    const bool numbered = GetPhyNoByLogicalLetter_ArdenoAPI(letter, &type, &index) == 0;
    json d;
    d["letter"] = std::string(1, letter);
    d["path"] = plat::VolumePath(letter);
    d["drive_type"] = backend.DriveTypeOf(letter);
    d["kind"] = DriveTypeName(backend.DriveTypeOf(letter));
    d["physical_index"] = numbered ? json(index) : json(nullptr);
    d["secure_disk"] = std::find(secure.begin(), secure.end(), letter) != secure.end();
    list.push_back(d);
  }
  if (asJson) {
    std::cout << list.dump(2) << "\n";
    return 0;
  }
  if (list.empty()) {
    std::cout << "No drives found (backend: " << backend.Name() << ").\n";
    return 0;
  }
  std::printf("%-6s %-10s %-6s %-6s %s\n", "LETTER", "KIND", "INDEX", "SECURE", "PATH");
  for (const auto& d : list) {
    const std::string index = d["physical_index"].is_null() ? "-" : std::to_string(d["physical_index"].get<int>());
    std::printf("%-6s %-10s %-6s %-6s %s\n", d["letter"].get<std::string>().c_str(),
                d["kind"].get<std::string>().c_str(), index.c_str(), d["secure_disk"].get<bool>() ? "yes" : "no",
                d["path"].get<std::string>().c_str());
  }
  return 0;
}

int Info(std::optional<std::string> device, bool asJson) {
  if (!device) {
    const std::vector<char> secure = SecureLetters();
    if (secure.empty()) {
      std::cerr << "zarnetctl: no secure disk found (backend: " << plat::Current().Name()
                << "); name one with --device\n";
      return 2;
    }
    device = std::string(1, secure.front());
  }
  const Unit unit(*device);
  json info;
  info["device"] = *device;

  char version[32] = {};
  Check(unit.Call(GetFwVersionByLetterA_ArdenoAPI, GetFwVersionByHandleA_ArdenoAPI, 32u, version),
        "reading the firmware version");
  const auto* v = reinterpret_cast<const unsigned char*>(version);
  info["firmware_version"] = {{"hex", Hex(v, 32)}, {"text", Printable(v + 1, 31)}};

  unsigned length = 0;
  char psn[20] = {};
  Check(unit.Call(GetDevPSNByLetterA_ArdenoAPI, GetDevPSNByHandleA_ArdenoAPI, &length, psn), "reading the PSN");
  info["psn"] = Printable(reinterpret_cast<const unsigned char*>(psn), std::min<unsigned>(length & 0xFFFF, 20));

  ArdenoUSBDevBaseInfoA base{};
  base.size = 64;
  Check(unit.Call(GetUSBDevBaseInfoByLetterA_ArdenoAPI, GetUSBDevBaseInfoByHandleA_ArdenoAPI, &base),
        "reading the base information");
  info["base_information"] = {{"vendor_id", base.vendorId},
                              {"product_id", base.productId},
                              {"vendor", base.vendorText},
                              {"product", base.productText},
                              {"serial", base.serialText}};

  unsigned id = 0;
  Check(unit.Call(GetDevIdByLetterA_ArdenoAPI, GetDevIdByHandle_ArdenoAPI, &id), "reading the device id");
  char idText[16];
  std::snprintf(idText, sizeof idText, "0x%08X", id);
  info["device_id"] = idText;

  unsigned char lun = 0;
  Check(unit.Call(GetLunByLetterA_ArdenoAPI, GetLunByHandle_ArdenoAPI, &lun), "reading the LUN number");
  info["lun"] = lun;

  unsigned value = 0;
  Check(unit.Call(GetTotalUserCapByLetterA_ArdenoAPI, GetTotalUserCapByHandle_ArdenoAPI, &value),
        "reading the total user capacity");
  info["total_user_capacity"] = value;
  Check(unit.Call(GetMaxPartsCapByLetterA_ArdenoAPI, GetMaxPartsCapByHandle_ArdenoAPI, &value),
        "reading the maximum partition capacity");
  info["max_partition_capacity"] = value;
  Check(unit.Call(GetPowerONTimeByLetterA_ArdenoAPI, GetPowerONTimeByHandle_ArdenoAPI, &value),
        "reading the power-on time");
  info["power_on_time"] = value;

  if (asJson) {
    std::cout << info.dump(2) << "\n";
    return 0;
  }
  std::cout << "Device:                 " << *device << "\n"
            << "Firmware version:       " << info["firmware_version"]["text"].get<std::string>() << "  ("
            << info["firmware_version"]["hex"].get<std::string>().substr(0, 16) << "...)\n"
            << "PSN:                    " << info["psn"].get<std::string>() << "\n"
            << "Vendor / product id:    " << base.vendorId << " / " << base.productId << "\n"
            << "Vendor / product:       " << base.vendorText << " / " << base.productText << "\n"
            << "Serial:                 " << base.serialText << "\n"
            << "Device id:              " << idText << "\n"
            << "LUN:                    " << int{lun} << "\n"
            << "Total user capacity:    " << info["total_user_capacity"].get<unsigned>() << "\n"
            << "Max partition capacity: " << info["max_partition_capacity"].get<unsigned>() << "\n"
            << "Power-on time:          " << info["power_on_time"].get<unsigned>() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"zarnetctl: manage the secure disk"};
  app.require_subcommand(1);
  bool asJson = false;
  std::string logPath;
  app.add_option("--log", logPath, "write the device library's log to this file");

  auto* drives = app.add_subcommand("drives", "every drive the platform sees");
  drives->add_flag("--json", asJson, "print JSON");
  auto* info = app.add_subcommand("info", "identity, capacities and power-on time of a secure disk");
  std::optional<std::string> device;
  info->add_option("--device", device, "drive letter or device path (default: the first secure disk)");
  info->add_flag("--json", asJson, "print JSON");
  zarnetctl::FpCommands fp(app, SecureLetters);
  zarnetctl::DiskCommands disk(app, SecureLetters);
  zarnetctl::ImageCommands image(app, SecureLetters);
  zarnetctl::FormatCommands format(app);
  CLI11_PARSE(app, argc, argv);

  InitArdenoUsbAppA_ArdenoAPI(logPath.empty() ? nullptr : logPath.c_str(), 1, 1);
  try {
    if (fp.Parsed()) return fp.Run();
    if (disk.Parsed()) return disk.Run();
    if (image.Parsed()) return image.Run();
    if (format.Parsed()) return format.Run();
    if (drives->parsed()) return Drives(asJson);
    return Info(device, asJson);
  } catch (const Failure& f) {
    std::cerr << "zarnetctl: " << Describe(f) << "\n";
    return 1;
  }
}
