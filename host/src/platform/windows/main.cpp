// The Windows program's entry: a windowed program without a console. It takes no options of its
// own; a second launch's arguments are ignored as well.

#include <windows.h>

#include "platform/windows/run_host.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return zefko::platform::windows::run_host(); }
