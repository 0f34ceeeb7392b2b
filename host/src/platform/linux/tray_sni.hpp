#pragma once
// The tray on Linux: a StatusNotifierItem on the session bus whose menu is a dbusmenu server.
// A left click (Activate) goes to the icon's mouse handler; the desktop's tray opens the menu on
// the right button by itself. Without a session bus or a tray watcher the icon is simply not
// shown and the program runs on; a watcher that appears later gets the icon then. When no tray
// shows the icon (no watcher, or one without a host, as on a stock GNOME desktop) a few seconds
// after start, the program says on its error stream how the window is reached without it.

#include <gio/gio.h>

#include <memory>

#include "core/shell.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

inline constexpr const char* SNI_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* SNI_MENU_PATH = "/MenuBar";
inline constexpr const char* SNI_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

class SniTrayHost final : public core::TrayHost {
 public:
  // Uses the session bus when one is reachable (the same connection that libdbusmenu uses);
  // with `look_for_bus` false (the program found the bus unusable) icons are made but not shown.
  explicit SniTrayHost(bool look_for_bus = true);

  // One icon per process: the item and menu object paths are fixed.
  core::Result<std::unique_ptr<core::TrayIcon>> create(core::TrayIconSetup setup) override;

 private:
  GObjectPtr<GDBusConnection> bus_;
};

}  // namespace zefko::platform::linux_gtk
