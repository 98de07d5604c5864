// The end-user agreement texts: one file per language, "<folder>/<Language>.txt".
//
// The Windows program keeps them in the system's ANSI code page beside its executable and shows
// them as list rows, one per line. The GTK program keeps them in UTF-8 in its resource folder and
// appends them to a text view piece by piece.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace appcore {

// The agreement languages in list order; "English" is shown first.
inline constexpr std::array<std::string_view, 5> kAgreementLanguages = {
    "English", "French", "German", "Italian", "Spanish"};

// "<folder>/<language>.txt".
std::filesystem::path AgreementFilePath(const std::filesystem::path& folder,
                                        std::string_view language);

// Windows: the largest row, in bytes of the file's encoding.
inline constexpr size_t kAgreementRowBytes = 1023;

// The file's lines converted from the ANSI code page, line ends removed. A line longer than
// kAgreementRowBytes becomes several rows, each cut at a character boundary. A file that cannot
// be opened gives no rows.
std::vector<std::wstring> ReadAgreementRows(const std::filesystem::path& file);

// Puts the file's rows into a list the way the agreement page fills its list box: the rows shown
// before are removed first, so a second language choice shows only the chosen text. A missing
// file leaves the list empty.
void LoadAgreementRows(const std::filesystem::path& file, std::vector<std::wstring>& list);

// GTK: the size of one read.
inline constexpr size_t kAgreementPieceBytes = 255;

// Reads the UTF-8 file kAgreementPieceBytes at a time and hands each piece to append. Every
// piece is valid UTF-8: a character cut by a read is finished in the next piece, and bytes that
// are not UTF-8 arrive as U+FFFD. False when the file cannot be opened, is not a regular file or is
// larger than a megabyte (append is not called).
bool ReadAgreementPieces(const std::filesystem::path& file,
                         const std::function<void(std::string_view)>& append);

// The text a view shows after loading the file: emptied, then filled with the pieces. Empty
// when the file cannot be opened.
std::string ReadAgreementText(const std::filesystem::path& file);

}  // namespace appcore
