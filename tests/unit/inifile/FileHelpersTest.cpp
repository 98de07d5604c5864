// Sizes, listings and copies of folders, and the owned buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "File/Buffers.h"
#include "File/MyFile.h"
#include "Storage/Storage.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so fixtures can name nested paths directly; binary
// mode keeps the byte counts equal to the sizes the tests expect.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string Get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Takes the vector by value and sorts the copy, because listing order is not checked. Ordering is
// by character code, so "B.TXT" sorts before "a.txt".
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test starts from five files of 3, 4, 1, 5 and 2 bytes (15 in all), two of them one and two
// levels below "src/sub".
class MyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    Put(dir / "src" / "a.txt", "aaa");
    Put(dir / "src" / "B.TXT", "bbbb");
    Put(dir / "src" / "noext", "n");
    Put(dir / "src" / "sub" / "c.log", "ccccc");
    Put(dir / "src" / "sub" / "deeper" / "d.txt", "dd");
  }
  // The returned temporary lives until the end of the full expression, so its c_str() is only
  // passed directly into a call.
  std::wstring W(const fs::path& p) const { return p.wstring(); }
  testsupport::TempDir dir;
};

TEST_F(MyFile, SizesOfAFileAndOfEverythingBelowAFolder) {
  unsigned long long size = 0;
  ASSERT_EQ(CMyFile::MyGetFileSize(W(dir / "src" / "B.TXT").c_str(), size), 0u);
  EXPECT_EQ(size, 4u);
  // A folder's size is the sum of every file below it at any depth: 3 + 4 + 1 + 5 + 2 = 15. A
  // missing path answers 3 and leaves the output at 99.
  ASSERT_EQ(CMyFile::MyGetFileSize(W(dir / "src").c_str(), size), 0u);
  EXPECT_EQ(size, 3u + 4 + 1 + 5 + 2);
  size = 99;
  EXPECT_EQ(CMyFile::MyGetFileSize(W(dir / "missing").c_str(), size), 3u);
  EXPECT_EQ(size, 99u);
}

TEST_F(MyFile, ListsFilesFoldersOrBoth) {
  // The list starts with "stale" to show that each call replaces its contents rather than
  // appending. kFiles | kFolders gives the three files plus "sub", so 4; a missing folder gives an
  // empty list.
  std::vector<std::wstring> names{L"stale"};
  CMyFile::EnumFileName(W(dir / "src").c_str(), CMyFile::kFiles, names);
  EXPECT_EQ(Sorted(names), (std::vector<std::wstring>{L"B.TXT", L"a.txt", L"noext"}));
  CMyFile::EnumFileName(W(dir / "src").c_str(), CMyFile::kFolders, names);
  EXPECT_EQ(names, std::vector<std::wstring>{L"sub"});
  CMyFile::EnumFileName(W(dir / "src").c_str(), CMyFile::kFiles | CMyFile::kFolders, names);
  EXPECT_EQ(names.size(), 4u);
  CMyFile::EnumFileName(W(dir / "missing").c_str(), CMyFile::kFiles, names);
  EXPECT_TRUE(names.empty());
}

// The pattern starts with either separator. Matching ignores case, "*.*" also matches a name
// without a dot, and "?" stands for one character. "\sub\*" looks inside the subfolder, while
// "*.log" finds nothing because matching stays at one level.
TEST_F(MyFile, PatternsMatchTheLastPartWithWildcards) {
  const struct {
    const wchar_t* pattern;
    unsigned flags;
    std::vector<std::wstring> names;
  } rows[] = {
      {L"\\*.txt", CMyFile::kFiles, {L"B.TXT", L"a.txt"}},
      {L"/*.TXT", CMyFile::kFiles, {L"B.TXT", L"a.txt"}},
      {L"\\*.*", CMyFile::kFiles, {L"B.TXT", L"a.txt", L"noext"}},
      {L"\\?.txt", CMyFile::kFiles, {L"B.TXT", L"a.txt"}},
      {L"\\noext.*", CMyFile::kFiles, {L"noext"}},
      {L"\\sub\\*", CMyFile::kFiles | CMyFile::kFolders, {L"c.log", L"deeper"}},
      {L"\\s*", CMyFile::kFolders, {L"sub"}},
      {L"\\*.log", CMyFile::kFiles, {}},
  };
  for (const auto& r : rows) {
    std::vector<std::wstring> names;
    CMyFile::EnumFileName(W(dir / "src").c_str(), r.flags, r.pattern, names);
    EXPECT_EQ(Sorted(names), r.names) << std::string(r.pattern, r.pattern + std::wcslen(r.pattern));
  }
}

