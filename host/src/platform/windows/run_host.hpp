#pragma once
// The Windows program's start, run loop and end.

namespace zefko::platform::windows {

// Runs the host until the tray's exit item ends it; the process's exit code.
int run_host();

}  // namespace zefko::platform::windows
