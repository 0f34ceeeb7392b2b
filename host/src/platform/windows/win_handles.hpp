#pragma once
// Owners of the Win32 handles the backend keeps, and UTF-8 ⇄ UTF-16 conversion: the core speaks
// UTF-8, the wide Win32 functions UTF-16.

#include <windows.h>
#include <unknwn.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"

namespace zefko::platform::windows {

struct CloseHandle_ {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseHandle_>;

struct CloseKey {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, CloseKey>;

struct DestroyIcon_ {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, DestroyIcon_>;

struct DestroyMenu_ {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, DestroyMenu_>;

struct DeleteObject_ {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
template <class H>
using UniqueGdi = std::unique_ptr<std::remove_pointer_t<H>, DeleteObject_>;

struct DestroyWindow_ {
  void operator()(HWND window) const {
    if (::IsWindow(window)) ::DestroyWindow(window);
  }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindow_>;

// A COM interface pointer that releases its reference.
struct Release {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, Release>;

// A message-only window of the calling thread whose messages go to `procedure`; its class is
// registered on first use. Null when it cannot be made.
HWND message_window(const wchar_t* window_class, WNDPROC procedure, const wchar_t* name);

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "what: the system's message (code)" for the calling thread's last error or the given code.
core::Error system_error(std::string_view what, DWORD code = ::GetLastError());
inline std::unexpected<core::Error> fail_system(std::string_view what, DWORD code = ::GetLastError()) {
  return std::unexpected(system_error(what, code));
}

}  // namespace zefko::platform::windows
