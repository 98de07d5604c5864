// INI files on Linux, read and written with the results the Windows private-profile functions
// give: the same trimming, quote stripping, case rules, truncation and answers. Files are UTF-8
// (a byte-order mark is kept when there is one); their line ends are kept, new files get "\n".
// A changed file is written beside the old one and renamed over it, so a crash never leaves it
// half written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Files/BoundedRead.h"
#include "Platform.h"
#include "Storage/Profile.h"

namespace plat::profile {
namespace {

std::mutex g_mutex;  // one reader or writer of profile files at a time, as on Windows

struct IniText {
  std::vector<std::wstring> lines;  // without their line ends
  bool crlf = false;
  bool bom = false;
};

enum class Kind { kOther, kSection, kEntry };

struct Line {
  Kind kind = Kind::kOther;
  std::wstring_view name;
  std::wstring_view value;
  bool hasValue = false;
};

constexpr std::wstring_view kBlanks = L" \t\r\n\v\f";

std::wstring_view Trim(std::wstring_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::wstring_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

wchar_t Fold(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
  return c < 0x80 ? c : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Blank lines and comments (";" first) are kOther.
Line Classify(const std::wstring& text) {
  Line line;
  const std::wstring_view t = Trim(text);
  if (t.empty() || t.front() == L';') return line;
  if (t.front() == L'[') {
    line.kind = Kind::kSection;
    const std::wstring_view inner = t.substr(1);
    line.name = Trim(inner.substr(0, inner.find(L']')));
    return line;
  }
  line.kind = Kind::kEntry;
  const size_t eq = t.find(L'=');
  if (eq == std::wstring_view::npos) {
    line.name = t;
  } else {
    line.name = Trim(t.substr(0, eq));
    line.value = Trim(t.substr(eq + 1));
    line.hasValue = true;
  }
  return line;
}

std::string NarrowPath(const wchar_t* file) { return WideToAnsi(file); }

// Reads the file; `missing` tells a file that is not there (not an error for a reader).
bool Load(const wchar_t* file, IniText& text, bool& missing) {
  missing = false;
  std::string bytes;
  // A link is followed, as the system's profile functions do; a FIFO, a device or a file over the
  // bound is no profile file.
  switch (files::ReadBoundedFile(NarrowPath(file), files::kSettingsFileLimit, bytes, true)) {
    case files::ReadStatus::kRead:
      break;
    case files::ReadStatus::kMissing:
      missing = true;
      errno = ENOENT;
      return false;
    case files::ReadStatus::kNotRegular:
    case files::ReadStatus::kTooLarge:
      errno = EINVAL;
      return false;
    case files::ReadStatus::kError:
      return false;
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.bom = true;
    bytes.erase(0, 3);
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      if (!last) text.crlf = true;
    }
    text.lines.push_back(Utf8ToWide(line));
    start = end + 1;
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Save(const wchar_t* file, const IniText& text) {
  std::string bytes = text.bom ? "\xEF\xBB\xBF" : "";
  for (const auto& line : text.lines) {
    bytes += WideToUtf8(line);
    bytes += text.crlf ? "\r\n" : "\n";
  }
  const std::string path = NarrowPath(file);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  // A new file is created in place; an existing one is replaced by a complete copy.
  std::string target = exists ? path + ".XXXXXX" : path;
  const int fd = exists ? ::mkstemp(target.data())
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && exists && ::rename(target.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(target.c_str());
    errno = error;
  }
  return ok;
}

// The lines [header, end) of the first section named `section`.
bool FindSection(const IniText& text, std::wstring_view section, size_t& header, size_t& end) {
  const std::wstring_view wanted = Trim(section);
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const Line line = Classify(text.lines[i]);
    if (line.kind != Kind::kSection || !SameName(line.name, wanted)) continue;
    header = i;
    end = i + 1;
    while (end < text.lines.size() && Classify(text.lines[end]).kind != Kind::kSection) ++end;
    return true;
  }
  return false;
}

// The line of the first entry named `key` in [begin, end), or end.
size_t FindKey(const IniText& text, size_t begin, size_t end, std::wstring_view key) {
  const std::wstring_view wanted = Trim(key);
  for (size_t i = begin; i < end; ++i) {
    const Line line = Classify(text.lines[i]);
    if (line.kind == Kind::kEntry && SameName(line.name, wanted)) return i;
  }
  return end;
}

uint32_t CopyOut(std::wstring_view value, wchar_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy_n(value.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<uint32_t>(n);
}

}  // namespace

uint32_t GetString(const wchar_t* file, const wchar_t* section, const wchar_t* key,
                   const wchar_t* defaultValue, wchar_t* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::wstring_view fallback = defaultValue != nullptr ? std::wstring_view(defaultValue) : std::wstring_view();
  fallback = fallback.substr(0, fallback.find_last_not_of(L' ') + 1);
  if (file == nullptr || section == nullptr || key == nullptr) {
    errno = EINVAL;
    return CopyOut(fallback, buffer, size);
  }
  IniText text;
  bool missing = false;
  if (!Load(file, text, missing)) return CopyOut(fallback, buffer, size);
  errno = 0;
  size_t header = 0, end = 0;
  if (!FindSection(text, section, header, end)) return CopyOut(fallback, buffer, size);
  const size_t at = FindKey(text, header + 1, end, key);
  if (at == end) return CopyOut(fallback, buffer, size);
  const Line line = Classify(text.lines[at]);
  if (!line.hasValue) return CopyOut(fallback, buffer, size);
  std::wstring_view value = line.value;
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return CopyOut(value, buffer, size);
}

uint32_t GetSection(const wchar_t* file, const wchar_t* section, wchar_t* buffer, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = L'\0';
  if (file == nullptr || section == nullptr) {
    errno = EINVAL;
    return 0;
  }
  IniText text;
  bool missing = false;
  if (!Load(file, text, missing)) return 0;
  errno = 0;
  size_t header = 0, end = 0;
  std::wstring list;  // the entries, each with its terminator
  if (FindSection(text, section, header, end)) {
    for (size_t i = header + 1; i < end; ++i) {
      const Line line = Classify(text.lines[i]);
      if (line.kind != Kind::kEntry) continue;
      list.append(line.name);
      if (line.hasValue) {
        list.push_back(L'=');
        list.append(line.value);
      }
      list.push_back(L'\0');
    }
  }
  // The list and the closing terminator need room for one more character than they take, as
  // with the system's function; short of that the list is cut and the answer is size − 2.
  if (list.size() + 2 <= size) {
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = L'\0';
    return static_cast<uint32_t>(list.size());
  }
  if (size < 2) return 0;
  std::copy_n(list.begin(), size - 2, buffer);
  buffer[size - 2] = L'\0';
  buffer[size - 1] = L'\0';
  return size - 2;
}

bool WriteString(const wchar_t* file, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  if (key == nullptr) return DeleteSection(file, section);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (file == nullptr || section == nullptr) {
    errno = EINVAL;
    return false;
  }
  IniText text;
  bool missing = false;
  if (!Load(file, text, missing) && !missing) return false;
  size_t header = 0, end = 0;
  const bool found = FindSection(text, section, header, end);
  if (value == nullptr) {  // removing a key
    if (!found) return true;
    const size_t at = FindKey(text, header + 1, end, key);
    if (at == end) return true;
    text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(at));
    return Save(file, text);
  }
  std::wstring entry(Trim(key));
  entry.push_back(L'=');
  entry.append(Trim(value));
  if (!found) {
    if (!text.lines.empty() && !Trim(text.lines.back()).empty()) text.lines.emplace_back();
    text.lines.push_back(L"[" + std::wstring(Trim(section)) + L"]");
    text.lines.push_back(std::move(entry));
    return Save(file, text);
  }
  const size_t at = FindKey(text, header + 1, end, key);
  if (at != end) {
    // The key keeps the spelling it has in the file.
    const Line line = Classify(text.lines[at]);
    entry = std::wstring(line.name) + L"=" + std::wstring(Trim(value));
    text.lines[at] = std::move(entry);
  } else {
    size_t insert = end;
    while (insert > header + 1 && Trim(text.lines[insert - 1]).empty()) --insert;
    text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(insert), std::move(entry));
  }
  return Save(file, text);
}

bool DeleteSection(const wchar_t* file, const wchar_t* section) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (file == nullptr || section == nullptr) {
    errno = EINVAL;
    return false;
  }
  IniText text;
  bool missing = false;
  if (!Load(file, text, missing)) return missing;
  size_t header = 0, end = 0;
  if (!FindSection(text, section, header, end)) return true;
  text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(header),
                   text.lines.begin() + static_cast<std::ptrdiff_t>(end));
  return Save(file, text);
}

}  // namespace plat::profile
