#include "platform/windows/webview/web_view.hpp"

// Sections: COM callbacks · the loader · creation · resources, navigation and messages ·
// the window's state · failures of the runtime · events · the failure message.

#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "WebView2.h"
#include "core/config.hpp"
#include "core/page_protocol.hpp"
#include "core/theme_file.hpp"
#include "platform/windows/main_window.hpp"
#include "platform/windows/win_handles.hpp"

namespace zefko::platform::windows {

// WRL's pointer, for its out-parameter and AddRef-on-copy forms that the web view's calls want.
template <class T>
using Com = Microsoft::WRL::ComPtr<T>;

namespace {

// ---- COM callbacks ----------------------------------------------------------------------------

// The SDK declares its interfaces' IIDs but ships their definitions only in an MSVC library, so
// the few callbacks we implement carry theirs, as the header's MIDL_INTERFACE lines give them.
constexpr unsigned hex_digit(char c) {
  return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
}
constexpr unsigned long hex_field(const char* s, int digits) {
  unsigned long v = 0;
  for (int i = 0; i < digits; ++i) v = v * 16 + hex_digit(s[i]);
  return v;
}
constexpr GUID guid(const char (&s)[37]) {
  GUID g{};
  g.Data1 = hex_field(s, 8);
  g.Data2 = static_cast<unsigned short>(hex_field(s + 9, 4));
  g.Data3 = static_cast<unsigned short>(hex_field(s + 14, 4));
  g.Data4[0] = static_cast<unsigned char>(hex_field(s + 19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex_field(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<unsigned char>(hex_field(s + 24 + 2 * i, 2));
  return g;
}

constexpr GUID IID_ENVIRONMENT_COMPLETED = guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
constexpr GUID IID_CONTROLLER_COMPLETED = guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
constexpr GUID IID_WEB_MESSAGE_RECEIVED = guid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
constexpr GUID IID_WEB_RESOURCE_REQUESTED = guid("ab00b74c-15f1-4646-80e8-e76341d25d71");
constexpr GUID IID_NAVIGATION_STARTING = guid("9adbe429-f36d-432b-9ddc-f8881fbd76e3");
constexpr GUID IID_NEW_WINDOW_REQUESTED = guid("d4c185fe-c81c-4989-97af-2d3fa7ab5651");
constexpr GUID IID_NAVIGATION_COMPLETED = guid("d33a35bf-1c49-4f98-93ab-006e0533fe1c");
constexpr GUID IID_PROCESS_FAILED = guid("79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");
// The later versions of interfaces we ask the runtime for.
constexpr GUID IID_CONTROLLER_2 = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
constexpr GUID IID_CONTROLLER_3 = guid("f9614724-5d2b-41dc-aef7-73d62b51543b");
constexpr GUID IID_SETTINGS_3 = guid("fdb5ab74-af33-4854-84f0-0a631deb5eba");
constexpr GUID IID_SETTINGS_5 = guid("183e7052-1d03-43a0-ab99-98e043b66b39");
constexpr GUID IID_SETTINGS_6 = guid("11cb3acd-9bc8-43b8-83bf-f40753714f87");

// A later interface of a runtime object, or none when the installed runtime is older.
template <class Later, class Object>
Com<Later> later(const Com<Object>& object, const GUID& iid) {
  Com<Later> out;
  if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf())))) out.Reset();
  return out;
}

// One callback object: the interface's Invoke forwarded to a function. No exception may leave
// into the web view, so a throwing function answers E_FAIL.
template <class Interface, const GUID& iid, class A, class B>
class Callback final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(A, B)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
    try {
      return fn_(a, b);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(A, B)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A new callback, owned by the ComPtr (the web view takes its own reference).
template <class Interface, const GUID& iid, class A, class B, class Fn>
Com<Interface> callback(Fn fn) {
  Com<Interface> p;
  p.Attach(new Callback<Interface, iid, A, B>(std::function<HRESULT(A, B)>(std::move(fn))));
  return p;
}

// A string the web view allocated for us.
struct CoString {
  LPWSTR text = nullptr;
  ~CoString() { ::CoTaskMemFree(text); }
  std::string utf8() const { return text == nullptr ? std::string() : narrow(text); }
};

// ---- the loader -----------------------------------------------------------------------------------

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

constexpr UINT_PTR FOLLOW_PARENT_ID = 0x5A45;
// The window shows once its page has loaded; a page that takes longer than this shows anyway.
constexpr UINT_PTR FIRST_SHOW_TIMER = 0x5A46;
constexpr UINT FIRST_SHOW_WAIT_MS = 8000;
// A page whose processes keep failing is not recovered forever: more failures than this within
// the period below end in the failure message.
constexpr int RECOVERIES_ALLOWED = 3;
constexpr ULONGLONG RECOVERY_PERIOD_MS = 60000;

const core::PageSite SITE{core::WEB_PAGE_ORIGIN};

}  // namespace

// The web view follows its window without the window knowing of it: sizes from WM_SIZE; moves,
// after which the web view must place its pop-ups (selects, menus) anew; hiding, minimising and
// showing; the keyboard focus; the monitor's DPI.
LRESULT CALLBACK WebView2PageView::follow_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                                 DWORD_PTR self) {
  auto* view = reinterpret_cast<WebView2PageView*>(self);
  switch (message) {
    case WM_SIZE:
      view->fit();
      // A minimised window shows nothing: the web view may stop drawing and save its work.
      view->set_visible(wparam != SIZE_MINIMIZED && ::IsWindowVisible(window));
      break;
    case WM_SHOWWINDOW:
      view->set_visible(wparam != FALSE && !::IsIconic(window));
      break;
    case WM_MOVE:
      if (view->controller_) view->controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      view->give_keyboard();
      break;
    case WM_ACTIVATE:
      // Activated by a click, the click itself places the focus; otherwise the page takes it.
      if (LOWORD(wparam) == WA_ACTIVE) view->give_keyboard();
      break;
    case WM_DPICHANGED: {
      const LRESULT handled = ::DefSubclassProc(window, message, wparam, lparam);
      view->set_scale(LOWORD(wparam));
      return handled;
    }
    case WM_TIMER:
      if (wparam == FIRST_SHOW_TIMER) {
        view->first_shown();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

std::wstring web_view_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) {
    folder = std::wstring(local) + L"\\" + widen(core::IDENTIFIER);
  }
  ::CoTaskMemFree(local);
  return folder;
}

// ---- creation ------------------------------------------------------------------------------------

WebView2PageView::WebView2PageView(HWND parent, core::UrlOpener& browser, Ready on_ready, Failure on_failure)
    : parent_(parent),
      browser_(browser),
      on_ready_(std::move(on_ready)),
      on_failure_(std::move(on_failure)),
      background_(core::theme_background(core::DEFAULT_THEME)) {}

WebView2PageView::~WebView2PageView() {
  ::KillTimer(parent_, FIRST_SHOW_TIMER);
  if (following_) ::RemoveWindowSubclass(parent_, follow_parent, FOLLOW_PARENT_ID);
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
  // The loader stays: the runtime's threads may still be winding down inside it.
}

HRESULT WebView2PageView::start() {
  // Only from the program's own folder: a loader found on the search path is not ours.
  const std::wstring loader_path = program_folder() + L"WebView2Loader.dll";
  loader_ = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader_ == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  const HRESULT started = create_environment();
  if (FAILED(started)) failed_ = true;  // reported by the caller; the callback must not repeat it
  return started;
}

HRESULT WebView2PageView::create_environment() {
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  const std::wstring data = web_view_data_folder();
  auto done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IID_ENVIRONMENT_COMPLETED,
                       HRESULT, ICoreWebView2Environment*>(
      [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
  return create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, done.Get());
}

void WebView2PageView::fail(HRESULT result) {
  if (failed_) return;
  failed_ = true;
  if (on_failure_) on_failure_(result);
}

HRESULT WebView2PageView::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    fail(FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  environment_ = environment;
  auto done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IID_CONTROLLER_COMPLETED,
                       HRESULT, ICoreWebView2Controller*>(
      [this](HRESULT r, ICoreWebView2Controller* controller) { return on_controller(r, controller); });
  const HRESULT asked = environment_->CreateCoreWebView2Controller(parent_, done.Get());
  if (FAILED(asked)) fail(asked);
  return S_OK;
}

HRESULT WebView2PageView::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    fail(FAILED(result) ? result : E_FAIL);
    return S_OK;
  }
  controller_ = controller;
  const HRESULT attached = attach();
  if (FAILED(attached)) fail(attached);
  return S_OK;
}

