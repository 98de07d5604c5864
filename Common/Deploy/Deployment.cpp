/*
 * Keeps the deployment settings in one process-wide, mutex-guarded object: Get builds it on first
 * use from Defaults, then applies a key = value text file named by an environment variable through
 * ApplySettingsText, recording any failure for LoadError. ApplySettingsText edits a copy and
 * writes it back only when every line is accepted, so a bad file leaves the defaults in place.
 * Override replaces the values inside the same object.
 */
#include "Deploy/Deployment.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "Files/BoundedRead.h"

namespace deploy {
namespace {

// The only family numbers accepted, each a single bit; IsFamilyBit and the product_ids. keys check
// against these.
constexpr uint32_t kFamilies[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

// The built-in command key table: a fixed sequence, produced by a xorshift generator so that it
// is written down once, here.
std::array<uint8_t, 512> DefaultKeyTable() {
  // A 13/17/5 xorshift from a fixed seed keeping the top byte of each state, so every call yields
  // the same 512 bytes.
  std::array<uint8_t, 512> table{};
  uint32_t x = 0x7A3D1C59u;
  for (auto& b : table) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return table;
}

// A string made only of spaces, tabs and carriage returns trims to empty.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Only spaces are dropped, so exactly 2 * count digits must remain, and each pair must be consumed
// whole by strtoul. On failure out may be partly written, which ApplySettingsText tolerates
// because it parses into a copy.
bool ParseHexBytes(const std::string& text, uint8_t* out, size_t count) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    char* end = nullptr;
    const std::string pair = digits.substr(i * 2, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Base 0 accepts decimal, 0x hexadecimal or leading-zero octal: "0x1F" gives 31 and "010" gives 8.
// Trailing characters, values over max and a leading minus are rejected; an overflow returns
// ULLONG_MAX, above every max passed here.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return end == text.c_str() + text.size() && value <= max && text[0] != '-';
}

bool IsPrintableAscii(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The mutex guards both fields; settings stays null until the first Get or Override.
struct State {
  std::mutex mutex;
  std::unique_ptr<Settings> settings;
  std::string loadError;
};

State& GlobalState() {
  static State state;
  return state;
}

}  // namespace

bool IsFamilyBit(uint32_t type) {
  for (uint32_t f : kFamilies) {
    if (f == type) return true;
  }
  return false;
}

// Each of the eleven families gets a list; families 1 and 2 share one, as do 64 and 128.
Settings Defaults() {
  Settings s;
  s.commandKeyTable = DefaultKeyTable();
  s.payloadSignature = 0x544E525Au;
  s.privateInquirySignature = {0xD5, 0x1C};
  s.platformFlagText = "ZARNET-HOST-v1.0.0";
  s.legacyMask = 0xA5;
  s.factoryPassword = "318274";
  const std::vector<uint16_t> shared12 = {0x0740, 0x0741, 0x0750, 0x0751};
  s.productIds[1] = shared12;
  s.productIds[2] = shared12;
  s.productIds[4] = {0x0900, 0x0904};
  s.productIds[8] = {0x0900, 0x0908};
  s.productIds[16] = {0x0900, 0x0916};
  s.productIds[32] = {0x0900, 0x0932};
  s.productIds[512] = {0x0900, 0x0912};
  const std::vector<uint16_t> shared64 = {0x3100, 0x3101, 0x3110, 0x3111};
  s.productIds[64] = shared64;
  s.productIds[128] = shared64;
  s.productIds[256] = {0x2560, 0x2561, 0x2562};
  s.productIds[1024] = {0x1024};
  return s;
}

bool ApplySettingsText(const std::string& text, Settings& settings, std::string& error) {
  // All edits go to the copy s, so any failing line leaves the caller's settings untouched.
  Settings s = settings;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    // A '#' anywhere starts a comment, so no value can contain one.
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    unsigned long long n = 0;
    // A key given twice keeps its last value; each product_ids line replaces that family's whole
    // list.
    if (key == "command_key_table") {
      if (!ParseHexBytes(value, s.commandKeyTable.data(), s.commandKeyTable.size()))
        return fail("command_key_table needs 1024 hex digits");
    } else if (key == "payload_signature") {
      if (!ParseNumber(value, 0xFFFFFFFFull, n)) return fail("payload_signature is not a 32-bit number");
      s.payloadSignature = static_cast<uint32_t>(n);
    } else if (key == "private_inquiry_signature") {
      if (!ParseHexBytes(value, s.privateInquirySignature.data(), 2))
        return fail("private_inquiry_signature needs 4 hex digits");
    } else if (key == "platform_flag_text") {
      if (value.size() != 18 || !IsPrintableAscii(value))
        return fail("platform_flag_text must be 18 printable ASCII characters");
      s.platformFlagText = value;
    } else if (key == "legacy_mask") {
      if (!ParseNumber(value, 0xFF, n)) return fail("legacy_mask is not a byte");
      s.legacyMask = static_cast<uint8_t>(n);
    } else if (key == "factory_password") {
      if (value.empty() || value.size() > 32 || !IsPrintableAscii(value))
        return fail("factory_password must be 1 to 32 printable ASCII characters");
      s.factoryPassword = value;
    } else if (key == "dek_form") {
      if (value == "library") {
        s.dekForm = Settings::DekForm::Library;
      } else if (value == "program") {
        s.dekForm = Settings::DekForm::Program;
      } else {
        return fail("dek_form is library or program");
      }
    } else if (key == "usb_vendor_id") {
      if (!ParseNumber(value, 0xFFFF, n) || n == 0) return fail("usb_vendor_id is a 16-bit number other than 0");
      s.usbVendorId = static_cast<uint16_t>(n);
    } else if (key.rfind("product_ids.", 0) == 0) {
      // The suffix goes through ParseNumber, so "product_ids.0x40" names family 64, and
      // IsFamilyBit then rejects values such as 0 or 3.
      if (!ParseNumber(key.substr(12), 1024, n) || !IsFamilyBit(static_cast<uint32_t>(n)))
        return fail("unknown family in " + key);
      std::vector<uint16_t> ids;
      std::istringstream list(value);
      std::string item;
      // An empty item between commas fails ParseNumber, while a single trailing comma yields no
      // extra item.
      while (std::getline(list, item, ',')) {
        unsigned long long id = 0;
        if (!ParseNumber(Trim(item), 0xFFFF, id)) return fail("bad product identifier in " + key);
        ids.push_back(static_cast<uint16_t>(id));
      }
      if (ids.empty()) return fail(key + " is empty");
      s.productIds[static_cast<uint32_t>(n)] = ids;
    } else {
      return fail("unknown key " + key);
    }
  }
  settings = s;
  return true;
}

const Settings& Get() {
  State& state = GlobalState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // On a read or parse failure the defaults are kept and only loadError records why.
  if (!state.settings) {
    auto s = std::make_unique<Settings>(Defaults());
    const char* file = std::getenv("ZARNET_DEPLOYMENT");
    if (file != nullptr && *file != '\0') {
      std::string text;
      std::string error;
      // Named by whoever starts the program; read with a bound and a type check all the same.
      if (plat::files::ReadBoundedFile(file, plat::files::kSettingsFileLimit, text, true) !=
          plat::files::ReadStatus::kRead) {
        state.loadError = std::string("cannot read ") + file + " (missing, not a regular file, or over 64 KiB)";
      } else if (!ApplySettingsText(text, *s, error)) {
        state.loadError = std::string(file) + ": " + error;
      }
    }
    state.settings = std::move(s);
  }
  // The object is created once and Override assigns into it, so the returned reference keeps
  // pointing at current values.
  return *state.settings;
}

std::string LoadError() {
  // Get must run before this function takes the lock, because the mutex is not recursive. An empty
  // result means no file was named or it loaded cleanly.
  Get();
  State& state = GlobalState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.loadError;
}

// Called before the first Get, this makes Get skip the defaults and the file, leaving loadError
// empty.
void Override(const Settings& settings) {
  State& state = GlobalState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.settings) {
    *state.settings = settings;  // keep the address callers may hold
  } else {
    state.settings = std::make_unique<Settings>(settings);
  }
}

}  // namespace deploy
