// A STAND-IN for the WebView2 runtime, for the Windows tests: Wine has no WebView2 runtime, so
// the tests that need zefko.exe running start a copy of it with this library beside it in place
// of the runtime's loader, WebView2Loader.dll. It is built into the Windows build tree only,
// never into the release.
//
// With ZEFKO_WEBVIEW2_STAND_IN_RELAY=<port> it shows the page: it connects to the loopback relay
// (ui/e2e/wine/relay.ts), which opens each address the program navigates to in Debian's Chromium
// and sends back every request, message, navigation, new window and process failure the page
// makes, to be handed to the program's handlers; the program's answers (responses read back
// from their streams, posted messages, Cancel and Handled, bounds, scale, visibility, focus and
// settings) go to the relay. Without the relay it answers as a runtime that shows nothing
// would: every call succeeds and no page ever runs. Either way, with ZEFKO_FAKE_WEBVIEW2_LOG=<file>
// each address navigated to and each message posted to the page is appended there as a line
// ("navigate ADDRESS", "post JSON"), and so are the controller's focus moves ("focus REASON"),
// its visibility ("visible 0" or "visible 1") and every breach of the threading rule below
// ("reentered WHAT"). With ZEFKO_FAKE_WEBVIEW2_FAILURE=<HRESULT> it reports that failure for
// the environment instead, as a runtime that could not start does; with
// ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE=<HRESULT> the environment comes and the controller fails.
//
// Its assumptions, from the SDK's WebView2.h and the WebView2 reference:
// - the interfaces' method order (their C vtables, WebView2.h of the SDK the program builds
//   with); the program calls only the methods given below, every other one answers E_NOTIMPL;
//   on x86-64 Windows every method takes its arguments in the caller-cleaned convention, so one
//   stub that ignores them stands in for any of them;
// - the browser process is a process of its own ("Process model for WebView2 apps"): what the
//   page sends reaches the program's thread whatever the program or a test is waiting for, so
//   the thread that reads the relay (which plays that process) never waits on anything else;
// - every completion handler and event handler runs later on the thread that created the
//   environment, from its message loop, never inside the call that asked for it; and a handler
//   must not run a nested message loop (a modal dialog, a move loop, a message box) nor be on
//   the stack when the next event comes ("Threading model for WebView2 apps"): either is
//   reported as "reentered";
// - the controller is a child window of the parent given to CreateCoreWebView2Controller, sized
//   by put_Bounds and shown by put_IsVisible, and takes the keyboard focus on MoveFocus;
// - the page's CSS viewport is the bounds divided by the rasterization scale, which, while the
//   controller detects monitor scale changes (the default), is the monitor's DPI scale times
//   the user's text scale (HKCU\Software\Microsoft\Accessibility TextScaleFactor), as the
//   reference of ICoreWebView2Controller3::RasterizationScale describes;
// - every settings property starts as the reference gives it: all on, except password autosave;
// - after ProcessFailed with COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED the web view
//   "automatically moves to the Closed state" and "the app has to recreate a new WebView"
//   (COREWEBVIEW2_PROCESS_FAILED_KIND): its window is gone, its calls fail with
//   ERROR_INVALID_STATE, it invokes no handler any more, and a new environment may be created
//   (a new browser process, a web view of its own with the settings as they start).

#define CINTERFACE
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WebView2.h"
#include "com_object.hpp"
#include "event_args.hpp"
#include "probe.hpp"
#include "relay_link.hpp"