// ---- resources, navigation and messages -------------------------------------------------------------

HRESULT WebView2PageView::attach() {
  HRESULT hr = controller_->get_CoreWebView2(&view_);
  if (FAILED(hr)) return hr;

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(&settings))) {
    // A release shows no developer tools. The web view's own context menu stays: the page shows
    // it in its text fields and refuses it elsewhere.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    // The planner is no browser: no zooming by Ctrl+wheel or Ctrl+plus; no reload (F5, Ctrl+R)
    // that would lose the undo history, no find bar or printing; no pinch zoom, no swipe back.
    settings->put_IsZoomControlEnabled(FALSE);
    if (auto settings3 = later<ICoreWebView2Settings3>(settings, IID_SETTINGS_3)) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (auto settings5 = later<ICoreWebView2Settings5>(settings, IID_SETTINGS_5)) {
      settings5->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto settings6 = later<ICoreWebView2Settings6>(settings, IID_SETTINGS_6)) {
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }
  // The theme's colour under the page until it draws (the default is white), and the page
  // keeps its 400 logical pixels whatever Windows' text size.
  paint_background();
  if (auto controller3 = later<ICoreWebView2Controller3>(controller_, IID_CONTROLLER_3)) {
    controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
  }
  set_scale(::GetDpiForWindow(parent_));

  // Every request is answered here: the page's files from the table, everything else refused,
  // so nothing the web view asks for leaves the machine.
  hr = view_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  EventRegistrationToken token{};
  auto resources = callback<ICoreWebView2WebResourceRequestedEventHandler, IID_WEB_RESOURCE_REQUESTED, ICoreWebView2*,
                            ICoreWebView2WebResourceRequestedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        Com<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri.text))) return S_OK;
        const core::ResourceAnswer answer = core::answer_resource(SITE, uri.utf8());
        Com<IStream> body;
        body.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                        static_cast<UINT>(answer.body.size())));
        const std::wstring headers =
            answer.content_type.empty() ? L"" : L"Content-Type: " + widen(answer.content_type);
        Com<ICoreWebView2WebResourceResponse> response;
        if (SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), answer.status, widen(answer.reason).c_str(),
                                                              headers.c_str(), &response))) {
          args->put_Response(response.Get());
        }
        return S_OK;
      });
  hr = view_->add_WebResourceRequested(resources.Get(), &token);
  if (FAILED(hr)) return hr;

  // The web view never leaves the page; a web address the user followed opens in the browser.
  auto navigation = callback<ICoreWebView2NavigationStartingEventHandler, IID_NAVIGATION_STARTING, ICoreWebView2*,
                             ICoreWebView2NavigationStartingEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        CoString uri;
        if (FAILED(args->get_Uri(&uri.text))) return args->put_Cancel(TRUE);
        const std::string address = uri.utf8();
        if (SITE.is_page(address)) return S_OK;
        args->put_Cancel(TRUE);
        BOOL by_user = FALSE;
        if (SUCCEEDED(args->get_IsUserInitiated(&by_user)) && by_user && core::opens_in_browser(address)) {
          (void)browser_.open(address);
        }
        return S_OK;
      });
  hr = view_->add_NavigationStarting(navigation.Get(), &token);
  if (FAILED(hr)) return hr;

  auto windows = callback<ICoreWebView2NewWindowRequestedEventHandler, IID_NEW_WINDOW_REQUESTED, ICoreWebView2*,
                          ICoreWebView2NewWindowRequestedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);  // no second window, ever
        CoString uri;
        BOOL by_user = FALSE;
        if (SUCCEEDED(args->get_Uri(&uri.text)) && SUCCEEDED(args->get_IsUserInitiated(&by_user)) && by_user &&
            core::opens_in_browser(uri.utf8())) {
          (void)browser_.open(uri.utf8());
        }
        return S_OK;
      });
  hr = view_->add_NewWindowRequested(windows.Get(), &token);
  if (FAILED(hr)) return hr;

  auto messages = callback<ICoreWebView2WebMessageReceivedEventHandler, IID_WEB_MESSAGE_RECEIVED, ICoreWebView2*,
                           ICoreWebView2WebMessageReceivedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        CoString source;
        CoString text;
        if (FAILED(args->get_Source(&source.text))) return S_OK;
        // A message that is not text is not a call of our page's client.
        if (FAILED(args->TryGetWebMessageAsString(&text.text))) return S_OK;
        const std::string message = text.utf8();
        const auto id = core::channel_call_id(message);
        if (!id) return S_OK;  // no id, no way to answer it
        Com<ICoreWebView2> view = view_;
        core::Reply reply = [view, id = *id](std::string answer) {
          view->PostWebMessageAsJson(widen(core::channel_answer(id, answer)).c_str());
        };
        // The source is the sending document's address: only the built-in page is served.
        core::serve_page_call(bridge_, SITE.caller(source.utf8()), message, std::move(reply));
        return S_OK;
      });
  hr = view_->add_WebMessageReceived(messages.Get(), &token);
  if (FAILED(hr)) return hr;

  auto failures = callback<ICoreWebView2ProcessFailedEventHandler, IID_PROCESS_FAILED, ICoreWebView2*,
                           ICoreWebView2ProcessFailedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(static_cast<int>(kind));
        return S_OK;
      });
  // A runtime that cannot tell of its failures still shows the page.
  (void)view_->add_ProcessFailed(failures.Get(), &token);

  // The window shows once the page has loaded, so that no empty window shows first. A runtime
  // that cannot say when it has does not keep the window hidden; nor does a page that is slow.
  auto loaded = callback<ICoreWebView2NavigationCompletedEventHandler, IID_NAVIGATION_COMPLETED, ICoreWebView2*,
                         ICoreWebView2NavigationCompletedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
        first_shown();
        return S_OK;
      });
  const bool hears_loads = SUCCEEDED(view_->add_NavigationCompleted(loaded.Get(), &token));

  if (!following_) {
    following_ = ::SetWindowSubclass(parent_, follow_parent, FOLLOW_PARENT_ID, reinterpret_cast<DWORD_PTR>(this));
  }
  fit();
  // It draws from the start, while the window is still hidden, so the page is there when the
  // window shows; from then on it follows the window (follow_parent).
  controller_->put_IsVisible(TRUE);
  if (on_attached_) on_attached_();
  if (on_ready_) {
    if (!hears_loads) first_shown();
    else ::SetTimer(parent_, FIRST_SHOW_TIMER, FIRST_SHOW_WAIT_MS, nullptr);
    std::exchange(on_ready_, {})(*this);
  } else if (!entry_.empty()) {
    // A web view made anew after its runtime failed: the page loads again, from the database.
    navigate(entry_);
    give_keyboard();
  }
  return S_OK;
}

