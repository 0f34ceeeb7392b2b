#pragma once
// The tray icon and its handlers, above the commands that its menu items run.

#include <cstdint>
#include <string>

#include "app.hpp"
#include "commands.hpp"
#include "tray_menu.hpp"

namespace zefko::core {

inline constexpr std::int64_t TOGGLE_DEBOUNCE_MS = 500;

void handle_menu_event(Application& app, const std::string& id);
void handle_tray_event(Application& app, const TrayEvent& event);
void toggle_main_window(Window& window);
// Creates the tray icon "main" with the built-in image, the menu and both handlers.
Result<void> create_tray_icon(Application& app, const TrayMenu& menu);

}  // namespace zefko::core
