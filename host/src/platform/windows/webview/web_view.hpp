#pragma once
// The page in the main window: a WebView2 environment and controller filling the window's client
// area, the page served from the asset table on its fixed local origin, every other address
// refused (web addresses the user follows open in the default browser), the page's calls served
// by the bridge over the message channel and host events posted back on it.
//
// mingw cannot link the SDK's static loader, so WebView2Loader.dll is loaded at run time from
// the program's own folder, where the release ships it.

#include <windows.h>

#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/program.hpp"

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

namespace zefko::platform::windows {

class WebView2PageView final : public core::PageHost {
 public:
  // Called at most once, on the window's thread, when the web view cannot be created.
  using Failure = std::function<void(HRESULT)>;
  // Called once, on the window's thread, when the web view exists and can load the page.
  using Ready = std::function<void(WebView2PageView&)>;

  WebView2PageView(HWND parent, core::UrlOpener& browser, Ready on_ready, Failure on_failure);
  ~WebView2PageView() override;
  WebView2PageView(const WebView2PageView&) = delete;
  WebView2PageView& operator=(const WebView2PageView&) = delete;

  // Starts creating the web view. A failure found at once is returned (and not also reported to
  // on_failure); later ones go to on_failure.
  HRESULT start();
  // Page calls are answered with "forbidden" until a bridge serves them.
  void serve(core::Bridge* bridge) override { bridge_ = bridge; }
  void navigate(std::string_view entry) override;
  // Makes the web view fill the window's client area; it follows the window's resizes itself.
  void fit();
  // Moves the keyboard focus into the page (to the element that had it last).
  void give_keyboard();
  // Called each time a web view has been placed in the window (again after a failed runtime).
  void on_attached(std::function<void()> attached) { on_attached_ = std::move(attached); }
  // Called once, when the page has first loaded (or has taken too long to): the window shows then.
  void on_first_shown(std::function<void()> shown) { on_first_shown_ = std::move(shown); }
  // Called with the theme's name whenever the host announces one.
  void on_theme(std::function<void(const std::string&)> themed) { on_theme_ = std::move(themed); }

  // Host-to-page events; before the page exists they reach no one, which is not an error.
  core::Result<void> emit(std::string_view event, const core::json& payload) override;

 private:
  HRESULT create_environment();
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT attach();
  void fail(HRESULT result);
  void first_shown();
  void set_visible(bool visible);
  void set_scale(UINT dpi);
  void set_background(std::string_view theme);
  void paint_background();
  void on_process_failed(int kind);
  void recreate();
  static LRESULT CALLBACK follow_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                        DWORD_PTR self);

  HWND parent_;
  core::UrlOpener& browser_;
  Ready on_ready_;
  Failure on_failure_;
  core::Bridge* bridge_ = nullptr;
  HMODULE loader_ = nullptr;
  bool failed_ = false;
  bool following_ = false;
  std::string entry_;  // the page's entry, loaded again in a web view made anew
  std::uint32_t background_;
  std::function<void()> on_attached_;
  std::function<void()> on_first_shown_;
  std::function<void(const std::string&)> on_theme_;
  // Recovering from failed runtime processes: one at a time, and only so many in a while.
  bool recovering_ = false;
  int recoveries_ = 0;
  unsigned long long first_recovery_ = 0;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> view_;
};

// The local application-data folder joined with the identifier: the web view's data lives there.
std::wstring web_view_data_folder();

// The message box of a start that cannot show the page.
void show_web_view_failure(HWND owner, HRESULT result);

}  // namespace zefko::platform::windows
