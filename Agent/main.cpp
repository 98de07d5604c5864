// zarnet-agent: started with the desktop session (XDG autostart), it starts the desktop program
// when a secure disk arrives and the program does not run, so that the program's login page asks
// for the disk's password. ZARNET_AGENT_PROGRAM names another program to start (tests).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "ArrivalAgent.h"
#include "Device/DiskInventory.h"
#include "Device/DiskClaim.h"
#include "Locale/Locale.h"
#include "Lock/DiskClaim.h"
#include "Process/Process.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// The desktop program beside this executable (both are installed in the same folder).
std::filesystem::path Program() {
  if (const char* chosen = std::getenv("ZARNET_AGENT_PROGRAM"); chosen != nullptr && chosen[0] != '\0') return chosen;
  const std::filesystem::path folder = plat::ExecutableFolder();
  return folder.empty() ? std::filesystem::path("/usr/bin/zarnet") : folder / "zarnet";
}

// The program holds this claim while it runs (its single-instance lock). It is taken here only to
// look, and let go at once.
bool ProgramRuns() {
  plat::ClaimResult result = plat::ClaimResult::kFailed;
  uint32_t systemError = 0;
  const auto claim = plat::ClaimProgramInstance(appcore::kProgramInstanceKey, result, systemError);
  return result == plat::ClaimResult::kInUse;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    std::fputs("usage: zarnet-agent (no arguments; see zarnet(1))\n", stderr);
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  plat::UseTestTimeScale();
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);

  const std::filesystem::path program = Program();
  zagent::Hooks hooks;
  hooks.isSecureDisk = [](char letter) { return appcore::IsSecureDiskUnit(letter); };
  hooks.programRuns = ProgramRuns;
  hooks.startProgram = [&program] {
    const plat::process::Outcome outcome = plat::process::Start(program.wstring());
    if (!outcome.started) std::fprintf(stderr, "zarnet-agent: cannot start %s (system error %u)\n", program.c_str(), outcome.systemError);
    return outcome.started;
  };
  hooks.report = [](const std::string& line) { std::printf("zarnet-agent: %s\n", line.c_str()); };
  zagent::ArrivalAgent agent(hooks, zagent::SettingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
  const auto subscription = plat::Current().Subscribe([&agent](const plat::DeviceEvent& event) { agent.OnEvent(event); });
  std::printf("zarnet-agent: waiting for secure disks (program %s)\n", program.c_str());
  while (!g_stop.load()) agent.Step(std::chrono::milliseconds(250));
  agent.Stop();
  UnInitArdenoUsbApp_ArdenoAPI();
  return 0;
}
