// zarnetctl: the secure disk from the command line.
//
//   zarnetctl drives [--json]
//   zarnetctl info [--device LETTER|PATH] [--json] [--verbose]
//   zarnetctl status | setup | unlock | lock | passwd | reset (FlowCommands.h)
//   zarnetctl fp ... (FpCommands.h)
//   zarnetctl units | watch (DiskCommands.h)
//   zarnetctl image write FILE [--device LETTER] [--yes] (ImageCommands.h)
//   zarnetctl format LETTER [--label TEXT] [--lun N] [--drive [--fs exfat|fat32|ntfs]] (FormatCommands.h)
//
// Every command ends with one of the exit codes of Errors.h.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Device.h"
#include "DiskCommands.h"
#include "Errors.h"
#include "FlowCommands.h"
#include "FormatCommands.h"
#include "FpCommands.h"
#include "ImageCommands.h"
#include "Output.h"
#include "Platform.h"
#include "Terminal/Terminal.h"
#include "Text.h"

#ifndef ZARNETCTL_VERSION
#define ZARNETCTL_VERSION "unknown"
#endif

namespace zarnetctl {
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

// Printable ASCII, everything else as '.'.
std::string Printable(const unsigned char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
  return out;
}

// A fixed-size text field of the device up to its first zero byte.
std::string Field(const char* data, size_t n) { return Utf8Text({data, strnlen(data, n)}); }

// "2883584 sectors (1408.0 MiB)": a capacity the disk gives in 512-byte sectors.
std::string Sectors(unsigned sectors) {
  return std::to_string(sectors) + " sectors (" + MiBText(static_cast<unsigned long long>(sectors) * 512u) + ")";
}

// "93784 s (26 h 3 min)": the power-on time, which the disk counts in seconds.
std::string Duration(unsigned seconds) {
  return std::to_string(seconds) + " s (" + std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) +
         " min)";
}

int Drives(bool asJson, json& result) {
  plat::Backend& backend = plat::Current();
  const uint32_t present = backend.LogicalDrives();
  json list = json::array();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const int type = backend.DriveTypeOf(letter);
    int physicalType = 0, index = -1;
    const bool numbered = GetPhyNoByLogicalLetter_ArdenoAPI(letter, &physicalType, &index) == 0;
    const std::string node = backend.SystemPath(letter);
    // The system's own name for the drive where it has one (/dev/sdb on Linux), else the volume path.
    const std::string path = node.empty() ? plat::VolumePath(letter) : Utf8Text(node);
    // Every unit a disk presents answers as the disk (CD-ROM and public or secure unit alike);
    // fixed disks are not asked.
    const bool secure = (type == plat::kDriveCdRom || type == plat::kDriveRemovable) && IsSecureDiskUnit(letter);
    list.push_back({{"letter", std::string(1, letter)},
                    {"path", path},
                    {"node", node.empty() ? json(nullptr) : json(Utf8Text(node))},
                    {"drive_type", type},
                    {"kind", DriveTypeName(type)},
                    {"physical_index", numbered ? json(index) : json(nullptr)},
                    {"secure_disk", secure}});
  }
  if (asJson) {
    result = {{"drives", list}};
    return kExitOk;
  }
  if (list.empty()) {
    std::cout << "No drives found (backend: " << backend.Name() << ").\n";
    return kExitOk;
  }
  std::printf("%-6s %-10s %-6s %-6s %s\n", "LETTER", "KIND", "INDEX", "SECURE", "PATH");
  for (const auto& d : list) {
    const std::string index = d["physical_index"].is_null() ? "-" : std::to_string(d["physical_index"].get<int>());
    std::printf("%-6s %-10s %-6s %-6s %s\n", d["letter"].get<std::string>().c_str(), d["kind"].get<std::string>().c_str(),
                index.c_str(), d["secure_disk"].get<bool>() ? "yes" : "no", d["path"].get<std::string>().c_str());
  }
  return kExitOk;
}

