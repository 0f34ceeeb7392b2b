// The native program's entry. It takes no options of its own; a second launch's arguments are
// ignored as well.

#include "platform/linux/run_host.hpp"

int main() { return zefko::platform::linux_gtk::run_host(); }
