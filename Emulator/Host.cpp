/*
 * Emulates the machine the disks plug into. Plug, Unplug and command effects add or remove
 * presented units under one mutex and queue numbered arrival and removal events. A background
 * thread re-presents units whose re-enumeration is due and hands queued events to subscribers
 * outside that mutex. Handles name one unit appearance by its instance number, so commands
 * reaching a unit that has gone fail with kErrDeviceGone. The system disk has no Disk object;
 * handles to it answer from fixed values here.
 */
#include "Host.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace emu {

// Status 2 is CHECK CONDITION; 0x70 marks fixed-format sense with the key at byte 2, the
// additional length 10 at byte 7, and ASC and ASCQ at bytes 12 and 13.
plat::ScsiReply CheckCondition(const Sense& s) {
  plat::ScsiReply r;
  r.completed = true;
  r.scsiStatus = 2;
  r.sense[0] = 0x70;
  r.sense[2] = s.key;
  r.sense[7] = 10;
  r.sense[12] = s.asc;
  r.sense[13] = s.ascq;
  return r;
}

namespace {

constexpr uint32_t kErrInvalidHandle = 6;  // as ERROR_INVALID_HANDLE
// 64 GiB, so READ CAPACITY reports 2^27 blocks of 512 bytes, the last being 134217727.
constexpr uint64_t kSystemDiskBytes = 64ull << 30;

const char* KindText(uint8_t kind) {
  switch (kind) {
    case kUnitCdRom: return "CD-ROM";
    case kUnitPublic: return "public";
    case kUnitSecure: return "secure";
    case kUnitHidden: return "hidden";
  }
  return "other";
}

// The system disk answers a few standard commands, as any plain disk would.
plat::ScsiReply SystemDiskScsi(const uint8_t* cdb, uint8_t cdbLength, uint32_t length,
                               std::vector<uint8_t>& dataIn) {
  plat::ScsiReply r;
  r.completed = true;
  // Any opcode other than TEST UNIT READY, INQUIRY and READ CAPACITY(10) gets the same
  // invalid-opcode sense.
  if (cdbLength == 0) return CheckCondition(kSenseBadOpcode);
  switch (cdb[0]) {
    case 0x00: return r;
    case 0x12: {
      uint8_t record[36] = {0x00, 0x00, 0x06, 0x02, 31};
      std::memcpy(record + 8, "ZARNET  SystemDisk      0100", 28);
      // The buffer is sized to what was asked and zero-filled, and at most the 36-byte record is
      // copied in; asking for 5 bytes returns the record's first five.
      dataIn.assign(length, 0);
      std::memcpy(dataIn.data(), record, std::min<size_t>(length, sizeof record));
      return r;
    }
    case 0x25:
      if (length != 8) return CheckCondition(kSenseBadLength);
      dataIn.assign(8, 0);
      PutBe32(dataIn.data(), static_cast<uint32_t>(kSystemDiskBytes / 512 - 1));
      PutBe32(dataIn.data() + 4, 512);
      return r;
  }
  return CheckCondition(kSenseBadOpcode);
}

}  // namespace

Host::Host(HostOptions options) : options_(std::move(options)), trace_(std::make_shared<TraceLog>()) {
  system_.disk = 0;
  system_.letter = 'C';
  system_.driveType = plat::kDriveFixed;
  system_.deviceClass = plat::kDeviceDisk;
  system_.physicalIndex = 0;
  system_.bytes = kSystemDiskBytes;
  system_.path = "emu:system";
  system_.instance = 0;
  thread_ = std::thread([this] { Run(); });
  thread_id_ = thread_.get_id();
}

Host::~Host() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

uint32_t Host::AddDisk(const std::filesystem::path& folder, const DiskState* fresh, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One more than the highest number in the map, so the first disk is 1.
  const uint32_t number = disks_.empty() ? 1 : disks_.rbegin()->first + 1;
  auto disk = Disk::Open(number, folder, fresh, options_.disk, trace_, error);
  if (!disk) return 0;
  disks_[number].disk = std::move(disk);
  return number;
}

std::shared_ptr<Disk> Host::DiskByNumber(uint32_t disk) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = disks_.find(disk);
  return it == disks_.end() ? nullptr : it->second.disk;
}

std::vector<uint32_t> Host::DiskNumbers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> numbers;
  for (const auto& [n, slot] : disks_) numbers.push_back(n);
  return numbers;
}

bool Host::IsPlugged(uint32_t disk) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = disks_.find(disk);
  return it != disks_.end() && it->second.plugged;
}

