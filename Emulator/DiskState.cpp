/*
 * Builds factory-new disk states and converts a DiskState to and from the JSON text of
 * bridge.json. StateToJson writes each field with a version number, and byte arrays plus the
 * host-written base texts as hex. StateFromJson requires that version and checks each integer's
 * range through Whole. It also needs each byte array to decode to its exact length, caps strings
 * and byte blocks, checks that the unit table fits the medium and recomputes start sectors. It
 * fills the caller's state only when all of this succeeds. FactoryState joins an identity, fixed
 * per index or random, with the deployment settings, a three-unit layout and a key drawn at
 * random.
 */
#include "DiskState.h"

#include <cstdio>
#include <algorithm>
#include <limits>
#include <cstring>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <random>

#include "Bytes.h"
#include "Deploy/Deployment.h"

namespace emu {
namespace {

using nlohmann::json;

// The whole number a field holds, when it fits T. A fraction, a negative or too large number or
// another type is refused with the field's name: nothing is cut down to fit.
template <typename T>
T Whole(const json& j, const char* key) {
  // at throws when the key is missing; negative and fractional numbers fail is_number_unsigned.
  // Example: Whole<uint8_t> on 300 throws "... from 0 to 255".
  const json& v = j.at(key);
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<T>::max()) {
    throw std::runtime_error(std::string(key) + " must be a whole number from 0 to " +
                             std::to_string(std::numeric_limits<T>::max()));
  }
  return static_cast<T>(v.get<uint64_t>());
}

constexpr int kStateVersion = 1;

template <size_t N>
void CopyText(std::array<uint8_t, N>& field, const std::string& text) {
  // The field is zeroed first, so shorter text is zero-padded and longer text is cut to N bytes
  // with no terminator, e.g. "admin" fills 5 of 32 bytes.
  field.fill(0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

template <size_t N>
std::string ArrayHex(const std::array<uint8_t, N>& a) {
  return Hex(a);
}

template <size_t N>
void ReadArray(const json& j, const char* key, std::array<uint8_t, N>& out) {
  std::vector<uint8_t> bytes;
  // The hex must decode to exactly N bytes: a 32-byte field refuses 31 or 33.
  if (!ParseHex(j.at(key).get<std::string>(), bytes) || bytes.size() != N)
    throw std::runtime_error(std::string("bad value of ") + key);
  std::memcpy(out.data(), bytes.data(), N);
}

std::vector<uint8_t> ReadBytes(const json& j, size_t maxSize) {
  std::vector<uint8_t> bytes;
  if (!ParseHex(j.get<std::string>(), bytes) || bytes.size() > maxSize)
    throw std::runtime_error("bad byte string");
  return bytes;
}

// Texts the host wrote are kept byte for byte, as hex.
std::string TextHex(const std::string& text) {
  return Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
// The string is built from the byte range, so zero bytes inside host texts survive.
std::string HexText(const json& j, size_t maxSize) {
  const std::vector<uint8_t> bytes = ReadBytes(j, maxSize);
  return std::string(bytes.begin(), bytes.end());
}

json AccountToJson(const UserAccount& a) {
  return json{{"name", a.name},
              {"password", ArrayHex(a.password)},
              {"validity", a.validity},
              {"timeout_seconds", a.timeoutSeconds},
              {"max_errors", a.maxErrors},
              {"error_count", a.errorCount},
              {"reserved", ArrayHex(a.reserved)},
              {"hint", ArrayHex(a.hint)},
              {"init_text", ArrayHex(a.initText)}};
}

UserAccount AccountFromJson(const json& j) {
  UserAccount a;
  a.name = j.at("name").get<std::string>();
  if (a.name.size() > 32) throw std::runtime_error("account name longer than 32 bytes");
  ReadArray(j, "password", a.password);
  a.validity = Whole<uint32_t>(j, "validity");
  a.timeoutSeconds = Whole<uint32_t>(j, "timeout_seconds");
  a.maxErrors = Whole<uint32_t>(j, "max_errors");
  a.errorCount = Whole<uint32_t>(j, "error_count");
  ReadArray(j, "reserved", a.reserved);
  ReadArray(j, "hint", a.hint);
  ReadArray(j, "init_text", a.initText);
  return a;
}

}  // namespace

// Units sit end to end from sector 0: the factory table of 131072, 524288 and 2097152 sectors gets
// starts 0, 131072 and 655360.
void LayOutUnits(std::vector<LunEntry>& luns) {
  uint32_t start = 0;
  for (auto& lun : luns) {
    lun.start = start;
    start += lun.sectors;
  }
}

DiskIdentity FixedIdentity(uint32_t index) {
  DiskIdentity id;
  // The device id is a fixed base plus the index, so each disk of a bench has its own.
  id.deviceId = 0x5E0C0000u + index;
  char text[32];
  // The index is zero-padded to 18 digits, so "ZD" plus digits makes 20 characters, e.g. index 3
  // gives "ZD000000000000000003"; the PSN uses 17 digits after "ZSD" for the same length.
  std::snprintf(text, sizeof text, "ZD%018u", index);
  id.serial = text;
  std::snprintf(text, sizeof text, "ZSD%017u", index);
  id.psn = text;
  return id;
}

DiskIdentity RandomIdentity() {
  std::random_device rd;
  std::uniform_int_distribution<uint32_t> digit(0, 9);
  const auto digits = [&](std::string text, size_t length) {
    while (text.size() < length) text.push_back(static_cast<char>('0' + digit(rd)));
    return text;
  };
  DiskIdentity id;
  // Neither 0 nor all ones, which an unset field holds.
  std::uniform_int_distribution<uint32_t> any(1, 0xFFFFFFFEu);
  id.deviceId = any(rd);
  id.serial = digits("ZD", 20);
  id.psn = digits("ZSD", 20);
  return id;
}

DiskState FactoryState(uint32_t index) { return FactoryState(index, FixedIdentity(index)); }

DiskState NewDiskState(uint32_t index, bool fixed) {
  return FactoryState(index, fixed ? FixedIdentity(index) : RandomIdentity());
}

DiskState FactoryState(uint32_t index, const DiskIdentity& identity) {
  const deploy::Settings& settings = deploy::Get();
  DiskState s;
  s.deviceId = identity.deviceId;
  s.firmwareVersion = 0x0612;
  s.firmwareStatus = 0x01;
  s.romFirmwareState = 0;
  const auto ids = settings.productIds.find(64);
  // Takes the first id listed under key 64 in the deployment settings, or 0 when there is none.
  s.productId = ids != settings.productIds.end() && !ids->second.empty() ? ids->second.front() : 0;

  CopyText(s.psn, identity.psn);
  // The serial is cut to 20 characters; the PSN goes into its 20-byte field zero-padded.
  s.serial = identity.serial.substr(0, 20);

  s.base.vendorId = 0x5A52;
  s.base.productId = s.productId;
  s.base.vendorText = "ZARNET";
  s.base.productText = "SecureDisk";
  s.base.serialText = s.serial;
  s.inquiryVendor = "ZARNET";
  s.inquiryProduct = "SecureDisk";
  s.inquiryRevision = "0612";
  s.portId = 0x00010000u + index;

  s.luns = {{0, 131072, kUnitCdRom}, {0, 524288, kUnitPublic}, {0, 2097152, kUnitSecure}};
  LayOutUnits(s.luns);
  // Three units total 2752512 sectors, and the medium holds 131072 more: 2883584 in all, so
  // maxPartitionSectors is 2752512.
  s.mediumSectors = 131072 + 524288 + 2097152 + 131072;
  s.maxPartitionSectors = static_cast<uint32_t>(s.mediumSectors - 131072);

  for (size_t i = 0; i < s.accounts.size(); ++i) {
    UserAccount& a = s.accounts[i];
    a.name = i == 0 ? "admin" : "root";
    // Both accounts get the deployment's factory password, zero-padded to 32 bytes.
    CopyText(a.password, settings.factoryPassword);
  }

  std::random_device rd;
  // The key is 32 bytes, each the low byte of one random_device draw; the generation starts at 1.
  for (auto& b : s.dek) b = static_cast<uint8_t>(rd());
  s.dekGeneration = 1;

  std::vector<uint8_t> portArea(128, 0);
  // The port id goes little-endian into bytes 123-126 of a 128-byte area under selector 0x0100.
  PutLe32(portArea.data() + 123, s.portId);
  s.nvram[0x0100] = portArea;

  // Identity block layout: product id in bytes 0-1, PSN in bytes 2-21, device id in bytes 24-27,
  // both ids little-endian.
  PutLe16(s.nvramIdentity.data(), s.productId);
  std::memcpy(s.nvramIdentity.data() + 2, s.psn.data(), s.psn.size());
  PutLe32(s.nvramIdentity.data() + 24, s.deviceId);
  return s;
}

std::string StateToJson(const DiskState& s) {
  json luns = json::array();
  for (const auto& l : s.luns) luns.push_back({{"sectors", l.sectors}, {"attribute", l.attribute}});
  json nvram = json::object();
  // Map keys are stored as decimal text, which StateFromJson reads back with stoul.
  for (const auto& [key, bytes] : s.nvram) nvram[std::to_string(key)] = Hex(bytes);
  json media = json::object();
  for (const auto& [key, bytes] : s.mediaConfig) media[std::to_string(key)] = Hex(bytes);
  json j = {
      {"version", kStateVersion},
      {"device_id", s.deviceId},
      {"firmware_version", s.firmwareVersion},
      {"firmware_status", s.firmwareStatus},
      {"rom_firmware_state", s.romFirmwareState},
      {"product_id", s.productId},
      {"psn", ArrayHex(s.psn)},
      {"base",
       {{"vendor_id", s.base.vendorId},
        {"product_id", s.base.productId},
        {"vendor_text", TextHex(s.base.vendorText)},
        {"product_text", TextHex(s.base.productText)},
        {"serial_text", TextHex(s.base.serialText)}}},
      {"inquiry_vendor", s.inquiryVendor},
      {"inquiry_product", s.inquiryProduct},
      {"inquiry_revision", s.inquiryRevision},
      {"serial", s.serial},
      {"port_id", s.portId},
      {"medium_sectors", s.mediumSectors},
      {"luns", luns},
      {"encryption_modes", ArrayHex(s.encryptionModes)},
      {"max_partition_sectors", s.maxPartitionSectors},
      {"accounts", json::array({AccountToJson(s.accounts[0]), AccountToJson(s.accounts[1])})},
      {"hidden", ArrayHex(s.hidden)},
      {"dek", ArrayHex(s.dek)},
      {"dek_generation", s.dekGeneration},
      {"data_key_value", s.dataKeyValue},
      {"product_flag", s.productFlag},
      {"power_on_seconds", s.powerOnSeconds},
      {"nvram", nvram},
      {"media_config", media},
      {"nvram_identity", ArrayHex(s.nvramIdentity)},
      {"payload_encryption", s.payloadEncryption},
      {"transparent_read_encrypted", s.transparentReadEncrypted},
      {"dek_needs_status_token", s.dekNeedsStatusToken},
      {"reenumerate_ms", s.reenumerateMs},
      {"data_areas", s.dataAreas},
  };
  // Indent of 2, non-ASCII output kept as is, and invalid UTF-8 replaced rather than thrown on;
  // host texts in base are hex, so they pass through unchanged.
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

bool StateFromJson(const std::string& text, DiskState& out, std::string& error) {
  try {
    const json j = json::parse(text);
    // Any other version, and a missing or non-integer one, is refused.
    if (Whole<uint32_t>(j, "version") != static_cast<uint32_t>(kStateVersion)) {
      error = "unknown state version";
      return false;
    }
    DiskState s;
    s.deviceId = Whole<uint32_t>(j, "device_id");
    s.firmwareVersion = Whole<uint16_t>(j, "firmware_version");
    s.firmwareStatus = Whole<uint8_t>(j, "firmware_status");
    s.romFirmwareState = Whole<uint8_t>(j, "rom_firmware_state");
    s.productId = Whole<uint16_t>(j, "product_id");
    ReadArray(j, "psn", s.psn);
    const json& b = j.at("base");
    s.base.vendorId = Whole<uint16_t>(b, "vendor_id");
    s.base.productId = Whole<uint16_t>(b, "product_id");
    s.base.vendorText = HexText(b.at("vendor_text"), 8);
    s.base.productText = HexText(b.at("product_text"), 16);
    s.base.serialText = HexText(b.at("serial_text"), 20);
    // Unlike numbers, over-long inquiry and serial strings are cut to size, not refused.
    s.inquiryVendor = j.at("inquiry_vendor").get<std::string>().substr(0, 8);
    s.inquiryProduct = j.at("inquiry_product").get<std::string>().substr(0, 16);
    s.inquiryRevision = j.at("inquiry_revision").get<std::string>().substr(0, 4);
    s.serial = j.at("serial").get<std::string>().substr(0, 64);
    s.portId = Whole<uint32_t>(j, "port_id");
    s.mediumSectors = Whole<uint64_t>(j, "medium_sectors");
    uint64_t total = 0;
    for (const auto& l : j.at("luns")) {
      LunEntry e;
      e.sectors = Whole<uint32_t>(l, "sectors");
      e.attribute = Whole<uint32_t>(l, "attribute");
      total += e.sectors;
      s.luns.push_back(e);
    }
    // Same rule as Disk::Update: 1 to kMaxUnits units whose sectors sum to at most mediumSectors.
    if (s.luns.empty() || s.luns.size() > kMaxUnits || total > s.mediumSectors) {
      error = "unit table does not fit the medium";
      return false;
    }
    // The file stores no start sectors; they are always derived from the order of the units.
    LayOutUnits(s.luns);
    ReadArray(j, "encryption_modes", s.encryptionModes);
    s.maxPartitionSectors = Whole<uint32_t>(j, "max_partition_sectors");
    const json& accounts = j.at("accounts");
    // Exactly two accounts, matching the fixed array and what StateToJson writes.
    if (accounts.size() != 2) {
      error = "two accounts expected";
      return false;
    }
    s.accounts[0] = AccountFromJson(accounts[0]);
    s.accounts[1] = AccountFromJson(accounts[1]);
    ReadArray(j, "hidden", s.hidden);
    ReadArray(j, "dek", s.dek);
    s.dekGeneration = Whole<uint32_t>(j, "dek_generation");
    s.dataKeyValue = Whole<uint32_t>(j, "data_key_value");
    s.productFlag = Whole<uint8_t>(j, "product_flag");
    s.powerOnSeconds = Whole<uint64_t>(j, "power_on_seconds");
    for (const auto& [key, value] : j.at("nvram").items()) {
      // stoul throws on a non-numeric key, and that is caught below; keys above 65535 are refused.
      const unsigned long k = std::stoul(key);
      if (k > 0xFFFF) throw std::runtime_error("bad NVRAM selector");
      s.nvram[static_cast<uint16_t>(k)] = ReadBytes(value, 65535);
    }
    for (const auto& [key, value] : j.at("media_config").items()) {
      const unsigned long k = std::stoul(key);
      if (k > 0xFF) throw std::runtime_error("bad media configuration index");
      s.mediaConfig[static_cast<uint8_t>(k)] = ReadBytes(value, 512);
    }
    ReadArray(j, "nvram_identity", s.nvramIdentity);
    s.payloadEncryption = j.at("payload_encryption").get<bool>();
    s.transparentReadEncrypted = j.at("transparent_read_encrypted").get<bool>();
    s.dekNeedsStatusToken = j.at("dek_needs_status_token").get<bool>();
    s.reenumerateMs = Whole<uint32_t>(j, "reenumerate_ms");
    s.dataAreas = Whole<uint8_t>(j, "data_areas");
    // out changes only here, so a failed parse leaves the caller's state as it was.
    out = std::move(s);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace emu
