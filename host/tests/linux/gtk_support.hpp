#pragma once
// GTK inside the test process (on the display of scripts/with-display): one initialisation, and
// running the main context until something happens.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace zefko::test {

inline bool gtk_ready() {
  static const bool ready = [] {
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

// Runs the default main context until done() holds; false after `timeout`.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets the main context run for a while (to see that something does not happen).
inline void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

}  // namespace zefko::test
