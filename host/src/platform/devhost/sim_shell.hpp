#pragma once
// The devhost's stand-ins for the shell facilities a browser page cannot reach: the tray (the
// real menu model and handlers, no icon on screen), the save and open dialogs (answer what a test set),
// the default browser (counts what it was asked to open), the system clock and the run loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/shell.hpp"

namespace zefko::platform::devhost {

// Keeps the tray icon's menu and handlers so that tests can read the menu and click.
class SimTrayHost final : public core::TrayHost {
 public:
  SimTrayHost();
  core::Result<std::unique_ptr<core::TrayIcon>> create(core::TrayIconSetup setup) override;

  // The shown icon's menu; nullopt while there is no icon.
  std::optional<core::TrayMenu> menu() const;
  // Delivers mouse events on the icon, or a menu choice, to the icon's handlers.
  core::Result<void> mouse(const core::TrayEvent& event);
  core::Result<void> choose(const std::string& id);

 private:
  class Icon;
  // Shared with the icons, which may outlive this host in the Application's hands.
  struct Slot {
    Icon* icon = nullptr;
  };
  std::shared_ptr<Slot> slot_;
};

// Answers the next save dialog, and apart from it the next open dialog, with the path a test set
// (once), else as cancelled.
class SimSaveDialog final : public core::SaveDialog {
 public:
  void save(const core::SaveDialogRequest& request, core::SaveDialogDone done) override;
  void open(const core::OpenDialogRequest& request, core::SaveDialogDone done) override;
  void set_next(std::optional<std::string> path) { next_ = std::move(path); }
  void set_next_open(std::optional<std::string> path) { next_open_ = std::move(path); }
  int count() const { return count_; }
  int open_count() const { return open_count_; }

 private:
  std::optional<std::string> next_;
  std::optional<std::string> next_open_;
  int count_ = 0;
  int open_count_ = 0;
};

// Never starts a browser: a test only needs to know that the page was asked for.
class CountingUrlOpener final : public core::UrlOpener {
 public:
  core::Result<void> open(std::string_view url) override;
  int count() const { return count_; }

 private:
  int count_ = 0;
};

class SystemClock final : public core::Clock {
 public:
  std::int64_t now_ms() override;
};

// The devhost's run loop is its HTTP server: an exit request stops it with the given code.
class CallbackAppControl final : public core::AppControl {
 public:
  explicit CallbackAppControl(std::function<void(int)> on_exit) : on_exit_(std::move(on_exit)) {}
  bool request_exit(int exit_code) override;

 private:
  std::function<void(int)> on_exit_;
};

}  // namespace zefko::platform::devhost