namespace stand_in {
namespace {

// A call of the program worth a test's look: logged by name and value to the relay.
void record(const std::string& name, const json& value) { send({{"t", "call"}, {"name", name}, {"value", value}}); }

// ---- delivery on the program's thread ------------------------------------------------------------

constexpr UINT DELIVER = WM_APP + 0x57;
constexpr UINT_PTR HEARTBEAT = 1;
HWND runtime_window = nullptr;
DWORD program_thread = 0;

void breach(const std::string& what) {
  log_line("reentered " + what);
  send({{"t", "reentered"}, {"what", what}});
}

// The handler running now on the program's thread, if any, and whether a message loop inside it
// was reported already.
int depth = 0;
std::string running;
bool loop_reported = false;

// Runs one handler of the program as the runtime would: never while another is on the stack.
template <class Fn>
void run_handler(const std::string& name, Fn&& fn) {
  if (depth > 0) breach(name + " delivered while the " + running + " handler was still running");
  const std::string outer = running;
  const bool outer_reported = loop_reported;
  ++depth;
  running = name;
  loop_reported = false;
  fn();
  --depth;
  running = outer;
  loop_reported = outer_reported;
}

std::atomic<unsigned> heartbeat_count{0};

LRESULT CALLBACK runtime_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == DELIVER) {
    auto* job = reinterpret_cast<std::function<void()>*>(lparam);
    (*job)();
    delete job;
    return 0;
  }
  if (message == WM_TIMER && wparam == HEARTBEAT) {
    // The timer is dispatched only by a message loop: one running while a handler is on the
    // stack is a loop nested inside that handler.
    if (depth > 0 && !loop_reported) {
      loop_reported = true;
      breach("a message loop ran inside the " + running + " handler");
    }
    // Counted after the breach is sent, so that whoever sees the count has it behind them.
    ++heartbeat_count;
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Hands `job` to the program's thread, to run from its message loop.
void later(std::function<void()> job) {
  ::PostMessageW(runtime_window, DELIVER, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(job))));
}

void make_runtime_window() {
  if (runtime_window != nullptr) return;
  WNDCLASSW klass{};
  klass.lpfnWndProc = runtime_procedure;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = L"ZefkoStandInRuntime";
  ::RegisterClassW(&klass);
  runtime_window = ::CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     klass.hInstance, nullptr);
  program_thread = ::GetCurrentThreadId();
  ::SetTimer(runtime_window, HEARTBEAT, 50, nullptr);
}

// ---- events ------------------------------------------------------------------------------------------

enum Event {
  WEB_RESOURCE_REQUESTED,
  NAVIGATION_STARTING,
  NAVIGATION_COMPLETED,
  CONTENT_LOADING,
  NEW_WINDOW_REQUESTED,
  WEB_MESSAGE_RECEIVED,
  PROCESS_FAILED,
  GOT_FOCUS,
  LOST_FOCUS,
  MOVE_FOCUS_REQUESTED,
  ACCELERATOR_KEY_PRESSED,
  ZOOM_FACTOR_CHANGED,
  RASTERIZATION_SCALE_CHANGED,
  EVENT_COUNT
};
const char* const EVENT_NAMES[EVENT_COUNT] = {
    "WebResourceRequested", "NavigationStarting",    "NavigationCompleted", "ContentLoading",
    "NewWindowRequested",   "WebMessageReceived",    "ProcessFailed",       "GotFocus",
    "LostFocus",            "MoveFocusRequested",    "AcceleratorKeyPressed", "ZoomFactorChanged",
    "RasterizationScaleChanged"};

struct Registration {
  INT64 token;
  IUnknown* handler;
};
std::vector<Registration> handlers[EVENT_COUNT];
INT64 next_token = 1;

template <int E>
HRESULT STDMETHODCALLTYPE add_handler(void*, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  token->value = next_token++;
  handlers[E].push_back({token->value, handler});
  record(std::string("add_") + EVENT_NAMES[E], true);
  return S_OK;
}
template <int E>
HRESULT STDMETHODCALLTYPE remove_handler(void*, EventRegistrationToken token) {
  auto& list = handlers[E];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->token == token.value) {
      it->handler->lpVtbl->Release(it->handler);
      list.erase(it);
      break;
    }
  }
  return S_OK;
}

// Every handler of the event, with the sender and arguments the SDK gives it (Invoke is the
// fourth slot of every handler interface).
void fire(Event event, void* sender, void* args) {
  const auto list = handlers[event];  // a handler may remove itself
  for (const Registration& r : list) {
    using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*, void*);
    const Invoke invoke = reinterpret_cast<const Invoke*>(r.handler->lpVtbl)[3];
    r.handler->lpVtbl->AddRef(r.handler);
    run_handler(EVENT_NAMES[event], [&] { invoke(r.handler, sender, args); });
    r.handler->lpVtbl->Release(r.handler);
  }
}

