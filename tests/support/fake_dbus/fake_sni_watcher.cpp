// fake-sni-watcher: our own org.kde.StatusNotifierWatcher on the session
// bus, with a host said to be present, for the window's tests. Logs
//   {"registered":{"service":S,"sender":B}}   each item registration (S as
//       the item gave it: a bus name or an object path; B its bus name)
//   {"launcher":{"uri":U,"count":N,"countVisible":V}}
//       each com.canonical.Unity.LauncherEntry Update seen on the bus
//
//   fake-sni-watcher [--log FILE]
#include <set>
#include <vector>

#include "support/fake_dbus/fake_bus_service.h"

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::vector<std::string> items;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item names itself by object path or by bus name; the watcher
    // lists it as the bus name and the path.
    const std::string entry = service[0] == '/' ? std::string(sender) + service : std::string(service);
    items.push_back(entry);
    test_support::BusLog::get().line({{"registered", {{"service", service}, {"sender", sender}}}});
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
  const std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

void on_launcher_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
  const char* uri = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
  nlohmann::json entry{{"uri", uri}};
  gint64 count = 0;
  gboolean visible = FALSE;
  if (g_variant_lookup(properties, "count", "x", &count)) entry["count"] = count;
  if (g_variant_lookup(properties, "count-visible", "b", &visible)) entry["countVisible"] = visible == TRUE;
  g_variant_unref(properties);
  test_support::BusLog::get().line({{"launcher", entry}});
}

void subscribe(GDBusConnection* bus) {
  g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_launcher_update, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  test_support::BusService service{"fake-sni-watcher",
                                   "org.kde.StatusNotifierWatcher",
                                   "/StatusNotifierWatcher",
                                   kIntrospection,
                                   {on_call, on_property, nullptr, {}},
                                   subscribe};
  return test_support::run_bus_service(argc, argv, service);
}