bool Host::Plug(uint32_t disk) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = disks_.find(disk);
  if (it == disks_.end()) return false;
  // Plugging twice succeeds without a second power-on or duplicate arrival events.
  if (it->second.plugged) return true;
  it->second.disk->PowerOn();
  it->second.plugged = true;
  trace_->Add("disk " + std::to_string(disk) + " | plugged");
  PresentLocked(disk);
  return true;
}

bool Host::Unplug(uint32_t disk) {
  std::shared_ptr<Disk> d;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = disks_.find(disk);
    if (it == disks_.end()) return false;
    if (!it->second.plugged) return true;
    // Removal events are queued before the slot is marked unplugged. Clearing pending stops the
    // thread from re-presenting units of an unplugged disk.
    RemoveLocked(disk);
    it->second.plugged = false;
    it->second.pending = false;
    d = it->second.disk;
    trace_->Add("disk " + std::to_string(disk) + " | unplugged");
  }
  // Power-off runs after the mutex is released. The idle notice wakes WaitIdle, whose condition
  // may have become true when pending was cleared.
  d->PowerOff();
  idle_.notify_all();
  return true;
}

void Host::EnqueueLocked(plat::DeviceEvent::Kind kind, const PresentedUnit& unit) {
  plat::DeviceEvent e;
  e.kind = kind;
  e.letter = unit.letter;
  e.driveType = unit.driveType;
  e.path = unit.path;
  // Sequence numbers start at 1 and rise by one per event; a subscriber's `since` is compared
  // against them.
  events_.push_back({++lastEvent_, e});
  std::string text = "disk " + std::to_string(unit.disk) + " | " +
                     (kind == plat::DeviceEvent::kArrival ? "arrival " : "removal ") +
                     (unit.letter != 0 ? std::string(1, unit.letter) + ": " : std::string()) + "lun " +
                     std::to_string(unit.lun) + " (" + KindText(unit.kind) + ") drive " +
                     std::to_string(unit.physicalIndex) + " " + unit.path;
  trace_->Add(text);
  wake_.notify_all();
}

void Host::PresentLocked(uint32_t disk) {
  const auto& slot = disks_.at(disk);
  for (const UnitView& v : slot.disk->PresentedUnits()) {
    PresentedUnit u;
    u.disk = disk;
    u.lun = v.lun;
    u.kind = v.kind;
    // CD-ROM units appear as CD-ROM drives; every other unit appears as a removable disk.
    u.driveType = v.kind == kUnitCdRom ? plat::kDriveCdRom : plat::kDriveRemovable;
    u.deviceClass = v.kind == kUnitCdRom ? plat::kDeviceCdRom : plat::kDeviceDisk;
    u.bytes = v.bytes;
    u.blockSize = v.blockSize;
    u.backingFile = v.backingFile;
    u.path = "emu:disk" + std::to_string(disk) + "/lun" + std::to_string(v.lun);
    u.instance = nextInstance_++;
    auto taken = [this](char l) {
      return std::any_of(units_.begin(), units_.end(), [l](const PresentedUnit& x) { return x.letter == l; });
    };
    // Scans at most the 23 letters D to Z, wrapping past Z back to D. Rotating after F tries G
    // first; without rotation D is always tried first. If all 23 are taken the unit gets no
    // letter.
    for (int step = 0; step < 23; ++step) {
      const char first = options_.rotateLetters ? static_cast<char>(lastLetter_ + 1) : 'D';
      char l = static_cast<char>(first + step);
      if (l > 'Z') l = static_cast<char>(l - 23);
      if (!taken(l)) {
        u.letter = l;
        break;
      }
    }
    // Only a unit that got a letter moves the rotation point.
    if (u.letter != 0) lastLetter_ = u.letter;
    // Takes the lowest number from 1 that no presented unit uses; with 1 and 3 in use the unit
    // gets 2.
    for (uint32_t index = 1;; ++index) {
      const bool used = std::any_of(units_.begin(), units_.end(),
                                    [index](const PresentedUnit& x) { return x.physicalIndex == index; });
      if (!used) {
        u.physicalIndex = index;
        break;
      }
    }
    units_.push_back(u);
    EnqueueLocked(plat::DeviceEvent::kArrival, u);
  }
}

