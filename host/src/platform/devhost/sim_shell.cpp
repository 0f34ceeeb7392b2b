/*
 * Simulates the tray, the file dialogs, the URL opener, the clock and the exit request in memory.
 * A created icon enters itself in a slot shared with its host, and the host reads the menu and
 * reaches the handlers through that slot. Dialogs answer before the call returns, and an exit
 * request goes straight to the callback.
 */
#include "platform/devhost/sim_shell.hpp"

#include <chrono>

namespace zefko::platform::devhost {

class SimTrayHost::Icon final : public core::TrayIcon {
 public:
  Icon(core::TrayIconSetup setup, std::shared_ptr<Slot> slot) : setup_(std::move(setup)), slot_(std::move(slot)) {
    slot_->icon = this;
  }
  ~Icon() override {
    // A newer icon may already have taken the slot when an older one is destroyed; only the icon
    // still entered there clears it.
    if (slot_->icon == this) slot_->icon = nullptr;
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  std::string_view id() const override { return setup_.id; }
  core::Result<void> set_menu(const core::TrayMenu& menu) override {
    setup_.menu = menu;
    return {};
  }

  const core::TrayIconSetup& setup() const { return setup_; }

 private:
  core::TrayIconSetup setup_;
  std::shared_ptr<Slot> slot_;
};

SimTrayHost::SimTrayHost() : slot_(std::make_shared<Slot>()) {}

core::Result<std::unique_ptr<core::TrayIcon>> SimTrayHost::create(core::TrayIconSetup setup) {
  // Four bytes per pixel: a 2 × 2 image needs 16. The empty check refuses a 0 × 0 image, whose
  // sizes would match.
  if (setup.rgba.size() != static_cast<std::size_t>(setup.width) * setup.height * 4 || setup.rgba.empty()) {
    return core::fail("tray icon: the image is not width × height RGBA pixels");
  }
  return std::make_unique<Icon>(std::move(setup), slot_);
}

std::optional<core::TrayMenu> SimTrayHost::menu() const {
  if (slot_->icon == nullptr) return std::nullopt;
  return slot_->icon->setup().menu;
}

core::Result<void> SimTrayHost::mouse(const core::TrayEvent& event) {
  if (slot_->icon == nullptr) return core::fail("there is no tray icon");
  // Copied: the handler may replace the icon.
  const auto handler = slot_->icon->setup().on_tray;
  if (handler) handler(event);
  return {};
}

core::Result<void> SimTrayHost::choose(const std::string& id) {
  if (slot_->icon == nullptr) return core::fail("there is no tray icon");
  // Copied for the same reason as in mouse().
  const auto handler = slot_->icon->setup().on_menu;
  if (handler) handler(id);
  return {};
}

void SimSaveDialog::save(const core::SaveDialogRequest&, core::SaveDialogDone done) {
  ++count_;
  std::optional<std::string> answer = std::move(next_);
  // Moving from an optional leaves it engaged, so the reset makes the answer single-use. It comes
  // before done(), which may set the next one.
  next_.reset();
  done(std::move(answer));
}

void SimSaveDialog::open(const core::OpenDialogRequest&, core::SaveDialogDone done) {
  ++open_count_;
  std::optional<std::string> answer = std::move(next_open_);
  next_open_.reset();
  done(std::move(answer));
}

core::Result<void> CountingUrlOpener::open(std::string_view) {
  ++count_;
  return {};
}

std::int64_t SystemClock::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool CallbackAppControl::request_exit(int exit_code) {
  if (!on_exit_) return false;
  on_exit_(exit_code);
  return true;
}

}  // namespace zefko::platform::devhost