void WebView2PageView::navigate(std::string_view entry) {
  entry_ = std::string(entry);
  if (!view_) return;
  const HRESULT navigated = view_->Navigate(widen(SITE.start_address(entry)).c_str());
  if (FAILED(navigated)) fail(navigated);
}

void WebView2PageView::fit() {
  if (!controller_) return;
  RECT client{};
  if (::GetClientRect(parent_, &client)) controller_->put_Bounds(client);
}

// ---- the window's state ------------------------------------------------------------------------------

void WebView2PageView::first_shown() {
  ::KillTimer(parent_, FIRST_SHOW_TIMER);
  if (on_first_shown_) std::exchange(on_first_shown_, {})();
}

void WebView2PageView::give_keyboard() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2PageView::set_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2PageView::set_scale(UINT dpi) {
  if (auto controller3 = later<ICoreWebView2Controller3>(controller_, IID_CONTROLLER_3)) {
    controller3->put_RasterizationScale(rasterization_scale(dpi));
  }
}

void WebView2PageView::set_background(std::string_view theme) {
  background_ = core::theme_background(theme);
  paint_background();
}

void WebView2PageView::paint_background() {
  if (auto controller2 = later<ICoreWebView2Controller2>(controller_, IID_CONTROLLER_2)) {
    const COREWEBVIEW2_COLOR colour{0xFF, static_cast<BYTE>((background_ >> 16) & 0xFF),
                                    static_cast<BYTE>((background_ >> 8) & 0xFF), static_cast<BYTE>(background_ & 0xFF)};
    controller2->put_DefaultBackgroundColor(colour);
  }
}

