/*
 * Tests deploy::Defaults and deploy::ApplySettingsText. The first test pins the shape of the
 * defaults: an 18-character platform flag text, a product id list for each of eleven families 1,
 * 2, 4 up to 1024, and a command key table that is not one repeated byte. The others feed key =
 * value text: good lines overwrite the named fields, with # starting a comment, while one bad line
 * makes the call return false with an error naming the line or key.
 */
#include <gtest/gtest.h>

#include "Deploy/Deployment.h"

namespace {

TEST(Deployment, DefaultsHaveTheShapesTheDeviceNeeds) {
  const deploy::Settings s = deploy::Defaults();
  EXPECT_EQ(s.platformFlagText.size(), 18u);
  EXPECT_EQ(s.factoryPassword, "318274");
  // Families are single bits, so each one is a key of productIds; at throws if one is absent.
  for (uint32_t family : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
    EXPECT_FALSE(s.productIds.at(family).empty()) << family;
  }
  EXPECT_EQ(s.productIds.at(1), s.productIds.at(2));
  EXPECT_EQ(s.productIds.at(64).size(), 4u);
  EXPECT_EQ(s.productIds.at(256).size(), 3u);
  EXPECT_EQ(s.productIds.at(1024).size(), 1u);
  // One identifier common to families 4, 8, 16, 32 and 512, plus one of each family's own.
  for (uint32_t family : {4u, 8u, 16u, 32u, 512u}) {
    ASSERT_EQ(s.productIds.at(family).size(), 2u);
    EXPECT_EQ(s.productIds.at(family)[0], s.productIds.at(4)[0]);
  }
  int distinct = 0;
  // Counts places where a byte differs from the one before it; more than 400 changes rule out a
  // table filled with one value.
  for (size_t i = 1; i < s.commandKeyTable.size(); ++i) distinct += s.commandKeyTable[i] != s.commandKeyTable[i - 1];
  EXPECT_GT(distinct, 400) << "the key table is not a constant fill";
}

TEST(Deployment, SettingsTextReplacesValues) {
  deploy::Settings s = deploy::Defaults();
  std::string error;
  const std::string text =
      "# a deployment\n"
      "payload_signature = 0x11223344\n"
      "private_inquiry_signature = 0A0B\n"
      "platform_flag_text = ABCDEFGHIJKLMNOPQR\n"
      "legacy_mask = 0x3C\n"
      "factory_password = 000000   # comment\n"
      "product_ids.64 = 0x1111, 0x2222\n"
      "dek_form = program\n"
      "usb_vendor_id = 0x1d6b\n"
      "command_key_table = " + std::string(1024, 'f') + "\n";
  ASSERT_TRUE(deploy::ApplySettingsText(text, s, error)) << error;
  EXPECT_EQ(s.payloadSignature, 0x11223344u);
  // Hex without a 0x prefix is accepted, and 0A0B becomes the bytes 0x0A and 0x0B in order.
  EXPECT_EQ(s.privateInquirySignature[0], 0x0A);
  EXPECT_EQ(s.privateInquirySignature[1], 0x0B);
  EXPECT_EQ(s.platformFlagText, "ABCDEFGHIJKLMNOPQR");
  EXPECT_EQ(s.legacyMask, 0x3C);
  EXPECT_EQ(s.factoryPassword, "000000");
  EXPECT_EQ(s.productIds.at(64), (std::vector<uint16_t>{0x1111, 0x2222}));
  // The 1024 f digits give 512 bytes of 0xFF, so index 511 is the last byte the text set.
  EXPECT_EQ(s.commandKeyTable[511], 0xFF);
  EXPECT_EQ(s.dekForm, deploy::Settings::DekForm::Program);
  EXPECT_EQ(s.usbVendorId, 0x1d6b);
}

TEST(Deployment, BadLinesAreRefusedAndNothingChanges) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"payload_signature = 0x1FFFFFFFF\n", "line 2: payload_signature"},
      {"\nplatform_flag_text = short\n", "line 3: platform_flag_text"},
      {"command_key_table = abcd\n", "command_key_table"},
      {"product_ids.3 = 0x1\n", "unknown family"},
      {"product_ids.64 = 0x10000\n", "bad product identifier"},
      {"factory_password = " "123456789012345678901234567890123\n", "factory_password"},
      {"no equals sign\n", "expected key = value"},
      {"colour = blue\n", "unknown key colour"},
      {"dek_form = both\n", "dek_form"},
      {"usb_vendor_id = 0\n", "usb_vendor_id"},
      {"usb_vendor_id = 0x10000\n", "usb_vendor_id"},
  };
  for (const auto& c : cases) {
    deploy::Settings s = deploy::Defaults();
    const deploy::Settings before = s;
    std::string error;
    // Each bad line follows legacy_mask = 1, so reported line numbers start at 2 and an unchanged
    // legacyMask shows the earlier good line was not applied either.
    EXPECT_FALSE(deploy::ApplySettingsText(std::string("legacy_mask = 1\n") + c.text, s, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(s.legacyMask, before.legacyMask) << "a refused text changes nothing";
  }
}

}  // namespace
