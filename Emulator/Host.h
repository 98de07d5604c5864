// The computer the emulated disks are plugged into, as the platform layer sees it: drive letters,
// drive types, physical drive numbers, open handles, and arrival and removal events.
//
// The system disk is letter C and physical drive 0. Each disk, while plugged, presents the units
// its bridge shows (the CD-ROM unit, and the public or the secure unit); each presented unit gets
// the lowest free letter from D and the lowest free physical drive number from 1. When the bridge
// re-enumerates (a unit switch, a reset), all of the disk's units go away at once and come back
// after the disk's reenumerate time; every appearance and disappearance is an event. A handle
// belongs to one appearance of a unit: once the unit has gone, its commands fail.
//
// Thread-safe. Events are delivered on the host's own thread, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Disk.h"
#include "Platform.h"
#include "Trace.h"

namespace emu {

// A CHECK CONDITION answer with fixed-format sense data.
plat::ScsiReply CheckCondition(const Sense& sense);

// System error numbers of emulated handles.
constexpr uint32_t kErrDeviceGone = 1167;  // as ERROR_DEVICE_NOT_CONNECTED

struct HostOptions {
  DiskOptions disk;         // for every disk this host opens
  bool rotateLetters = false;  // true: each appearance takes the next letter after the last one given
};

// A unit that is presented now.
struct PresentedUnit {
  uint32_t disk = 0;  // 0: the system disk
  uint8_t lun = 0;
  uint8_t kind = 0;
  char letter = 0;
  int driveType = plat::kDriveUnknown;
  uint32_t deviceClass = plat::kDeviceDisk;
  uint32_t physicalIndex = 0;
  uint64_t bytes = 0;
  uint32_t blockSize = 512;
  std::string path;  // "emu:disk1/lun0"
  std::filesystem::path backingFile;
  uint64_t instance = 0;  // changes with every appearance
};

struct DeviceQuery {
  uint64_t length = 0;
  plat::DeviceNumber number;
  std::string serial;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::shared_ptr<TraceLog> Trace() const { return trace_; }

  // Opens (or makes factory-new) the disk kept in `folder`, unplugged; returns its number
  // (1, 2, ...) or 0 with a message.
  uint32_t AddDisk(const std::filesystem::path& folder, const DiskState* fresh, std::string& error);
  std::shared_ptr<Disk> DiskByNumber(uint32_t disk) const;
  std::vector<uint32_t> DiskNumbers() const;
  bool IsPlugged(uint32_t disk) const;

  // Plugging presents the disk's units at once; unplugging takes them away at once.
  bool Plug(uint32_t disk);
  bool Unplug(uint32_t disk);

  // Waits until no re-enumeration is pending and every event has been delivered; false when
  // that takes longer than `timeoutMs`.
  bool WaitIdle(uint32_t timeoutMs = 10000);

  std::vector<PresentedUnit> Units() const;
  uint32_t LogicalDrives() const;
  int DriveTypeOf(char letter) const;

  // Handles: opened by volume name ("\\?\D:", "\\.\D:"), physical drive name
  // ("\\.\PhysicalDrive1") or unit path ("emu:disk1/lun0").
  uint64_t Open(const std::string& path, uint32_t& systemError);
  void Close(uint64_t handle);
  std::string HandlePath(uint64_t handle) const;
  plat::ScsiReply Scsi(uint64_t handle, const plat::ScsiRequest& request);
  // The same with the data-out bytes given separately and the data-in bytes returned (the daemon's
  // form): `dataIn` holds only what the unit sent, and the reply's residual counts the rest.
  plat::ScsiReply Scsi(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction,
                       uint32_t length, const uint8_t* dataOut, std::vector<uint8_t>& dataIn);
  uint32_t Read(uint64_t handle, uint64_t offset, void* buffer, uint32_t length);
  uint32_t Write(uint64_t handle, uint64_t offset, const void* buffer, uint32_t length);
  uint32_t Query(uint64_t handle, DeviceQuery& query);

  // Arrival and removal events from now on, on the host's thread.
  uint64_t Subscribe(plat::DeviceEventHandler handler);
  // After it returns no call of that handler is running or will start (except when called from
  // the handler itself).
  void Unsubscribe(uint64_t id);

 private:
  struct DiskSlot {
    std::shared_ptr<Disk> disk;
    bool plugged = false;
    bool pending = false;  // units gone, coming back at `due`
    std::chrono::steady_clock::time_point due;
  };
  struct Handle {
    uint64_t instance = 0;  // 0: the system disk
  };

  void PresentLocked(uint32_t disk);
  void RemoveLocked(uint32_t disk);
  void EnqueueLocked(plat::DeviceEvent::Kind kind, const PresentedUnit& unit);
  const PresentedUnit* UnitByInstanceLocked(uint64_t instance) const;
  void AfterCommand(uint32_t disk, Effect effect);
  // Scsi() before the residual is counted.
  plat::ScsiReply RunScsi(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction,
                          uint32_t length, const uint8_t* dataOut, std::vector<uint8_t>& dataIn);
  void Run();

  HostOptions options_;
  std::shared_ptr<TraceLog> trace_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<uint32_t, DiskSlot> disks_;
  std::vector<PresentedUnit> units_;
  PresentedUnit system_;
  std::map<uint64_t, Handle> handles_;
  uint64_t nextHandle_ = 1;
  uint64_t nextInstance_ = 1;
  char lastLetter_ = 'C';
  struct QueuedEvent {
    uint64_t sequence = 0;
    plat::DeviceEvent event;
  };
  struct Subscriber {
    uint64_t since = 0;  // events up to this sequence happened before it subscribed
    plat::DeviceEventHandler handler;
  };
  std::vector<QueuedEvent> events_;
  uint64_t lastEvent_ = 0;
  bool delivering_ = false;
  bool stop_ = false;

  std::mutex subscribersMutex_;  // held while a handler runs
  std::map<uint64_t, Subscriber> subscribers_;
  uint64_t nextSubscriber_ = 1;
  std::thread::id thread_id_;
  std::thread thread_;
};

}  // namespace emu
