// The login's unlock and the programs' whole start on the system's clock, against the sum of the
// waits the flows themselves ask for (every pause of the search, the LEDs, the protocol's polling
// and the unit switch). The ratio of the two is what the flows cost on top of the waits they must
// make; the goal is at most 1.10.
//
// The emulated disk runs in this process with its own real timing (the module's answers, the
// re-enumeration after a unit switch), in a scratch folder under the system's temporary folder
// (or $ZARNET_BENCH_DIR), removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Agreement/Settings.h"
#include "Ardeno_USB_APP_API.h"
#include "Clock/Clock.h"
#include "Deploy/Deployment.h"
#include "Device/DeviceMonitor.h"
#include "DiskState.h"
#include "FP_Qiv_APP_API.h"
#include "Flows/Agreement.h"
#include "Flows/Login.h"
#include "Flows/Setup.h"
#include "Flows/StartUp.h"
#include "InProcBackend.h"
#include "Policy/Policy.h"
#include "Ui/UiPort.h"

namespace {

using Duration = plat::Clock::Duration;

// The system's clock, adding up every pause asked of it.
class CountingClock final : public plat::Clock {
 public:
  TimePoint Now() const override { return system_->Now(); }
  void SleepFor(Duration d) override {
    if (d > Duration::zero()) Add(d);
    system_->SleepFor(d);
  }
  void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d) override {
    system_->WaitOn(cv, lock, d);
  }
  Duration Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    const Duration sum = sum_;
    sum_ = Duration::zero();
    return sum;
  }

 private:
  void Add(Duration d) {
    std::lock_guard<std::mutex> lock(mutex_);
    sum_ += d;
  }
  std::shared_ptr<plat::Clock> system_ = plat::SystemClock();
  std::mutex mutex_;
  Duration sum_{};
};

// Questions are answered OK; nothing is shown.
class SilentPort final : public appcore::UiPort {
 public:
  appcore::Answer Show(const appcore::Message&) override { return appcore::Answer::kOk; }
  void SetStatus(int) override {}
  void Progress(int) override {}
  void Post(std::function<void()> task) override { task(); }
};

class Bench {
 public:
  Bench() {
    const char* base = std::getenv("ZARNET_BENCH_DIR");
    folder_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
              ("zarnet-flow-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("ZARNET_LOCK_DIR", folder_.c_str(), 1);
    host_ = emu::InstallInProcess(folder_ / "disk");
    InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
    places_ = {folder_, appcore::SettingsFolderIn(folder_)};
    // Paired and accepted once, as a disk in use is.
    appcore::AppSession session(port_, appcore::WindowsProgramPolicy());
    appcore::StartProgram(session, places_, ini_);
    appcore::StoreAgreementAccepted(session.Policy(), places_, ini_);
    appcore::StoreAgreementAccepted(appcore::GtkProgramPolicy(), places_, ini_);
    appcore::RunClosingSequence(session);
  }
  ~Bench() {
    clock_.reset();
    UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
    host_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  SilentPort& port() { return port_; }
  const appcore::AgreementPlaces& places() const { return places_; }
  appcore::PlainIniFile& ini() { return ini_; }
  CountingClock& clock() { return *counting_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<emu::Host> host_;
  SilentPort port_;
  appcore::AgreementPlaces places_;
  appcore::PlainIniFile ini_;
  std::shared_ptr<CountingClock> counting_ = std::make_shared<CountingClock>();
  std::unique_ptr<plat::ScopedClock> clock_ = std::make_unique<plat::ScopedClock>(counting_);
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void Report(benchmark::State& state, Duration waits, Duration wall) {
  using Seconds = std::chrono::duration<double>;
  state.counters["waits_s"] = Seconds(waits).count();
  state.counters["wall_s"] = Seconds(wall).count();
  state.counters["ratio"] = Seconds(wall).count() / Seconds(waits).count();
}

// The program's start on a paired disk whose agreement was accepted: the search, the module's
// hand-over, the LEDs, the set-up's reads, the first page.
// Argument 0: the Windows program's policy; 1: the GTK program's.
void BM_StartUp(benchmark::State& state) {
  Bench& b = TheBench();
  const appcore::ProgramPolicy policy =
      state.range(0) == 0 ? appcore::WindowsProgramPolicy() : appcore::GtkProgramPolicy();
  state.SetLabel(state.range(0) == 0 ? "windows" : "gtk");
  Duration waits{}, wall{};
  for (auto _ : state) {
    appcore::AppSession session(b.port(), policy);
    b.clock().Take();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = appcore::StartProgram(session, b.places(), b.ini());
    wall += std::chrono::steady_clock::now() - start;
    waits += b.clock().Take();
    if (outcome.page != appcore::FirstPage::kLogin) state.SkipWithError("the start did not reach the login");
    state.PauseTiming();
    appcore::RunClosingSequence(session);
    state.ResumeTiming();
  }
  Report(state, waits, wall);
}

// The login's unlock of a locked disk: PIN, disk password, lock state, the switch, the wait for
// the disk to come back and its search, the LEDs.
void BM_Unlock(benchmark::State& state) {
  Bench& b = TheBench();
  Duration waits{}, wall{};
  const std::string password = deploy::Get().factoryPassword;
  for (auto _ : state) {
    state.PauseTiming();
    appcore::AppSession session(b.port(), appcore::WindowsProgramPolicy());
    const auto started = appcore::StartProgram(session, b.places(), b.ini());
    if (started.page != appcore::FirstPage::kLogin) state.SkipWithError("the start did not reach the login");
    state.ResumeTiming();
    b.clock().Take();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = appcore::CheckPassword(session, password);
    wall += std::chrono::steady_clock::now() - start;
    waits += b.clock().Take();
    if (outcome.result != appcore::LoginResult::kLoggedIn || outcome.alreadyOpen)
      state.SkipWithError("the unlock did not open a locked unit");
    state.PauseTiming();
    appcore::Lock(session);
    appcore::RunClosingSequence(session);
    state.ResumeTiming();
  }
  Report(state, waits, wall);
}

BENCHMARK(BM_StartUp)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK(BM_Unlock)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