void Host::RemoveLocked(uint32_t disk) {
  for (auto it = units_.begin(); it != units_.end();) {
    if (it->disk == disk) {
      EnqueueLocked(plat::DeviceEvent::kRemoval, *it);
      it = units_.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns a pointer into units_, valid only while the mutex is held and units_ is unchanged.
const PresentedUnit* Host::UnitByInstanceLocked(uint64_t instance) const {
  for (const auto& u : units_) {
    if (u.instance == instance) return &u;
  }
  return nullptr;
}

void Host::AfterCommand(uint32_t disk, Effect effect) {
  if (effect == Effect::kNone) return;
  std::shared_ptr<Disk> unplugged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = disks_.find(disk);
    // An effect on a disk that is already unplugged or gone is ignored.
    if (it == disks_.end() || !it->second.plugged) return;
    // Both effects drop the units at once. An unplug marks the disk unplugged; any other effect
    // sets a due time the Run thread waits for before presenting the units again.
    RemoveLocked(disk);
    if (effect == Effect::kUnplug) {
      it->second.plugged = false;
      it->second.pending = false;
      unplugged = it->second.disk;
      trace_->Add("disk " + std::to_string(disk) + " | unplugged (fault)");
    } else {
      const uint32_t ms = it->second.disk->State().reenumerateMs;
      it->second.pending = true;
      it->second.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      trace_->Add("disk " + std::to_string(disk) + " | re-enumerating, units back in " +
                  std::to_string(ms) + " ms");
    }
  }
  if (unplugged) unplugged->PowerOff();
  wake_.notify_all();
}

// Holds mutex_ except while delivering. Each pass first presents disks whose re-enumeration is due
// and finds the earliest still pending, then delivers a whole batch of events, or else sleeps
// until an event, a stop, or that due time, at most one hour ahead.
void Host::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(1);
    for (auto& [number, slot] : disks_) {
      if (!slot.pending) continue;
      if (slot.due <= now) {
        slot.pending = false;
        if (slot.plugged) PresentLocked(number);
      } else {
        next = std::min(next, slot.due);
      }
    }
    if (!events_.empty()) {
      std::vector<QueuedEvent> batch;
      // Swapping out the queue lets other threads enqueue new events while this batch is delivered
      // without mutex_.
      batch.swap(events_);
      delivering_ = true;
      lock.unlock();
      {
        std::lock_guard<std::mutex> subscribers(subscribersMutex_);
        for (const auto& queued : batch) {
          std::vector<uint64_t> ids;
          // Ids are copied before each event, so a handler may add or erase subscribers without
          // invalidating this loop.
          for (const auto& [id, subscriber] : subscribers_) ids.push_back(id);
          for (uint64_t id : ids) {
            const auto it = subscribers_.find(id);
            // A subscriber added after an event was queued has a `since` at or above its sequence
            // and never sees it.
            if (it == subscribers_.end() || queued.sequence <= it->second.since) continue;
            // A copy of the handler is called, so erasing its subscriber during the call leaves
            // the running handler intact.
            const plat::DeviceEventHandler handler = it->second.handler;
            handler(queued.event);
          }
        }
      }
      lock.lock();
      // delivering_ stays set while the mutex is released, so WaitIdle cannot report idle in the
      // middle of a batch.
      delivering_ = false;
      idle_.notify_all();
      continue;
    }
    idle_.notify_all();
    wake_.wait_until(lock, next, [this, next] {
      return stop_ || !events_.empty() || std::chrono::steady_clock::now() >= next;
    });
  }
}

bool Host::WaitIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Idle means no queued events, no batch being delivered and no disk waiting to re-present its
  // units.
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    if (!events_.empty() || delivering_) return false;
    return std::none_of(disks_.begin(), disks_.end(), [](const auto& d) { return d.second.pending; });
  });
}

std::vector<PresentedUnit> Host::Units() const {
  std::vector<PresentedUnit> units;
  std::vector<std::shared_ptr<Disk>> disks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    units = units_;
    // Disk pointers are taken in the same order as the units, so the sizes read after unlocking
    // match by index.
    for (const auto& u : units) disks.push_back(disks_.at(u.disk).disk);
  }
  for (size_t i = 0; i < units.size(); ++i) units[i].bytes = disks[i]->UnitBytes(units[i].lun);
  return units;
}

uint32_t Host::LogicalDrives() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bit 2 (C) is always set; each lettered unit adds its bit, so a unit on D gives 0xC.
  uint32_t mask = 1u << ('C' - 'A');
  for (const auto& u : units_) {
    if (u.letter != 0) mask |= 1u << (u.letter - 'A');
  }
  return mask;
}

int Host::DriveTypeOf(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // The letter is upper-cased first, so 'c' also gives the fixed system drive; an unused letter
  // gives kDriveNoRootDir.
  if (l == 'C') return plat::kDriveFixed;
  for (const auto& u : units_) {
    if (u.letter == l) return u.driveType;
  }
  return plat::kDriveNoRootDir;
}

