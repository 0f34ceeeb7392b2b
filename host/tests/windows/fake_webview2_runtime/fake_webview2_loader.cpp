// A FAKE of the WebView2 runtime for the Windows tests: Wine has no WebView2 runtime, so the
// tests that need zefko.exe running start a copy of it with this library beside it in place of
// the runtime's loader, WebView2Loader.dll. It answers the one call the program makes of the
// loader as a runtime that is still starting would: the environment never arrives, and the
// program runs without its page. With ZEFKO_FAKE_WEBVIEW2_FAILURE=<HRESULT> in the environment
// it instead reports that failure a moment later, on the caller's thread, as a runtime that
// could not create its environment does.

#include <windows.h>

#include <cwchar>

// The completion handler's shape: IUnknown, then Invoke(HRESULT, ICoreWebView2Environment*).
struct EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, IUnknown* environment) = 0;
};

namespace {

EnvironmentCompletedHandler* pending = nullptr;
HRESULT reported_failure = S_OK;

void CALLBACK report_failure(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  EnvironmentCompletedHandler* handler = pending;
  pending = nullptr;
  if (handler == nullptr) return;
  handler->Invoke(reported_failure, nullptr);
  handler->Release();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, IUnknown*, EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (pending != nullptr) return E_UNEXPECTED;
  handler->AddRef();
  pending = handler;
  wchar_t text[32] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"ZEFKO_FAKE_WEBVIEW2_FAILURE", text, 32);
  if (n > 0 && n < 32) {
    reported_failure = static_cast<HRESULT>(std::wcstoul(text, nullptr, 0));
    // A timer of this thread: the answer comes from its message loop, never inside this call.
    ::SetTimer(nullptr, 0, 50, report_failure);
  }
  return S_OK;
}
