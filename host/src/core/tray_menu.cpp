/*
 * Builds the menu as a tree of entries, with the themes in a submenu. The ids set here are the
 * strings that handle_menu_event compares, a theme's being "theme:" followed by its id, so both
 * places must change together.
 */
#include "tray_menu.hpp"

#include <string>
#include <utility>

#include "theme_file.hpp"

namespace zefko::core {

namespace {

TrayMenuEntry item(std::string id, std::string label) {
  return {TrayMenuEntry::Kind::item, std::move(id), std::move(label), false, {}};
}

TrayMenuEntry check(std::string id, std::string label, bool checked) {
  return {TrayMenuEntry::Kind::check, std::move(id), std::move(label), checked, {}};
}

}  // namespace

Result<TrayMenu> build_tray_menu(Application&, std::string_view theme, bool autostart_on) {
  TrayMenuEntry themes{TrayMenuEntry::Kind::submenu, "theme", "主题", false, {}};
  for (const ThemeEntry& entry : THEMES) {
    // The ids in THEMES differ, so at most one entry is ticked; an unknown theme leaves them all
    // unticked.
    themes.items.push_back(check("theme:" + std::string(entry.id), std::string(entry.label), entry.id == theme));
  }
  const TrayMenuEntry separator{TrayMenuEntry::Kind::separator, "", "", false, {}};
  return TrayMenu{
      item("toggle", "显示 / 隐藏"),
      separator,
      std::move(themes),
      check("autostart", "开机自启动", autostart_on),
      separator,
      item("export", "导出计划\u2026"),
      item("community", "和 1000+ 小伙伴一起发现好用的免费工具"),
      separator,
      item("exit", "退出"),
  };
}

}  // namespace zefko::core
