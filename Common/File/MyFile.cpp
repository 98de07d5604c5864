/*
 * Gives file helpers built on std::filesystem: the size of a file or the total size of the regular
 * files under a folder, a listing of one folder's names filtered by a case-folded '*' and '?'
 * pattern, and a copy of a folder's tree. EnumFileName splits its pattern into subfolder parts and
 * a final wildcard, and ListMatching then reads that one folder and filters each entry by kind and
 * through NameMatches. CopyDirectory passes the work to the recursive CopyTree, which stops at the
 * first failure with kCopyFailed. The public methods write the log lines.
 */
#include "File/MyFile.h"

#include <cwctype>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "Log/MyLog.h"
#include "Storage/Storage.h"

namespace fs = std::filesystem;

namespace {

// These are the results returned to callers, and zero means success. They match codes 3 and 105 in
// MyErrCodeToString's table.
constexpr unsigned kPathNotExist = 3;
constexpr unsigned kCopyFailed = 105;

// ASCII letters are folded directly. Other values below 0x80 are left as they are, and only wider
// characters go to towlower, which follows the current C locale.
wchar_t Fold(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
  return c < 0x80 ? c : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// '*' and '?' wildcards, case folded.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  // Greedy matching with one backtrack point: starP remembers the last '*' and starN the name
  // position it was tried at. Example, "a*c" against "abbc": 'a' matches, and '*' saves starN 1.
  // 'c' fails on 'b', so n retries at 2, fails again, then retries at 3, where 'c' matches and
  // both ends are reached.
  size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      // On a mismatch after a '*', the star takes one more name character and the rest of the
      // pattern is tried again from the next position.
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool NameMatches(std::wstring_view pattern, std::wstring_view name) {
  if (Matches(pattern, name)) return true;
  // A pattern ending in ".*" also takes names without an extension, as the system's search does.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" && name.find(L'.') == std::wstring_view::npos)
    return Matches(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

// Reads only the one folder, never its subfolders. aNames is cleared first, so a missing or
// unreadable folder leaves it empty. An error partway through ends the listing with the names
// found so far.
void ListMatching(const fs::path& folder, unsigned int aFlags, std::wstring_view pattern,
                  std::vector<std::wstring>& aNames) {
  aNames.clear();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    if (name == L"." || name == L"..") continue;
    std::error_code typeError;
    // When the entry's type cannot be read, is_directory returns false and the entry is treated as
    // a file.
    const bool isFolder = it->is_directory(typeError);
    if ((isFolder && (aFlags & CMyFile::kFolders) == 0) || (!isFolder && (aFlags & CMyFile::kFiles) == 0)) continue;
    if (NameMatches(pattern, name)) aNames.push_back(name);
  }
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Returns 0 or kCopyFailed. The destination folder must already exist. Each subfolder is created
// fresh, so one that already exists makes create_directory return false and the copy fails.
// Entries copied before a failure stay in place.
unsigned CopyTree(const fs::path& destination, const fs::path& source) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return kCopyFailed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return kCopyFailed;
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    const fs::file_status link = it->symlink_status(ec);
    if (ec) return kCopyFailed;
    std::error_code targetError;
    // status follows links, so linkedFile is true for a regular file or for a link to one. A link
    // to a file is copied as the file's contents, while a link to anything else is recreated as a
    // link.
    const bool linkedFile = fs::is_regular_file(it->status(targetError));
    if (fs::is_symlink(link) && !linkedFile) {
      fs::copy_symlink(from, to, ec);  // a linked folder is linked again, never walked into
    } else if (fs::is_directory(link)) {
      if (!fs::create_directory(to, ec) || ec) return kCopyFailed;
      if (CopyTree(to, from) != 0) return kCopyFailed;
    } else if (linkedFile) {
      if (!plat::storage::CopyFileReplacing(from, to)) return kCopyFailed;
    } else {
      return kCopyFailed;  // sockets, pipes and devices are not files to copy
    }
    // Catches an error left by copy_symlink, whose result is not checked at the call.
    if (ec) return kCopyFailed;
    // The hidden attribute is carried over after each entry is copied; for a folder, that happens
    // after its whole contents.
    if (plat::storage::IsHidden(from) && !plat::storage::MakeHidden(to)) return kCopyFailed;
  }
  return 0;
}

}  // namespace

// A null or missing path returns kPathNotExist and leaves aSize unchanged. For a file, aSize
// becomes its size, or 0 when the size cannot be read, and the result is 0 either way. For a
// folder, the sizes of all regular files below it are summed. Folders it may not enter are
// skipped, and so are entries whose size fails.
unsigned CMyFile::MyGetFileSize(const wchar_t* aFilePath, unsigned long long& aSize) {
  std::error_code ec;
  if (aFilePath == nullptr || !fs::exists(fs::path(aFilePath), ec)) {
    MyPrintLogW(0, "CMyFile::MyGetFileSize", L"路径不存在，aFilePath = %ls\n", aFilePath != nullptr ? aFilePath : L"");
    return kPathNotExist;
  }
  const fs::path path(aFilePath);
  if (!fs::is_directory(path, ec)) {
    const auto size = fs::file_size(path, ec);
    aSize = ec ? 0 : size;
    return 0;
  }
  unsigned long long total = 0;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    const auto size = it->file_size(entryError);
    if (!entryError) total += size;
  }
  aSize = total;
  return 0;
}

// The default "\\*" has an empty folder part, so it matches every name in aFolder itself.
void CMyFile::EnumFileName(const wchar_t* aFolder, unsigned int aFlags, std::vector<std::wstring>& aNames) {
  EnumFileName(aFolder, aFlags, L"\\*", aNames);
}

void CMyFile::EnumFileName(const wchar_t* aFolder, unsigned int aFlags, const wchar_t* aPattern,
                           std::vector<std::wstring>& aNames) {
  aNames.clear();
  if (aFolder == nullptr || aPattern == nullptr) return;
  // The pattern's last part is the wildcard; what comes before it names folders below aFolder.
  const std::wstring_view pattern(aPattern);
  // last ends just after the final separator, or at 0 when there is none. Example: for
  // "sub\\x\\*.txt", "sub" and "x" are appended to aFolder and "*.txt" becomes the pattern. Empty
  // parts from repeated separators are skipped.
  size_t last = pattern.size();
  while (last > 0 && !IsSeparator(pattern[last - 1])) --last;
  fs::path folder(aFolder);
  size_t start = 0;
  for (size_t i = 0; i < last; ++i) {
    if (!IsSeparator(pattern[i])) continue;
    if (i > start) folder /= std::wstring(pattern.substr(start, i - start));
    start = i + 1;
  }
  ListMatching(folder, aFlags, pattern.substr(last), aNames);
}

// Null arguments return kCopyFailed without a log line.
unsigned CMyFile::CopyDirectory(const wchar_t* aDestination, const wchar_t* aSource) {
  if (aDestination == nullptr || aSource == nullptr) return kCopyFailed;
  const unsigned result = CopyTree(fs::path(aDestination), fs::path(aSource));
  if (result != 0)
    MyPrintLogW(0, "CMyFile::CopyDirectory", L"复制目录失败，aDst = %ls，aSrc = %ls\n", aDestination, aSource);
  return result;
}
