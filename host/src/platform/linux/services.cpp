/*
 * Wraps GLib calls for opening addresses, reading the time, ending the application's loop and
 * queueing work, with both posting methods sharing one helper that makes one-shot sources.
 */
#include "platform/linux/services.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

core::Result<void> GioUrlOpener::open(std::string_view url) {
  GError* error = nullptr;
  // The copy supplies the terminating NUL that a string_view does not guarantee.
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) {
    return core::fail("cannot open " + std::string(url) + ": " + take_message(error));
  }
  return {};
}

std::int64_t SystemClock::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool GApplicationControl::request_exit(int exit_code) {
  if (application_ == nullptr) return false;
  // Stored before the quit because run_loop reads it once the loop has ended.
  exit_code_ = exit_code;
  g_application_quit(application_);
  return true;
}

namespace {

// `work` as a source of the default main context, at the default priority: once idle, or after
// `delay_ms`.
void add_source(guint delay_ms, std::function<void()> work) {
  // GLib carries only a plain pointer, so the callable lives on the heap until `drop` frees it
  // with its source.
  auto* held = new std::function<void()>(std::move(work));
  const GSourceFunc run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  const GDestroyNotify drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (delay_ms == 0) g_idle_add_full(G_PRIORITY_DEFAULT, run, held, drop);
  else g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, held, drop);
}

}  // namespace

void GlibUiLoop::post(std::function<void()> work) { add_source(0, std::move(work)); }

void GlibUiLoop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  // Zero or negative delays become 1 ms; uncast, -5 would wrap to 4294967291 ms, about 49 days.
  add_source(static_cast<guint>(std::max<std::int64_t>(1, delay.count())), std::move(work));
}

}  // namespace zefko::platform::linux_gtk
