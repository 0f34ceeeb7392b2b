#pragma once
// Owning handles for the GLib, GTK and WebKit objects the backend keeps: each C handle is freed by
// its own release function, on every path.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace zefko::platform::linux_gtk {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

// A reference to a GObject; adopt() takes over a reference the caller already owns.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// A new reference to an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GCharPtr = std::unique_ptr<gchar, Releaser<g_free>>;
using GErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;

// The message of a GError the caller owns, freeing it.
inline std::string take_message(GError* error) {
  GErrorPtr owned(error);
  return owned ? std::string(owned->message) : std::string("unknown error");
}

}  // namespace zefko::platform::linux_gtk