uint64_t Host::Open(const std::string& path, uint32_t& systemError) {
  std::lock_guard<std::mutex> lock(mutex_);
  char letter = 0;
  int index = -1;
  const PresentedUnit* unit = nullptr;
  bool system = false;
  if (plat::ParseVolumePath(path, letter)) {
    system = letter == 'C';
    for (const auto& u : units_) {
      if (u.letter == letter) unit = &u;
    }
  } else if (plat::ParsePhysicalDrivePath(path, index)) {
    system = index == 0;
    for (const auto& u : units_) {
      // Physical drive numbers only reach disk-class units, so CD-ROM units cannot be opened this
      // way; index 0 is the system disk.
      if (index > 0 && u.physicalIndex == static_cast<uint32_t>(index) && u.deviceClass == plat::kDeviceDisk)
        unit = &u;
    }
  } else {
    system = path == system_.path;
    for (const auto& u : units_) {
      if (u.path == path) unit = &u;
    }
  }
  if (!system && unit == nullptr) {
    systemError = plat::kErrNotFound;
    return 0;
  }
  const uint64_t id = nextHandle_++;
  // Storing the instance binds the handle to this appearance of the unit; after re-enumeration the
  // same path has a new instance and this handle no longer finds it.
  handles_[id].instance = system ? 0 : unit->instance;
  systemError = 0;
  return id;
}

void Host::Close(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  handles_.erase(handle);
}

std::string Host::HandlePath(uint64_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return {};
  if (it->second.instance == 0) return system_.path;
  const PresentedUnit* u = UnitByInstanceLocked(it->second.instance);
  return u ? u->path : std::string();
}

plat::ScsiReply Host::Scsi(uint64_t handle, const plat::ScsiRequest& request) {
  // dataLength is checked here so the inner Scsi trims dataIn to at most it, which the copy into
  // request.data relies on.
  if (request.dataLength > plat::kMaxScsiTransfer || (request.dataLength != 0 && request.data == nullptr) ||
      request.cdbLength > request.cdb.size()) {
    return plat::FailedReply(request, plat::kErrInvalidParam);
  }
  std::vector<uint8_t> dataIn;
  const auto* out = request.direction == plat::kDataOut ? static_cast<const uint8_t*>(request.data) : nullptr;
  plat::ScsiReply reply =
      Scsi(handle, request.cdb.data(), request.cdbLength, request.direction, request.dataLength, out, dataIn);
  if (!dataIn.empty()) std::memcpy(request.data, dataIn.data(), dataIn.size());
  plat::SettleReply(request, reply);
  return reply;
}

plat::ScsiReply Host::Scsi(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction,
                           uint32_t length, const uint8_t* dataOut, std::vector<uint8_t>& dataIn) {
  plat::ScsiReply reply = RunScsi(handle, cdb, cdbLength, direction, length, dataOut, dataIn);
  // Data-in bytes are kept only for a completed data-in command and trimmed to the requested
  // length.
  if (direction != plat::kDataIn || !reply.completed) dataIn.clear();
  if (dataIn.size() > length) dataIn.resize(length);
  if (!reply.completed) {
    // An unfinished command moved no data, so the whole length is residual; a completed data-in of
    // 36 requested bytes that returned 20 leaves 16.
    reply.residual = direction == plat::kNoData ? 0 : length;
  } else if (direction == plat::kDataIn) {
    reply.residual = length - static_cast<uint32_t>(dataIn.size());
  }
  return reply;
}

