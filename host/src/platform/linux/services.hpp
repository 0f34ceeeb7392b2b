#pragma once
// The small platform services of the native program: the default browser, the clock and the
// run loop's exit.

#include <gio/gio.h>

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

}  // namespace zefko::platform::linux_gtk
