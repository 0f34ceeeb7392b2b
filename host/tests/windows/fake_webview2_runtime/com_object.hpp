#pragma once
// The stand-in's COM objects: each starts with its vtable pointer, as COM sees it, and fills
// the vtable from the SDK's C declaration, every slot it does not implement answering
// E_NOTIMPL (see fake_webview2_loader.cpp for why one stub serves every slot).

#define CINTERFACE
#include <windows.h>

#include <cstring>
#include <string>

namespace stand_in {

// ---- objects ---------------------------------------------------------------------------------

// Every object starts with its vtable pointer, as COM sees it; the rest is ours.
struct Object {
  const void* vtbl;
  LONG refs;
  const IID* const* iids;  // null-terminated: the interfaces it answers besides IUnknown
  void (*destroy)(Object*);
};

inline HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

inline HRESULT STDMETHODCALLTYPE query(Object* self, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID* const* iid = self->iids; !known && iid != nullptr && *iid != nullptr; ++iid) {
    known = IsEqualIID(riid, **iid);
  }
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ::InterlockedIncrement(&self->refs);
  *out = self;
  return S_OK;
}
inline ULONG STDMETHODCALLTYPE add_ref(Object* self) { return static_cast<ULONG>(::InterlockedIncrement(&self->refs)); }
inline ULONG STDMETHODCALLTYPE release(Object* self) {
  const LONG left = ::InterlockedDecrement(&self->refs);
  if (left == 0 && self->destroy != nullptr) self->destroy(self);
  return static_cast<ULONG>(left);
}

template <class Field, class Fn>
void slot(Field& field, Fn fn) {
  void* p = reinterpret_cast<void*>(fn);
  std::memcpy(&field, &p, sizeof p);
}

// A vtable with every slot the stub and IUnknown's three filled in.
template <class Vtbl>
Vtbl stub_table() {
  Vtbl table;
  HRESULT(STDMETHODCALLTYPE * stub)() = not_implemented;
  for (std::size_t at = 0; at + sizeof stub <= sizeof table; at += sizeof stub) {
    std::memcpy(reinterpret_cast<char*>(&table) + at, &stub, sizeof stub);
  }
  slot(table.QueryInterface, query);
  slot(table.AddRef, add_ref);
  slot(table.Release, release);
  return table;
}

template <class T>
void destroy_object(Object* self) {
  delete static_cast<T*>(self);
}

inline HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

}  // namespace stand_in
