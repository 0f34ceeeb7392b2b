/*
 * Prepares the tray and main window at start and supplies the window's event handlers. setup_host
 * reads the theme and autostart state first because the tray menu is built from them, and the icon
 * needs that menu. Closing the window merely hides it, and on_second_instance shows it again.
 */
#include "host.hpp"

#include <cstdint>
#include <system_error>

#include "commands.hpp"
#include "theme_file.hpp"
#include "tray.hpp"

namespace zefko::core {

std::filesystem::path config_folder_or_cwd(const Application& app) {
  return app.config_dir.value_or(std::filesystem::path("."));
}

// Leaves the window where it is when the monitor or the size cannot be had.
void dock_main_window(Window& window) {
  const auto monitor = window.current_monitor();
  if (!monitor || !*monitor) return;
  const auto size = window.outer_size();
  if (!size) return;
  // Adding the monitor's own position keeps this right on a second screen: with a monitor at x
  // 1920, 1920 wide, and a window 400 wide, x is 3440 less the gap.
  const MonitorInfo& m = **monitor;
  // 32-bit signed arithmetic, as on the platform's own coordinates.
  const std::int32_t x = m.position.x + m.size.width - size->width - DOCK_RIGHT_GAP;
  const std::int32_t y = m.position.y + DOCK_TOP_GAP;
  (void)window.set_position(x, y, Unit::physical);
}

void apply_round_corners(Window& window) {
  const auto size = window.outer_size();
  if (!size) return;
  (void)window.set_round_rect_region(size->width + 1, size->height + 1, CORNER_ELLIPSE, CORNER_ELLIPSE);
}

WindowEventHandler round_on_resize(Window& window) {
  // Holds a reference, so the window must outlive the subscription. The region is cut for one size
  // and has to be made anew after each resize.
  return [&window](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::resized) apply_round_corners(window);
  };
}

WindowEventHandler hide_on_close(Application& app) {
  return [&app](WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    // Set even when there is no main window to hide, so the close request is always refused.
    event.close_prevented = true;
    if (Window* main = app.platform.main_window) (void)main->hide();
  };
}

void on_second_instance(Application& app) {
  Window* window = app.platform.main_window;
  if (window == nullptr) return;
  (void)window->show();
  (void)window->set_focus();
}

void forward_window_events(Window& window, EventSink& events) {
  // The sink is captured by reference and must live as long as the subscription.
  window.subscribe([&events](WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::moved) {
      (void)events.emit("window-moved", {{"x", event.position.x}, {"y", event.position.y}});
    } else if (event.kind == WindowEvent::Kind::resized) {
      (void)events.emit("window-resized", {{"width", event.size.width}, {"height", event.size.height}});
    }
  });
}

Result<void> setup_host(Application& app) {
  const std::filesystem::path folder = config_folder_or_cwd(app);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  app.theme_file = ThemeFile{folder / std::string(THEME_FILE_NAME)};
  const std::string theme = read_theme(app.theme_file->path);
  // No page listens yet; the announcement is kept for host-side listeners.
  if (app.platform.events != nullptr) (void)app.platform.events->emit("theme-changed", theme);

  const bool autostart_on = query_autostart(app);
  auto menu = build_tray_menu(app, theme, autostart_on);
  if (!menu) return std::unexpected(menu.error());
  if (auto icon = create_tray_icon(app, *menu); !icon) return std::unexpected(icon.error());

  // A missing window is no failure: the tray alone completes the setup.
  if (Window* window = app.platform.main_window) {
    dock_main_window(*window);
    apply_round_corners(*window);
    window->subscribe(round_on_resize(*window));
    window->subscribe(hide_on_close(app));
  }
  return {};
}

}  // namespace zefko::core
