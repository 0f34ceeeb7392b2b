/*
 * Builds native popup menus and icons from the core's platform-neutral data and keeps an icon in
 * the taskbar's tray. Creation makes the image, then a hidden window, then adds the icon. From
 * then on the shell posts mouse messages to that window, whose procedure finds its object through
 * the window's user data and passes it the message. Mouse messages become core events, and a
 * right-button press also opens a menu built from the stored description. A chosen command number
 * leads back to its string id through a list filled while the menu was built.
 */
#include "platform/windows/tray.hpp"

// Sections: the menu · the icon image · the tray icon.

#include <shellapi.h>

#include <cstring>

namespace zefko::platform::windows {

// ---- the menu --------------------------------------------------------------------------------------

namespace {

// Works depth first and shares one `ids` list across all levels, so command numbers are unique in
// the whole tree. Item a, a submenu holding b, then item c give ids {a, b, c} and commands 1, 2,
// 3. Separators and submenu headings take no number.
core::Result<void> append_entries(HMENU menu, const core::TrayMenu& entries, std::vector<std::string>& ids) {
  for (const core::TrayMenuEntry& entry : entries) {
    const std::wstring label = widen(entry.label);
    BOOL ok = FALSE;
    switch (entry.kind) {
      case core::TrayMenuEntry::Kind::separator:
        ok = ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case core::TrayMenuEntry::Kind::submenu: {
        UniqueMenu sub(::CreatePopupMenu());
        if (!sub) return fail_system("create a submenu");
        if (auto filled = append_entries(sub.get(), entry.items, ids); !filled) return filled;
        ok = ::AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub.get()), label.c_str());
        if (ok) (void)sub.release();  // the parent menu owns it now
        break;
      }
      case core::TrayMenuEntry::Kind::item:
      case core::TrayMenuEntry::Kind::check: {
        // The id goes in before the append, so the size is already this entry's number. Numbering
        // thus starts at 1 and leaves 0 to mean that nothing was chosen.
        ids.push_back(entry.id);
        UINT flags = MF_STRING;
        if (entry.kind == core::TrayMenuEntry::Kind::check && entry.checked) flags |= MF_CHECKED;
        ok = ::AppendMenuW(menu, flags, ids.size(), label.c_str());
        break;
      }
    }
    if (!ok) return fail_system("add a menu entry");
  }
  return {};
}

}  // namespace

core::Result<UniqueMenu> build_native_menu(const core::TrayMenu& menu, std::vector<std::string>& ids) {
  ids.clear();
  UniqueMenu popup(::CreatePopupMenu());
  if (!popup) return fail_system("create the tray menu");
  if (auto filled = append_entries(popup.get(), menu, ids); !filled) return std::unexpected(filled.error());
  return popup;
}

// ---- the icon image -------------------------------------------------------------------------------

core::Result<UniqueIcon> icon_from_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
  // A 16 × 16 image must hold exactly 1024 bytes. The copy loop below relies on this, as it takes
  // its bounds from the vector and not from the bitmap. The cast makes the product a size_t rather
  // than an int.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return core::fail("the icon image has no pixels");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down rows, as decoded
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  UniqueGdi<HBITMAP> color(::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                              &bits, nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!color || bits == nullptr) return fail_system("create the icon bitmap");
  auto* out = static_cast<std::uint8_t*>(bits);
  // The masks above put blue in the lowest byte of each little-endian pixel, so the bytes 10 20 30
  // FF become 30 20 10 FF. Rows of 32-bit pixels have no padding, so one running index covers the
  // whole image.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA → BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  // The alpha channel decides; the mask only has to exist.
  UniqueGdi<HBITMAP> mask(::CreateBitmap(width, height, 1, 1, nullptr));
  // TRUE asks for an icon rather than a cursor. CreateIconIndirect copies both bitmaps, so they
  // can be freed when this function returns.
  ICONINFO info{TRUE, 0, 0, mask.get(), color.get()};
  HICON icon = ::CreateIconIndirect(&info);
  if (icon == nullptr) return fail_system("create the icon");
  return UniqueIcon(icon);
}

// ---- the tray icon ---------------------------------------------------------------------------------

TrayIcon::TrayIcon(core::TrayIconSetup setup) : setup_(std::move(setup)) {}

