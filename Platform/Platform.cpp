/*
 * Chooses the process-wide Backend lazily, on the first Current call. ZARNET_EMULATOR unset or
 * empty gives the system backend. The value inproc gives an UnusableBackend carrying an
 * explanation. Any other value goes to the registered factory, or else to the emulator client, and
 * falls back to an UnusableBackend that states why the address was rejected. Install replaces the
 * choice, and a factory takes effect only if it is registered before the first Current call. The
 * path helpers build and parse volume and physical-drive paths.
 */
#include "Platform.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace plat {

std::shared_ptr<Backend> MakeSystemBackend();  // Linux or Win32, per build
std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address);  // Emu/EmuClient.cpp
bool EmulatorAddressProblem(const std::string& address, std::string& why);  // Emu/EmuClient.cpp

namespace {
std::mutex g_backendMutex;
std::shared_ptr<Backend> g_backend;
// Consulted only while no backend has been chosen.
EmuFactory g_emuFactory = nullptr;

// Stands in for the backend a bad ZARNET_EMULATOR value names: no drives, nothing opens.
class UnusableBackend final : public Backend {
 public:
  explicit UnusableBackend(std::string why) : why_(std::move(why)) {}
  BackendStatus Status() override { return {BackendStatus::kBadSetting, why_}; }
  const char* Name() const override { return "unusable"; }
  uint32_t LogicalDrives() override { return 0; }
  int DriveTypeOf(char) override { return kDriveNoRootDir; }
  // Every open fails with kErrNotFound, so callers see the same error as for an absent device.
  std::unique_ptr<Device> Open(const std::string&, const OpenOptions&, uint32_t& systemError) override {
    systemError = kErrNotFound;
    return nullptr;
  }
  char SystemDriveLetter() override { return 'C'; }

 private:
  std::string why_;
};

// Bytes go through unsigned char before tolower, because passing a negative char to it is
// undefined.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}
}  // namespace

Backend& Current() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  if (!g_backend) {
    const char* emu = std::getenv("ZARNET_EMULATOR");
    if (emu != nullptr && *emu != '\0') {
      // inproc never reaches the factory; only an explicit Install can supply that backend.
      if (std::string_view(emu) == "inproc") {
        g_backend = std::make_shared<UnusableBackend>(
            "ZARNET_EMULATOR=inproc names the in-process emulator, which only a test installs; use unix:PATH "
            "or tcp:127.0.0.1:PORT");
      } else {
        g_backend = g_emuFactory != nullptr ? g_emuFactory(emu) : MakeEmulatorClient(emu);
        if (!g_backend) {
          std::string why;
          // The result is ignored; why holds whatever explanation the check filled in.
          EmulatorAddressProblem(emu, why);
          g_backend = std::make_shared<UnusableBackend>("ZARNET_EMULATOR=" + std::string(emu) +
                                                        " is not an emulator address: " + why);
        }
      }
    } else {
      g_backend = MakeSystemBackend();
    }
  }
  // The reference is to the object g_backend holds; Install releases that hold, so a reference
  // should not be kept across an Install.
  return *g_backend;
}

void Install(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_backend = std::move(backend);
}

void RegisterEmulatorFactory(EmuFactory factory) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_emuFactory = factory;
}

// The letter is used as given: VolumePath('d') yields \\?\d: with a lowercase letter.
std::string VolumePath(char letter) { return std::string("\\\\?\\") + letter + ":"; }
std::string VolumeDevicePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }
std::string PhysicalDrivePath(int index) { return "\\\\.\\PhysicalDrive" + std::to_string(index); }
std::string PhysicalDrivePathUpper(int index) {
  return "\\\\.\\PHYSICALDRIVE" + std::to_string(index);
}

bool ParseVolumePath(std::string_view path, char& letter) {
  // Accepts exactly a four-character prefix, a letter and a colon; for example \\.\e: parses to
  // letter E, and the prefix match ignores case.
  if (path.size() != 6) return false;
  if (!(StartsWithNoCase(path, "\\\\?\\") || StartsWithNoCase(path, "\\\\.\\"))) return false;
  const unsigned char c = static_cast<unsigned char>(path[4]);
  if (!std::isalpha(c) || path[5] != ':') return false;
  letter = static_cast<char>(std::toupper(c));
  return true;
}

bool ParsePhysicalDrivePath(std::string_view path, int& index) {
  constexpr std::string_view prefix = "\\\\.\\PhysicalDrive";
  if (!StartsWithNoCase(path, prefix)) return false;
  std::string_view digits = path.substr(prefix.size());
  // Six digits at most keeps the value within 999999, so it cannot overflow int; leading zeros are
  // accepted, so PhysicalDrive01 parses to 1.
  if (digits.empty() || digits.size() > 6) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  index = value;
  return true;
}

}  // namespace plat
