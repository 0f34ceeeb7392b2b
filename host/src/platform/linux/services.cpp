#include "platform/linux/services.hpp"

#include <chrono>
#include <string>

#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

core::Result<void> GioUrlOpener::open(std::string_view url) {
  GError* error = nullptr;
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
  exit_code_ = exit_code;
  g_application_quit(application_);
  return true;
}

void GlibUiLoop::post(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zefko::platform::linux_gtk
