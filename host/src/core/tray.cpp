#include "tray.hpp"

#include <algorithm>
#include <cstdlib>

#include "commands.hpp"
#include "tray_image.hpp"

namespace zefko::core {

namespace {

void show_and_focus(Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

void handle_menu_event(Application& app, const std::string& id) {
  Window* window = app.platform.main_window;
  if (id == "exit") {
    if (app.platform.control != nullptr && app.platform.control->request_exit(0)) return;
    // The run loop cannot be reached: take the icon down ourselves so it does not linger in
    // the tray, then end here.
    app.tray_icon.reset();
    std::exit(0);
  } else if (id == "toggle") {
    if (window != nullptr) toggle_main_window(*window);
  } else if (id == "export") {
    if (window != nullptr) show_and_focus(*window);
    if (app.platform.events != nullptr) (void)app.platform.events->emit("export-requested", nullptr);
  } else if (id == "community") {
    open_community(app);
  } else if (id == "autostart") {
    (void)toggle_autostart(app);
  } else if (id.starts_with("theme:")) {
    const std::string_view name = std::string_view(id).substr(std::string_view("theme:").size());
    if (is_valid_theme(name)) apply_theme_choice(app, name);
  }
}

void handle_tray_event(Application& app, const TrayEvent& event) {
  const bool left_release = event.kind == TrayEvent::Kind::click && event.button == TrayEvent::Button::left &&
                            event.state == TrayEvent::ButtonState::up;
  const bool left_double =
      event.kind == TrayEvent::Kind::double_click && event.button == TrayEvent::Button::left;
  if (!left_release && !left_double) return;

  const std::int64_t now =
      app.platform.clock != nullptr ? std::max<std::int64_t>(app.platform.clock->now_ms(), 0) : 0;
  // A double click arrives as release, double click, release: only the first one toggles.
  if (now - app.last_toggle_ms < TOGGLE_DEBOUNCE_MS) return;
  app.last_toggle_ms = now;
  if (app.platform.main_window != nullptr) toggle_main_window(*app.platform.main_window);
}

void toggle_main_window(Window& window) {
  const auto visible = window.is_visible();
  if (visible && *visible) {
    (void)window.hide();
    return;
  }
  show_and_focus(window);
}

Result<void> create_tray_icon(Application& app, const TrayMenu& menu) {
  if (app.platform.tray == nullptr) return fail("tray icon: no tray facility");
  // The configuration carries no default window icon to fall back on, so an undecodable
  // built-in image fails the start.
  auto image = decode_png_rgba(builtin_tray_png());
  if (!image) return fail("tray icon: " + image.error().message);
  TrayIconSetup setup;
  setup.id = std::string(TRAY_ICON_ID);
  setup.rgba = std::move(image->pixels);
  setup.width = image->width;
  setup.height = image->height;
  setup.menu = menu;
  setup.on_menu = [&app](const std::string& id) { handle_menu_event(app, id); };
  setup.on_tray = [&app](const TrayEvent& event) { handle_tray_event(app, event); };
  auto icon = app.platform.tray->create(std::move(setup));
  if (!icon) return std::unexpected(icon.error());
  app.tray_icon = std::move(*icon);
  return {};
}

}  // namespace zefko::core
