/*
 * Gives event handlers COM objects whose answers come from plain fields: the creator fills the
 * fields, the handler reads and changes them through the C vtable, and the creator then reads the
 * result from the same fields. Each type derives from Object, so its address doubles as the
 * interface pointer. Tables start from stub_table, so a slot that is not set here answers
 * E_NOTIMPL. An object is born with one reference, which its creator must release. The free
 * functions turn a response's body and headers into forms that fit in JSON.
 */
#pragma once
// The arguments the stand-in hands the program's event handlers, and what it reads back from
// them: the response (its status, reason, headers and body stream), Cancel and Handled.

#include <string>

#include "WebView2.h"
#include "com_object.hpp"
#include "relay_link.hpp"

namespace stand_in {

// ---- event arguments ------------------------------------------------------------------------------

const IID* const RESPONSE_IIDS[] = {&IID_ICoreWebView2WebResourceResponse, nullptr};
// Holds one reference to its content stream, taken in put_Content and given back when the stream
// is replaced or the response destroyed. Status stays 0 until someone sets it.
struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  // The destructor is not virtual; it runs because destroy_object<Response> casts back to this
  // type before deleting.
  ~Response() {
    if (content != nullptr) content->lpVtbl->Release(content);
  }
  // The table is built on the first call and shared from then on. Its address also identifies the
  // type: put_Response compares against it.
  static const ICoreWebView2WebResourceResponseVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2WebResourceResponseVtbl>();
      // slot copies the bare function pointer, so the compiler does not check these parameters
      // against the interface. They must match the SDK's declaration by hand, with the object
      // itself in the place of the interface pointer.
      slot(t.get_Content, +[](Response* self, IStream** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->content;
        // The caller gets a reference of its own and must release it. A response without content
        // answers S_OK with a null pointer.
        if (*out != nullptr) (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      });
      slot(t.put_Content, +[](Response* self, IStream* content) -> HRESULT {
        // The new stream is referenced before the old one is released. If both are the same stream
        // and this is its last reference, the other order would destroy it before it is stored.
        if (content != nullptr) content->lpVtbl->AddRef(content);
        if (self->content != nullptr) self->content->lpVtbl->Release(self->content);
        self->content = content;
        return S_OK;
      });
      slot(t.get_StatusCode, +[](Response* self, int* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->status;
        return S_OK;
      });
      slot(t.put_StatusCode, +[](Response* self, int status) -> HRESULT {
        self->status = status;
        return S_OK;
      });
      // co_string allocates with CoTaskMemAlloc, so the caller frees the text with CoTaskMemFree.
      // The other string getters here work the same way.
      slot(t.get_ReasonPhrase, +[](Response* self, LPWSTR* out) -> HRESULT { return co_string(self->reason, out); });
      slot(t.put_ReasonPhrase, +[](Response* self, LPCWSTR reason) -> HRESULT {
        // A null pointer is stored as empty text, because a std::wstring must not be built from
        // null.
        self->reason = reason != nullptr ? reason : L"";
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  Response() : Object{table(), 1, RESPONSE_IIDS, destroy_object<Response>} {}
};

// The whole stream, read as the runtime reads a response's body: from its current position
// to its end.
inline std::string read_stream(IStream* stream) {
  // A null stream gives an empty string, so a response without a body needs no special case at the
  // caller. The stream is not rewound, neither before nor after.
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[16384];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got);
    if (FAILED(hr)) break;
    // Appended before the result is looked at, since the last read may deliver bytes together with
    // S_FALSE. A stream of 20000 bytes gives 16384 and then 3616; if that second read still says
    // S_OK, a third one gets 0 bytes and ends the loop.
    bytes.append(buffer, got);
    if (hr != S_OK || got == 0) break;
  }
  return bytes;
}

// Makes the body fit for JSON text, which cannot carry arbitrary bytes. Three bytes become four
// digits of six bits each, and a remainder of one or two bytes is padded with '='.
inline std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for an input shorter than two
  // bytes. Afterwards none, one or two bytes are left.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from becoming a negative number, whose sign bits would
    // spoil the neighbouring digits.
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    // One byte left gives two digits: "M" is 0x4D, v is 0x4D0000, the digits are 19 and 16, and
    // the result is "TQ==".
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {digits[v >> 18], digits[v >> 12 & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three digits: "Hi" is 0x48 0x69, v is 0x486900, the digits are 18, 6 and
    // 36, and the result is "SGk=".
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], '='};
  }
  return out;
}

