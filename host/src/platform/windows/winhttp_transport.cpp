#include "platform/windows/winhttp_transport.hpp"

// Sections: one exchange's parts · the worker and its exchange.

#include <winhttp.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

// ---- one exchange -----------------------------------------------------------------------------

namespace {

struct CloseInternet {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

core::Error transport_error(DWORD error, const std::string& url) {
  const std::string where = " (" + url + ")";
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return {core::code::certificate, "the server's certificate is not trusted" + where};
    // No secure connection came about (Wine reports a certificate nobody trusts this way):
    // like a refused certificate, trying again cannot help until the person acts.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return {core::code::certificate, "no secure connection could be made with the server" + where};
    case ERROR_WINHTTP_TIMEOUT:
      return {core::code::timeout, "the server did not answer in time" + where};
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return {core::code::failed, "the request was cancelled"};
    default: {
      core::Error error_text = system_error("the request failed", error);
      return {core::code::network, error_text.message + where};
    }
  }
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The response's header lines after the status line, names in lower case.
core::HttpHeaders parse_headers(std::string_view raw) {
  core::HttpHeaders headers;
  bool status_line = true;
  while (!raw.empty()) {
    const auto end = raw.find("\r\n");
    const std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
    if (std::exchange(status_line, false) || line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(lower(std::string(line.substr(0, colon))), std::string(value));
  }
  return headers;
}

}  // namespace

// ---- the worker -------------------------------------------------------------------------------

WinHttpTransport::WinHttpTransport(Deliver deliver)
    : worker_(std::move(deliver), [this](const auto& serve) { live(serve); }) {}

WinHttpTransport::~WinHttpTransport() {
  worker_.stop([this] {
    std::lock_guard lock(mutex_);
    ended_ = true;
    // Closing the handle ends a call waiting on it at once.
    if (current_ != nullptr) ::WinHttpCloseHandle(std::exchange(current_, nullptr));
  });
}

void WinHttpTransport::send(core::HttpRequest request, core::HttpDone done) {
  worker_.send(std::move(request), std::move(done));
}

void WinHttpTransport::live(const std::function<void(const core::HttpWorker::Exchange&)>& serve) {
  // The session's proxy is the system's (WPAD or the configured one); without that kind of
  // session (older systems) the configured proxy alone.
  Internet session(::WinHttpOpen(L"Zefko/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(::WinHttpOpen(L"Zefko/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  const DWORD session_error = ::GetLastError();
  serve([&](const core::HttpRequest& request) { return exchange(session.get(), session_error, request); });
}

core::Result<core::HttpResponse> WinHttpTransport::exchange(void* session, DWORD session_error,
                                                            const core::HttpRequest& request) {
  const std::string url = request.address.text();
  auto failed = [&](DWORD error) -> core::Result<core::HttpResponse> {
    return std::unexpected(transport_error(error, url));
  };
  if (session == nullptr) return failed(session_error);
  const int timeout_ms = request.timeout_seconds * 1000;
  ::WinHttpSetTimeouts(session, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  // WinHTTP takes an IPv6 address without its brackets.
  std::string host = request.address.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  Internet connection(
      ::WinHttpConnect(session, widen(host).c_str(), static_cast<INTERNET_PORT>(request.address.port), 0));
  if (!connection) return failed(::GetLastError());
  const DWORD flags = request.address.scheme == "https" ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET raw = ::WinHttpOpenRequest(connection.get(), widen(request.method).c_str(),
                                       widen(request.address.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (raw == nullptr) return failed(::GetLastError());
  {
    std::lock_guard guard(mutex_);
    if (ended_) {
      ::WinHttpCloseHandle(raw);
      return failed(ERROR_WINHTTP_OPERATION_CANCELLED);
    }
    current_ = raw;
  }
  // Closes the request unless the end of the transport already did.
  struct Closer {
    WinHttpTransport* self;
    HINTERNET handle;
    ~Closer() {
      std::lock_guard guard(self->mutex_);
      if (self->current_ == handle) ::WinHttpCloseHandle(std::exchange(self->current_, nullptr));
    }
  } closer{this, raw};

  // The core follows redirects within the account's origin; the credentials are the core's
  // header only, never the Windows sign-in; the server's cookies are of no use to sync.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(raw, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_seconds);
  const DWORD length = static_cast<DWORD>(request.body.size());
  if (!::WinHttpSendRequest(raw, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            length == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data()), length,
                            length, 0) ||
      !::WinHttpReceiveResponse(raw, nullptr)) {
    return failed(::GetLastError());
  }

  core::HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed(::GetLastError());
  }
  response.status = static_cast<int>(status);
  size = 0;
  ::WinHttpQueryHeaders(raw, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw_headers(size / sizeof(wchar_t) + 1, L'\0');
    if (::WinHttpQueryHeaders(raw, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw_headers.data(),
                              &size, WINHTTP_NO_HEADER_INDEX)) {
      raw_headers.resize(size / sizeof(wchar_t));
      response.headers = parse_headers(narrow(raw_headers));
    }
  }

  char buffer[64 * 1024];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      return core::fail(core::code::timeout, "the server did not answer in time (" + url + ")");
    }
    DWORD read = 0;
    if (!::WinHttpReadData(raw, buffer, sizeof buffer, &read)) return failed(::GetLastError());
    if (read == 0) break;
    if (response.body.size() + read > request.max_response_bytes) {
      return core::fail(core::code::too_large, "the server's answer is larger than allowed (" + url + ")");
    }
    response.body.append(buffer, read);
  }
  return response;
}

}  // namespace zefko::platform::windows