// ---- settings -------------------------------------------------------------------------------------

enum Setting {
  SCRIPT,
  WEB_MESSAGE,
  SCRIPT_DIALOGS,
  STATUS_BAR,
  DEV_TOOLS,
  CONTEXT_MENUS,
  HOST_OBJECTS,
  ZOOM_CONTROL,
  ERROR_PAGE,
  ACCELERATOR_KEYS,
  PASSWORD_AUTOSAVE,
  GENERAL_AUTOFILL,
  PINCH_ZOOM,
  SWIPE_NAVIGATION,
  SETTING_COUNT
};
const char* const SETTING_NAMES[SETTING_COUNT] = {
    "IsScriptEnabled",        "IsWebMessageEnabled",   "AreDefaultScriptDialogsEnabled",
    "IsStatusBarEnabled",     "AreDevToolsEnabled",    "AreDefaultContextMenusEnabled",
    "AreHostObjectsAllowed",  "IsZoomControlEnabled",  "IsBuiltInErrorPageEnabled",
    "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled", "IsGeneralAutofillEnabled",
    "IsPinchZoomEnabled",     "IsSwipeNavigationEnabled"};
constexpr BOOL SETTING_DEFAULTS[SETTING_COUNT] = {TRUE, TRUE, TRUE, TRUE,  TRUE, TRUE, TRUE,
                                                  TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE};
BOOL settings_state[SETTING_COUNT] = {};

template <int S>
HRESULT STDMETHODCALLTYPE get_setting(void*, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = settings_state[S];
  return S_OK;
}
template <int S>
HRESULT STDMETHODCALLTYPE put_setting(void*, BOOL value) {
  settings_state[S] = value ? TRUE : FALSE;
  record(std::string("settings.") + SETTING_NAMES[S], value != FALSE);
  return S_OK;
}

json all_settings() {
  json out = json::object();
  for (int s = 0; s < SETTING_COUNT; ++s) out[SETTING_NAMES[s]] = settings_state[s] != FALSE;
  return out;
}

const IID* const SETTINGS_IIDS[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                                    &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                                    nullptr};
struct Settings : Object {
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) ZefkoStandIn";
  static const ICoreWebView2Settings6Vtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2Settings6Vtbl>();
