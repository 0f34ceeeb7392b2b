#pragma once
// The Windows program's start, run loop and end (core/program.hpp), and its console companion.

namespace zefko::platform::windows {

// zefko.exe: reads the command line, then runs the host or hands the launch over, as the core's
// run_program says; the process's exit code.
int run_host();

// zefko.com: the same launch for a console, which waits for it and shows what it prints. A
// launch that would start the program starts zefko.exe from the same folder instead and returns
// 0; every other answer is printed here, with its exit code.
int run_console_companion();

}  // namespace zefko::platform::windows
