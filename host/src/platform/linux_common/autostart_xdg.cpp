#include "autostart_xdg.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "core/config.hpp"

namespace zefko::platform::linux_common {

namespace fs = std::filesystem;
using core::Result;

namespace {

std::unexpected<core::Error> errno_failure(std::string_view what, const fs::path& path, int error) {
  return core::fail("autostart: " + std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// Also drops a trailing carriage return, so the value in "Hidden = true\r" compares equal to
// "true" in a file with Windows line ends.
std::string_view trim_blanks(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// The values of the entry's main group, key by key as written.
std::map<std::string, std::string, std::less<>> main_group(std::string_view content) {
  std::map<std::string, std::string, std::less<>> values;
  bool in_main_group = false;
  std::istringstream lines{std::string(content)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim_blanks(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values.emplace(trim_blanks(line.substr(0, eq)), trim_blanks(line.substr(eq + 1)));
  }
  return values;
}

// A desktop may switch an entry off without deleting it; such an entry does not start.
bool entry_switched_off(std::string_view content) {
  const auto values = main_group(content);
  const auto is = [&values](std::string_view key, std::string_view value) {
    const auto found = values.find(key);
    return found != values.end() && found->second == value;
  };
  return is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false");
}

// Closes the descriptor on every early return; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the file next to its final place and renames it over, so that a crash or a full disk
// never leaves a half-written entry for the session to launch.
Result<void> write_atomically(const fs::path& path, std::string_view content) {
  // The temporary file sits in the target's own folder because rename cannot move a file across
  // file systems. mkostemp replaces the six X characters in this string, so afterwards it holds
  // the real name that unlink and rename need.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) return errno_failure("cannot create", temp, errno);
  auto give_up = [&](std::string_view what) {
    // Saved first, because unlink may overwrite errno and the message would then give the wrong
    // cause.
    const int error = errno;
    ::unlink(temp.c_str());
    return errno_failure(what, temp, error);
  };
  // mkostemp makes the file private; an autostart entry is an ordinary readable file.
  if (::fchmod(file.fd, 0644) != 0) return give_up("cannot set permissions of");
  // write may take only part of the data, so each pass continues at the first unwritten byte; an
  // interrupted call is repeated without moving on.
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up("cannot write");
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, otherwise a crash could leave the final name
  // on an empty file.
  if (::fsync(file.fd) != 0) return give_up("cannot flush");
  const int fd = file.fd;
  // Ownership is given up before the explicit close, so the destructor cannot close the same
  // number twice, even when close reports an error.
  file.fd = -1;
  if (::close(fd) != 0) return give_up("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("cannot rename");
  return {};
}

}  // namespace

std::optional<fs::path> xdg_config_home() {
  // A relative or empty value is skipped and the next source is tried; the password database is
  // asked only when HOME is unusable too.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".config";
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir) / ".config";
  }
  return std::nullopt;
}

Result<fs::path> running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail("autostart: cannot find the running program: " + ec.message());
  return path;
}

// Escapes in two layers: first the quoting of the Exec line, then the string escapes of the file
// format. The order matters, since the second layer must double the backslashes the first one
// added. For example /a$b becomes "/a\$b" and then "/a\\$b", and a single backslash ends up as
// four. A percent sign is doubled but does not by itself cause quoting, so /a%b becomes /a%%b.
std::string desktop_exec_argument(std::string_view argument) {
  // Characters that make the launcher split or interpret an unquoted argument.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, or it would vanish from the command line.
  const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';  // "%%" is a literal percent sign, not a field code
  }
  if (quote) quoted += '"';
  // The value is then a string of the desktop entry format, with its own escapes.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

XdgAutostart::XdgAutostart(std::optional<fs::path> config_home, std::optional<fs::path> executable)
    : config_home_(std::move(config_home)), executable_(std::move(executable)) {}

std::optional<fs::path> XdgAutostart::entry_path() const {
  if (!config_home_) return std::nullopt;
  return *config_home_ / "autostart" / (std::string(core::PRODUCT_NAME) + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto content = read_entry();
  if (!content) return std::unexpected(content.error());
  return *content && !entry_switched_off(**content);
}

Result<std::optional<std::string>> XdgAutostart::read_entry() const {
  const auto path = entry_path();
  if (!path) return core::fail("autostart: no configuration folder");
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) return core::fail("autostart: cannot inspect " + path->string() + ": " + ec.message());
  if (status.type() != fs::file_type::regular) {
    return core::fail("autostart: " + path->string() + " is not a file");
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) return errno_failure("cannot open", *path, errno);
  std::string content;
  std::array<char, 4096> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return errno_failure("cannot read", *path, errno);
  return std::optional<std::string>(std::move(content));
}

Result<fs::path> XdgAutostart::program() const {
  if (!executable_) return running_executable();
  std::error_code ec;
  fs::path program = fs::absolute(*executable_, ec);
  if (ec) return core::fail("autostart: cannot resolve " + executable_->string() + ": " + ec.message());
  return program;
}

Result<void> XdgAutostart::enable() {
  const auto path = entry_path();
  if (!path) return core::fail("autostart: no configuration folder");
  auto program = this->program();
  if (!program) return std::unexpected(program.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return core::fail("autostart: cannot create " + path->parent_path().string() + ": " + ec.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(core::PRODUCT_NAME) +
                            "\nExec=" + desktop_exec_argument(program->string()) +
                            "\nX-GNOME-Autostart-enabled=true\n";
  return write_atomically(*path, entry);
}

Result<void> XdgAutostart::disable() {
  const auto path = entry_path();
  if (!path) return core::fail("autostart: no configuration folder");
  std::error_code ec;
  fs::remove(*path, ec);  // false without an error when it was already gone
  if (ec) return core::fail("autostart: cannot remove " + path->string() + ": " + ec.message());
  return {};
}

Result<bool> XdgAutostart::disable_if_this_program() {
  auto content = read_entry();
  if (!content) return std::unexpected(content.error());
  if (!*content) return false;
  auto program = this->program();
  if (!program) return std::unexpected(program.error());
  const auto values = main_group(**content);
  const auto exec = values.find("Exec");
  if (exec == values.end() || exec->second != desktop_exec_argument(program->string())) return false;
  if (auto disabled = disable(); !disabled) return std::unexpected(disabled.error());
  return true;
}

}  // namespace zefko::platform::linux_common
