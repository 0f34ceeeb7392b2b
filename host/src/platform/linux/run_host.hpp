#pragma once
// The native program's start: configuration record, single-instance guard, main window with the
// page, setup step, run loop.

namespace zefko::platform::linux_gtk {

// Reads the command line first: a bad one prints the usage and returns 2; --help and --version
// print and return 0; --backups and --restore run on the configuration folder and return 0, or
// 1 when they failed (a restore then reaches a running instance, which loads its page again);
// an action for a running instance is handed over (or, for --add and
// --export without one, done on the plan's file) and returns 0, or 1 when it failed.
// Otherwise returns the exit code once the run loop has ended (0 unless the exit asked for
// another), or 0 at once when another instance runs and has taken over this launch. Exits with
// 101 when the configuration record cannot be built; aborts with a message on any other start
// failure.
int run_host(int argc, char** argv);

}  // namespace zefko::platform::linux_gtk
