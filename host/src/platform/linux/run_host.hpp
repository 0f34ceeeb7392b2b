#pragma once
// The native program's start: configuration record, single-instance guard, main window with the
// page, setup step, run loop.

#include "core/data_commands.hpp"

namespace zefko::platform::linux_gtk {

// `zefko --backups` and `zefko --restore …`: runs the command on the user's configuration
// folder; after a restore, a running instance is reached as by a second launch, so that it
// loads its page again. Answers the exit code.
int run_data_command(const core::DataCommand& command);

// Returns the exit code once the run loop has ended (0 unless the exit asked for another), or 0
// at once when another instance runs and has taken over this launch. Exits with 101 when the
// configuration record cannot be built; aborts with a message on any other start failure.
int run_host();

}  // namespace zefko::platform::linux_gtk
