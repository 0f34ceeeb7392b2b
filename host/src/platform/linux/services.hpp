#pragma once
// The small platform services of the native program: the default browser, the clock, the run
// loop's exit and the way back to it from the database worker.

#include <gio/gio.h>

#include "core/database_worker.hpp"
#include "core/shell.hpp"

namespace zefko::platform::linux_gtk {

// Hands the address to the desktop's default handler through GIO: no shell, no waiting.
class GioUrlOpener final : public core::UrlOpener {
 public:
  core::Result<void> open(std::string_view url) override;
};

class SystemClock final : public core::Clock {
 public:
  std::int64_t now_ms() override;
};

// Ends the GApplication's run loop; run_host then exits with the requested code.
class GApplicationControl final : public core::AppControl {
 public:
  explicit GApplicationControl(GApplication* application) : application_(application) {}
  bool request_exit(int exit_code) override;
  int exit_code() const { return exit_code_; }

 private:
  GApplication* application_;
  int exit_code_ = 0;
};

// Work for the main thread: an idle source of the default main context, which wakes the loop
// from any thread, or a timeout source for work after a delay. At the default priority, so an
// answer is not held back behind redraws.
class GlibUiLoop final : public core::UiLoop {
 public:
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

}  // namespace zefko::platform::linux_gtk
