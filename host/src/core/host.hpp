#pragma once
// The host's setup step and the main window's host-side behaviour.

#include "app.hpp"

namespace zefko::core {

inline constexpr int DOCK_RIGHT_GAP = 16;   // physical pixels
inline constexpr int DOCK_TOP_GAP = 60;     // physical pixels
inline constexpr int CORNER_ELLIPSE = 16;   // physical pixels, width and height

// The application's configuration folder, or "." when it could not be resolved.
std::filesystem::path config_folder_or_cwd(const Application& app);

Result<void> setup_host(Application& app);
void dock_main_window(Window& window);
void apply_round_corners(Window& window);
// The window handlers that setup_host installs: re-round on every resize; a close request hides.
WindowEventHandler round_on_resize(Window& window);
WindowEventHandler hide_on_close(Application& app);
void on_second_instance(Application& app);
// Emits window-moved / window-resized to the page for every move and resize of the window.
void forward_window_events(Window& window, EventSink& events);

}  // namespace zefko::core
