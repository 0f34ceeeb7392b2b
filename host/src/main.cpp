// The native program's entry: the snapshot commands (`--backups`, `--restore`), which work on the
// database's copies and exit; otherwise the command line and the host
// (platform/linux/run_host.hpp).

#include <iostream>
#include <string>
#include <vector>

#include "core/data_commands.hpp"
#include "platform/linux/run_host.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const auto command = zefko::core::parse_data_command(args);
  if (!command) {
    std::cerr << "zefko: " << command.error().message << "\n";
    return 2;
  }
  if (*command) return zefko::platform::linux_gtk::run_data_command(**command);
  return zefko::platform::linux_gtk::run_host(argc, argv);
}
