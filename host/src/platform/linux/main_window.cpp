#include "platform/linux/main_window.hpp"

// Sections: rounded region · construction · visibility and focus · dragging · size and position ·
// monitors · events.

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/tray_image.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

namespace {

using CairoRegionPtr = std::unique_ptr<cairo_region_t, Releaser<cairo_region_destroy>>;

core::MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  // Less the panels and docks (on X11 the desktop's _NET_WORKAREA; GDK gives it for the primary
  // monitor only and the whole monitor for the others).
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return {model != nullptr ? model : "",
          {area.x * scale, area.y * scale},
          {area.width * scale, area.height * scale},
          static_cast<double>(scale),
          core::Area{{work.x * scale, work.y * scale}, {work.width * scale, work.height * scale}}};
}

// Returns null only when the display has no monitor to offer, so callers must check. The pointer
// belongs to the display and is not to be released.
GdkMonitor* primary_of(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // An X screen whose RandR setup names no primary output: its first monitor is the primary.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// The window's icon: the program's image, decoded once by GdkPixbuf, at 16 px and at its own size.
void set_window_icon(GtkWindow* window) {
  const auto png = core::builtin_tray_png();
  // The bytes only point at the image data and neither copy nor free it, so the data has to stay
  // valid until the decoding below is done.
  GBytesPtr bytes(g_bytes_new_static(png.data(), png.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GError* error = nullptr;
  auto full = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &error));
  if (!full) {
    // The window keeps the desktop's default icon.
    std::fprintf(stderr, "zefko: the window's icon: %s\n", take_message(error).c_str());
    return;
  }
  auto small = adopt(gdk_pixbuf_scale_simple(full.get(), 16, 16, GDK_INTERP_BILINEAR));
  GList* icons = g_list_append(g_list_append(nullptr, small.get()), full.get());
  gtk_window_set_icon_list(window, icons);
  // Frees the list's nodes only. GTK holds its own references to the two pixbufs, and the local
  // pointers drop theirs on return.
  g_list_free(icons);
}

}  // namespace

// ---- rounded region -------------------------------------------------------------------------

std::vector<Span> round_rect_spans(int width, int height, double radius_x, double radius_y) {
  // Works from top to bottom. For 10 × 10 with radii of 4, rows 0 to 3 are cut in by 2, 1, 0 and
  // 0, rows 4 and 5 form one span {0, 4, 10, 2}, and rows 6 to 9 mirror the top: nine spans in
  // all.
  std::vector<Span> spans;
  if (width <= 0 || height <= 0) return spans;
  // Radii above half a side would make opposite corners overlap, so they stop at the half;
  // negative ones become 0, which gives a plain rectangle.
  radius_x = std::clamp(radius_x, 0.0, width / 2.0);
  radius_y = std::clamp(radius_y, 0.0, height / 2.0);
  // How far row y is cut in from each side: the ellipse measured at the row's centre.
  auto inset = [&](int y) {
    // Distance from the row's centre to the nearer of the top and bottom edges, which makes both
    // ends of the shape symmetrical.
    const double from_edge = std::min(y + 0.5, height - (y + 0.5));
    // The zero test also keeps the division below from dividing by zero.
    if (radius_y <= 0.0 || from_edge >= radius_y) return 0;
    const double dy = (radius_y - from_edge) / radius_y;
    // With radii of 4, row 0 has from_edge 0.5 and dy 0.875, so the cut is 4 - 4 × 0.484 = 2.06,
    // rounded to 2.
    return static_cast<int>(std::lround(radius_x - radius_x * std::sqrt(1.0 - dy * dy)));
  };
  const int corner_rows = static_cast<int>(std::ceil(radius_y));
  for (int y = 0; y < height; ++y) {
    const bool corner_row = y < corner_rows || y >= height - corner_rows;
    if (!corner_row) {
      // At least 1 here, since a row outside both corner bands exists only if the bands leave a
      // gap between them.
      const int middle = height - 2 * corner_rows;
      spans.push_back({0, y, width, middle});
      // Stops on the middle's last row; the loop's own increment then moves to the first bottom
      // corner row.
      y += middle - 1;
      continue;
    }
    const int cut = inset(y);
    // Rounding can cut a narrow row away entirely: at width 2 with radius_x 1, a cut of 1 leaves
    // nothing, and no empty span is emitted.
    if (width - 2 * cut > 0) spans.push_back({cut, y, width - 2 * cut, 1});
  }
  return spans;
}

// ---- construction ------------------------------------------------------------------------------

MainWindow::MainWindow(const core::MainWindowSettings& settings) : settings_(settings) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_default_size(window_, settings.width, settings.height);
  gtk_window_set_resizable(window_, settings.resizable);
  // Equal minimum and maximum widths leave only the height to the user.
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  limits.max_width = settings.max_width;
  limits.max_height = settings.max_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  // Without decorations GTK draws no client-side frame either, so there is no shadow.
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_keep_above(window_, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, settings.skip_taskbar);
  // One setting drives both hints, so a window kept off the taskbar is kept out of the pager as
  // well.
  gtk_window_set_skip_pager_hint(window_, settings.skip_taskbar);
  gtk_window_set_accept_focus(window_, settings.focusable);
  gtk_window_set_focus_on_map(window_, settings.focus);
  set_window_icon(window_);

  // The handlers receive a bare pointer to this object, so the destructor has to disconnect them
  // before the object goes away.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

