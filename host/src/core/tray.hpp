#pragma once
// The tray icon's menu model and its handlers.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app.hpp"

namespace zefko::core {

inline constexpr std::array<std::string_view, 4> THEME_LABELS{"晨紫", "冰蓝", "清绿", "暖橘"};
inline constexpr std::int64_t TOGGLE_DEBOUNCE_MS = 500;

Result<TrayMenu> build_tray_menu(Application& app, std::string_view theme, bool autostart_on);
void refresh_tray_menu(Application& app);
void handle_menu_event(Application& app, const std::string& id);
void handle_tray_event(Application& app, const TrayEvent& event);
void toggle_main_window(Window& window);
// Creates the tray icon "main" with the built-in image, the menu and both handlers.
Result<void> create_tray_icon(Application& app, const TrayMenu& menu);

}  // namespace zefko::core
