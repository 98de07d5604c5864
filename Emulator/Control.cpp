/*
 * Turns one JSON control request into one JSON answer for the emulator host. RunControl parses the
 * text, reads the shared "cmd" and "disk" fields, and handles status, add-disk and trace itself.
 * The per-disk commands go to Finger, Fault and Set, which act on the Disk that the host returns.
 * The field readers throw BadField, whose text becomes the answer's error unchanged, while any
 * other exception becomes "bad request: …". Answers are built as json values and dumped once at
 * the end, with invalid UTF-8 replaced rather than thrown.
 */
#include "Control.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Bytes.h"
#include "Emu/EmuProtocol.h"

namespace emu {
namespace {

using nlohmann::json;

// A request field that does not fit; its text is the answer's error.
class BadField : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number from `low` to `high`; anything else (a fraction, a text, a number out of range) is
// refused, never cut down to fit.
template <typename T>
T WholeNumber(const json& value, const std::string& name, uint64_t low, uint64_t high) {
  // The range text is built once and used in both refusals, e.g. low 1, high 8 and value 9 give
  // "slot must be a whole number from 1 to 8, not 9".
  const std::string range = " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  // is_number_integer is false for floats, so 3.0 is refused just like "3", true or null.
  if (!value.is_number_integer()) throw BadField(name + range + ", not " + value.dump());
  // nlohmann stores parsed non-negative integers as unsigned and negative ones as signed. Reading
  // each kind in its own type keeps values above the int64 maximum whole.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v >= low && v <= high) return static_cast<T>(v);
  } else {
    const int64_t v = value.get<int64_t>();
    // The v >= 0 test runs before the casts, so -1 is refused instead of becoming a huge unsigned
    // value that might pass the range test.
    if (v >= 0 && static_cast<uint64_t>(v) >= low && static_cast<uint64_t>(v) <= high) return static_cast<T>(v);
  }
  throw BadField(name + range + ", not " + value.dump());
}

// Reads the named field of a request, or gives `fallback` when the field is absent. A present but
// wrong field (null, text, out of range) still throws; it never falls back. The default `high` is
// T's own maximum, e.g. 255 for uint8_t.
template <typename T>
T WholeNumber(const json& request, const std::string& name, T fallback, uint64_t low = 0,
              uint64_t high = std::numeric_limits<T>::max()) {
  return request.contains(name) ? WholeNumber<T>(request.at(name), name, low, high) : fallback;
}

// Takes the value itself rather than the request, so callers check `contains` first and leave the
// setting alone when it is absent.
bool Flag(const json& value, const std::string& name) {
  if (!value.is_boolean()) throw BadField(name + " must be true or false, not " + value.dump());
  return value.get<bool>();
}

// An absent field gives `fallback`; a present non-string throws instead of falling back.
std::string Word(const json& request, const std::string& name, const std::string& fallback) {
  if (!request.contains(name)) return fallback;
  const json& value = request.at(name);
  if (!value.is_string()) throw BadField(name + " must be a text, not " + value.dump());
  return value.get<std::string>();
}

// The longest re-enumeration gap `set` takes: ten minutes.
constexpr uint32_t kMaxReenumerateMs = 600000;

// The newest `count` trace lines (0: all kept) that fit in one answer; `omitted` counts the older
// ones left out for room.
json TraceAnswer(const TraceLog& trace, size_t count) {
  const std::vector<std::string> lines = trace.Lines(count);
  // Keeps 64 KiB of the frame for the "ok" and "omitted" members and the JSON framing, so the
  // lines get the rest.
  constexpr size_t kRoom = plat::emuwire::kMaxFrame - (64u << 10);  // the rest of the answer fits in 64 KiB
  size_t used = 0;
  size_t first = lines.size();
  // Walks from the newest line backwards, costing each line as its dumped JSON text plus one for
  // the separating comma. It stops at the first line that does not fit, so the kept lines are
  // always the newest contiguous run. For example, with room 55 and line costs 41, 31, 21 (oldest
  // first), it keeps the last two (52 in all) and sets omitted to 1.
  while (first > 0) {
    // Uses the same replace handler as the final dump in RunControl, so invalid UTF-8 neither
    // throws here nor costs a different size than it will in the answer.
    const size_t size = json(lines[first - 1]).dump(-1, ' ', false, json::error_handler_t::replace).size() + 1;
    if (used + size > kRoom) break;
    used += size;
    --first;
  }
  json kept = json::array();
  for (size_t i = first; i < lines.size(); ++i) kept.push_back(lines[i]);
  // `first` is the number of lines Lines(count) returned but left out for room; lines that `count`
  // already cut are not counted.
  return {{"ok", true}, {"lines", kept}, {"omitted", first}};
}

const char* KindName(uint8_t kind) {
  switch (kind) {
    case kUnitCdRom: return "cd-rom";
    case kUnitPublic: return "public";
    case kUnitSecure: return "secure";
    case kUnitHidden: return "hidden";
  }
  // Any kind not named above, including an unexpected value, is reported as "other".
  return "other";
}

std::string HexNumber(uint32_t v, int width) {
  char text[16];
  // The `*` takes the width from the arguments, e.g. v = 0x1a, width 4 gives "0x001a". Sixteen
  // bytes hold "0x", eight hex digits and the terminator.
  std::snprintf(text, sizeof text, "0x%0*x", width, v);
  return text;
}

const char* LedName(LedState s) {
  // Any state other than kOn and kBlink is reported as "off".
  return s == LedState::kOn ? "on" : s == LedState::kBlink ? "blink" : "off";
}

json ModuleJson(const FingerprintModuleView& m) {
  json slots = json::array();
  int used = 0;
  // Slots are reported 1-based (index 0 is slot 1) and only occupied ones are listed, so
  // slots_in_use is the length of `slots`.
  for (size_t i = 0; i < m.slots.size(); ++i) {
    if (!m.slots[i].occupied) continue;
    ++used;
    slots.push_back({{"slot", i + 1}, {"name", m.slots[i].name}});
  }
  const char* activity = m.activity == ModuleActivity::kEnrolling   ? "enrolling"
                         : m.activity == ModuleActivity::kVerifying ? "verifying"
                                                                    : "idle";
  // module_id shows only the first 8 bytes in hex, followed by "..".
  return {{"connected", m.connected},
          {"ready", m.ready},
          {"pin_verified", m.pinVerified},
          {"pin_locked", m.pinLocked},
          {"wrong_pins", m.wrongPinCount},
          {"slots_in_use", used},
          {"slots", slots},
          {"module_id", Hex({m.moduleId.data(), 8}) + ".."},
          {"activity", activity},
          {"enroll_progress", m.enrollProgress},
          {"firmware_version", HexNumber(m.firmwareVersion, 4)},
          {"leds", {{"red", LedName(m.red)}, {"green", LedName(m.green)}, {"blue", LedName(m.blue)}}}};
}

json FaultJson(const FaultRule& r) {
  return {{"id", r.id},       {"type", std::string(FaultTypeName(r.type))},
          {"command", r.command}, {"skip", r.skip},
          {"times", r.times}, {"rate", r.rate},
          {"fired", r.fired}};
}

// Dereferences the disk without a check; the only caller passes numbers taken from
// host.DiskNumbers().
json DiskJson(Host& host, uint32_t number) {
  const auto disk = host.DiskByNumber(number);
  const DiskState s = disk->State();
  const Session session = disk->SessionState();
  json loggedIn = json::array();
  for (size_t i = 0; i < s.accounts.size(); ++i) {
    // session.loggedIn is indexed in step with s.accounts; names are listed only for the accounts
    // whose flag is set.
    if (session.loggedIn[i]) loggedIn.push_back(s.accounts[i].name);
  }
  json units = json::array();
  // Host lists units for all disks, so only those whose `disk` equals this number are kept.
  for (const auto& u : host.Units()) {
    if (u.disk != number) continue;
    units.push_back({{"lun", u.lun},
                     {"kind", KindName(u.kind)},
                     {"letter", u.letter ? std::string(1, u.letter) : std::string()},
                     {"drive_type", u.driveType},
                     {"physical_index", u.physicalIndex},
                     {"path", u.path},
                     {"bytes", u.bytes},
                     {"backing_file", u.backingFile.string()}});
  }
  json luns = json::array();
  for (size_t i = 0; i < s.luns.size(); ++i) {
    luns.push_back({{"lun", i},
                    {"kind", KindName(s.luns[i].Kind())},
                    {"start", s.luns[i].start},
                    {"sectors", s.luns[i].sectors},
                    {"attribute", HexNumber(s.luns[i].attribute, 4)},
                    {"backing_file", (disk->Folder() / ("lun" + std::to_string(i) + ".img")).string()}});
  }
  json faults = json::array();
  for (const auto& r : disk->Faults().Rules()) faults.push_back(FaultJson(r));
  // A copy of the module faults, read once so that all the module_faults members come from the
  // same snapshot.
  const FingerprintFaults mf = disk->Module().Faults();
  return {{"disk", number},
          {"folder", disk->Folder().string()},
          {"plugged", host.IsPlugged(number)},
          {"device_id", HexNumber(s.deviceId, 8)},
          {"serial", s.serial},
          {"firmware_version", HexNumber(s.firmwareVersion, 4)},
          {"firmware_state", session.firmwareState},
          {"lock_state", session.secureOpen ? "unlocked" : "locked"},
          {"handshake_done", session.handshakeDone},
          {"logged_in", loggedIn},
          {"led", session.led},
          {"dek_generation", s.dekGeneration},
          {"reenumerate_ms", s.reenumerateMs},
          {"module", ModuleJson(disk->Module().Inspect())},
          {"module_faults",
           {{"silent", mf.neverAnswers},
            {"slow_polls", mf.slowPolls},
            {"slow_ms", mf.slowDelay.count()},
            {"not_ready_probes", mf.notReadyProbes},
            {"never_ready", mf.neverReady},
            {"bad_crc", mf.responseCrc == CrcFault::kAlways       ? "always"
                        : mf.responseCrc == CrcFault::kOnce       ? "once"
                        : mf.responseCrc == CrcFault::kCompletion ? "completion"
                                                                  : "off"}}},
          {"faults", faults},
          {"units", units},
          {"luns", luns}};
}

json Fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// A missing action reads as "" and falls through to the final refusal.
json Finger(const std::shared_ptr<Disk>& disk, const json& r) {
  const std::string action = Word(r, "action", "");
  FingerprintModule& m = disk->Module();
  if (action == "enroll-ok") {
    m.ScriptEnrollTouch(true);
  } else if (action == "enroll-fail") {
    m.ScriptEnrollTouch(false);
  } else if (action == "match") {
    // This gives a clearer message than the range error for an absent slot. A slot outside
    // 1..kFingerprintSlots, including the 0 that `ctl` sends by default, throws BadField instead.
    if (!r.contains("slot")) return Fail("match needs a slot from 1 to " + std::to_string(kFingerprintSlots));
    m.ScriptMatch(WholeNumber<uint8_t>(r.at("slot"), "slot", 1, kFingerprintSlots));
  } else if (action == "no-match") {
    m.ScriptNoMatch();
  } else if (action == "clear") {
    m.ClearScript();
  } else {
    return Fail("finger action must be enroll-ok, enroll-fail, match, no-match or clear");
  }
  return {{"ok", true}};
}

json Fault(const std::shared_ptr<Disk>& disk, const json& r) {
  // With no action, the request lists the rules.
  const std::string action = Word(r, "action", "list");
  FaultBook& book = disk->Faults();
  if (action == "add") {
    FaultRule rule;
    if (!FaultTypeByName(Word(r, "type", ""), rule.type))
      return Fail("fault type must be transfer-fail, check-condition, no-signature, bad-crc, unplug, module-silent, "
                  "module-slow or module-refuse");
    rule.command = Word(r, "command", "*");
    // "*" matches every command; any other name must be one that CmdByName knows.
    if (rule.command != "*" && CmdByName(rule.command) == Cmd::kUnknown) return Fail("no command " + rule.command);
    // If absent, skip defaults to 0 and times to 1, so a bare add fires once on the next matching
    // command.
    rule.skip = WholeNumber<uint32_t>(r, "skip", 0u);
    rule.times = WholeNumber<uint32_t>(r, "times", 1u);
    const json rate = r.value("rate", json(1.0));
    // The negated test also refuses 0, negative values and values above 1. Integers are accepted,
    // so 1 works as 1.0.
    if (!rate.is_number() || !(rate.get<double>() > 0.0 && rate.get<double>() <= 1.0))
      return Fail("rate must be above 0 and at most 1, not " + rate.dump());
    rule.rate = rate.get<double>();
    const uint32_t id = book.Add(rule);
    return {{"ok", true}, {"id", id}};
  }
  if (action == "remove") {
    // An absent id reads as 0 and is passed on; whether it exists is up to FaultBook::Remove.
    if (!book.Remove(WholeNumber<uint32_t>(r, "id", 0u))) return Fail("no such fault");
    return {{"ok", true}};
  }
  if (action == "clear") {
    book.Clear();
    // clear also resets every module fault to its default FingerprintFaults value, not only the
    // rule book.
    disk->Module().SetFaults(FingerprintFaults{});
    return {{"ok", true}};
  }
  if (action == "seed") {
    book.Seed(WholeNumber<uint64_t>(r, "seed", uint64_t{0}));
    return {{"ok", true}};
  }
  if (action == "module") {
    // Starts from the current module faults and changes only the fields the request names. Each
    // absent field keeps its value, because it is used as the fallback.
    FingerprintFaults f = disk->Module().Faults();
    if (r.contains("silent")) f.neverAnswers = Flag(r.at("silent"), "silent");
    f.slowPolls = WholeNumber<unsigned>(r, "slow_polls", f.slowPolls);
    // slow_ms is read only when present; otherwise slowDelay is left as it is.
    if (r.contains("slow_ms")) f.slowDelay = std::chrono::milliseconds(WholeNumber<unsigned>(r, "slow_ms", 0u));
    f.notReadyProbes = WholeNumber<unsigned>(r, "not_ready", f.notReadyProbes);
    if (r.contains("never_ready")) f.neverReady = Flag(r.at("never_ready"), "never_ready");
    if (r.contains("bad_crc")) {
      // Word throws if bad_crc is not a text, and the chain below refuses any other text.
      const std::string v = Word(r, "bad_crc", "");
      if (v == "once") {
        f.responseCrc = CrcFault::kOnce;
      } else if (v == "always") {
        f.responseCrc = CrcFault::kAlways;
      } else if (v == "completion") {
        f.responseCrc = CrcFault::kCompletion;
      } else if (v == "off") {
        f.responseCrc = CrcFault::kNone;
      } else {
        return Fail("bad_crc must be once, always, completion or off");
      }
    }
    // Written back once at the end. A field that throws or a bad bad_crc returns before this, so a
    // refused request changes no module fault.
    disk->Module().SetFaults(f);
    return {{"ok", true}};
  }
  if (action == "list") {
    json rules = json::array();
    for (const auto& rule : book.Rules()) rules.push_back(FaultJson(rule));
    return {{"ok", true}, {"faults", rules}};
  }
  return Fail("fault action must be add, remove, clear, module, seed or list");
}

// A change that sets one field of the state to a value checked beforehand.
template <typename T>
std::function<void(DiskState&)> Assign(T DiskState::*field, T value) {
  // Captures the member pointer and the already checked value by copy, so the change can run later
  // inside Disk::Update.
  return [field, value](DiskState& s) { s.*field = value; };
}

json Set(const std::shared_ptr<Disk>& disk, const json& r) {
  // A missing key reads as "" and is answered as an unknown setting.
  const std::string key = Word(r, "key", "");
  if (!r.contains("value")) return Fail("set needs a value");
  const json& value = r.at("value");
  // Every value is checked before the state changes: a refused one leaves the disk as it was.
  std::function<void(DiskState&)> change;
  if (key == "reenumerate_ms") {
    // Only reenumerate_ms has a tighter range than its type; e.g. 700000 is refused as above
    // 600000.
    change = Assign(&DiskState::reenumerateMs, WholeNumber<uint32_t>(value, key, 0, kMaxReenumerateMs));
  } else if (key == "firmware_version") {
    change = Assign(&DiskState::firmwareVersion, WholeNumber<uint16_t>(value, key, 0, 0xFFFF));
  } else if (key == "firmware_status") {
    change = Assign(&DiskState::firmwareStatus, WholeNumber<uint8_t>(value, key, 0, 0xFF));
  } else if (key == "device_id") {
    change = Assign(&DiskState::deviceId, WholeNumber<uint32_t>(value, key, 0, 0xFFFFFFFF));
  } else if (key == "data_areas") {
    change = Assign(&DiskState::dataAreas, WholeNumber<uint8_t>(value, key, 0, 0xFF));
  } else if (key == "payload_encryption") {
    change = Assign(&DiskState::payloadEncryption, Flag(value, key));
  } else if (key == "transparent_read_encrypted") {
    change = Assign(&DiskState::transparentReadEncrypted, Flag(value, key));
  } else if (key == "dek_needs_status_token") {
    change = Assign(&DiskState::dekNeedsStatusToken, Flag(value, key));
  } else {
    return Fail("unknown setting " + key);
  }
  std::string error;
  // Update can still refuse the change and fills `error`, which becomes the answer's error.
  if (!disk->Update(change, error)) return Fail(error);
  return {{"ok", true}};
}

}  // namespace

