#include "Agreement/AgreementText.h"

#include <algorithm>
#include <fstream>

#include "Platform.h"
#include "TextFile.h"

namespace appcore {

namespace {

bool IsHighSurrogate(wchar_t c) {
  return sizeof(wchar_t) == 2 && static_cast<uint32_t>(c) >= 0xD800 &&
         static_cast<uint32_t>(c) <= 0xDBFF;
}

// Splits a converted line into rows whose ANSI form takes at most kAgreementRowBytes bytes,
// never between the two halves of a surrogate pair.
void AppendRows(std::wstring_view line, std::vector<std::wstring>& rows) {
  std::wstring row;
  size_t rowBytes = 0;
  size_t i = 0;
  while (i < line.size()) {
    const size_t units = (IsHighSurrogate(line[i]) && i + 1 < line.size()) ? 2 : 1;
    const std::wstring_view character = line.substr(i, units);
    const size_t bytes = plat::WideToAnsi(character).size();
    if (rowBytes + bytes > kAgreementRowBytes && !row.empty()) {
      rows.push_back(std::move(row));
      row.clear();
      rowBytes = 0;
    }
    row.append(character);
    rowBytes += bytes;
    i += units;
  }
  rows.push_back(std::move(row));
}

// Length of the UTF-8 sequence that starts at text[0] when it is complete and well formed; 0 when
// it is not; -1 when the text ends inside a sequence that could still be well formed. Overlong
// forms, surrogates and values above U+10FFFF are not well formed (the second byte tells).
int Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= text.size()) return -1;
    const unsigned char b = byte(k);
    const bool ok = (k == 1) ? (b >= secondLow && b <= secondHigh) : ((b & 0xC0) == 0x80);
    if (!ok) return 0;
  }
  return static_cast<int>(length);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Moves the whole characters of pending into piece; leaves an unfinished tail in pending unless
// atEnd, where it becomes U+FFFD like any other invalid byte.
void TakeWholeCharacters(std::string& pending, std::string& piece, bool atEnd) {
  size_t i = 0;
  while (i < pending.size()) {
    const int length = Utf8SequenceLength(std::string_view(pending).substr(i));
    if (length < 0 && !atEnd) break;
    if (length <= 0) {
      piece.append(kReplacement);
      ++i;
    } else {
      piece.append(pending, i, static_cast<size_t>(length));
      i += static_cast<size_t>(length);
    }
  }
  pending.erase(0, i);
}

}  // namespace

std::filesystem::path AgreementFilePath(const std::filesystem::path& folder,
                                        std::string_view language) {
  return folder / (std::string(language) + ".txt");
}

std::vector<std::wstring> ReadAgreementRows(const std::filesystem::path& file) {
  std::vector<std::wstring> rows;
  std::vector<std::string> lines;
  if (!ReadTextLines(file, lines, plat::files::kTextFileLimit)) return rows;
  for (const std::string& line : lines) {
    if (line.size() <= kAgreementRowBytes) {
      rows.push_back(plat::AnsiToWide(line));
    } else {
      AppendRows(plat::AnsiToWide(line), rows);
    }
  }
  return rows;
}

void LoadAgreementRows(const std::filesystem::path& file, std::vector<std::wstring>& list) {
  list = ReadAgreementRows(file);
}

bool ReadAgreementPieces(const std::filesystem::path& file,
                         const std::function<void(std::string_view)>& append) {
  std::string bytes;
  if (plat::files::ReadBoundedFile(file, plat::files::kTextFileLimit, bytes, true) != plat::files::ReadStatus::kRead) {
    return false;
  }
  std::string pending;
  size_t at = 0;
  for (;;) {
    // What the last piece cut off (at most three bytes) counts toward this piece.
    const size_t want = kAgreementPieceBytes - pending.size();
    const size_t got = std::min(want, bytes.size() - at);
    const bool atEnd = got < want;
    pending.append(bytes, at, got);
    at += got;
    std::string piece;
    TakeWholeCharacters(pending, piece, atEnd);
    if (!piece.empty() && append) append(piece);
    if (atEnd) break;
  }
  return true;
}

std::string ReadAgreementText(const std::filesystem::path& file) {
  std::string text;
  ReadAgreementPieces(file, [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace appcore
