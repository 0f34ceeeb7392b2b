// The Windows backend's test program. Run as `--record-arguments FILE ARG...` it only writes its
// arguments to FILE, one a line, in UTF-8: the stand-in handler that the URL opener's test
// registers for its own address scheme, to see exactly what the shell hands over.

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/windows/win_handles.hpp"

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
  if (wide != nullptr && wide_count >= 3 && std::wstring(wide[1]) == L"--record-arguments") {
    std::FILE* out = ::_wfopen(wide[2], L"wb");
    if (out == nullptr) return 3;
    for (int i = 3; i < wide_count; ++i) {
      const std::string line = zefko::platform::windows::narrow(wide[i]) + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    return 0;
  }
  ::LocalFree(wide);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