std::filesystem::path DiskFolder(const std::filesystem::path& stateFolder, uint32_t number) {
  // e.g. number 3 gives STATE/disk-3, the name that Serve scans for at start-up.
  return stateFolder / ("disk-" + std::to_string(number));
}

std::string RunControl(Host& host, const std::string& request, const ControlContext& context) {
  json answer;
  try {
    const json r = json::parse(request);
    // A valid JSON value that is not an object (such as an array) is refused through BadField, so
    // its error has no "bad request:" prefix.
    if (!r.is_object()) throw BadField("a request is a JSON object");
    const std::string cmd = Word(r, "cmd", "");
    // Read before the command is chosen, so a malformed "disk" fails every command, even status.
    // Absent means 1, and 0 is refused.
    const uint32_t number = WholeNumber<uint32_t>(r, "disk", 1u, 1);
    if (cmd == "status") {
      json disks = json::array();
      for (uint32_t n : host.DiskNumbers()) disks.push_back(DiskJson(host, n));
      answer = {{"ok", true}, {"disks", disks}};
    } else if (cmd == "add-disk") {
      const auto numbers = host.DiskNumbers();
      // One past the last number listed, so gaps are not reused, e.g. disks 1, 2 and 5 lead to 6.
      const uint32_t next = numbers.empty() ? 1 : numbers.back() + 1;
      std::string error;
      const DiskState fresh = NewDiskState(next, context.fixedIdentity);
      const uint32_t n = host.AddDisk(DiskFolder(context.stateFolder, next), &fresh, error);
      // AddDisk returns 0 on failure with `error` filled; the disk is plugged only on success.
      answer = n == 0 ? Fail(error) : json{{"ok", true}, {"disk", n}};
      if (n != 0) host.Plug(n);
    } else if (cmd == "trace") {
      // An absent "lines" reads as 0, meaning all kept lines.
      answer = TraceAnswer(*host.Trace(), WholeNumber<uint32_t>(r, "lines", 0u));
    } else {
      // The remaining commands all need an existing disk, so the lookup and the "no disk N"
      // refusal are shared.
      const auto disk = host.DiskByNumber(number);
      if (!disk) {
        answer = Fail("no disk " + std::to_string(number));
      } else if (cmd == "plug") {
        host.Plug(number);
        answer = {{"ok", true}};
      } else if (cmd == "unplug") {
        host.Unplug(number);
        answer = {{"ok", true}};
      } else if (cmd == "finger") {
        answer = Finger(disk, r);
      } else if (cmd == "fault") {
        answer = Fault(disk, r);
      } else if (cmd == "set") {
        answer = Set(disk, r);
      } else {
        answer = Fail("unknown command '" + cmd + "'");
      }
    }
  } catch (const BadField& e) {
    answer = Fail(e.what());
  } catch (const std::exception& e) {
    // Covers, among others, nlohmann's parse errors for text that is not JSON at all.
    answer = Fail(std::string("bad request: ") + e.what());
  }
  // Outside the try, so the replace handler is what keeps invalid UTF-8 (e.g. an echoed command
  // name) from throwing here.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace emu
