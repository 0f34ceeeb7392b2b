#pragma once
// The tray icon through Shell_NotifyIconW: a hidden window receives the icon's mouse messages,
// a right-button press opens the menu as a popup menu, and the icon is added again when the
// taskbar is re-created (Explorer restarted). The icon leaves the tray when its object dies.

#include <windows.h>

#include <string>
#include <vector>

#include "core/shell.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"ZefkoTrayWindow";
inline constexpr UINT TRAY_CALLBACK = WM_APP + 1;
inline constexpr UINT TRAY_ICON_UID = 1;

// The popup menu of a tray menu. `ids` receives the string id of every command, the command
// number being its index + 1.
core::Result<UniqueMenu> build_native_menu(const core::TrayMenu& menu, std::vector<std::string>& ids);

// An icon of width × height RGBA pixels (32 bits per pixel, with alpha).
core::Result<UniqueIcon> icon_from_rgba(const std::vector<std::uint8_t>& rgba, int width, int height);

class TrayIcon final : public core::TrayIcon {
 public:
  static core::Result<std::unique_ptr<TrayIcon>> create(core::TrayIconSetup setup);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  std::string_view id() const override { return setup_.id; }
  core::Result<void> set_menu(const core::TrayMenu& menu) override;

  HWND hwnd() const { return window_.get(); }

 private:
  explicit TrayIcon(core::TrayIconSetup setup);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void open_menu();

  core::TrayIconSetup setup_;
  UniqueIcon icon_;
  UniqueWindow window_;
  UINT taskbar_created_ = 0;
  bool added_ = false;
};

class TrayHost final : public core::TrayHost {
 public:
  core::Result<std::unique_ptr<core::TrayIcon>> create(core::TrayIconSetup setup) override;
};

}  // namespace zefko::platform::windows
