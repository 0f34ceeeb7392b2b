#pragma once
// Actions from later launches over the session bus: the running instance answers the method
// Perform(s message) → (s answer) of ACTION_INTERFACE at ACTION_PATH under its unique name; a
// later launch calls it. The messages are the core's (core/host_action.hpp); without a bus the
// same messages travel through InstanceLock's socket.

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zefko::platform::linux_gtk {

inline constexpr const char* ACTION_PATH = "/com/vornel/desktop/HostAction";
inline constexpr const char* ACTION_INTERFACE = "com.vornel.desktop.HostAction";

// Receives a message and answers it, now or later, exactly once, on the main loop.
using ActionReceiver = std::function<void(std::string message, std::function<void(std::string answer)> reply)>;

// The object on the bus, from construction until destruction. Registered before the unique name
// is claimed, so that no launch can find the name without the object.
class BusActionObject {
 public:
  BusActionObject(GDBusConnection* bus, ActionReceiver receiver);
  ~BusActionObject();
  BusActionObject(const BusActionObject&) = delete;
  BusActionObject& operator=(const BusActionObject&) = delete;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  GDBusConnection* bus_;
  ActionReceiver receiver_;
  guint registration_ = 0;
};

// From a later launch: the running instance's answer, or nullopt when no instance runs (neither
// on `bus`, which may be null, nor behind the lock's socket in `runtime_folder`).
core::Result<std::optional<std::string>> deliver_to_running_instance(GDBusConnection* bus,
                                                                     const std::string& runtime_folder,
                                                                     std::string_view message);

}  // namespace zefko::platform::linux_gtk
