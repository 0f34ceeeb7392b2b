#pragma once
// The devhost's command line.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zefko::platform::devhost {

struct Options {
  int port = 0;  // 0: any free port
  // The configuration folder itself (vornel.db and theme.txt lie in it); nullopt when neither
  // the command line nor the environment names one.
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> assets;  // a built ui/dist; the built-in table otherwise
  bool test_controls = false;
  // Holds "autostart" for the start-with-the-system entry: $XDG_CONFIG_HOME or ~/.config (not
  // an argument; parse_options takes it from the environment).
  std::optional<std::filesystem::path> xdg_config_home;
};

inline constexpr const char* USAGE =
    "usage: zefko-devhost [--port N] [--config-dir DIR] [--assets DIR] [--test-controls]";

// args: the arguments after the program's name. The error names the offending argument.
std::expected<Options, std::string> parse_options(std::span<const char* const> args);

// $HOME, else the account's home folder from the password database.
std::filesystem::path home_dir();

}  // namespace zefko::platform::devhost