// Handlers go first, so destroying the window cannot call back into an object that is being torn
// down. The content's handler is removed separately because our reference may let the widget
// outlive the window.
MainWindow::~MainWindow() {
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// Callers must use this result instead of assuming a window: closing it can destroy it while this
// object lives on.
core::Result<GtkWindow*> MainWindow::alive() const {
  if (window_ == nullptr) return core::fail("the main window is gone");
  return window_;
}

// Never below 1, even without a window, so to_logical() can divide by it.
int MainWindow::scale() const {
  return window_ != nullptr ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

// GDK's coordinates are logical with an integer scale factor.
int MainWindow::to_logical(int physical) const {
  // Halves round away from zero: at scale 2, 301 becomes 151 and -301 becomes -151. Converting
  // back gives 302, so an odd physical value does not survive a round trip.
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale()));
}

void MainWindow::present() {
  if (!settings_.visible) {
    // Realizing creates the underlying GDK window without putting it on the screen.
    gtk_widget_realize(GTK_WIDGET(window_));
    return;
  }
  gtk_widget_show(GTK_WIDGET(window_));
  if (settings_.focus) (void)set_focus();
  // Sent now, not when the main loop next runs: whatever the caller does next (starting the web
  // engine) should not hold the window back.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
}

void MainWindow::set_content(GtkWidget* content) {
  // Later calls are ignored, so the first content stays for the life of this object.
  if (window_ == nullptr || content_) return;
  content_ = retain(content);
  gtk_container_add(GTK_CONTAINER(window_), content);
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_button_press), this);
  gtk_widget_show_all(content);
}

// ---- visibility and focus -------------------------------------------------------------------------

core::Result<void> MainWindow::show_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // The move comes before the show so that the window is mapped with the wanted position already
  // requested. Clearing the value makes later position queries ask GTK again.
  if (hidden_at_) {
    gtk_window_move(*window, hidden_at_->x, hidden_at_->y);
    hidden_at_.reset();
  }
  gtk_widget_show(GTK_WIDGET(*window));
  return {};
}

core::Result<void> MainWindow::hide_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A second hide must not overwrite the position saved by the first one.
  if (!gtk_widget_get_visible(GTK_WIDGET(*window))) return {};
  core::Point at;
  // Read while the window is still shown, since its place is no longer reliable once it is
  // unmapped.
  gtk_window_get_position(*window, &at.x, &at.y);
  hidden_at_ = at;
  gtk_widget_hide(GTK_WIDGET(*window));
  return {};
}

core::Result<void> MainWindow::set_focus_impl() {
  // Showing first restores a hidden window's position, and its failure covers a missing window, so
  // window_ is used directly below.
  if (auto shown = show_impl(); !shown) return shown;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // The server's time rather than our last input's: after a hand-over from a second launch this
  // process has seen no input, and the window manager would refuse an old timestamp.
  const guint32 now = gdk_window != nullptr ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, now);
  return {};
}

void MainWindow::give_page_keyboard_impl() {
  // A toplevel focuses no child of its own: keys would reach the window, not the web view,
  // until a click inside it.
  if (window_ != nullptr && content_) gtk_widget_grab_focus(content_.get());
}

core::Result<bool> MainWindow::is_visible_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(*window)));
}

// ---- dragging -----------------------------------------------------------------------------------

core::Result<void> MainWindow::start_dragging_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  // last_press_ stays set after the button is released, so it proves only that a press once
  // happened; the live button state is checked next.
  if (!last_press_ || gdk_window == nullptr) return core::fail("no mouse button is pressed");
  // A move started after the button went up would follow the pointer until the next click.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  const guint button = last_press_->button;
  // GDK has state masks for buttons 1 to 5 only. The range test comes before the shift, where
  // button 3 moves GDK_BUTTON1_MASK by two bits to the mask of button 3.
  if (button < 1 || button > 5 || (state & (GDK_BUTTON1_MASK << (button - 1))) == 0) {
    return core::fail("no mouse button is pressed");
  }
  gtk_window_begin_move_drag(*window, static_cast<gint>(last_press_->button), last_press_->root_x,
                             last_press_->root_y, last_press_->time);
  return {};
}

// ---- size and position ----------------------------------------------------------------------------

core::Result<void> MainWindow::set_size_impl(core::Size physical) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A single physical pixel on a scaled monitor still asks for a window.
  gtk_window_resize(*window, std::max(1, to_logical(physical.width)), std::max(1, to_logical(physical.height)));
  return {};
}

