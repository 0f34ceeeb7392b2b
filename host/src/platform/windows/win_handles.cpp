#include "platform/windows/win_handles.hpp"

#include <cstdio>

namespace zefko::platform::windows {

HWND message_window(const wchar_t* window_class, WNDPROC procedure, const wchar_t* name) {
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = procedure;
  description.hInstance = ::GetModuleHandleW(nullptr);
  description.lpszClassName = window_class;
  ::RegisterClassExW(&description);  // already registered is fine
  return ::CreateWindowExW(0, window_class, name, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, description.hInstance,
                           nullptr);
}

std::wstring widen(std::string_view utf8) {
  // A zero source length is an error to the conversion function, so empty input is answered
  // without calling it.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                          nullptr);
  }
  return out;
}

core::Error system_error(std::string_view what, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : std::string();
  // The system allocated this buffer itself, so it goes back through LocalFree, and only after
  // narrow has copied the text.
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end in a line break, which would otherwise split the message from its
  // code.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  char number[32];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  return core::Error{core::code::failed, std::string(what) + ": " + message + " (" + number + ")"};
}

}  // namespace zefko::platform::windows
