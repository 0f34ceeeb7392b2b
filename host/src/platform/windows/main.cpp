// The Windows program's entry: a windowed program without a console. Its command line is the
// core's (zefko --help); zefko.com (companion_main.cpp) is the same for a console.

#include <windows.h>

#include "platform/windows/run_host.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zefko::platform::windows::run_host(); }
