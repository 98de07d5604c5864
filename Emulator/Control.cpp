#include "Control.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Bytes.h"

namespace emu {
namespace {

using nlohmann::json;

const char* KindName(uint8_t kind) {
  switch (kind) {
    case kUnitCdRom: return "cd-rom";
    case kUnitPublic: return "public";
    case kUnitSecure: return "secure";
    case kUnitHidden: return "hidden";
  }
  return "other";
}

std::string HexNumber(uint32_t v, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", width, v);
  return text;
}

const char* LedName(LedState s) {
  return s == LedState::kOn ? "on" : s == LedState::kBlink ? "blink" : "off";
}

json ModuleJson(const FingerprintModuleView& m) {
  json slots = json::array();
  int used = 0;
  for (size_t i = 0; i < m.slots.size(); ++i) {
    if (!m.slots[i].occupied) continue;
    ++used;
    slots.push_back({{"slot", i + 1}, {"name", m.slots[i].name}});
  }
  const char* activity = m.activity == ModuleActivity::kEnrolling   ? "enrolling"
                         : m.activity == ModuleActivity::kVerifying ? "verifying"
                                                                    : "idle";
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

json DiskJson(Host& host, uint32_t number) {
  const auto disk = host.DiskByNumber(number);
  const DiskState s = disk->State();
  const Session session = disk->SessionState();
  json loggedIn = json::array();
  for (size_t i = 0; i < s.accounts.size(); ++i) {
    if (session.loggedIn[i]) loggedIn.push_back(s.accounts[i].name);
  }
  json units = json::array();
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
  const FingerprintFaults mf = disk->Module().Faults();
  return {{"disk", number},
          {"folder", disk->Folder().string()},
          {"plugged", host.IsPlugged(number)},
          {"device_id", HexNumber(s.deviceId, 8)},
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
            {"bad_crc", mf.responseCrc == CrcFault::kAlways ? "always"
                        : mf.responseCrc == CrcFault::kOnce ? "once"
                                                            : "off"}}},
          {"faults", faults},
          {"units", units},
          {"luns", luns}};
}

json Fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

json Finger(const std::shared_ptr<Disk>& disk, const json& r) {
  const std::string action = r.value("action", "");
  FingerprintModule& m = disk->Module();
  if (action == "enroll-ok") {
    m.ScriptEnrollTouch(true);
  } else if (action == "enroll-fail") {
    m.ScriptEnrollTouch(false);
  } else if (action == "match") {
    const int slot = r.value("slot", 0);
    if (slot < 1 || slot > static_cast<int>(kFingerprintSlots)) return Fail("slot must be 1 to 8");
    m.ScriptMatch(static_cast<uint8_t>(slot));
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
  const std::string action = r.value("action", "list");
  FaultBook& book = disk->Faults();
  if (action == "add") {
    FaultRule rule;
    if (!FaultTypeByName(r.value("type", ""), rule.type))
      return Fail("fault type must be transfer-fail, check-condition, no-signature, bad-crc or unplug");
    rule.command = r.value("command", "*");
    if (rule.command != "*" && CmdByName(rule.command) == Cmd::kUnknown) return Fail("no command " + rule.command);
    rule.skip = r.value("skip", 0u);
    rule.times = r.value("times", 1u);
    rule.rate = r.value("rate", 1.0);
    if (!(rule.rate > 0.0 && rule.rate <= 1.0)) return Fail("rate must be above 0 and at most 1");
    const uint32_t id = book.Add(rule);
    return {{"ok", true}, {"id", id}};
  }
  if (action == "remove") {
    if (!book.Remove(r.value("id", 0u))) return Fail("no such fault");
    return {{"ok", true}};
  }
  if (action == "clear") {
    book.Clear();
    disk->Module().SetFaults(FingerprintFaults{});
    return {{"ok", true}};
  }
  if (action == "seed") {
    book.Seed(r.value("seed", 0ull));
    return {{"ok", true}};
  }
  if (action == "module") {
    FingerprintFaults f = disk->Module().Faults();
    if (r.contains("silent")) f.neverAnswers = r.at("silent").get<bool>();
    if (r.contains("slow_polls")) f.slowPolls = r.at("slow_polls").get<unsigned>();
    if (r.contains("slow_ms")) f.slowDelay = std::chrono::milliseconds(r.at("slow_ms").get<unsigned>());
    if (r.contains("not_ready")) f.notReadyProbes = r.at("not_ready").get<unsigned>();
    if (r.contains("never_ready")) f.neverReady = r.at("never_ready").get<bool>();
    if (r.contains("bad_crc")) {
      const std::string v = r.at("bad_crc").get<std::string>();
      if (v == "once") {
        f.responseCrc = CrcFault::kOnce;
      } else if (v == "always") {
        f.responseCrc = CrcFault::kAlways;
      } else if (v == "off") {
        f.responseCrc = CrcFault::kNone;
      } else {
        return Fail("bad_crc must be once, always or off");
      }
    }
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

json Set(const std::shared_ptr<Disk>& disk, const json& r) {
  const std::string key = r.value("key", "");
  const json& value = r.at("value");
  std::string error;
  bool known = true;
  const bool ok = disk->Update(
      [&](DiskState& s) {
        if (key == "reenumerate_ms") {
          s.reenumerateMs = value.get<uint32_t>();
        } else if (key == "firmware_version") {
          s.firmwareVersion = value.get<uint16_t>();
        } else if (key == "firmware_status") {
          s.firmwareStatus = value.get<uint8_t>();
        } else if (key == "device_id") {
          s.deviceId = value.get<uint32_t>();
        } else if (key == "payload_encryption") {
          s.payloadEncryption = value.get<bool>();
        } else if (key == "transparent_read_encrypted") {
          s.transparentReadEncrypted = value.get<bool>();
        } else if (key == "dek_needs_status_token") {
          s.dekNeedsStatusToken = value.get<bool>();
        } else if (key == "data_areas") {
          s.dataAreas = value.get<uint8_t>();
        } else {
          known = false;
        }
      },
      error);
  if (!known) return Fail("unknown setting " + key);
  if (!ok) return Fail(error);
  return {{"ok", true}};
}

}  // namespace

std::filesystem::path DiskFolder(const std::filesystem::path& stateFolder, uint32_t number) {
  return stateFolder / ("disk-" + std::to_string(number));
}

std::string RunControl(Host& host, const std::string& request, const ControlContext& context) {
  json answer;
  try {
    const json r = json::parse(request);
    const std::string cmd = r.value("cmd", "");
    const uint32_t number = r.value("disk", 1u);
    if (cmd == "status") {
      json disks = json::array();
      for (uint32_t n : host.DiskNumbers()) disks.push_back(DiskJson(host, n));
      answer = {{"ok", true}, {"disks", disks}};
    } else if (cmd == "add-disk") {
      const auto numbers = host.DiskNumbers();
      const uint32_t next = numbers.empty() ? 1 : numbers.back() + 1;
      std::string error;
      const uint32_t n = host.AddDisk(DiskFolder(context.stateFolder, next), nullptr, error);
      answer = n == 0 ? Fail(error) : json{{"ok", true}, {"disk", n}};
      if (n != 0) host.Plug(n);
    } else if (cmd == "trace") {
      answer = {{"ok", true}, {"lines", host.Trace()->Lines(r.value("lines", 0u))}};
    } else {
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
  } catch (const std::exception& e) {
    answer = Fail(std::string("bad request: ") + e.what());
  }
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace emu