// "Name: value" lines, as CreateWebResourceResponse takes them.
inline json header_lines(const std::wstring& text) {
  // Starts as an array, so text without headers gives [] and not null. Each header becomes a pair
  // in an array rather than an object's key, which keeps their order and lets a name occur twice:
  // "A: 1\r\nA: 2" gives [["A","1"],["A","2"]].
  json out = json::array();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(L"\r\n", at);
    // The last line may lack its line end. It then runs to the end of the text, and the step of
    // two below moves past the end and stops the loop.
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(at, end - at);
    // Splits at the first colon, so a value such as "10:30" stays whole. A line without a colon,
    // an empty one included, is left out.
    const std::size_t colon = line.find(L':');
    if (colon != std::wstring::npos) {
      // Spaces in front of the value are dropped; those behind it are kept.
      std::wstring value = line.substr(colon + 1);
      while (!value.empty() && value.front() == L' ') value.erase(0, 1);
      out.push_back({utf8(line.substr(0, colon).c_str()), utf8(value.c_str())});
    }
    at = end + 2;
  }
  return out;
}

const IID* const REQUEST_IIDS[] = {&IID_ICoreWebView2WebResourceRequest, nullptr};
// A handler can read the request but not change it, as the setters stay stubs.
struct Request : Object {
  std::wstring uri;
  std::wstring method;
  static const ICoreWebView2WebResourceRequestVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2WebResourceRequestVtbl>();
      slot(t.get_Uri, +[](Request* self, LPWSTR* out) -> HRESULT { return co_string(self->uri, out); });
      slot(t.get_Method, +[](Request* self, LPWSTR* out) -> HRESULT { return co_string(self->method, out); });
      // Every request looks as if it had no body: success with a null stream, which the handler
      // has to expect.
      slot(t.get_Content, +[](Request*, IStream** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  Request() : Object{table(), 1, REQUEST_IIDS, destroy_object<Request>} {}
};

const IID* const RESOURCE_ARGS_IIDS[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs, nullptr};
// Owns one reference to its request from the start and one to a response as soon as there is one.
// After the handler has run, response holds its answer, or null if it neither gave nor asked for
// one.
struct ResourceArgs : Object {
  Request* request = new Request;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
  ~ResourceArgs() {
    // Gives up this object's own reference. A handler that kept the request with its own AddRef
    // can go on using it.
    release(request);
    if (response != nullptr) release(response);
  }
  static const ICoreWebView2WebResourceRequestedEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
      slot(t.get_Request, +[](ResourceArgs* self, ICoreWebView2WebResourceRequest** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        add_ref(self->request);
        *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(self->request);
        return S_OK;
      });
      slot(t.get_Response, +[](ResourceArgs* self, ICoreWebView2WebResourceResponse** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        // Made on first demand so that a handler can fill it in place. Asking is therefore enough
        // to leave a response here, with status 0 and no content if nothing is set.
        if (self->response == nullptr) self->response = new Response;
        add_ref(self->response);
        *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(self->response);
        return S_OK;
      });
      slot(t.put_Response, +[](ResourceArgs* self, ICoreWebView2WebResourceResponse* response) -> HRESULT {
        // Only responses of this runtime's making are accepted, as the runtime accepts only its own.
        auto* ours = reinterpret_cast<Response*>(response);
        // An object with another table does not have Response's fields behind its first pointer,
        // so it is turned away before anything else of it is touched. Null passes and clears the
        // response.
        if (ours != nullptr && ours->vtbl != Response::table()) return E_INVALIDARG;
        // As in put_Content, the new reference comes first, so that putting back the response
        // already held does not destroy it.
        if (ours != nullptr) add_ref(ours);
        if (self->response != nullptr) release(self->response);
        self->response = ours;
        return S_OK;
      });
      slot(t.get_ResourceContext, +[](ResourceArgs* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->context;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  ResourceArgs() : Object{table(), 1, RESOURCE_ARGS_IIDS, destroy_object<ResourceArgs>} {}
};

const IID* const NAVIGATION_ARGS_IIDS[] = {&IID_ICoreWebView2NavigationStartingEventArgs, nullptr};
// The creator describes the navigation and reads cancel after the handler returns. It starts as
// FALSE, so a handler that does nothing lets the navigation go on.
struct NavigationArgs : Object {
  std::wstring uri;
  BOOL by_user = FALSE;
  BOOL redirected = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 0;
  static const ICoreWebView2NavigationStartingEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
      slot(t.get_Uri, +[](NavigationArgs* self, LPWSTR* out) -> HRESULT { return co_string(self->uri, out); });
      slot(t.get_IsUserInitiated, +[](NavigationArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->by_user;
        return S_OK;
      });
      slot(t.get_IsRedirected, +[](NavigationArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->redirected;
        return S_OK;
      });
      slot(t.get_Cancel, +[](NavigationArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->cancel;
        return S_OK;
      });
      // Just records the wish; stopping the navigation is up to whoever raised the event. A later
      // call overrides an earlier one.
      slot(t.put_Cancel, +[](NavigationArgs* self, BOOL cancel) -> HRESULT {
        self->cancel = cancel;
        return S_OK;
      });
      slot(t.get_NavigationId, +[](NavigationArgs* self, UINT64* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->id;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  NavigationArgs() : Object{table(), 1, NAVIGATION_ARGS_IIDS, destroy_object<NavigationArgs>} {}
};

const IID* const COMPLETED_ARGS_IIDS[] = {&IID_ICoreWebView2NavigationCompletedEventArgs, nullptr};
// Starts as a success. To report a failure, the creator must set success as well as status, since
// neither follows from the other. The id should be that of the matching NavigationArgs, as it is
// how a handler pairs the two events.
struct CompletedArgs : Object {
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;
  static const ICoreWebView2NavigationCompletedEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
      slot(t.get_IsSuccess, +[](CompletedArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->success;
        return S_OK;
      });
      slot(t.get_WebErrorStatus, +[](CompletedArgs* self, COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->status;
        return S_OK;
      });
      slot(t.get_NavigationId, +[](CompletedArgs* self, UINT64* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->id;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  CompletedArgs() : Object{table(), 1, COMPLETED_ARGS_IIDS, destroy_object<CompletedArgs>} {}
};

const IID* const WINDOW_ARGS_IIDS[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs, nullptr};
// Handled starts as FALSE and is read back after the handler returns, in the same way as cancel in
// NavigationArgs.
struct WindowArgs : Object {
  std::wstring uri;
  BOOL by_user = FALSE;
  BOOL handled = FALSE;
  static const ICoreWebView2NewWindowRequestedEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
      slot(t.get_Uri, +[](WindowArgs* self, LPWSTR* out) -> HRESULT { return co_string(self->uri, out); });
      slot(t.get_IsUserInitiated, +[](WindowArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->by_user;
        return S_OK;
      });
      slot(t.get_Handled, +[](WindowArgs* self, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->handled;
        return S_OK;
      });
      slot(t.put_Handled, +[](WindowArgs* self, BOOL handled) -> HRESULT {
        self->handled = handled;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  WindowArgs() : Object{table(), 1, WINDOW_ARGS_IIDS, destroy_object<WindowArgs>} {}
};

const IID* const MESSAGE_ARGS_IIDS[] = {&IID_ICoreWebView2WebMessageReceivedEventArgs, nullptr};
// The message is held in two forms that the creator must keep in step: json_text is the JSON, text
// the bare string. For the string hi, json_text is "hi" with its quotes, text is hi without them,
// and is_string is true.
struct MessageArgs : Object {
  std::wstring source;
  std::wstring json_text;
  bool is_string = false;
  std::wstring text;
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
      slot(t.get_Source, +[](MessageArgs* self, LPWSTR* out) -> HRESULT { return co_string(self->source, out); });
      slot(t.get_WebMessageAsJson,
           +[](MessageArgs* self, LPWSTR* out) -> HRESULT { return co_string(self->json_text, out); });
      slot(t.TryGetWebMessageAsString, +[](MessageArgs* self, LPWSTR* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // A message that is not a string answers E_INVALIDARG, as WebView2 does, and leaves the
        // null set above. A handler that gets this error can still read the message as JSON.
        return self->is_string ? co_string(self->text, out) : E_INVALIDARG;
      });
      return t;
    }();
    return &t;
  }
  MessageArgs() : Object{table(), 1, MESSAGE_ARGS_IIDS, destroy_object<MessageArgs>} {}
};

const IID* const FAILED_ARGS_IIDS[] = {&IID_ICoreWebView2ProcessFailedEventArgs, nullptr};
// Reports the end of the page's render process unless the creator sets another kind. The handler
// has nothing to answer here, so there is no field to read back.
struct FailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  static const ICoreWebView2ProcessFailedEventArgsVtbl* table() {
    static const auto t = [] {
      auto t = stub_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
      slot(t.get_ProcessFailedKind, +[](FailedArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self->kind;
        return S_OK;
      });
      return t;
    }();
    return &t;
  }
  FailedArgs() : Object{table(), 1, FAILED_ARGS_IIDS, destroy_object<FailedArgs>} {}
};

}  // namespace stand_in
