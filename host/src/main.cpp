// The native program's entry: the command line, then the host (platform/linux/run_host.hpp).

#include "platform/linux/run_host.hpp"

int main(int argc, char** argv) { return zefko::platform::linux_gtk::run_host(argc, argv); }
