#pragma once
// The native program's start: configuration record, single-instance guard, main window with the
// page, setup step, run loop.

#include "core/data_commands.hpp"

namespace zefko::platform::linux_gtk {

// `zefko --backups` and `zefko --restore …`: runs the command on the user's configuration
// folder; after a restore, a running instance is reached as by a second launch, so that it
// loads its page again. Answers the exit code.
int run_data_command(const core::DataCommand& command);

// Reads the command line first: a bad one prints the usage and returns 2; --help and --version
// print and return 0; an action for a running instance is handed over (or, for --add and
// --export without one, done on the plan's file) and returns 0, or 1 when it failed.
// Otherwise returns the exit code once the run loop has ended (0 unless the exit asked for
// another), or 0 at once when another instance runs and has taken over this launch. Exits with
// 101 when the configuration record cannot be built; aborts with a message on any other start
// failure.
int run_host(int argc, char** argv);

}  // namespace zefko::platform::linux_gtk
