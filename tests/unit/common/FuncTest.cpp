/*
 * Tests small helpers: error code texts, the random seed, hex and ASCII string tests, cutting a
 * string to a byte limit, flag masks and the _DulkAPI hex conversions. Error texts depend on the
 * build: Windows returns Chinese texts in a wide string, the other build English ones, also into a
 * narrow buffer, and a return of 0 means the code is unknown while the text is still set. The
 * _DulkAPI parsers return 0 on success and 12 on bad input; the formatters write fixed-width
 * upper-case digits.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Func/DulkConvert.h"
#include "Func/MyFunc.h"
#include "Platform.h"

namespace {

TEST(ErrCodeText, KnownAndUnknownCodesPerBuild) {
  std::wstring text;
#if defined(_WIN32)
  EXPECT_NE(MyErrCodeToString(1006, text), 0);
  EXPECT_EQ(text, L"格式化失败");
  EXPECT_EQ(MyErrCodeToString(999, text), 0);
  EXPECT_EQ(text, L"未知错误");
  EXPECT_NE(MyErrCodeToString(2007, text), 0);
  EXPECT_EQ(text, L"读Config区失败");
  EXPECT_EQ(MyErrCodeToString(202, text), 0);
#else
  EXPECT_NE(MyErrCodeToString(1006, text), 0);
  EXPECT_EQ(text, L"Format failed");
  EXPECT_EQ(MyErrCodeToString(999, text), 0);
  EXPECT_EQ(text, L"Unknown error");
  char buffer[32] = "garbage";
  char* p = buffer;
  EXPECT_EQ(MyErrCodeToString(2007, p), 0);
  EXPECT_STREQ(buffer, "Unknown error");
  EXPECT_EQ(MyErrCodeToString(2006, p), 1);
  EXPECT_STREQ(buffer, "Write configure area failed");
  EXPECT_EQ(MyErrCodeToString(202, text), 1);
  EXPECT_EQ(text, L"Set configure failed");
#endif
  // 17 has no text in either build.
  EXPECT_EQ(MyErrCodeToString(17, text), 0) << "17 reads as unknown";
}

TEST(RandSeed, NeverRepeatsWithinAProcess) {
  std::set<unsigned> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(MyGetRandSeed()).second);
}

TEST(StringTests, HexAndAscii) {
  // An empty string passes both the hex and the ASCII test; a 0x prefix or any byte above 127
  // fails them.
  EXPECT_EQ(MyIsHexStrA(""), 1);
  EXPECT_EQ(MyIsHexStrA("09afAF"), 1);
  EXPECT_EQ(MyIsHexStrA("0x1F"), 0);
  EXPECT_EQ(MyIsHexStrA("\xC3\xA9"), 0);
  EXPECT_EQ(MyIsHexStrW(L"DEADbeef"), 1);
  EXPECT_EQ(MyIsHexStrW(L"12 3"), 0);
  EXPECT_EQ(MyIsAsciiStrA(""), 1);
  EXPECT_EQ(MyIsAsciiStrA("plain text 123"), 1);
  EXPECT_EQ(MyIsAsciiStrA("caf\xC3\xA9"), 0);
  EXPECT_EQ(MyIsAsciiStrW(L"plain"), 1);
  EXPECT_EQ(MyIsAsciiStrW(L"caf\u00E9"), 0);
}

TEST(StringTests, InterceptKeepsWholeCharactersWithinTheByteLimit) {
  std::wstring out;
  EXPECT_EQ(InterceptCstringALength(L"abcdef", out, 4), 1);
  EXPECT_EQ(out, L"abcd");
  EXPECT_EQ(InterceptCstringALength(L"abc", out, 32), 1);
  EXPECT_EQ(out, L"abc");
  // Chinese characters take as many bytes as the locale's encoding needs for them.
  const std::wstring chinese = L"中文字符";
  InterceptCstringALength(chinese, out, 5);
  // perChar is the locale's byte count for one Chinese character, so the limit of 5 keeps 5 /
  // perChar whole characters: 2 with a two-byte encoding, 1 with a three-byte one.
  const size_t perChar = plat::WideToAnsi(L"中").size();
  EXPECT_EQ(out, chinese.substr(0, 5 / perChar));
  EXPECT_LE(plat::WideToAnsi(out).size(), 5u);
}

TEST(Flags, GetAndSet) {
  unsigned flags = 0xF0F0;
  // MyGetFlag masks 0xF0F0 with 0x00FF to get 0x00F0; MySetFlag replaces only the masked bits,
  // turning 0xF0F0 into 0xF005.
  EXPECT_EQ(MyGetFlag(flags, 0x00FF), 0x00F0u);
  MySetFlag(flags, 0x00FF, 0x0005);
  EXPECT_EQ(flags, 0xF005u);
}

TEST(DulkConvert, ParsesWithAndWithoutPrefix) {
  unsigned char b = 0xEE;
  EXPECT_EQ(StringToByte_DulkAPI("0x1f", 1, &b), 0u);
  EXPECT_EQ(b, 0x1F);
  EXPECT_EQ(StringToByte_DulkAPI("1g", 0, &b), 12u);
  // A failed parse can leave a partial result: 1g stops after the 1.
  EXPECT_EQ(b, 0x01) << "the digits read so far stay";
  EXPECT_EQ(StringToByte_DulkAPI("7", 0, &b), 12u) << "exactly two digits";
  EXPECT_EQ(StringToByte_DulkAPI("0", 1, &b), 12u) << "shorter than the prefix";
  unsigned short w = 0;
  EXPECT_EQ(StringToWord_DulkAPI("ABcd", 0, &w), 0u);
  EXPECT_EQ(w, 0xABCD);
  // With the prefix flag set the first two characters are skipped unread, so zz is accepted.
  EXPECT_EQ(StringToWord_DulkAPI("zzABcd", 1, &w), 0u) << "the prefix is skipped, not checked";
  EXPECT_EQ(w, 0xABCD);
  unsigned int d = 0;
  EXPECT_EQ(StringToDWord_DulkAPI("0x12345678", 1, &d), 0u);
  EXPECT_EQ(d, 0x12345678u);
  EXPECT_EQ(StringToDWord_DulkAPI("ff", 0, &d), 0u);
  EXPECT_EQ(d, 0xFFu);
  EXPECT_EQ(StringToDWord_DulkAPI("12x4", 0, &d), 12u);
  EXPECT_EQ(StringToDWord_DulkAPI(nullptr, 0, &d), 12u);
}

TEST(DulkConvert, FormatsUpperCaseWithFixedWidth) {
  char out[16];
  const unsigned char b = 0xAB;
  ByteToString_DulkAPI(&b, 1, out);
  EXPECT_STREQ(out, "0xAB");
  ByteToString_DulkAPI(&b, 0, out);
  EXPECT_STREQ(out, "AB");
  const unsigned short w = 0x0A1;
  WordToString_DulkAPI(&w, 0, out);
  EXPECT_STREQ(out, "00A1");
  const unsigned int d = 0xAB;
  EXPECT_EQ(DWordToString_DulkAPI(&d, 1, out), 0u);
  EXPECT_STREQ(out, "0x000000AB");
  // The documented buffer sizes are enough: nothing is written past them.
  char exact[5] = {'x', 'x', 'x', 'x', 'x'};
  // Five bytes hold 0xAB and its terminator, exactly what a byte with prefix needs.
  ByteToString_DulkAPI(&b, 1, exact);
  EXPECT_STREQ(exact, "0xAB");
}

TEST(DulkConvert, HexTests) {
  EXPECT_EQ(IsCharHex_DulkAPI('f'), 1);
  EXPECT_EQ(IsCharHex_DulkAPI('G'), 0);
  EXPECT_EQ(IsStringHex_DulkAPI(""), 1);
  EXPECT_EQ(IsStringHex_DulkAPI("0x12"), 0);
  EXPECT_EQ(IsStringHex_DulkAPI("0123abcDEF"), 1);
}

}  // namespace
