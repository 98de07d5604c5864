// The bridge's state file: numbers are taken only whole and in range of their field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "DiskState.h"

namespace emu {
namespace {

using nlohmann::json;

// Reads the factory state of disk 1 back as a JSON object, so a test can replace one field and
// dump the rest unchanged.
json FactoryJson() { return json::parse(StateToJson(FactoryState(1))); }

TEST(StateFile, FactoryStateReadsBackAsWritten) {
  const std::string text = StateToJson(FactoryState(1));
  DiskState state;
  std::string error;
  ASSERT_TRUE(StateFromJson(text, state, error)) << error;
  // Writing what was read must reproduce the text byte for byte, which shows the reader keeps
  // every field the writer emits.
  EXPECT_EQ(StateToJson(state), text);
}

TEST(StateFile, NumberThatDoesNotFitItsFieldIsRefusedByName) {
  struct Case {
    const char* field;
    json value;
  };
  const Case cases[] = {
      {"firmware_version", 7.7e64},       // far outside any integer
      {"firmware_version", 0x10612},      // one bit too many for 16 bits
      {"firmware_status", 256},
      {"data_areas", 300},
      {"device_id", 0x100000000ull},
      {"reenumerate_ms", -1},
      {"port_id", 1.5},
      {"product_flag", "1"},
      {"version", 1.0},
  };
  // Each case starts from a fresh factory object, so only its one field is wrong, and the error
  // must name that field.
  for (const Case& c : cases) {
    json j = FactoryJson();
    j[c.field] = c.value;
    DiskState state;
    std::string error;
    EXPECT_FALSE(StateFromJson(j.dump(), state, error)) << c.field << " = " << c.value.dump();
    EXPECT_NE(error.find(c.field), std::string::npos) << error;
  }
}

TEST(StateFile, LargestValueOfAFieldIsTaken) {
  json j = FactoryJson();
  // These tops of 16 and 32 bits are accepted, unlike 0x10612 above.
  j["firmware_version"] = 0xFFFF;
  j["accounts"][1]["error_count"] = 0xFFFFFFFFu;
  DiskState state;
  std::string error;
  ASSERT_TRUE(StateFromJson(j.dump(), state, error)) << error;
  EXPECT_EQ(state.firmwareVersion, 0xFFFF);
  EXPECT_EQ(state.accounts[1].errorCount, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace emu
