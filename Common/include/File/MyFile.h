// Sizes, listings and copies of files and folders.
#pragma once

#include <string>
#include <vector>

#include "CommonApi.h"

class COMMON_API CMyFile {
 public:
  // Flags of EnumFileName.
  static constexpr unsigned kFiles = 1;
  static constexpr unsigned kFolders = 2;

  // The length of a file, or the sum of the lengths of all files anywhere below a folder. 3 (and
  // logged) when the path does not exist, otherwise 0.
  static unsigned MyGetFileSize(const wchar_t* aFilePath, unsigned long long& aSize);

  // The names (without path) of a folder's direct entries: files when bit 0 of aFlags is set,
  // folders when bit 1 is; "." and ".." never. In the order the system lists them.
  static void EnumFileName(const wchar_t* aFolder, unsigned int aFlags, std::vector<std::wstring>& aNames);
  // The same for the search text aFolder + aPattern: the pattern carries its own leading separator
  // ('\' or '/', for example "\*.txt") and may name sub-folders; its last part is matched with
  // '*' and '?' as wildcards, without regard to case ("*.*" matches every name, and "x.*" matches
  // "x" as well).
  static void EnumFileName(const wchar_t* aFolder, unsigned int aFlags, const wchar_t* aPattern,
                           std::vector<std::wstring>& aNames);

  // Copies the contents of aSource into the existing folder aDestination: files overwrite files of
  // the same name, folders are created (an existing one is a failure) and copied in turn, and a
  // hidden entry stays hidden. 0, or 105 at the first failure (what was copied stays).
  static unsigned CopyDirectory(const wchar_t* aDestination, const wchar_t* aSource);
};