#define ZEFKO_SETTING(S, NAME)              \
  slot(t.get_##NAME, get_setting<S>);       \
  slot(t.put_##NAME, put_setting<S>)
      ZEFKO_SETTING(SCRIPT, IsScriptEnabled);
      ZEFKO_SETTING(WEB_MESSAGE, IsWebMessageEnabled);
      ZEFKO_SETTING(SCRIPT_DIALOGS, AreDefaultScriptDialogsEnabled);
      ZEFKO_SETTING(STATUS_BAR, IsStatusBarEnabled);
      ZEFKO_SETTING(DEV_TOOLS, AreDevToolsEnabled);
      ZEFKO_SETTING(CONTEXT_MENUS, AreDefaultContextMenusEnabled);
      ZEFKO_SETTING(HOST_OBJECTS, AreHostObjectsAllowed);
      ZEFKO_SETTING(ZOOM_CONTROL, IsZoomControlEnabled);
      ZEFKO_SETTING(ERROR_PAGE, IsBuiltInErrorPageEnabled);
      ZEFKO_SETTING(ACCELERATOR_KEYS, AreBrowserAcceleratorKeysEnabled);
      ZEFKO_SETTING(PASSWORD_AUTOSAVE, IsPasswordAutosaveEnabled);
      ZEFKO_SETTING(GENERAL_AUTOFILL, IsGeneralAutofillEnabled);
      ZEFKO_SETTING(PINCH_ZOOM, IsPinchZoomEnabled);
      ZEFKO_SETTING(SWIPE_NAVIGATION, IsSwipeNavigationEnabled);
#undef ZEFKO_SETTING
      slot(t.get_UserAgent, +[](Settings* self, LPWSTR* out) -> HRESULT { return co_string(self->user_agent, out); });
      slot(t.put_UserAgent, +[](Settings* self, LPCWSTR agent) -> HRESULT {
        self->user_agent = agent != nullptr ? agent : L"";
        record("settings.UserAgent", utf8(agent));
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  Settings() : Object{table(), 1, SETTINGS_IIDS, nullptr} {}
};
Settings* settings = nullptr;

// ---- the web view ------------------------------------------------------------------------------

std::vector<std::wstring> resource_filters;
std::wstring source;

// The SDK's filter: '*' matches any run of characters, and nothing else is special.
bool wildcard(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') return wildcard(pattern + 1, text) || (*text != L'\0' && wildcard(pattern, text + 1));
  return *text != L'\0' && *pattern == *text && wildcard(pattern + 1, text + 1);
}
bool filtered(const std::wstring& uri) {
  for (const std::wstring& f : resource_filters) {
    if (wildcard(f.c_str(), uri.c_str())) return true;
  }
  return false;
}

const IID* const VIEW_IIDS[] = {&IID_ICoreWebView2, nullptr};
struct View : Object {
  static const ICoreWebView2Vtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2Vtbl>();
      slot(t.get_Settings, +[](View*, ICoreWebView2Settings** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        add_ref(settings);
        *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
        return S_OK;
      });
      slot(t.get_Source, +[](View*, LPWSTR* out) -> HRESULT { return co_string(source, out); });
      slot(t.Navigate, +[](View* self, LPCWSTR uri) -> HRESULT {
        if (self->gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (uri == nullptr) return E_INVALIDARG;
        source = uri;
        log_line("navigate " + utf8(uri));
        send({{"t", "navigate"}, {"uri", utf8(uri)}});
        return S_OK;
      });
      slot(t.Reload, +[](View* self) -> HRESULT {
        if (self->gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        record("Reload", true);
        send({{"t", "reload"}});
        return S_OK;
      });
      slot(t.Stop, +[](View*) -> HRESULT { return S_OK; });
      slot(t.PostWebMessageAsJson, +[](View* self, LPCWSTR text) -> HRESULT {
        if (self->gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (text == nullptr) return E_INVALIDARG;
        const json parsed = json::parse(utf8(text), nullptr, false);
        if (parsed.is_discarded()) return E_INVALIDARG;
        log_line("post " + utf8(text));
        send({{"t", "post"}, {"json", utf8(text)}});
        return S_OK;
      });
      slot(t.PostWebMessageAsString, +[](View* self, LPCWSTR text) -> HRESULT {
        if (self->gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (text == nullptr) return E_INVALIDARG;
        const std::string json_text = json(utf8(text)).dump();
        log_line("post " + json_text);
        send({{"t", "post"}, {"json", json_text}});
        return S_OK;
      });
      slot(t.AddWebResourceRequestedFilter,
           +[](View*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
             if (uri == nullptr) return E_INVALIDARG;
             resource_filters.emplace_back(uri);
             return S_OK;
           });
      slot(t.RemoveWebResourceRequestedFilter,
           +[](View*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
             for (auto it = resource_filters.begin(); it != resource_filters.end(); ++it) {
               if (uri != nullptr && *it == uri) {
                 resource_filters.erase(it);
                 return S_OK;
               }
             }
             return E_INVALIDARG;
           });
#define ZEFKO_EVENT(E, NAME)                   \
  slot(t.add_##NAME, add_handler<E>);          \
  slot(t.remove_##NAME, remove_handler<E>)
      ZEFKO_EVENT(WEB_RESOURCE_REQUESTED, WebResourceRequested);
      ZEFKO_EVENT(NAVIGATION_STARTING, NavigationStarting);
      ZEFKO_EVENT(NAVIGATION_COMPLETED, NavigationCompleted);
      ZEFKO_EVENT(CONTENT_LOADING, ContentLoading);
      ZEFKO_EVENT(NEW_WINDOW_REQUESTED, NewWindowRequested);
      ZEFKO_EVENT(WEB_MESSAGE_RECEIVED, WebMessageReceived);
      ZEFKO_EVENT(PROCESS_FAILED, ProcessFailed);
      return t;
    }();
    return &t;
  }
  bool gone = false;  // its browser process has exited
  View() : Object{table(), 1, VIEW_IIDS, nullptr} {}
};
View* view = nullptr;

// ---- the controller ---------------------------------------------------------------------------------

constexpr const wchar_t* WEB_VIEW_CLASS = L"ZefkoStandInWebView";

const IID* const CONTROLLER_IIDS[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                      &IID_ICoreWebView2Controller3, nullptr};
struct Controller : Object {
  HWND parent = nullptr;
  HWND window = nullptr;
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  double scale = 1.0;
  BOOL detect_scale = TRUE;
  COREWEBVIEW2_BOUNDS_MODE bounds_mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  bool closed = false;

  static const ICoreWebView2Controller3Vtbl* table();
  Controller() : Object{table(), 1, CONTROLLER_IIDS, nullptr} {}

  // The monitor's DPI scale times the user's text scale, as the runtime detects it.
  double detected_scale() const {
    const UINT dpi = ::GetDpiForWindow(parent);
    DWORD text = 100;
    DWORD size = sizeof text;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                       RRF_RT_REG_DWORD, nullptr, &text, &size) != ERROR_SUCCESS ||
        text < 100 || text > 225) {
      text = 100;
    }
    return (dpi == 0 ? 1.0 : dpi / 96.0) * (text / 100.0);
  }
  void tell_viewport() const {
    send({{"t", "viewport"},
          {"width", bounds.right - bounds.left},
          {"height", bounds.bottom - bounds.top},
          {"scale", scale},
          {"zoom", zoom},
          {"visible", visible != FALSE}});
  }
};
Controller* controller = nullptr;

const ICoreWebView2Controller3Vtbl* Controller::table() {
  static const auto t = [] {
    auto t = stub_table<ICoreWebView2Controller3Vtbl>();
    slot(t.get_IsVisible, +[](Controller* self, BOOL* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->visible;
      return S_OK;
    });
    slot(t.put_IsVisible, +[](Controller* self, BOOL visible) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      self->visible = visible ? TRUE : FALSE;
      ::ShowWindow(self->window, visible ? SW_SHOWNA : SW_HIDE);
      record("IsVisible", visible != FALSE);
      log_line(visible ? "visible 1" : "visible 0");
      self->tell_viewport();
      return S_OK;
    });
    slot(t.get_Bounds, +[](Controller* self, RECT* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->bounds;
      return S_OK;
    });
    slot(t.put_Bounds, +[](Controller* self, RECT bounds) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      self->bounds = bounds;
      ::SetWindowPos(self->window, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                     bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
      self->tell_viewport();
      return S_OK;
    });
    slot(t.get_ZoomFactor, +[](Controller* self, double* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->zoom;
      return S_OK;
    });
    slot(t.put_ZoomFactor, +[](Controller* self, double zoom) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      self->zoom = zoom;
      record("ZoomFactor", zoom);
      self->tell_viewport();
      return S_OK;
    });
    slot(t.MoveFocus, +[](Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      record("MoveFocus", static_cast<int>(reason));
      log_line("focus " + std::to_string(static_cast<int>(reason)));
      ::SetFocus(self->window);
      return S_OK;
    });
    slot(t.get_ParentWindow, +[](Controller* self, HWND* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->parent;
      return S_OK;
    });
    slot(t.put_ParentWindow, +[](Controller* self, HWND parent) -> HRESULT {
      self->parent = parent;
      ::SetParent(self->window, parent);
      return S_OK;
    });
    slot(t.NotifyParentWindowPositionChanged, +[](Controller*) -> HRESULT { return S_OK; });
    slot(t.Close, +[](Controller* self) -> HRESULT {
      record("Close", true);
      if (!self->closed) {
        self->closed = true;
        ::DestroyWindow(self->window);
      }
      return S_OK;
    });
    slot(t.get_CoreWebView2, +[](Controller* self, ICoreWebView2** out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      add_ref(view);
      *out = reinterpret_cast<ICoreWebView2*>(view);
      return S_OK;
    });
    slot(t.get_DefaultBackgroundColor, +[](Controller* self, COREWEBVIEW2_COLOR* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->background;
      return S_OK;
    });
    slot(t.put_DefaultBackgroundColor, +[](Controller* self, COREWEBVIEW2_COLOR color) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      // The runtime takes opaque or fully transparent colours only.
      if (color.A != 0 && color.A != 255) return E_INVALIDARG;
      self->background = color;
      char text[16];
      std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", color.R, color.G, color.B, color.A);
      record("DefaultBackgroundColor", text);
      ::InvalidateRect(self->window, nullptr, TRUE);
      return S_OK;
    });
    slot(t.get_RasterizationScale, +[](Controller* self, double* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->scale;
      return S_OK;
    });
    slot(t.put_RasterizationScale, +[](Controller* self, double scale) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      if (!(scale > 0)) return E_INVALIDARG;
      self->scale = scale;
      record("RasterizationScale", scale);
      self->tell_viewport();
      return S_OK;
    });
    slot(t.get_ShouldDetectMonitorScaleChanges, +[](Controller* self, BOOL* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->detect_scale;
      return S_OK;
    });
    slot(t.put_ShouldDetectMonitorScaleChanges, +[](Controller* self, BOOL detect) -> HRESULT {
      if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      self->detect_scale = detect ? TRUE : FALSE;
      record("ShouldDetectMonitorScaleChanges", detect != FALSE);
      if (detect) {
        self->scale = self->detected_scale();
        self->tell_viewport();
      }
      return S_OK;
    });
    slot(t.get_BoundsMode, +[](Controller* self, COREWEBVIEW2_BOUNDS_MODE* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self->bounds_mode;
      return S_OK;
    });
    slot(t.put_BoundsMode, +[](Controller* self, COREWEBVIEW2_BOUNDS_MODE mode) -> HRESULT {
      self->bounds_mode = mode;
      record("BoundsMode", static_cast<int>(mode));
      return S_OK;
    });
    ZEFKO_EVENT(ZOOM_FACTOR_CHANGED, ZoomFactorChanged);
    ZEFKO_EVENT(MOVE_FOCUS_REQUESTED, MoveFocusRequested);
    ZEFKO_EVENT(GOT_FOCUS, GotFocus);
    ZEFKO_EVENT(LOST_FOCUS, LostFocus);
    ZEFKO_EVENT(ACCELERATOR_KEY_PRESSED, AcceleratorKeyPressed);
    ZEFKO_EVENT(RASTERIZATION_SCALE_CHANGED, RasterizationScaleChanged);
#undef ZEFKO_EVENT
    return t;
  }();
  return &t;
}

// The browser's window, as far as the host can see it: a child that paints the background
// colour and takes the focus.
LRESULT CALLBACK web_view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFOCUS:
      send({{"t", "focus"}, {"focused", true}});
      later([] { fire(GOT_FOCUS, controller, nullptr); });
      return 0;
    case WM_KILLFOCUS:
      send({{"t", "focus"}, {"focused", false}});
      later([] { fire(LOST_FOCUS, controller, nullptr); });
      return 0;
    case WM_ERASEBKGND: {
      RECT area{};
      ::GetClientRect(window, &area);
      const COREWEBVIEW2_COLOR c = controller != nullptr ? controller->background : COREWEBVIEW2_COLOR{255, 255, 255, 255};
      HBRUSH brush = ::CreateSolidBrush(RGB(c.R, c.G, c.B));
      ::FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
      ::DeleteObject(brush);
      return 1;
    }
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void make_controller_window(HWND parent) {
  WNDCLASSW klass{};
  klass.lpfnWndProc = web_view_procedure;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = WEB_VIEW_CLASS;
  klass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  ::RegisterClassW(&klass);
  controller->parent = parent;
  controller->window = ::CreateWindowExW(0, WEB_VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                         parent, nullptr, klass.hInstance, nullptr);
  controller->scale = controller->detected_scale();
}

// ---- the environment -----------------------------------------------------------------------------------

const IID* const ENVIRONMENT_IIDS[] = {&IID_ICoreWebView2Environment, nullptr};
struct Environment;
// The environment now; an earlier one's browser process has exited.
Environment* environment = nullptr;
struct Environment : Object {
  static const ICoreWebView2EnvironmentVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2EnvironmentVtbl>();
      slot(t.CreateCoreWebView2Controller,
           +[](Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
               -> HRESULT {
             if (handler == nullptr) return E_POINTER;
             if (self != environment) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
             if (!::IsWindow(parent)) return E_INVALIDARG;
             if (controller != nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
             handler->lpVtbl->AddRef(handler);
             later([parent, handler] {
               HRESULT result = S_OK;
               wchar_t text[32] = {};
               const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE", text, 32);
               if (n > 0 && n < 32) result = static_cast<HRESULT>(std::wcstoul(text, nullptr, 0));
               if (SUCCEEDED(result)) {
                 controller = new Controller;
                 make_controller_window(parent);
               }
               run_handler("CreateCoreWebView2Controller completed", [&] {
                 handler->lpVtbl->Invoke(handler, result,
                                         SUCCEEDED(result) ? reinterpret_cast<ICoreWebView2Controller*>(controller) : nullptr);
               });
               handler->lpVtbl->Release(handler);
             });
             return S_OK;
           });
      slot(t.CreateWebResourceResponse,
           +[](Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
               ICoreWebView2WebResourceResponse** out) -> HRESULT {
             if (out == nullptr) return E_POINTER;
             auto* response = new Response;
             if (content != nullptr) content->lpVtbl->AddRef(content);
             response->content = content;
             response->status = status;
             response->reason = reason != nullptr ? reason : L"";
             response->headers = headers != nullptr ? headers : L"";
             *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
             return S_OK;
           });
      slot(t.get_BrowserVersionString,
           +[](Environment*, LPWSTR* out) -> HRESULT { return co_string(L"0.0.0.0 stand-in", out); });
      return t;
    }();
    return &t;
  }
  Environment() : Object{table(), 1, ENVIRONMENT_IIDS, nullptr} {}
};
// Whether the environment's browser process has exited, so that a new environment may come.
bool browser_gone = false;

// The browser process ends: its window goes with it and the web view moves to the Closed
// state. The objects stay (the program may still hold them), dead.
void end_browser_process() {
  if (controller != nullptr && !controller->closed) {
    controller->closed = true;
    ::DestroyWindow(controller->window);
  }
  if (view != nullptr) view->gone = true;
  browser_gone = true;
}

// A closed web view invokes no handler any more.
void drop_handlers() {
  for (auto& list : handlers) {
    for (const Registration& r : list) r.handler->lpVtbl->Release(r.handler);
    list.clear();
  }
}

// A new environment after none or after its browser process exited: a web view of its own,
// with the settings as the reference gives them.
void begin_environment() {
  std::memcpy(settings_state, SETTING_DEFAULTS, sizeof settings_state);
  settings = new Settings;
  view = new View;
  environment = new Environment;
  controller = nullptr;
  resource_filters.clear();
  source.clear();
  browser_gone = false;
}

// A test's question about the program's windows. Those about the program's own thread are
// answered on it; the rest (a menu or dialog that holds that thread in its modal loop) on a
// thread of their own, since they wait for that window: the relay's thread plays the browser
// process and must go on handing the page's messages over meanwhile (the page's call that
// opens the very dialog may come right behind the question).
void probe(const json& m) {
  if (m.value("thread", true)) {
    later([m] { send(probe_answer(m, controller != nullptr ? controller->window : nullptr, program_thread)); });
  } else {
    HWND web_view = controller != nullptr ? controller->window : nullptr;
    std::thread([m, web_view] { send(probe_answer(m, web_view, program_thread)); }).detach();
  }
}

// ---- what the relay sends -----------------------------------------------------------------------------

// A request of the page: to the program's handler when a filter covers it, and its answer back.
void serve_request(const json& m) {
  const auto id = m.value("id", 0);
  auto* args = new ResourceArgs;
  args->request->uri = wide(m.value("uri", ""));
  args->request->method = wide(m.value("method", "GET"));
  args->context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(m.value("context", 0));
  if (filtered(args->request->uri)) fire(WEB_RESOURCE_REQUESTED, view, args);
  json answer{{"t", "response"}, {"id", id}};
  if (Response* r = args->response; r != nullptr) {
    answer["status"] = r->status;
    answer["reason"] = utf8(r->reason.c_str());
    answer["headers"] = header_lines(r->headers);
    answer["body"] = base64(read_stream(r->content));
  }
  release(args);
  send(answer);
}

void receive(json m) {
  const std::string type = m.value("t", "");
  if (type == "request") {
    later([m] { serve_request(m); });
  } else if (type == "navigation") {
    later([m] {
      auto* args = new NavigationArgs;
      args->uri = wide(m.value("uri", ""));
      args->by_user = m.value("user", false);
      args->redirected = m.value("redirected", false);
      args->id = m.value("id", 0);
      fire(NAVIGATION_STARTING, view, args);
      if (!args->cancel) source = args->uri;
      send({{"t", "navigation"}, {"id", m.value("id", 0)}, {"cancel", args->cancel != FALSE}});
      release(args);
    });
  } else if (type == "navigated") {
    later([m] {
      auto* args = new CompletedArgs;
      args->success = m.value("success", true);
      args->status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(m.value("status", 0));
      args->id = m.value("id", 0);
      fire(NAVIGATION_COMPLETED, view, args);
      release(args);
    });
  } else if (type == "message") {
    later([m] {
      auto* args = new MessageArgs;
      args->source = wide(m.value("source", ""));
      args->json_text = wide(m.value("json", "null"));
      args->is_string = m.contains("text") && m["text"].is_string();
      if (args->is_string) args->text = wide(m["text"].get<std::string>());
      fire(WEB_MESSAGE_RECEIVED, view, args);
      release(args);
    });
  } else if (type == "window") {
    later([m] {
      auto* args = new WindowArgs;
      args->uri = wide(m.value("uri", ""));
      args->by_user = m.value("user", true);
      fire(NEW_WINDOW_REQUESTED, view, args);
      send({{"t", "window"}, {"id", m.value("id", 0)}, {"handled", args->handled != FALSE}});
      release(args);
    });
  } else if (type == "failed") {
    later([m] {
      auto* args = new FailedArgs;
      args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(m.value("kind", 1));
      const bool browser = args->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      // The process is gone by the time the program hears of it; the event is the web view's last.
      if (browser) end_browser_process();
      fire(PROCESS_FAILED, view, args);
      release(args);
      if (browser) drop_handlers();
    });
  } else if (type == "pointer") {
    // A mouse press in the page: the browser's window takes the focus, as under a click.
    later([] {
      if (controller != nullptr && !controller->closed) ::SetFocus(controller->window);
    });
  } else if (type == "probe") {
    probe(m);
  }
}

// ---- the loader's one function ----------------------------------------------------------------------------

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

}  // namespace

