#pragma once
// The native program's start: configuration record, single-instance guard, main window with the
// page, setup step, run loop.

namespace zefko::platform::linux_gtk {

// Returns the exit code once the run loop has ended (0 unless the exit asked for another), or 0
// at once when another instance runs and has taken over this launch. Exits with 101 when the
// configuration record cannot be built; aborts with a message on any other start failure.
int run_host();

}  // namespace zefko::platform::linux_gtk
