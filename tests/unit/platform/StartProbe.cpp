// Started by StartTest: writes "<its own path>.ran" holding the command line it was given
// (Windows: the whole line as the system passed it; elsewhere: the argument words, one a line).
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>

int wmain() {
  wchar_t self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  const std::wstring marker = std::wstring(self, n) + L".ran";
  const wchar_t* line = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(bytes > 0 ? static_cast<size_t>(bytes - 1) : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
  FILE* out = _wfopen((marker + L".part").c_str(), L"wb");
  if (out == nullptr) return 1;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return MoveFileW((marker + L".part").c_str(), marker.c_str()) ? 0 : 1;
}
#else
int main(int argc, char** argv) {
  if (argc < 1) return 1;
  const std::string marker = std::string(argv[0]) + ".ran";
  FILE* out = std::fopen((marker + ".part").c_str(), "wb");
  if (out == nullptr) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return std::rename((marker + ".part").c_str(), marker.c_str()) == 0 ? 0 : 1;
}
#endif