core::Result<void> MainWindow::set_position_impl(core::Point physical) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  const core::Point at{to_logical(physical.x), to_logical(physical.y)};
  // While hidden, the saved position must follow too, or the next show would move the window back
  // to the old place.
  if (hidden_at_) hidden_at_ = at;
  gtk_window_move(*window, at.x, at.y);
  return {};
}

core::Result<core::Point> MainWindow::outer_position_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  core::Point at;
  // A hidden window answers with its saved position, the one the next show will use.
  if (hidden_at_) {
    at = *hidden_at_;
  } else {
    gtk_window_get_position(*window, &at.x, &at.y);
  }
  const int s = scale();
  return core::Point{at.x * s, at.y * s};
}

core::Result<core::Size> MainWindow::outer_size_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // No decorations and no client-side frame: the window's size is its outer size.
  core::Size size;
  gtk_window_get_size(*window, &size.width, &size.height);
  const int s = scale();
  return core::Size{size.width * s, size.height * s};
}

core::Result<double> MainWindow::scale_factor_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<double>(scale());
}

core::Result<void> MainWindow::set_round_rect_region_impl(int right, int bottom, int ellipse_w, int ellipse_h) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A double, so the divisions below keep their fractions: 301 at scale 2 is 150.5 and is rounded
  // up to 151, which keeps the last half pixel inside the region.
  const double s = scale();
  const int width = static_cast<int>(std::ceil(right / s));
  const int height = static_cast<int>(std::ceil(bottom / s));
  CairoRegionPtr region(cairo_region_create());
  // The ellipse sizes are full widths and heights, hence the extra halving: 24 at scale 2 gives a
  // radius of 6. A side of zero or less yields no spans and so an empty region.
  for (const Span& span : round_rect_spans(width, height, ellipse_w / s / 2.0, ellipse_h / s / 2.0)) {
    const cairo_rectangle_int_t rect{span.x, span.y, span.width, span.height};
    // Failing here leaves the window's present shape alone, as neither shape is set until the
    // region is complete.
    if (cairo_region_union_rectangle(region.get(), &rect) != CAIRO_STATUS_SUCCESS) {
      return core::fail("cannot build the window's region");
    }
  }
  // GTK keeps both shapes and applies them again if the window is realized anew.
  gtk_widget_shape_combine_region(GTK_WIDGET(*window), region.get());
  // The input shape makes clicks in the cut-off corners pass to whatever lies beneath the window.
  gtk_widget_input_shape_combine_region(GTK_WIDGET(*window), region.get());
  return {};
}

// ---- monitors ------------------------------------------------------------------------------------

core::Result<std::optional<core::MonitorInfo>> MainWindow::current_monitor_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // A window that was never shown may have no GDK window yet, and the lookup needs one; on a
  // realized window this does nothing.
  gtk_widget_realize(GTK_WIDGET(*window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return std::optional<core::MonitorInfo>();
  return std::optional(monitor_info(monitor));
}

core::Result<std::optional<core::MonitorInfo>> MainWindow::primary_monitor_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkMonitor* monitor = primary_of(gtk_widget_get_display(GTK_WIDGET(*window)));
  if (monitor == nullptr) return std::optional<core::MonitorInfo>();
  return std::optional(monitor_info(monitor));
}

core::Result<std::vector<core::MonitorInfo>> MainWindow::available_monitors_impl() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  GdkMonitor* primary = primary_of(display);
  std::vector<core::MonitorInfo> monitors;
  // The primary monitor comes first and the loop skips it by pointer, so it is not listed twice,
  // even when primary_of() fell back to monitor 0.
  if (primary != nullptr) monitors.push_back(monitor_info(primary));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) monitors.push_back(monitor_info(monitor));
  }
  return monitors;
}

// ---- events ---------------------------------------------------------------------------------------

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const int s = window->scale();
  const core::Point position{event->x * s, event->y * s};
  const core::Size size{event->width * s, event->height * s};
  // Configure events also arrive when nothing has changed. The stored value starts empty, so the
  // first event reports both a move and a resize, in that order.
  if (window->last_position_ != position) {
    window->last_position_ = position;
    core::WindowEvent moved{core::WindowEvent::Kind::moved, position, size};
    window->deliver(moved);
  }
  if (window->last_size_ != size) {
    window->last_size_ = size;
    core::WindowEvent resized{core::WindowEvent::Kind::resized, position, size};
    window->deliver(resized);
  }
  // FALSE lets GTK's own handler run, which it needs to lay the window out at its new size.
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  core::WindowEvent close;
  close.kind = core::WindowEvent::Kind::close_requested;
  static_cast<MainWindow*>(self)->deliver(close);
  // TRUE keeps the window open; FALSE lets GTK destroy it, which leads to on_destroy.
  return close.close_prevented ? TRUE : FALSE;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // A double click also sends a GDK_2BUTTON_PRESS after its two plain presses; only plain presses
  // are recorded.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<MainWindow*>(self)->last_press_ =
        Press{event->button, event->time, static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
  }
  // The press still has to reach the content itself.
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // From here on alive() reports failure and the destructor leaves the window alone.
  window->window_ = nullptr;
}

}  // namespace zefko::platform::linux_gtk
