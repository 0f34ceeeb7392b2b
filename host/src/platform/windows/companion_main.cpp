// zefko.com, the console companion of zefko.exe: a shell picks it for `zefko`, waits for it and
// shows its output and exit status, which a windowed program cannot give.

#include "platform/windows/run_host.hpp"

int wmain() { return zefko::platform::windows::run_console_companion(); }