TEST_F(MyFile, CopiesATreeAndOverwritesFiles) {
  // The 12-byte old file is replaced by "aaa", so the destination totals 15 bytes, the same as the
  // source.
  Put(dir / "dst" / "a.txt", "old contents");
  ASSERT_EQ(CMyFile::CopyDirectory(W(dir / "dst").c_str(), W(dir / "src").c_str()), 0u);
  EXPECT_EQ(Get(dir / "dst" / "a.txt"), "aaa");
  EXPECT_EQ(Get(dir / "dst" / "sub" / "deeper" / "d.txt"), "dd");
  unsigned long long size = 0;
  ASSERT_EQ(CMyFile::MyGetFileSize(W(dir / "dst").c_str(), size), 0u);
  EXPECT_EQ(size, 15u);
}

TEST_F(MyFile, HiddenEntriesStayHidden) {
  Put(dir / "src" / ".secret", "s");
  // The copy carries the hidden mark to the new file, and only to that file.
  ASSERT_TRUE(plat::storage::MakeHidden(dir / "src" / ".secret"));
  fs::create_directories(dir / "dst");
  ASSERT_EQ(CMyFile::CopyDirectory(W(dir / "dst").c_str(), W(dir / "src").c_str()), 0u);
  EXPECT_TRUE(plat::storage::IsHidden(dir / "dst" / ".secret"));
  EXPECT_FALSE(plat::storage::IsHidden(dir / "dst" / "a.txt"));
}

TEST_F(MyFile, AnExistingFolderOrAMissingDestinationFails) {
  // An error (105) is returned in three cases: the destination already holds a folder the source
  // also has ("sub"), the destination does not exist, or the source does not exist. The successful
  // copies above both start with an existing destination.
  fs::create_directories(dir / "dst" / "sub");
  EXPECT_EQ(CMyFile::CopyDirectory(W(dir / "dst").c_str(), W(dir / "src").c_str()), 105u);
  EXPECT_EQ(CMyFile::CopyDirectory(W(dir / "nowhere").c_str(), W(dir / "src").c_str()), 105u);
  EXPECT_EQ(CMyFile::CopyDirectory(W(dir / "dst").c_str(), W(dir / "missing").c_str()), 105u);
}

TEST(OwnedBuffers, FillCopyAndCompare) {
  // Equality compares count and contents. Two zero-length buffers are equal whatever their other
  // arguments, while equal fill bytes with counts 4 and 2 are not equal.
  EXPECT_TRUE(CBytes(0, 0, 0) == CBytes(0, 1, 9)) << "two empty buffers are equal";
  CBytes a(4, 1, 0x5A);
  EXPECT_EQ(a.Count(), 4u);
  EXPECT_TRUE(std::all_of(a.Data(), a.Data() + 4, [](unsigned char c) { return c == 0x5A; }));
  CBytes b = a;
  b[2] = 1;
  EXPECT_EQ(a[2], 0x5A) << "copies are deep";
  EXPECT_TRUE(a != b);
  b = a;
  EXPECT_TRUE(a == b);
  b = CBytes(2, 1, 0x5A);
  EXPECT_TRUE(a != b) << "same contents, other count";
  EXPECT_EQ(b.Count(), 2u);

  // The same rules hold for the wide- and narrow-character buffers, including assignment into a
  // default-constructed one.
  CWChars w(3, 1, L'\x4E2D');
  CWChars v(3, 1, L'\x4E2D');
  EXPECT_TRUE(w == v);
  v[0] = L'a';
  EXPECT_FALSE(w == v);
  CChars c(2, 1, 'x');
  CChars d;
  d = c;
  EXPECT_EQ(std::string(d.Data(), d.Count()), "xx");
}

}  // namespace
