/*
 * Fills one AppConfiguration from the header's constants and literals, and answers whether the
 * page may make a given call. make_app_configuration returns the whole structure by value and
 * takes its allow list from make_allow_list; a field not set here keeps the default declared in
 * the header. PageAllowList::allows then searches those entries.
 */
#include "config.hpp"

#include <algorithm>

namespace zefko::core {

// Both names must match exactly, letter case included, and a pair not listed is refused, so an
// empty list refuses everything. For example "fs" with "mkdir" is allowed, while "fs" with
// "remove" is not, although "menu" lists "remove". window_label and local_assets_only play no part
// in this answer.
bool PageAllowList::allows(std::string_view facility, std::string_view operation) const {
  return std::ranges::any_of(entries, [&](const AllowEntry& e) {
    return e.facility == facility && std::ranges::find(e.operations, operation) != e.operations.end();
  });
}

namespace {

PageAllowList make_allow_list() {
  PageAllowList list;
  list.window_label = std::string(MAIN_WINDOW_LABEL);
  // An operation counts only under its own facility: "setIcon" stands under both "menu" and "tray"
  // because neither entry covers the other.
  list.entries = {
      {"sql", {"load", "execute", "select", "batch", "close"}},
      {"fs",
       {"exists", "mkdir", "readDir", "readFile", "readTextFile", "readTextFileLines",
        "readTextFileLinesNext", "writeTextFile"}},
      {"dialog", {"message", "open", "save"}},
      {"plan", {"import"}},
      {"window", {"hide", "show", "setPosition", "setSize", "startDragging",
                  "availableMonitors", "currentMonitor", "cursorPosition", "getAllWindows",
                  "innerPosition", "innerSize", "isAlwaysOnTop", "isClosable", "isDecorated",
                  "isEnabled", "isFocused", "isFullscreen", "isMaximizable", "isMaximized",
                  "isMinimizable", "isMinimized", "isResizable", "isVisible", "monitorFromPoint",
                  "outerPosition", "outerSize", "primaryMonitor", "scaleFactor", "theme", "title",
                  "internalToggleMaximize"}},
      {"webview", {"getAllWebviews", "webviewPosition", "webviewSize", "internalToggleDevtools"}},
      {"event", {"emit", "emitTo", "listen", "unlisten"}},
      {"app", {"name", "version", "identifier", "shellVersion", "packageType",
               "registerListener", "removeListener"}},
      {"path", {"basename", "dirname", "extname", "isAbsolute", "join", "normalize", "resolve",
                "resolveDirectory"}},
      {"image", {"new", "fromBytes", "fromPath", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "removeAt", "items", "get",
                "popup", "text", "setText", "setIcon", "setAccelerator", "isEnabled",
                "setEnabled", "isChecked", "setChecked", "createDefault", "setAsAppMenu",
                "setAsWindowMenu", "setAsHelpMenu", "setAsWindowsMenu"}},
      {"tray", {"new", "getById", "removeById", "setIcon", "setIconAsTemplate", "setMenu",
                "setShowMenuOnLeftClick", "setTempDirPath", "setTitle", "setTooltip",
                "setVisible"}},
      {"resources", {"close"}},
      // The way back from a database that cannot be opened.
      {"recovery", {"inspect", "restore"}},
  };
  return list;
}

}  // namespace

AppConfiguration make_app_configuration() {
  AppConfiguration c;
  // Filled by position, in the order Identity declares its fields. Reordering those strings would
  // still compile and silently swap values; the last braces leave the authors empty.
  c.identity = {std::string(PRODUCT_NAME), std::string(VERSION), std::string(IDENTIFIER),
                "vornel-desktop", "Zefko", {}};
  MainWindowSettings& w = c.main_window;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.url = "index.html";
  w.title = "Zefko";
  // The minimum and maximum width are equal to this one, which fixes the width at 400; the height
  // may vary from 420 to 1200.
  w.width = 400;
  w.height = 720;
  w.min_width = 400;
  w.min_height = 420;
  w.max_width = 400;
  w.max_height = 1200;
  c.assets = {"index.html", "http://localhost:1420", "../dist", std::nullopt};
  c.allow_list = make_allow_list();
  c.icons.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.png", "icons/icon.ico"};
  c.version_record.company_name = "vornel";
  c.version_record.file_description = "Zefko";
  c.version_record.file_version_text = std::string(VERSION);
  c.version_record.product_name = "Zefko";
  c.version_record.product_version_text = std::string(VERSION);
  return c;
}

}  // namespace zefko::core
