/*
 * Turns the argument list into an Options value or an error text, stopping at the first argument
 * it cannot take. Values come after an '=' or as the next argument; port and folder texts are
 * checked before they are stored. The environment is read only after the loop, so a folder given
 * as an argument wins over it.
 */
#include "platform/devhost/options.hpp"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/config.hpp"
#include "platform/linux_common/autostart_xdg.hpp"

namespace zefko::platform::devhost {

namespace fs = std::filesystem;

namespace {

// from_chars stops at the first character that is no digit, so the end check is what refuses
// "80x"; 0 passes and 65536 does not.
std::expected<int, std::string> parse_port(std::string_view text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::unexpected("--port: not a port number: " + std::string(text));
  }
  return port;
}

std::expected<fs::path, std::string> parse_folder(std::string_view option, std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(option) + ": empty folder name");
  std::error_code ec;
  // Made absolute against the current directory, then folded as text without following links: in
  // /work, "ui/../dist" becomes /work/dist. The folder need not exist.
  fs::path absolute = fs::absolute(fs::path(text), ec);
  if (ec) return std::unexpected(std::string(option) + ": " + ec.message());
  return absolute.lexically_normal();
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // May advance i, so call it once per option at most. "--port=" counts as an empty value and
    // does not swallow the next argument.
    const auto take_value = [&]() -> std::expected<std::string_view, std::string> {
      if (has_value) return value;
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + ": missing value");
      return std::string_view(args[++i]);
    };

    if (arg == "--test-controls" && !has_value) {
      options.test_controls = true;
    } else if (arg == "--port") {
      auto text = take_value();
      if (!text) return std::unexpected(text.error());
      auto port = parse_port(*text);
      if (!port) return std::unexpected(port.error());
      options.port = *port;
    } else if (arg == "--config-dir" || arg == "--assets") {
      auto text = take_value();
      if (!text) return std::unexpected(text.error());
      auto folder = parse_folder(arg, *text);
      if (!folder) return std::unexpected(folder.error());
      (arg == "--assets" ? options.assets : options.config_dir) = *folder;
    } else {
      // i has not moved on this path, so the message shows the whole argument, any "=value"
      // included.
      return std::unexpected("unknown argument: " + std::string(args[i]));
    }
  }
  options.xdg_config_home = linux_common::xdg_config_home();
  if (!options.config_dir && options.xdg_config_home) {
    options.config_dir = *options.xdg_config_home / std::string(core::IDENTIFIER);
  }
  return options;
}

fs::path home_dir() {
  // An empty HOME counts as unset; the result is an empty path when the password database has no
  // entry either.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return {};
}

}  // namespace zefko::platform::devhost
