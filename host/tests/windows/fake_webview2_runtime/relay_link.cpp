/*
 * Exchanges JSON messages with a relay on the loopback interface, one per line. connect_relay has
 * to succeed first: it leaves the open socket in `relay`, and sending and reading do nothing while
 * that is INVALID_SOCKET. Outgoing messages are written on the caller's thread under a lock;
 * incoming ones are cut from the byte stream on a detached thread, which runs `receive` itself.
 * Logging needs no relay and opens its file anew for each line.
 */
#include "relay_link.hpp"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <thread>

namespace stand_in {
namespace {

SOCKET relay = INVALID_SOCKET;
std::mutex sending;

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  // A value too long for the buffer makes the call return the size it needs, so it counts as
  // unset, like a missing one.
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(value);
}

}  // namespace

bool connect_relay(bool& named) {
  const std::wstring port = environment(L"ZEFKO_WEBVIEW2_STAND_IN_RELAY");
  named = !port.empty();
  if (!named) return false;
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  relay = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (relay == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::wcstoul(port.c_str(), nullptr, 10)));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(relay, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(relay);
    relay = INVALID_SOCKET;
    return false;
  }
  BOOL no_delay = TRUE;
  ::setsockopt(relay, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  return true;
}

bool relay_connected() { return relay != INVALID_SOCKET; }

void send(const json& message) {
  if (relay == INVALID_SOCKET) return;
  // Invalid UTF-8 is replaced rather than thrown on, and line breaks inside strings are escaped,
  // so the only newline is the one ending the message.
  const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // Held over the whole loop: a line may take several sends, and another thread's message must not
  // land in between.
  const std::lock_guard<std::mutex> lock(sending);
  for (std::size_t at = 0; at < line.size();) {
    const int n = ::send(relay, line.data() + at, static_cast<int>(line.size() - at), 0);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void start_reading(std::function<void(json)> receive) {
  if (relay == INVALID_SOCKET) return;
  std::thread([receive = std::move(receive)] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const int n = ::recv(relay, buffer, sizeof buffer, 0);
      if (n <= 0) return;  // the relay went away: the page is gone, the program runs on
      pending.append(buffer, static_cast<std::size_t>(n));
      // One read may end mid-line or hold several lines: after `{}\n{"a"` the first message is
      // handed on and `{"a"` waits in `pending`.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        json message = json::parse(line, nullptr, false);
        if (!message.is_discarded()) receive(std::move(message));
      }
    }
  }).detach();
}

void log_line(const std::string& line) {
  const std::wstring path = environment(L"ZEFKO_FAKE_WEBVIEW2_LOG");
  if (path.empty()) return;
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length the count includes the terminator: "abc" gives 4, and 3 are kept.
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace stand_in
