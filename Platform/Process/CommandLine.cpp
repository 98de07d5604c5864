// Command-line splitting, the same on every system.
#include "Process/Process.h"

namespace plat::process {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> words;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring word;
    bool quoted = false;
    while (i < n) {
      const wchar_t c = line[i];
      if (!quoted && (c == L' ' || c == L'\t')) break;
      if (c == L'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == L'"') {
          word.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            word.push_back(L'"');
            ++i;
          }
          // An even count leaves the quote to the next round, where it groups.
        } else {
          word.append(slashes, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          word.push_back(L'"');  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word.push_back(c);
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace plat::process

namespace plat::process {

std::wstring JoinCommandLine(const std::vector<std::wstring>& words) {
  std::wstring line;
  for (const std::wstring& word : words) {
    if (!line.empty()) line.push_back(L' ');
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
      line += word;
      continue;
    }
    line.push_back(L'"');
    size_t slashes = 0;
    for (wchar_t c : word) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      line.push_back(c);
    }
    line.append(slashes * 2, L'\\');  // before the closing quote
    line.push_back(L'"');
  }
  return line;
}

}  // namespace plat::process

namespace plat::process {

std::wstring StartCommandLine(const std::wstring& program) {
  if (program.empty() || program.find(L'"') != std::wstring::npos) return {};
  return L"\"" + program + L"\"";
}

}  // namespace plat::process
