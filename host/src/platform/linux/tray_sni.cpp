#include "platform/linux/tray_sni.hpp"

// StatusNotifierItem: the item object and its properties · the dbusmenu tree · registration
// with the watcher · whether any tray shows the icon · SniTrayHost.

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/config.hpp"

namespace zefko::platform::linux_gtk {

namespace {

using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Releaser<g_dbus_node_info_unref>>;

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A desktop starts its panel alongside the programs that start with the session; only a tray that
// is still missing after this long is worth telling the user about.
constexpr guint TRAY_GRACE_SECONDS = 5;

constexpr const char* NO_TRAY_NOTICE =
    "zefko: no system tray shows the icon on this desktop. Closing the window hides it; start Zefko "
    "again (or run \"zefko --show\") to show it, and run \"zefko --quit\" to end it.\n";

constexpr const char* MENU_PROBE_XML = R"xml(<node><interface name="com.canonical.dbusmenu"/></node>)xml";

// The core's handlers, shared with the menu items so that an item still alive after its icon
// (libdbusmenu delivers clicks from an idle callback) finds them cleared rather than dangling.
struct Handlers {
  std::function<void(const std::string&)> on_menu;
  std::function<void(const core::TrayEvent&)> on_tray;
};

// No exception may unwind into GLib's dispatch.
template <class F>
void guarded(const char* what, F&& call) noexcept {
  try {
    call();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zefko: %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "zefko: %s failed\n", what);
  }
}

struct MenuChoice {
  std::shared_ptr<Handlers> handlers;
  std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* choice = static_cast<const MenuChoice*>(data);
  // Copies: the handler rebuilds the menu, which may release this item and its choice.
  auto on_menu = choice->handlers->on_menu;
  const std::string id = choice->id;
  if (on_menu) guarded("tray menu handler", [&] { on_menu(id); });
}

// "_" marks a mnemonic in dbusmenu labels; the menu has no keyboard accelerators.
std::string menu_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GObjectPtr<DbusmenuMenuitem> make_menu_item(const core::TrayMenuEntry& entry,
                                            const std::shared_ptr<Handlers>& handlers) {
  auto item = adopt(dbusmenu_menuitem_new());
  DbusmenuMenuitem* mi = item.get();
  using Kind = core::TrayMenuEntry::Kind;
  if (entry.kind == Kind::separator) {
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    return item;
  }
  dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
  if (entry.kind == Kind::submenu) {
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const auto& child : entry.items) {
      // child_append takes its own reference.
      dbusmenu_menuitem_child_append(mi, make_menu_item(child, handlers).get());
    }
    return item;
  }
  if (entry.kind == Kind::check) {
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(
        mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
        entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
  g_signal_connect_data(
      mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
      new MenuChoice{handlers, entry.id},
      [](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); }, GConnectFlags{});
  return item;
}

// The image as the item's IconPixmap: one ARGB32 image with the bytes in network order.
core::Result<GVariantPtr> icon_pixmap(const core::TrayIconSetup& setup) {
  const std::size_t pixels = static_cast<std::size_t>(setup.width) * static_cast<std::size_t>(setup.height);
  if (setup.width <= 0 || setup.height <= 0 || setup.rgba.size() != pixels * 4) {
    return core::fail("tray icon: the image's size does not match its pixels");
  }
  std::vector<std::uint8_t> argb(setup.rgba.size());
  for (std::size_t i = 0; i < setup.rgba.size(); i += 4) {
    argb[i] = setup.rgba[i + 3];
    argb[i + 1] = setup.rgba[i];
    argb[i + 2] = setup.rgba[i + 1];
    argb[i + 3] = setup.rgba[i + 2];
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", setup.width, setup.height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

class SniTrayIcon final : public core::TrayIcon {
 public:
  SniTrayIcon(std::string id, std::shared_ptr<Handlers> handlers, GVariantPtr pixmap)
      : id_(std::move(id)), handlers_(std::move(handlers)), pixmap_(std::move(pixmap)) {}

  ~SniTrayIcon() override {
    handlers_->on_menu = nullptr;
    handlers_->on_tray = nullptr;
    if (menu_wait_source_ != 0) g_source_remove(menu_wait_source_);
    if (grace_source_ != 0) g_source_remove(grace_source_);
    g_cancellable_cancel(cancellable_.get());
    if (host_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signal_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
    menu_server_.reset();
    // Dropping the name is what takes the icon out of the tray.
    if (!bus_name_.empty()) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
  }

  SniTrayIcon(const SniTrayIcon&) = delete;
  SniTrayIcon& operator=(const SniTrayIcon&) = delete;

  std::string_view id() const override { return id_; }

  core::Result<void> set_menu(const core::TrayMenu& menu) override {
    if (!menu_server_) return {};  // not on a bus: nothing shows it
    auto root = adopt(dbusmenu_menuitem_new());
    for (const auto& entry : menu) {
      dbusmenu_menuitem_child_append(root.get(), make_menu_item(entry, handlers_).get());
    }
    // The server takes the new tree whole and tells clients the layout changed.
    dbusmenu_server_set_root(menu_server_.get(), root.get());
    return {};
  }

  // Exports the item and its menu and starts looking for a tray watcher.
  core::Result<void> publish(GDBusConnection* bus, const core::TrayMenu& menu) {
    bus_ = retain(bus);
    GError* error = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(ITEM_XML, &error));
    if (!node_) return core::fail("tray icon: " + take_message(error));

    static const GDBusInterfaceVTable vtable{
        &SniTrayIcon::on_method_call, &SniTrayIcon::on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus, SNI_ITEM_PATH, node_->interfaces[0], &vtable, this,
                                                   nullptr, &error);
    if (object_id_ == 0) return core::fail("tray icon: " + take_message(error));

    menu_server_ = adopt(dbusmenu_server_new(SNI_MENU_PATH));
    if (auto set = set_menu(menu); !set) return set;

    // The name that watchers know the item by; the process id keeps it unique on the bus.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return core::fail("tray icon: " + take_message(error));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
      return core::fail("tray icon: the bus name " + name + " is taken");
    }
    bus_name_ = name;

    probe_node_.reset(g_dbus_node_info_new_for_xml(MENU_PROBE_XML, &error));
    if (!probe_node_) return core::fail("tray icon: " + take_message(error));
    // A watcher that gains a host later (the user adds a tray to the panel) says so.
    host_signal_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, SNI_WATCHER_NAME, "StatusNotifierHostRegistered", "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SniTrayIcon::on_host_registered, this, nullptr);
    grace_source_ = g_timeout_add_seconds(TRAY_GRACE_SECONDS, &SniTrayIcon::on_grace_over, this);
    watch_when_menu_exported(this);
    return {};
  }

  // Whether a tray shows the icon, as far as the bus tells: a watcher is there and a host has
  // registered with it.
  bool tray_shown() const { return watcher_present_ && host_registered_; }

 private:
  // libdbusmenu exports the menu only once its own asynchronous lookup of the bus is done; a tray
  // that hears of the item earlier would find no menu. While the menu's path is still free for
  // its interface, it is not exported yet.
  bool menu_exported() const {
    static const GDBusInterfaceVTable none{};
    GError* error = nullptr;
    const guint probe = g_dbus_connection_register_object(
        bus_.get(), SNI_MENU_PATH, probe_node_->interfaces[0], &none, nullptr, nullptr, &error);
    if (probe != 0) {
      g_dbus_connection_unregister_object(bus_.get(), probe);
      return false;
    }
    const bool exists = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
    g_error_free(error);
    return exists;
  }

  static gboolean watch_when_menu_exported(gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    // Gives up waiting after about five seconds: an icon with a broken menu beats no icon.
    if (!icon->menu_exported() && ++icon->menu_checks_ < 500) {
      if (icon->menu_wait_source_ == 0) {
        icon->menu_wait_source_ = g_timeout_add(10, &SniTrayIcon::watch_when_menu_exported, icon);
      }
      return G_SOURCE_CONTINUE;
    }
    icon->menu_wait_source_ = 0;
    // Each time a watcher appears (at start, or when the desktop's tray restarts) it learns of us.
    icon->watch_id_ = g_bus_watch_name_on_connection(
        icon->bus_.get(), SNI_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTrayIcon::on_watcher_appeared,
        &SniTrayIcon::on_watcher_vanished, icon, nullptr);
    return G_SOURCE_REMOVE;
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    icon->watcher_present_ = true;
    icon->host_registered_ = true;  // until the watcher says otherwise
    // Fire and forget: a watcher that refuses leaves us where no watcher exists, without a tray.
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", SNI_WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", icon->bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", SNI_WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, icon->cancellable_.get(),
                           &SniTrayIcon::on_host_state, icon);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    const bool was_shown = icon->tray_shown();
    icon->watcher_present_ = false;
    icon->host_registered_ = false;
    if (was_shown) icon->tell_if_no_tray();
  }

  static void on_host_state(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return g_error_free(error);  // icon gone
    auto* icon = static_cast<SniTrayIcon*>(self);
    // A watcher that cannot say is taken to have its host: it is part of some tray.
    gboolean registered = TRUE;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply.get(), "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    g_clear_error(&error);
    icon->host_registered_ = registered != FALSE;
    icon->tell_if_no_tray();
  }

  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant*, gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    icon->host_registered_ = true;
    icon->tell_if_no_tray();  // shown now: a tray that goes missing again is told of again
  }