plat::ScsiReply Host::RunScsi(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, uint8_t direction,
                              uint32_t length, const uint8_t* dataOut, std::vector<uint8_t>& dataIn) {
  plat::ScsiReply reply;
  dataIn.clear();
  // CDBs longer than 16 bytes and unknown directions are refused before any disk is touched.
  if (cdbLength > 16 || length > plat::kMaxScsiTransfer || direction > plat::kNoData ||
      (direction == plat::kDataOut && length != 0 && dataOut == nullptr)) {
    reply.systemError = plat::kErrInvalidParam;
    return reply;
  }
  std::shared_ptr<Disk> disk;
  uint8_t lun = 0;
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      reply.systemError = kErrInvalidHandle;
      return reply;
    }
    // Instance 0 leaves `disk` empty and routes the command to the fixed system-disk answers
    // below.
    if (it->second.instance != 0) {
      const PresentedUnit* u = UnitByInstanceLocked(it->second.instance);
      if (u == nullptr) {
        reply.systemError = kErrDeviceGone;
        return reply;
      }
      disk = disks_.at(u->disk).disk;
      lun = u->lun;
      number = u->disk;
    }
  }
  if (!disk) return SystemDiskScsi(cdb, cdbLength, length, dataIn);

  WireCommand command;
  command.lun = lun;
  std::memcpy(command.cdb.data(), cdb, cdbLength);
  command.cdbLength = cdbLength;
  command.direction = direction;
  command.length = length;
  if (direction == plat::kDataOut) command.dataOut = {dataOut, length};
  WireAnswer answer = disk->Execute(command);
  // The effect is applied before the reply is built, so a unit switch or unplug is visible to the
  // next call even when this command itself failed.
  AfterCommand(number, answer.effect);
  if (answer.transferFailed) {
    // A fault that unplugged the disk reports the device as gone; any other failed transfer is an
    // I/O error.
    reply.systemError = answer.effect == Effect::kUnplug ? kErrDeviceGone : plat::kErrIo;
    reply.transportError = true;
    return reply;
  }
  if (answer.status != 0) return CheckCondition(answer.sense);
  reply.completed = true;
  if (direction == plat::kDataIn) dataIn = std::move(answer.dataIn);
  return reply;
}

uint32_t Host::Read(uint64_t handle, uint64_t offset, void* buffer, uint32_t length) {
  std::shared_ptr<Disk> disk;
  uint8_t lun = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return kErrInvalidHandle;
    if (it->second.instance == 0) {
      // Written so no addition can overflow: offset 64 GiB with length 0 passes, one byte past the
      // end fails. The system disk reads as zeros.
      if (offset > kSystemDiskBytes || length > kSystemDiskBytes - offset) return plat::kErrInvalidParam;
      std::memset(buffer, 0, length);
      return 0;
    }
    const PresentedUnit* u = UnitByInstanceLocked(it->second.instance);
    if (u == nullptr) return kErrDeviceGone;
    disk = disks_.at(u->disk).disk;
    lun = u->lun;
  }
  return disk->ReadUnit(lun, offset, buffer, length);
}

uint32_t Host::Write(uint64_t handle, uint64_t offset, const void* buffer, uint32_t length) {
  std::shared_ptr<Disk> disk;
  uint8_t lun = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return kErrInvalidHandle;
    // The system disk is read-only through these handles.
    if (it->second.instance == 0) return plat::kErrAccessDenied;
    const PresentedUnit* u = UnitByInstanceLocked(it->second.instance);
    if (u == nullptr) return kErrDeviceGone;
    disk = disks_.at(u->disk).disk;
    lun = u->lun;
  }
  return disk->WriteUnit(lun, offset, buffer, length);
}

uint32_t Host::Query(uint64_t handle, DeviceQuery& query) {
  std::shared_ptr<Disk> disk;
  PresentedUnit unit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return kErrInvalidHandle;
    if (it->second.instance == 0) {
      query.length = system_.bytes;
      query.number = {system_.deviceClass, 0, 0};
      query.serial = "EMU-SYSTEM-DISK";
      return 0;
    }
    const PresentedUnit* u = UnitByInstanceLocked(it->second.instance);
    if (u == nullptr) return kErrDeviceGone;
    unit = *u;
    disk = disks_.at(u->disk).disk;
  }
  // Size and serial are read from the disk after unlocking, using a copy of the unit.
  query.length = disk->UnitBytes(unit.lun);
  query.number = {unit.deviceClass, unit.physicalIndex, 0};
  query.serial = disk->State().serial;
  return 0;
}

uint64_t Host::Subscribe(plat::DeviceEventHandler handler) {
  uint64_t since = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    since = lastEvent_;
  }
  // The host's thread holds the lock while it calls a handler, which may subscribe.
  std::unique_lock<std::mutex> lock(subscribersMutex_, std::defer_lock);
  // On the host's thread subscribersMutex_ is already held by the delivery loop, so locking again
  // would deadlock.
  if (std::this_thread::get_id() != thread_id_) lock.lock();
  const uint64_t id = nextSubscriber_++;
  subscribers_[id] = Subscriber{since, std::move(handler)};
  return id;
}

void Host::Unsubscribe(uint64_t id) {
  if (std::this_thread::get_id() == thread_id_) {
    subscribers_.erase(id);  // the host's thread holds the lock while it calls the handler
    return;
  }
  // Taking the lock waits for any handler call in progress to finish before erasing.
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  subscribers_.erase(id);
}

}  // namespace emu
