#pragma once
// A stand-in for the desktop's tray watcher, which this machine does not have: it owns the
// watcher's name on a given bus connection and reports every item that registers. It answers on
// the main context that was the thread's default when it was made.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/glib_handles.hpp"
#include "platform/linux/tray_sni.hpp"

namespace zefko::test {

class FakeWatcherObject {
 public:
  // The bus name the item's sender calls from, and the service it registered.
  using OnItem = std::function<void(std::string sender, std::string service)>;

  FakeWatcherObject(GDBusConnection* connection, OnItem on_item)
      : connection_(connection), on_item_(std::move(on_item)) {
    using platform::linux_gtk::take_message;
    GError* error = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)",
                                             &error));
    if (!node_) {
      problem_ = "the watcher's interface: " + take_message(error);
      return;
    }
    static const GDBusInterfaceVTable vtable{
        &FakeWatcherObject::on_call, &FakeWatcherObject::on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                &vtable, this, nullptr, &error);
    if (object_ == 0) {
      problem_ = "the watcher's object is taken: " + take_message(error);
      return;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", platform::linux_gtk::SNI_WATCHER_NAME, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 outcome = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &outcome);
      g_variant_unref(reply);
    }
    // 1: the primary owner now.
    if (outcome != 1) problem_ = "the watcher's name is taken: " + take_message(error);
  }

  ~FakeWatcherObject() {
    if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
  }

  FakeWatcherObject(const FakeWatcherObject&) = delete;
  FakeWatcherObject& operator=(const FakeWatcherObject&) = delete;

  // Empty when the watcher took its place on the bus.
  const std::string& problem() const { return problem_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      static_cast<FakeWatcherObject*>(self)->on_item_(sender != nullptr ? sender : "", service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_boolean(TRUE);
  }

  GDBusConnection* connection_;
  OnItem on_item_;
  std::unique_ptr<GDBusNodeInfo, platform::linux_gtk::Releaser<g_dbus_node_info_unref>> node_;
  guint object_ = 0;
  std::string problem_;
};

}  // namespace zefko::test
