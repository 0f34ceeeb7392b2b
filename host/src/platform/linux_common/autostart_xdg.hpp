#pragma once
// Start-with-the-system on Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/Zefko.desktop.
// An entry that the desktop switched off (Hidden=true or X-GNOME-Autostart-enabled=false) is off.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/shell.hpp"

namespace zefko::platform::linux_common {

// $XDG_CONFIG_HOME when it is set and absolute, otherwise the home folder's ".config";
// nullopt when no home folder is known.
std::optional<std::filesystem::path> xdg_config_home();

// The running program's absolute path (/proc/self/exe).
core::Result<std::filesystem::path> running_executable();

// One argument of an Exec= line, quoted and escaped as desktop entries require, so that the
// launcher gets back exactly these bytes as one argument.
std::string desktop_exec_argument(std::string_view argument);

class XdgAutostart : public core::Autostart {
 public:
  // config_home: the folder holding "autostart" (nullopt: every operation fails).
  // executable: the path written to Exec= (nullopt: the running program's own path).
  explicit XdgAutostart(std::optional<std::filesystem::path> config_home = xdg_config_home(),
                        std::optional<std::filesystem::path> executable = std::nullopt);

  core::Result<bool> is_enabled() override;
  // Writes our entry, replacing one that the desktop switched off.
  core::Result<void> enable() override;
  // Removes the entry; a missing one is fine.
  core::Result<void> disable() override;
  // Removes the entry only when it starts this program (its Exec= as enable() writes it);
  // whether it did.
  core::Result<bool> disable_if_this_program();

  std::optional<std::filesystem::path> entry_path() const;

 private:
  // The entry's bytes; nullopt when there is none.
  core::Result<std::optional<std::string>> read_entry() const;
  // The path that Exec= names.
  core::Result<std::filesystem::path> program() const;

  std::optional<std::filesystem::path> config_home_;
  std::optional<std::filesystem::path> executable_;
};

}  // namespace zefko::platform::linux_common
