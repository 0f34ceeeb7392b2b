#include "platform/linux/action_channel.hpp"

#include <chrono>
#include <memory>

#include "core/config.hpp"
#include "core/sync_request.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/instance_lock.hpp"

namespace zefko::platform::linux_gtk {

namespace {

// The interface name must equal ACTION_INTERFACE, which the caller uses, and the two "s" arguments
// must match the "(s)" formats packed and unpacked below.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="com.vornel.desktop.HostAction">
    <method name="Perform">
      <arg type="s" name="message" direction="in"/>
      <arg type="s" name="answer" direction="out"/>
    </method>
  </interface>
</node>)";

// An export may take the instance a moment and a sync up to its wait; a hung instance must not
// hold the launch for ever.
constexpr int CALL_TIMEOUT_MS =
    static_cast<int>(std::chrono::milliseconds(core::HANDOVER_ANSWER_WAIT).count());

using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, Releaser<g_dbus_node_info_unref>>;

}  // namespace

BusActionObject::BusActionObject(GDBusConnection* bus, ActionReceiver receiver)
    : bus_(bus), receiver_(std::move(receiver)) {
  // Without a bus the object is inert: registration_ stays 0 and the destructor has nothing to
  // undo.
  if (bus_ == nullptr) return;
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr));
  if (!node) return;
  static const GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
  // A failed registration leaves later launches without this instance's actions; the plain
  // hand-over (the GApplication's activation) still works.
  registration_ =
      g_dbus_connection_register_object(bus_, ACTION_PATH, node->interfaces[0], &table, this, nullptr, nullptr);
}

// The bus holds a plain pointer to this object, so the registration must end before the object
// does.
BusActionObject::~BusActionObject() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

void BusActionObject::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* object = static_cast<BusActionObject*>(self);
  if (g_strcmp0(method, "Perform") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const gchar* message = nullptr;
  // "&s" borrows the text from `parameters`; the receiver's std::string parameter makes the copy
  // that may outlive this call.
  g_variant_get(parameters, "(&s)", &message);
  // The invocation is answered exactly once, whenever the receiver gets to it.
  object->receiver_(message, [invocation](std::string answer) {
    // Returning a value uses up the invocation, so a second reply would touch an object already
    // given away.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
  });
}

core::Result<std::optional<std::string>> deliver_to_running_instance(GDBusConnection* bus,
                                                                     const std::string& runtime_folder,
                                                                     std::string_view message) {
  if (bus != nullptr) {
    GError* error = nullptr;
    // The view need not end in a null character, which "(s)" requires.
    const std::string text(message);
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, std::string(core::IDENTIFIER).c_str(), ACTION_PATH, ACTION_INTERFACE, "Perform",
        g_variant_new("(s)", text.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        CALL_TIMEOUT_MS, nullptr, &error));
    if (reply) {
      const gchar* answer = nullptr;
      g_variant_get(reply.get(), "(&s)", &answer);
      // The answer points into `reply` and is copied before that is freed.
      return std::optional<std::string>(answer);
    }
    // Just these two errors mean that nobody has the name. After another one, such as a timeout,
    // the instance may already have acted on the message, so it is not sent again through the
    // socket.
    const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    // Frees the error, so it comes after the matching above and runs for both outcomes.
    const std::string problem = take_message(error);
    if (!nobody) return core::fail("cannot reach the running instance: " + problem);
  }
  // An instance started without a bus listens behind its lock.
  return InstanceLock::deliver(runtime_folder, core::IDENTIFIER, message);
}

}  // namespace zefko::platform::linux_gtk
