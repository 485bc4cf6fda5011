// fake-notify-daemon: our own org.freedesktop.Notifications on the session
// bus, for the window's tests: each Notify is logged as
// {"notify":{"app","summary","body","id"}} and answered with a new id.
//
//   fake-notify-daemon [--log FILE]
#include "support/fake_dbus/fake_bus_service.h"

namespace {

// run_bus_service exports only the first interface of this XML, so that has to be the
// notifications one. GDBus checks a call's argument types against it before on_call runs, which is
// why on_call can read arguments by position without testing them.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// The last id given out. It is raised before use, so the first notification gets 1 and 0 is never
// handed out before the counter wraps.
guint32 next_id = 0;

// Each branch ends in exactly one return_value call, which answers the client and gives up the
// invocation.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const char* app = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // "&s" borrows the text from `parameters` without a copy, so the pointers are used only before
    // the reply. Argument 1, the id to replace, is not read: a replacing Notify gets a fresh id
    // too.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    const guint32 id = ++next_id;
    // The line is written and flushed before the reply, so a client that holds its id can already
    // find the entry in the log.
    test_support::BusLog::get().line({{"notify", {{"app", app}, {"summary", summary}, {"body", body}, {"id", id}}}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    // "^as" reads the array up to its null entry, which must stay last.
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake-notify-daemon", "quenlor", "1", "1.2"));
  } else {
    // CloseNotification ends here: a null value sends an empty reply, and nothing is logged.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  test_support::BusService service{"fake-notify-daemon", "org.freedesktop.Notifications",
                                   "/org/freedesktop/Notifications", kIntrospection, {on_call, nullptr, nullptr, {}}};
  return test_support::run_bus_service(argc, argv, service);
}