// ---- failures of the runtime ------------------------------------------------------------------------

void WebView2PageView::on_process_failed(int failed) {
  const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(failed);
  const bool page_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                         kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const bool runtime_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // Other processes (the GPU's, utilities) the runtime starts again by itself.
  if (!page_gone && !runtime_gone) return;
  // A hung page is reported again every few seconds until it answers: one reload is enough.
  if (recovering_) return;
  const ULONGLONG now = ::GetTickCount64();
  if (recoveries_ == 0 || now - first_recovery_ > RECOVERY_PERIOD_MS) {
    recoveries_ = 0;
    first_recovery_ = now;
  }
  if (++recoveries_ > RECOVERIES_ALLOWED) {
    fail(E_FAIL);
    return;
  }
  recovering_ = true;
  // Not inside the runtime's own event: the recovery runs from the window procedure.
  const bool posted = post_to_window(parent_, [this, runtime_gone] {
    recovering_ = false;
    if (!runtime_gone && view_ && SUCCEEDED(view_->Reload())) return;
    recreate();
  });
  if (!posted) {
    recovering_ = false;
    fail(E_FAIL);
  }
}

void WebView2PageView::recreate() {
  // The browser process has gone: its controller is closed and its environment of no use.
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
  const HRESULT started = create_environment();
  if (FAILED(started)) fail(started);
}

// ---- events ------------------------------------------------------------------------------------------

core::Result<void> WebView2PageView::emit(std::string_view event, const core::json& payload) {
  // The host paints the theme's colour where the page does not (yet) draw.
  if (event == "theme-changed" && payload.is_string()) {
    const std::string theme = payload.get<std::string>();
    set_background(theme);
    if (on_theme_) on_theme_(theme);
  }
  if (!view_) return {};
  try {
    const HRESULT hr = view_->PostWebMessageAsJson(widen(core::event_envelope(event, payload)).c_str());
    if (FAILED(hr)) return core::fail("event " + std::string(event) + ": the web view refused it");
    return {};
  } catch (const std::exception& e) {
    return core::fail(std::string("event ") + std::string(event) + ": " + e.what());
  }
}

// ---- the failure message -------------------------------------------------------------------------------

void show_web_view_failure(HWND owner, HRESULT result) {
  const std::wstring text = widen(core::web_view_failure_text(static_cast<std::uint32_t>(result)));
  const std::wstring title = widen(core::FAILURE_TITLE);
  ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zefko::platform::windows
