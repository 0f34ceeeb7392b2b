#include "commands.hpp"

#include "theme_file.hpp"
#include "tray_menu.hpp"

namespace zefko::core {

namespace {

void emit(Application& app, std::string_view event, const nlohmann::json& payload) {
  // The page learns the real state from the next answer or event; a lost one is not fatal.
  if (app.platform.events != nullptr) (void)app.platform.events->emit(event, payload);
}

}  // namespace

void apply_theme_choice(Application& app, std::string_view name) {
  if (app.theme_file) write_theme(app.theme_file->path, name);
  // Sent even when writing failed: the page follows the choice, the tray follows the file.
  emit(app, "theme-changed", std::string(name));
  refresh_tray_menu(app);
}

void refresh_tray_menu(Application& app) {
  // Without an icon there is no menu to show: the theme file and the system need not be asked.
  if (!app.tray_icon) return;
  const std::string theme = app.theme_file ? read_theme(app.theme_file->path) : std::string(DEFAULT_THEME);
  const bool autostart_on = query_autostart(app);
  auto menu = build_tray_menu(app, theme, autostart_on);
  // On failure the previous menu stays: a stale check mark beats a missing menu.
  if (menu) (void)app.tray_icon->set_menu(*menu);
}

bool query_autostart(Application& app) {
  if (app.platform.autostart == nullptr) return false;
  const auto on = app.platform.autostart->is_enabled();
  return on.value_or(false);
}

bool toggle_autostart(Application& app) {
  if (auto* autostart = app.platform.autostart) {
    const auto on = autostart->is_enabled();
    if (on.value_or(false)) {
      (void)autostart->disable();
    } else {
      (void)autostart->enable();
    }
  }
  // The answer, the event and the check mark carry what the system now reports, not what was
  // asked for, so a failed switch shows the unchanged state everywhere.
  const bool now_on = query_autostart(app);
  emit(app, "autostart-changed", now_on);
  refresh_tray_menu(app);
  return now_on;
}

void open_community(Application& app) {
  if (app.platform.urls != nullptr) (void)app.platform.urls->open(COMMUNITY_URL);
}

Result<nlohmann::json> run_command(Application& app, std::string_view command, const nlohmann::json& args) {
  if (command == "set_theme_cmd") {
    // find() answers end() for anything that is not an object, too.
    const auto it = args.find("theme");
    if (it == args.end()) return fail(code::bad_args, "set_theme_cmd: missing argument 'theme'");
    if (!it->is_string()) return fail(code::bad_args, "set_theme_cmd: 'theme' must be a string");
    const auto& theme = it->get_ref<const std::string&>();
    if (is_valid_theme(theme)) apply_theme_choice(app, theme);
    return nullptr;
  }
  if (command == "get_autostart_cmd") return query_autostart(app);
  if (command == "toggle_autostart_cmd") return toggle_autostart(app);
  if (command == "open_community_cmd") {
    open_community(app);
    return nullptr;
  }
  return fail(code::unknown_op, "unknown command: " + std::string(command));
}

}  // namespace zefko::core