core::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(core::TrayIconSetup setup) {
  // The pixels are read before `setup` is moved into the object below, and a bad image fails
  // before any window exists.
  auto icon = icon_from_rgba(setup.rgba, setup.width, setup.height);
  if (!icon) return std::unexpected(icon.error());

  // For a second icon the class is already registered and this registration fails, which is not
  // checked. A class that is truly missing shows as a failure to create the window.
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = TRAY_WINDOW_CLASS;
  ::RegisterClassExW(&window_class);

  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(setup)));
  tray->icon_ = std::move(*icon);
  // A hidden top-level window, not a message-only one: only top-level windows hear the
  // TaskbarCreated broadcast, and the menu needs a window it can bring to the foreground.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return fail_system("create the tray window");
  // The window will hold the object's raw address. That address stays the same when the unique_ptr
  // moves to the caller.
  tray->window_.reset(window);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The broadcast may reach an elevated or filtered process only when allowed through.
  ::ChangeWindowMessageFilterEx(window, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  // At sign-in the taskbar may not exist yet: the icon then joins it on TaskbarCreated, rather
  // than the program failing to start.
  tray->add();
  return tray;
}

TrayIcon::~TrayIcon() {
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_.get();
    data.uID = TRAY_ICON_UID;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  // The window member is destroyed after this body. With the pointer cleared, messages sent during
  // its destruction get default handling instead of reaching a half-destroyed object.
  if (window_) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool TrayIcon::add() {
  // No tooltip and no title: the icon carries only its image.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = TRAY_ICON_UID;
  // The flags name the fields that are filled in. No newer notification version is requested, so
  // the callback's lparam is the plain mouse message that `handle` switches on.
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = TRAY_CALLBACK;
  data.hIcon = icon_.get();
  added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return added_;
}

core::Result<void> TrayIcon::set_menu(const core::TrayMenu& menu) {
  // Checked only for being buildable; the popup is built anew from the menu each time it opens.
  std::vector<std::string> ids;
  if (auto built = build_native_menu(menu, ids); !built) return std::unexpected(built.error());
  // Reached only after a successful build, so a menu that cannot be built leaves the previous one
  // in place.
  setup_.menu = menu;
  return {};
}

void TrayIcon::open_menu() {
  // The list belongs to this one opening. A `set_menu` call while the popup is showing changes the
  // next opening, not the meaning of the numbers on screen.
  std::vector<std::string> ids;
  auto menu = build_native_menu(setup_.menu, ids);
  if (!menu) return;
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  ::SetForegroundWindow(window_.get());
  // Blocks in the menu's own message loop. TPM_RETURNCMD makes the result the command number, or 0
  // when the menu was dismissed or failed. With ids {open, quit}, a result of 2 picks ids[1],
  // quit.
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(menu->get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                           cursor.x, cursor.y, window_.get(), nullptr));
  ::PostMessageW(window_.get(), WM_NULL, 0, 0);
  if (chosen >= 1 && chosen <= ids.size() && setup_.on_menu) setup_.on_menu(ids[chosen - 1]);
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TrayIcon*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // The user data is still empty while CreateWindowExW sends its first messages, and empty again
  // once the destructor has run.
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // The registered number is 0 if registration failed, and 0 is also WM_NULL, which `open_menu`
  // posts. Without the second test each such post would add the icon again.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    add();
    return 0;
  }
  if (message != TRAY_CALLBACK) return ::DefWindowProcW(window_.get(), message, wparam, lparam);

  using Kind = core::TrayEvent::Kind;
  using Button = core::TrayEvent::Button;
  using State = core::TrayEvent::ButtonState;
  core::TrayEvent event;
  bool known = true;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONDOWN: event = {Kind::click, Button::left, State::down}; break;
    case WM_LBUTTONUP: event = {Kind::click, Button::left, State::up}; break;
    case WM_LBUTTONDBLCLK: event = {Kind::double_click, Button::left, State::up}; break;
    case WM_RBUTTONDOWN: event = {Kind::click, Button::right, State::down}; break;
    case WM_RBUTTONUP: event = {Kind::click, Button::right, State::up}; break;
    case WM_RBUTTONDBLCLK: event = {Kind::double_click, Button::right, State::up}; break;
    case WM_MBUTTONDOWN: event = {Kind::click, Button::middle, State::down}; break;
    case WM_MBUTTONUP: event = {Kind::click, Button::middle, State::up}; break;
    case WM_MBUTTONDBLCLK: event = {Kind::double_click, Button::middle, State::up}; break;
    // A move involves no button; left and up only fill the fields.
    case WM_MOUSEMOVE: event = {Kind::move, Button::left, State::up}; break;
    default: known = false; break;
  }
  // The event is reported before the menu opens, because `open_menu` does not return until the
  // menu has closed.
  if (known && setup_.on_tray) setup_.on_tray(event);
  // The menu opens on the right button's press, never on the left button.
  if (LOWORD(lparam) == WM_RBUTTONDOWN) open_menu();
  return 0;
}

core::Result<std::unique_ptr<core::TrayIcon>> TrayHost::create(core::TrayIconSetup setup) {
  auto icon = TrayIcon::create(std::move(setup));
  if (!icon) return std::unexpected(icon.error());
  return std::unique_ptr<core::TrayIcon>(std::move(*icon));
}

}  // namespace zefko::platform::windows
