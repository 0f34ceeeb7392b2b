#pragma once
// The four host commands and the routines they share with the tray.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "error.hpp"

namespace zefko::core {

// A setting: the community page (HTTPS, path "/community").
inline constexpr std::string_view COMMUNITY_URL = "https://zefko.app/community";

void apply_theme_choice(Application& app, std::string_view name);
bool query_autostart(Application& app);
// Rebuilds the tray icon's menu from the theme file and the system's autostart state.
void refresh_tray_menu(Application& app);
bool toggle_autostart(Application& app);
void open_community(Application& app);

// Runs a host command by name: set_theme_cmd, get_autostart_cmd, toggle_autostart_cmd,
// open_community_cmd. Refuses a missing or mistyped argument with bad-args (naming the
// command and the key) and an unknown command with unknown-op; nothing else fails.
Result<nlohmann::json> run_command(Application& app, std::string_view command, const nlohmann::json& args);

}  // namespace zefko::core
