// Byte-addressed transfers of 1 GiB through the device library and the in-process emulated disk,
// against moving the same bytes straight into (and out of) the unit's backing file. The ratio of
// the two is the cost of the library's chunking, the command blocks and the emulated bridge on
// top of the file the unit lives in.
//
// The emulated disk lives in a scratch folder under the system's temporary folder (or
// $ZARNET_BENCH_DIR) and is removed at the end. Needs about 1 GiB of free disk space and 2 GiB
// of memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ardeno_USB_APP_API.h"
#include "Disk.h"
#include "DiskState.h"
#include "Host.h"
#include "InProcBackend.h"

namespace {

constexpr uint64_t kBytes = 1ull << 30;
constexpr uint32_t kCdSectors = 4096;
constexpr uint32_t kUnitSectors = static_cast<uint32_t>(kBytes / 512) + 2048;
constexpr size_t kFileChunk = 1u << 20;
constexpr uint8_t kPublicLun = 1;

class FileHandle {
 public:
  FileHandle(const std::filesystem::path& path, int flags) : fd_(::open(path.c_str(), flags)) {
    if (fd_ < 0) {
      std::fprintf(stderr, "sector_bench: cannot open %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~FileHandle() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

class Bench {
 public:
  Bench() {
    const char* base = std::getenv("ZARNET_BENCH_DIR");
    folder_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
              ("zarnet-sector-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    emu::DiskState fresh = emu::FactoryState(1);
    fresh.luns = {{0, kCdSectors, emu::kUnitCdRom}, {kCdSectors, kUnitSectors, emu::kUnitPublic}};
    host_ = emu::InstallInProcess(folder_ / "disk", {}, &fresh);
    InitArdenoUsbAppA_ArdenoAPI((folder_ / "lib.log").string().c_str(), 1, 1);
    SetEncryMode(0);
    if (OpenDevByLetterA_ArdenoAPI('E', &handle_) != 0 || handle_ == nullptr) Fail("cannot open the public unit E:");
    for (const auto& unit : host_->DiskByNumber(host_->DiskNumbers().at(0))->PresentedUnits()) {
      if (unit.lun == kPublicLun) backing_ = unit.backingFile;
    }
    if (backing_.empty()) Fail("the public unit has no backing file");
    data_.resize(kBytes);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i < data_.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(data_.data() + i, &v, 8);
    }
    back_.resize(kBytes);
    // The unit holds the bytes from the start, so every read can check them in any order.
    FileHandle file(backing_, O_WRONLY);
    if (::pwrite(file.get(), data_.data(), kBytes, 0) != static_cast<ssize_t>(kBytes)) Fail("cannot fill the unit");
  }
  ~Bench() {
    CloseDevByLetter_ArdenoAPI(&handle_);
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    plat::Install(nullptr);
    host_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "sector_bench: %s\n", why.c_str());
    std::exit(1);
  }

  ARDENO_HANDLE handle() const { return handle_; }
  const std::filesystem::path& backing() const { return backing_; }
  std::vector<unsigned char>& data() { return data_; }
  std::vector<unsigned char>& back() { return back_; }
  static constexpr unsigned long long UnitStart() { return 512ull * kCdSectors; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<emu::Host> host_;
  ARDENO_HANDLE handle_ = nullptr;
  std::filesystem::path backing_;
  std::vector<unsigned char> data_;
  std::vector<unsigned char> back_;
};

Bench& Shared() {
  static Bench b;
  return b;
}


// One gigabyte through the library (32 KiB commands) or straight through the backing file
// (1 MiB transfers). Reads land in a cleared buffer and are checked after the timed loop.
bool MoveGigabyte(Bench& b, bool library, bool write) {
  if (library) {
    return write ? WriteDevByHandle_ArdenoAPI(b.handle(), Bench::UnitStart(), kBytes, b.data().data(), nullptr,
                                              nullptr) == 0
                 : ReadDevByHandle_ArdenoAPI(b.handle(), Bench::UnitStart(), kBytes, b.back().data(), nullptr,
                                             nullptr) == 0;
  }
  FileHandle file(b.backing(), write ? O_WRONLY : O_RDONLY);
  for (uint64_t at = 0; at < kBytes; at += kFileChunk) {
    const ssize_t done = write ? ::pwrite(file.get(), b.data().data() + at, kFileChunk, static_cast<off_t>(at))
                               : ::pread(file.get(), b.back().data() + at, kFileChunk, static_cast<off_t>(at));
    if (done != static_cast<ssize_t>(kFileChunk)) return false;
  }
  return true;
}

void Transfer(benchmark::State& state, bool library, bool write) {
  auto& b = Shared();
  for (auto _ : state) {
    if (!write) {
      state.PauseTiming();
      std::memset(b.back().data(), 0, b.back().size());
      state.ResumeTiming();
    }
    if (!MoveGigabyte(b, library, write)) {
      state.SkipWithError(write ? "the write failed" : "the read failed");
      return;
    }
    benchmark::DoNotOptimize(b.back().data());
  }
  if (!write && b.back() != b.data()) state.SkipWithError("the bytes read back differ from the bytes written");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

BENCHMARK_CAPTURE(Transfer, library_write, true, true)->Name("Write1GiB/library")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Transfer, file_write, false, true)->Name("Write1GiB/backing-file")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Transfer, library_read, true, false)->Name("Read1GiB/library")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Transfer, file_read, false, false)->Name("Read1GiB/backing-file")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