  static gboolean on_grace_over(gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    icon->grace_source_ = 0;
    icon->tell_if_no_tray();
    return G_SOURCE_REMOVE;
  }

  // Without a tray the window is reached only by starting the program again, which a user who
  // closed it may not guess; said once for each time the tray goes missing.
  void tell_if_no_tray() {
    if (grace_source_ != 0) return;
    if (tray_shown()) {
      told_ = false;
      return;
    }
    if (told_) return;
    told_ = true;
    std::fputs(NO_TRAY_NOTICE, stderr);
    std::fflush(stderr);
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    using core::TrayEvent;
    TrayEvent event;
    const std::string_view name(method);
    if (name == "Activate") {
      event = {TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::up};
    } else if (name == "SecondaryActivate") {
      event = {TrayEvent::Kind::click, TrayEvent::Button::middle, TrayEvent::ButtonState::up};
    } else if (name == "ContextMenu") {
      event = {TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::down};
    } else {
      return;  // Scroll: the icon does nothing with the wheel
    }
    auto on_tray = icon->handlers_->on_tray;
    if (on_tray) guarded("tray mouse handler", [&] { on_tray(event); });
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
    auto* icon = static_cast<SniTrayIcon*>(self);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(std::string(core::PRODUCT_NAME).c_str());
    if (name == "Title") return g_variant_new_string("");  // the icon has no title or tooltip
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return g_variant_ref(icon->pixmap_.get());
    if (name == "ToolTip") return g_variant_new_parsed("('', @a(iiay) [], '', '')");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(SNI_MENU_PATH);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s on %s", property,
                ITEM_INTERFACE);
    return nullptr;
  }

  std::string id_;
  std::shared_ptr<Handlers> handlers_;
  GVariantPtr pixmap_;
  GObjectPtr<GDBusConnection> bus_;
  NodeInfoPtr node_;
  GObjectPtr<DbusmenuServer> menu_server_;
  std::string bus_name_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  NodeInfoPtr probe_node_;
  guint menu_wait_source_ = 0;
  int menu_checks_ = 0;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  guint host_signal_ = 0;
  guint grace_source_ = 0;
  bool watcher_present_ = false;
  bool host_registered_ = false;
  bool told_ = false;
};

}  // namespace

SniTrayHost::SniTrayHost(bool look_for_bus) {
  if (!look_for_bus) return;
  GError* error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);  // no session bus: icons are made but not shown
}

core::Result<std::unique_ptr<core::TrayIcon>> SniTrayHost::create(core::TrayIconSetup setup) {
  auto pixmap = icon_pixmap(setup);
  if (!pixmap) return std::unexpected(pixmap.error());
  auto handlers = std::make_shared<Handlers>(Handlers{std::move(setup.on_menu), std::move(setup.on_tray)});
  auto icon = std::make_unique<SniTrayIcon>(std::move(setup.id), std::move(handlers), std::move(*pixmap));
  if (bus_) {
    if (auto published = icon->publish(bus_.get(), setup.menu); !published) {
      return std::unexpected(published.error());
    }
  } else {
    std::fputs(NO_TRAY_NOTICE, stderr);  // without a session bus no tray can ever show it
  }
  return icon;
}

}  // namespace zefko::platform::linux_gtk
