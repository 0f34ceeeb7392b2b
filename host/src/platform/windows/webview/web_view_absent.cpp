// The build without the WebView2 SDK (no dotnet client on the build machine): the window has no
// page, and starting the web view reports that the component is missing, as a machine without
// the runtime would.
#include "platform/windows/webview/web_view.hpp"

#include "core/page_protocol.hpp"
#include "platform/windows/win_handles.hpp"

// Never created in this build; declared complete so that the empty pointers can be destroyed.
struct ICoreWebView2 : IUnknown {};
struct ICoreWebView2Controller : IUnknown {};
struct ICoreWebView2Environment : IUnknown {};

namespace zefko::platform::windows {

WebView2PageView::WebView2PageView(HWND parent, core::UrlOpener& browser, Ready on_ready, Failure on_failure)
    : parent_(parent), browser_(browser), on_ready_(std::move(on_ready)), on_failure_(std::move(on_failure)), background_(0) {}

WebView2PageView::~WebView2PageView() = default;

HRESULT WebView2PageView::start() { return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND); }

void WebView2PageView::navigate(std::string_view) {}

void WebView2PageView::fit() {}

void WebView2PageView::give_keyboard() {}

core::Result<void> WebView2PageView::emit(std::string_view, const core::json&) { return {}; }

std::wstring web_view_data_folder() { return L""; }

void show_web_view_failure(HWND owner, HRESULT result) {
  const std::wstring text = widen(core::web_view_failure_text(static_cast<std::uint32_t>(result)));
  const std::wstring title = widen(core::FAILURE_TITLE);
  ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zefko::platform::windows