unsigned heartbeats() { return heartbeat_count.load(); }

}  // namespace stand_in

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace stand_in;
  if (handler == nullptr) return E_POINTER;
  if (pending != nullptr || (environment != nullptr && !browser_gone)) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  make_runtime_window();
  const bool first = environment == nullptr;
  begin_environment();
  HRESULT reported = S_OK;
  wchar_t text[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_FAILURE", text, 32);
  if (n > 0 && n < 32) reported = static_cast<HRESULT>(std::wcstoul(text, nullptr, 0));
  bool named = false;
  // One line to the relay for the process: a later environment's browser process uses it too.
  if (first && SUCCEEDED(reported) && !connect_relay(named) && named) reported = E_FAIL;  // no relay where one was meant
  if (relay_connected()) {
    send({{"t", "hello"}, {"pid", ::GetCurrentProcessId()}, {"settings", all_settings()}});
    if (first) start_reading(receive);
  }
  handler->lpVtbl->AddRef(handler);
  pending = handler;
  later([reported] {
    auto* done = pending;
    pending = nullptr;
    run_handler("CreateCoreWebView2Environment completed", [&] {
      done->lpVtbl->Invoke(done, reported,
                           SUCCEEDED(reported) ? reinterpret_cast<ICoreWebView2Environment*>(environment) : nullptr);
    });
    done->lpVtbl->Release(done);
  });
  return S_OK;
}
