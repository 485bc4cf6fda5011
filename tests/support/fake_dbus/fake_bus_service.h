#pragma once
// The frame of the fake desktop services on a session bus: one well-known
// name with one object, each event written as a JSON line to the log (a
// file given with --log, else standard output), {"ready":true} on standard
// output once the name is owned. Ends with 0 on SIGTERM or SIGINT, with 1
// when the bus cannot be reached or the name is taken, with 2 for a bad
// command line.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

struct BusService {
  const char* program;
  const char* bus_name;
  const char* object_path;
  const char* introspection;
  GDBusInterfaceVTable vtable;
  // After the object is exported, with the connection (subscriptions).
  void (*on_connected)(GDBusConnection*) = nullptr;
};

class BusLog {
 public:
  static BusLog& get() {
    static BusLog log;
    return log;
  }
  void open(const std::string& path) { file_ = std::make_unique<std::ofstream>(path, std::ios::app); }
  void line(const nlohmann::json& value) {
    std::ostream& out = file_ ? static_cast<std::ostream&>(*file_) : std::cout;
    out << value.dump() << std::endl;
  }

 private:
  std::unique_ptr<std::ofstream> file_;
};

inline int run_bus_service(int argc, char** argv, BusService& service) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) {
      BusLog::get().open(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--log FILE]\n", service.program);
      return 2;
    }
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "%s: no session bus: %s\n", service.program, error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service.introspection, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "%s: %s\n", service.program, error->message);
    return 1;
  }
  if (g_dbus_connection_register_object(bus, service.object_path, node->interfaces[0], &service.vtable, nullptr,
                                        nullptr, &error) == 0) {
    std::fprintf(stderr, "%s: %s\n", service.program, error->message);
    return 1;
  }
  if (service.on_connected) service.on_connected(bus);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", service.bus_name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "%s: %s\n", service.program, error->message);
    return 1;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "%s: the name %s is taken\n", service.program, service.bus_name);
    return 1;
  }
  std::cout << "{\"ready\":true}" << std::endl;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto stop = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, stop, loop);
  g_unix_signal_add(SIGINT, stop, loop);
  g_main_loop_run(loop);
  return 0;
}

inline std::string variant_text(GVariant* value, const char* key) {
  const char* text = nullptr;
  if (!g_variant_lookup(value, key, "&s", &text)) return "";
  return text;
}

}  // namespace test_support
