#pragma once
// The constant configuration built once at start: identity, the main window's settings, the
// page's assets and content policy, PageAllowList with the file-access scope, icons, version.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zefko_version.h"

namespace zefko::core {

inline constexpr std::string_view PRODUCT_NAME = "Zefko";
inline constexpr std::string_view VERSION = ZEFKO_VERSION_TEXT;
inline constexpr std::string_view IDENTIFIER = "com.vornel.desktop";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr std::string_view DATABASE_FILE = "vornel.db";
// The name the SQL bridge opens the database by: "sqlite:" and the file's name.
inline constexpr auto DATABASE_CONNECTION_TEXT = [] {
  constexpr std::string_view scheme = "sqlite:";
  std::array<char, scheme.size() + DATABASE_FILE.size()> text{};
  std::ranges::copy(scheme, text.begin());
  std::ranges::copy(DATABASE_FILE, text.begin() + scheme.size());
  return text;
}();
inline constexpr std::string_view DATABASE_CONNECTION{DATABASE_CONNECTION_TEXT.data(), DATABASE_CONNECTION_TEXT.size()};
inline constexpr std::string_view THEME_FILE_NAME = "theme.txt";
// The built-in page's origin in the native web view; the development server in a dev build.
inline constexpr std::string_view PAGE_ORIGIN = "zefko://app/";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";

struct Identity {
  std::string product_name;
  std::string version;  // semantic: major.minor.patch
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<std::string> package_authors;
};

// Sizes in logical pixels.
struct MainWindowSettings {
  std::string label;
  bool create_at_startup = true;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_enabled = true;
};

struct PageAssets {
  std::string entry;        // "index.html"
  std::string dev_url;      // development build only
  std::string dist_dir;     // "../dist" relative to the host's source folder
  std::optional<std::string> content_security_policy;  // none configured
};

// One allowed facility and its operations, as the bridge names them.
struct AllowEntry {
  std::string facility;
  std::vector<std::string> operations;
};

struct PageAllowList {
  std::string window_label;      // calls are served for this window only
  bool local_assets_only = true; // and only from the built-in page, never a remote origin
  std::vector<AllowEntry> entries;
  // File-access scope: every path below the user's home folder; nothing denied.
  std::string fs_scope_allow = "$HOME/**";

  bool allows(std::string_view facility, std::string_view operation) const;
};

struct IconSet {
  int executable_icon_group = 32512;
  std::array<int, 6> executable_icon_sizes{16, 32, 48, 64, 128, 256};
  int default_window_icon_size = 16;  // raw RGBA, 1,024 bytes
  std::vector<std::string> bundle_icons;
};

struct VersionRecord {
  std::array<int, 4> file_version{ZEFKO_VERSION_MAJOR, ZEFKO_VERSION_MINOR, ZEFKO_VERSION_PATCH, 0};
  std::array<int, 4> product_version{ZEFKO_VERSION_MAJOR, ZEFKO_VERSION_MINOR, ZEFKO_VERSION_PATCH, 0};
  unsigned file_flags_mask = 0x3f;
  unsigned file_flags = 0;
  unsigned file_os = 0x40004;
  unsigned file_type = 1;
  unsigned file_subtype = 0;
  std::string company_name;
  std::string file_description;
  std::string file_version_text;
  std::string product_name;
  std::string product_version_text;
};

struct AppConfiguration {
  Identity identity;
  MainWindowSettings main_window;
  PageAssets assets;
  PageAllowList allow_list;
  IconSet icons;
  VersionRecord version_record;
};

AppConfiguration make_app_configuration();

}  // namespace zefko::core
