// A FAKE of the WebView2 runtime for the Windows tests: Wine has no WebView2 runtime, so the
// tests that need zefko.exe running start a copy of it with this library beside it in place of
// the runtime's loader, WebView2Loader.dll.
//
// By default it answers as a runtime that shows nothing would: the environment, the controller
// and the web view arrive a moment later on the caller's thread, every call the program makes of
// them succeeds, no page ever runs (so no page call ever comes), and with
// ZEFKO_FAKE_WEBVIEW2_LOG=<file> each address navigated to and each message posted to the page
// is appended there as a line ("navigate ADDRESS", "post JSON"), and so are the controller's
// focus moves ("focus REASON") and visibility ("visible 0" or "visible 1"). With
// ZEFKO_FAKE_WEBVIEW2_FAILURE=<HRESULT> it instead reports that failure a moment later, as a
// runtime that could not create its environment does; with
// ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE=<HRESULT> the environment comes and the controller fails.
//
// Its assumptions, from the SDK's WebView2.h: the interfaces' method order (their C vtables),
// and that the program calls only the methods given below (every other one answers E_NOTIMPL).
// On x86-64 Windows every method takes its arguments in the caller-cleaned convention, so one
// stub that ignores them can stand in for any of them.

#define CINTERFACE
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "WebView2.h"

namespace {

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// Every slot of a vtable set to the stub; the caller then sets the methods it implements.
template <class Vtbl>
void fill_with_stub(Vtbl& table) {
  HRESULT(STDMETHODCALLTYPE * stub)() = not_implemented;
  for (std::size_t at = 0; at + sizeof stub <= sizeof table; at += sizeof stub) {
    std::memcpy(reinterpret_cast<char*>(&table) + at, &stub, sizeof stub);
  }
}

// The objects live as long as the process; their counts do not matter.
template <class Interface>
ULONG STDMETHODCALLTYPE add_ref(Interface*) { return 2; }
template <class Interface>
ULONG STDMETHODCALLTYPE release(Interface*) { return 1; }
template <class Interface>
HRESULT STDMETHODCALLTYPE query_interface(Interface*, REFIID, void** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

// ---- the log -----------------------------------------------------------------------------------

void log_line(const std::string& line) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_LOG", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string utf8(LPCWSTR text) {
  if (text == nullptr) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// ---- the web view --------------------------------------------------------------------------------

struct FakeView {
  ICoreWebView2 face;
  ICoreWebView2Vtbl table;
};
FakeView view;

HRESULT STDMETHODCALLTYPE succeed_with_token(ICoreWebView2*, IUnknown*, EventRegistrationToken* token) {
  if (token != nullptr) token->value = 1;
  return S_OK;
}

void make_view() {
  fill_with_stub(view.table);
  view.table.QueryInterface = query_interface<ICoreWebView2>;
  view.table.AddRef = add_ref<ICoreWebView2>;
  view.table.Release = release<ICoreWebView2>;
  view.table.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR,
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT { return S_OK; };
  auto added = reinterpret_cast<void*>(succeed_with_token);
  std::memcpy(&view.table.add_WebResourceRequested, &added, sizeof added);
  std::memcpy(&view.table.add_NavigationStarting, &added, sizeof added);
  std::memcpy(&view.table.add_NewWindowRequested, &added, sizeof added);
  std::memcpy(&view.table.add_WebMessageReceived, &added, sizeof added);
  view.table.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
    log_line("navigate " + utf8(uri));
    return S_OK;
  };
  view.table.PostWebMessageAsJson = [](ICoreWebView2*, LPCWSTR json) -> HRESULT {
    log_line("post " + utf8(json));
    return S_OK;
  };
  view.face.lpVtbl = &view.table;
}

// ---- the controller ---------------------------------------------------------------------------------

struct FakeController {
  ICoreWebView2Controller face;
  ICoreWebView2ControllerVtbl table;
};
FakeController controller;

void make_controller() {
  fill_with_stub(controller.table);
  controller.table.QueryInterface = query_interface<ICoreWebView2Controller>;
  controller.table.AddRef = add_ref<ICoreWebView2Controller>;
  controller.table.Release = release<ICoreWebView2Controller>;
  controller.table.get_CoreWebView2 = [](ICoreWebView2Controller*, ICoreWebView2** out) -> HRESULT {
    if (out == nullptr) return E_POINTER;
    *out = &view.face;
    return S_OK;
  };
  controller.table.Close = [](ICoreWebView2Controller*) -> HRESULT { return S_OK; };
  // Recorded: where the keyboard goes and whether the web view is told it is seen.
  controller.table.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    log_line("focus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  };
  controller.table.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
    log_line(visible ? "visible 1" : "visible 0");
    return S_OK;
  };
  controller.face.lpVtbl = &controller.table;
}

// ---- the environment -----------------------------------------------------------------------------------

struct FakeEnvironment {
  ICoreWebView2Environment face;
  ICoreWebView2EnvironmentVtbl table;
};
FakeEnvironment environment;

ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending_controller = nullptr;

void CALLBACK deliver_controller(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  auto* handler = pending_controller;
  pending_controller = nullptr;
  if (handler == nullptr) return;
  // ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE=<HRESULT>: the environment came, the controller fails.
  HRESULT result = S_OK;
  wchar_t text[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_CONTROLLER_FAILURE", text, 32);
  if (n > 0 && n < 32) result = static_cast<HRESULT>(std::wcstoul(text, nullptr, 0));
  handler->lpVtbl->Invoke(handler, result, SUCCEEDED(result) ? &controller.face : nullptr);
  handler->lpVtbl->Release(handler);
}

void make_environment() {
  fill_with_stub(environment.table);
  environment.table.QueryInterface = query_interface<ICoreWebView2Environment>;
  environment.table.AddRef = add_ref<ICoreWebView2Environment>;
  environment.table.Release = release<ICoreWebView2Environment>;
  environment.table.CreateCoreWebView2Controller =
      [](ICoreWebView2Environment*, HWND,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    if (handler == nullptr) return E_POINTER;
    if (pending_controller != nullptr) return E_UNEXPECTED;
    handler->lpVtbl->AddRef(handler);
    pending_controller = handler;
    // A timer of this thread: the answer comes from its message loop, never inside this call.
    ::SetTimer(nullptr, 0, 20, deliver_controller);
    return S_OK;
  };
  environment.face.lpVtbl = &environment.table;
}

// ---- the loader's one function ----------------------------------------------------------------------------

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;
HRESULT reported = S_OK;

void CALLBACK deliver_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  auto* handler = pending;
  pending = nullptr;
  if (handler == nullptr) return;
  handler->lpVtbl->Invoke(handler, reported, SUCCEEDED(reported) ? &environment.face : nullptr);
  handler->lpVtbl->Release(handler);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (pending != nullptr) return E_UNEXPECTED;
  handler->lpVtbl->AddRef(handler);
  pending = handler;
  make_view();
  make_controller();
  make_environment();
  reported = S_OK;
  wchar_t text[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_FAILURE", text, 32);
  if (n > 0 && n < 32) reported = static_cast<HRESULT>(std::wcstoul(text, nullptr, 0));
  // A timer of this thread: the answer comes from its message loop, never inside this call.
  ::SetTimer(nullptr, 0, 50, deliver_environment);
  return S_OK;
}
