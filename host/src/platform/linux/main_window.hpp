#pragma once
// The main window: a GTK toplevel built from MainWindowSettings with the page's web view filling
// it, offered to the core as core::Window. GDK works in logical pixels with an integer scale
// factor; the core's physical pixels are logical × that factor.

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "core/config.hpp"
#include "core/shell.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

// The spans of a rounded rectangle 0..width × 0..height whose corners are quarter ellipses of
// radius_x × radius_y: one rectangle per corner row and one for the straight middle.
struct Span {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Span&) const = default;
};
std::vector<Span> round_rect_spans(int width, int height, double radius_x, double radius_y);

class MainWindow final : public core::Window {
 public:
  // Builds the empty window; shown by present(), filled by set_content().
  explicit MainWindow(const core::MainWindowSettings& settings);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  // Shows the window as the settings ask: visible, and focused when they say so.
  void present();
  // Fills the window with `content` (taking a reference to it), once.
  void set_content(GtkWidget* content);

 private:
  core::Result<void> show_impl() override;
  core::Result<void> hide_impl() override;
  core::Result<void> set_focus_impl() override;
  core::Result<bool> is_visible_impl() override;
  core::Result<void> start_dragging_impl() override;
  core::Result<void> set_size_impl(core::Size physical) override;
  core::Result<void> set_position_impl(core::Point physical) override;
  core::Result<core::Point> outer_position_impl() override;
  core::Result<core::Size> outer_size_impl() override;
  core::Result<double> scale_factor_impl() override;
  core::Result<std::optional<core::MonitorInfo>> current_monitor_impl() override;
  core::Result<std::optional<core::MonitorInfo>> primary_monitor_impl() override;
  core::Result<std::vector<core::MonitorInfo>> available_monitors_impl() override;
  core::Result<void> set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) override;
  void give_page_keyboard_impl() override;

  struct Press {
    guint button = 0;
    guint32 time = 0;
    int root_x = 0;
    int root_y = 0;
  };

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  core::Result<GtkWindow*> alive() const;
  int scale() const;
  int to_logical(int physical) const;

  const core::MainWindowSettings settings_;
  // GTK keeps toplevels alive itself; this object destroys the window, and on_destroy forgets it
  // should anything else destroy it first.
  GtkWindow* window_ = nullptr;
  GObjectPtr<GtkWidget> content_;
  std::optional<core::Point> last_position_;  // physical, for change detection
  std::optional<core::Size> last_size_;
  std::optional<Press> last_press_;
  // Where the window was when hidden (logical): the window manager places a re-mapped window
  // anew, so show() puts it back itself.
  std::optional<core::Point> hidden_at_;
};

}  // namespace zefko::platform::linux_gtk
