// zefko-devhost: the host core on loopback HTTP for development and page tests. The first line
// on standard output is the page's address with its token; whoever started us reads it.

#include <iostream>
#include <span>

#include "platform/devhost/options.hpp"
#include "platform/devhost/server.hpp"

int main(int argc, char** argv) {
  using namespace zefko::platform::devhost;
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc > 0 ? argc : 0));
  auto options = parse_options(args.empty() ? args : args.subspan(1));
  if (!options) {
    std::cerr << "zefko-devhost: " << options.error() << "\n" << USAGE << "\n";
    return 2;
  }
  Devhost devhost(std::move(*options), home_dir());
  if (auto started = devhost.start(); !started) {
    std::cerr << "zefko-devhost: " << started.error().message << "\n";
    return 1;
  }
  std::cout << devhost.url() << std::endl;
  return devhost.run();
}