int Info(const std::optional<std::string>& device, bool asJson, bool verbose, json& result) {
  const DiskUnit unit(device);
  json info;
  info["device"] = unit.Name();

  char version[32] = {};
  Check(unit.Call(GetFwVersionByLetterA_ArdenoAPI, GetFwVersionByHandleA_ArdenoAPI, 32u, version),
        "reading the firmware version");
  const auto* v = reinterpret_cast<const unsigned char*>(version);
  info["firmware_version"] = {{"number", unit.FirmwareVersion()},
                              {"text", FirmwareVersionText(unit.FirmwareVersion())},
                              {"record", Hex(v, 32)}};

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
                              {"vendor", Field(base.vendorText, sizeof base.vendorText)},
                              {"product", Field(base.productText, sizeof base.productText)},
                              {"serial", Field(base.serialText, sizeof base.serialText)}};

  unsigned id = 0;
  Check(unit.Call(GetDevIdByLetterA_ArdenoAPI, GetDevIdByHandle_ArdenoAPI, &id), "reading the device id");
  info["device_id"] = Hex32(id);

  unsigned char lun = 0;
  Check(unit.Call(GetLunByLetterA_ArdenoAPI, GetLunByHandle_ArdenoAPI, &lun), "reading the LUN number");
  info["lun"] = lun;

  unsigned value = 0;
  Check(unit.Call(GetTotalUserCapByLetterA_ArdenoAPI, GetTotalUserCapByHandle_ArdenoAPI, &value),
        "reading the total user capacity");
  info["total_user_capacity"] = value;  // sectors of 512 bytes
  info["total_user_capacity_bytes"] = static_cast<unsigned long long>(value) * 512u;
  Check(unit.Call(GetMaxPartsCapByLetterA_ArdenoAPI, GetMaxPartsCapByHandle_ArdenoAPI, &value),
        "reading the maximum partition capacity");
  info["max_partition_capacity"] = value;
  info["max_partition_capacity_bytes"] = static_cast<unsigned long long>(value) * 512u;
  Check(unit.Call(GetPowerONTimeByLetterA_ArdenoAPI, GetPowerONTimeByHandle_ArdenoAPI, &value),
        "reading the power-on time");
  info["power_on_time"] = value;  // seconds
  info["power_on_seconds"] = value;

  if (asJson) {
    result = info;
    return kExitOk;
  }
  const json& b = info["base_information"];
  std::cout << "Device:                 " << unit.Name() << "\n"
            << "Firmware version:       " << info["firmware_version"]["text"].get<std::string>() << "\n";
  if (verbose) std::cout << "Firmware record:        " << info["firmware_version"]["record"].get<std::string>() << "\n";
  std::cout << "PSN:                    " << info["psn"].get<std::string>() << "\n"
            << "Vendor / product id:    " << base.vendorId << " / " << base.productId << "\n"
            << "Vendor / product:       " << b["vendor"].get<std::string>() << " / " << b["product"].get<std::string>()
            << "\n"
            << "Serial:                 " << b["serial"].get<std::string>() << "\n"
            << "Device id:              " << Hex32(id) << "\n"
            << "LUN:                    " << int{lun} << "\n"
            << "Total user capacity:    " << Sectors(info["total_user_capacity"].get<unsigned>()) << "\n"
            << "Max partition capacity: " << Sectors(info["max_partition_capacity"].get<unsigned>()) << "\n"
            << "Power-on time:          " << Duration(info["power_on_time"].get<unsigned>()) << "\n";
  return kExitOk;
}

// The first word of the command line that is neither an option nor the value of --log.
std::string FirstWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--log") {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') return word;
  }
  return {};
}

// What --help and --version end with: exit 0, and no result line after the text they print.
constexpr int kShownHelp = -1;

// The parser's own errors end with the usage code (thrown); --help and --version with kShownHelp.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e);
    return kShownHelp;
  }
  if (app.get_subcommands().empty()) {
    const std::string word = FirstWord(argc, argv);
    if (word.empty()) throw CliError(kExitUsage, "no command given; zarnetctl --help lists them");
    if (app.get_subcommands([&word](CLI::App* sub) { return sub->check_name(word); }).empty())
      throw CliError(kExitUsage, "unknown command '" + word + "'; zarnetctl --help lists the commands");
  }
  throw CliError(kExitUsage, e.what());
}

// The parsed command's words ("fp list").
std::string CommandName(CLI::App& app) {
  std::string name;
  for (CLI::App* at = &app;;) {
    const std::vector<CLI::App*> parsed = at->get_subcommands();
    if (parsed.empty()) return name;
    at = parsed.front();
    name += (name.empty() ? "" : " ") + at->get_name();
  }
}

// How a run ended: the exit status and, when it failed, the sentence standard error shows.
struct Ending {
  int code = kExitOk;
  std::string error;
};

// A command that ended while the emulator was not answering (a reply that timed out, a daemon that
// went away halfway) ends with the emulator's code and its words: what the command saw or failed on
// was not the disk's doing. A command that failed after the system refused one of its transfers to
// the disk ends with the permission exit and its words (RefusalOfFailure). Otherwise the ending
// stays as it was.
Ending Explained(Ending end) {
  if (end.code == kExitOk || end.code == kExitFailed || end.code == kExitNoDisk) {
    const plat::BackendStatus status = plat::Current().Status();
    if (status.kind == plat::BackendStatus::kUnreachable) return {kExitUnreachable, status.message};
  }
  const std::string text = RefusalOfFailure(end.code);
  if (!text.empty()) return {kExitPermission, text};
  return end;
}

