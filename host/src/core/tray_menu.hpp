#pragma once
// The tray menu as a model: what it holds for a theme and an autostart state. It asks nothing of
// the system, so the commands, which rebuild the menu after each change, stand on it.

#include <string_view>

#include "app.hpp"

namespace zefko::core {

Result<TrayMenu> build_tray_menu(Application& app, std::string_view theme, bool autostart_on);

}  // namespace zefko::core
