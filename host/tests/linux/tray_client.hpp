#pragma once
// What a desktop tray does with the program's item over D-Bus: reads its menu, chooses entries,
// left-clicks the icon. The program answers from its own process, so plain blocking calls do.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/glib_handles.hpp"

namespace zefko::test {

class TrayClient {
  using GVariantPtr = std::unique_ptr<GVariant, platform::linux_gtk::Releaser<g_variant_unref>>;

 public:
  struct Entry {
    gint32 id = 0;
    bool checked = false;
  };

  explicit TrayClient(const std::string& bus_address) {
    GError* error = nullptr;
    bus_ = platform::linux_gtk::adopt(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus_) ADD_FAILURE() << "no bus: " << platform::linux_gtk::take_message(error);
    if (bus_) g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
  }

  ~TrayClient() {
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }

  // Talks to this item from now on; finds its menu as a tray does, through the item's Menu property.
  void use(const std::string& item) {
    item_ = item;
    GVariantPtr menu = call(item_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!menu) return;
    GVariant* path = nullptr;
    g_variant_get(menu.get(), "(v)", &path);
    GVariantPtr owned(path);
    menu_path_ = g_variant_get_string(path, nullptr);
  }

  // Finds the program's item among the names on the bus, as a tray that comes late does, and talks
  // to it; false while there is none.
  bool find_item() {
    GVariantPtr names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListNames", nullptr);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    std::string found;
    g_variant_get(names.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (std::string_view(name).starts_with("org.kde.StatusNotifierItem-")) found = name;
    }
    g_variant_iter_free(iter);
    if (found.empty()) return false;
    use(found);
    return true;
  }

  bool on_bus() {
    GVariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", item_.c_str()));
    gboolean has = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &has);
    return has != FALSE;
  }

  // The menu's entries by label, submenus included (separators have none).
  std::map<std::string, Entry> menu() {
    std::map<std::string, Entry> entries;
    GVariantPtr layout = call(item_, menu_path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return entries;
    GVariantPtr root(g_variant_get_child_value(layout.get(), 1));
    collect(root.get(), entries);
    return entries;
  }

  // The labels that carry a check mark now.
  std::vector<std::string> checked() {
    std::vector<std::string> out;
    for (const auto& [label, entry] : menu()) {
      if (entry.checked) out.push_back(label);
    }
    return out;
  }

  void choose(const std::string& label) {
    const auto entries = menu();
    const auto found = entries.find(label);
    ASSERT_NE(found, entries.end()) << "no menu entry " << label;
    EXPECT_TRUE(call(item_, menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", found->second.id, "clicked", g_variant_new_int32(0), 0u)))
        << label;
  }

  // A left click on the icon.
  void activate() {
    EXPECT_TRUE(call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                     g_variant_new("(ii)", 10, 10)));
  }

 private:
  GVariantPtr call(const std::string& name, const char* path, const char* interface, const char* method,
                   GVariant* args) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus_.get(), name.c_str(), path, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
                                                  &error));
    if (!reply) ADD_FAILURE() << method << ": " << platform::linux_gtk::take_message(error);
    return reply;
  }

  static void collect(GVariant* node, std::map<std::string, Entry>& entries) {
    gint32 id = 0;
    GVariant* raw_properties = nullptr;
    GVariant* raw_children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &raw_properties, &raw_children);
    GVariantPtr properties(raw_properties);
    GVariantPtr children(raw_children);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties.get(), "label", "&s", &label)) {
      gint32 state = 0;
      const bool checked = g_variant_lookup(properties.get(), "toggle-state", "i", &state) && state == 1;
      entries[label] = Entry{id, checked};
    }
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));
      collect(child.get(), entries);
    }
  }

  platform::linux_gtk::GObjectPtr<GDBusConnection> bus_;
  std::string item_;
  std::string menu_path_ = "/MenuBar";
};

}  // namespace zefko::test