// True when the command line asks for JSON: then the run ends with the result line, even when the
// command line itself is refused.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

int Run(int argc, char** argv, json& result, std::string& command, bool& ran);

// The run, and with --json its result line: whatever the end (success, any error, an interrupt
// that reached a command), the last line of standard output is the result, and its "exit" is the
// process's status.
int Main(int argc, char** argv) {
  json result = json::object();
  std::string command = FirstWord(argc, argv);
  // These commands take an interrupt at their own safe points (the reading ones when they are done,
  // the writing ones before their first write or after their last, the flows where their disk
  // session checks) and end with 130; this scope lasts until the result line is out, so that a late
  // interrupt (the session's closing included) cannot cut it off. The fp commands hold their own.
  const bool reading = command == "drives" || command == "info" || command == "units";
  const bool flow = command == "unlock" || command == "lock" || command == "passwd" || command == "setup" ||
                    command == "reset";
  std::optional<plat::term::InterruptScope> interrupts;
  if (reading || flow || command == "image" || command == "format") interrupts.emplace();
  Ending end;
  bool ran = false;  // the command line was taken and a command started
  try {
    end.code = Run(argc, argv, result, command, ran);
  } catch (const CliError& e) {
    end = {e.Code(), e.what()};
  }
  if (end.code == kShownHelp) return kExitOk;
  // A reading command that was interrupted ends with 130 whatever it had reached: the interrupt may
  // also have cut off the transfer it was waiting for. What it read is still given.
  if (reading && plat::term::Interrupted()) end = {kExitInterrupted, "interrupted; nothing was changed"};
  // A flow interrupted after its last stop point has done its work: it ends as interrupted, as it
  // does when the interrupt comes at that point, and its result says what it left.
  if (flow && plat::term::Interrupted() && end.code == kExitOk)
    end = {kExitInterrupted, "interrupted after the " + command + " had completed"};
  if (ran) end = Explained(end);
  if (!end.error.empty()) std::cerr << "zarnetctl: " << end.error << "\n";
  if (WantsJson(argc, argv)) {
    // A command that showed its own error (fp) names it in its fields.
    if (end.error.empty() && result.contains("error") && result["error"].is_string())
      end.error = result["error"].get<std::string>();
    PrintResult(command, result, end.error, end.code);
  }
  return end.code;
}

int Run(int argc, char** argv, json& result, std::string& command, bool& ran) {
  CLI::App app{"zarnetctl: manage the secure disk"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zarnetctl ") + ZARNETCTL_VERSION);
  app.footer(ExitCodeHelp());
  bool asJson = false;
  bool verbose = false;
  std::string logPath;
  app.add_option("--log", logPath, "write the device library's log to this file");

  auto* drives = app.add_subcommand("drives", "every drive the platform sees, with its device node");
  drives->add_flag("--json", asJson, "print JSON");
  auto* info = app.add_subcommand("info", "identity, capacities and power-on time of a secure disk");
  std::optional<std::string> device;
  info->add_option("--device", device, "drive letter or device path (default: the first secure disk)");
  info->add_flag("--json", asJson, "print JSON (with the raw firmware-version record)");
  info->add_flag("--verbose,-v", verbose, "also show the raw firmware-version record");
  FpCommands fp(app, SecureLetters);
  DiskCommands disk(app, SecureLetters);
  ImageCommands image(app, SecureLetters);
  FormatCommands format(app);
  FlowCommands flows(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(app, e, argc, argv);
  }
  command = CommandName(app);
  ran = true;

  InitArdenoUsbAppA_ArdenoAPI(logPath.empty() ? nullptr : logPath.c_str(), 1, 1);
  // The fields the command gathered, also when it ended with an error.
  const auto gather = [&] {
    if (flows.Parsed()) result.update(flows.Result());
    if (fp.Parsed()) result.update(fp.Result());
    if (disk.Parsed()) result.update(disk.Result());
    if (image.Parsed()) result.update(image.Result());
    if (format.Parsed()) result.update(format.Result());
  };
  const auto dispatch = [&] {
    RequireBackend();
    if (flows.Parsed()) return flows.Run();
    if (fp.Parsed()) return fp.Run();
    if (disk.Parsed()) return disk.Run();
    if (image.Parsed()) return image.Run();
    if (format.Parsed()) return format.Run();
    if (drives->parsed()) return Drives(asJson, result);
    return Info(device, asJson, verbose, result);
  };
  try {
    const int code = dispatch();
    gather();
    return code;
  } catch (const CliError&) {
    gather();
    throw;
  }
}

}  // namespace
}  // namespace zarnetctl

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  plat::UseTestTimeScale();
  return zarnetctl::Main(argc, argv);
}
