#include "app/shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>
#include <mutex>

#include "app/shell/app_error.h"
#include "app/shell/gtk/gtk_window_layer.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace tray_detail {

constexpr const char* kIconName = "quenlor-tray";
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";
constexpr const char* kLauncherPath = "/com/canonical/unity/launcherentry/quenlor";

// Writes the icon for the tray host, unless the file holds it already.
void write_icon(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / (std::string(kIconName) + ".png");
  const std::string_view png = tray_icon_png();
  try {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    bool same = false;
    try {
      same = files::read_regular_file(path, png.size() + 1) == png;
    } catch (const std::exception&) {
    }
    if (!same) files::replace_file_atomically(path, png, 0644);
  } catch (const std::exception& e) {
    throw AppError(std::string("cannot write the tray icon: ") + e.what());
  }
}

void on_item(GtkMenuItem*, gpointer action) {
  const auto& run = *static_cast<const std::function<void()>*>(action);
  if (run) run();
}

}  // namespace tray_detail

// The secondary activation as the bus delivers it: seen on the bus's
// thread, handed to the main thread. The indicator answers the call itself.
// What the filter reads is set and cleared by the tray on the main thread
// under a lock that needs no set-up (constant-initialised), so nothing of
// it is handed over through GLib's own synchronisation, which the thread
// sanitizer cannot see; there is one tray in the process.
struct Tray::Activation {
  std::mutex mutex;
  std::shared_ptr<GtkLoop> loop;
  std::shared_ptr<const Actions> actions;

  static Activation& slot() {
    static constinit Activation the_slot;
    return the_slot;
  }

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (interface == nullptr || member == nullptr || path == nullptr) return message;
    if (std::strcmp(interface, "org.kde.StatusNotifierItem") != 0) return message;
    if (std::strcmp(member, "SecondaryActivate") != 0 && std::strcmp(member, "XAyatanaSecondaryActivate") != 0) {
      return message;
    }
    if (std::strncmp(path, tray_detail::kItemPathPrefix, std::strlen(tray_detail::kItemPathPrefix)) != 0) {
      return message;
    }
    Activation& self = slot();
    std::shared_ptr<GtkLoop> loop;
    std::shared_ptr<const Actions> actions;
    {
      std::lock_guard held(self.mutex);
      loop = self.loop;
      actions = self.actions;
    }
    if (!loop || !actions) return message;
    (void)loop->post([actions] {
      if (actions->activate) actions->activate();
    });
    return message;
  }
};

Tray::Tray(const std::filesystem::path& icon_folder, std::shared_ptr<GtkLoop> loop, Actions actions)
    : actions_(std::make_shared<const Actions>(std::move(actions))) {
  tray_detail::write_icon(icon_folder);
  indicator_ = app_indicator_new_with_path(kTrayId, tray_detail::kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_folder.c_str());
  // Without a tray host the indicator would fall back to an XEmbed status
  // icon after a while, a path of the library's that reads past its own
  // memory (AddressSanitizer stops it there). The icon waits for a host
  // instead: the indicator registers once one appears on the bus.
  AppIndicatorClass* indicator_class = APP_INDICATOR_GET_CLASS(indicator_);
  indicator_class->fallback = nullptr;
  indicator_class->unfallback = nullptr;
  app_indicator_set_title(indicator_, kTrayTitle);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  const std::pair<const char*, const std::function<void()>*> entries[] = {
      {"Toggle", &actions_->toggle}, {"New window", &actions_->new_window}, {"Quit", &actions_->quit}};
  for (const auto& [label, action] : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(tray_detail::on_item), const_cast<std::function<void()>*>(action));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    log::warn(std::string("no session bus for the tray: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return;
  }
  {
    Activation& slot = Activation::slot();
    std::lock_guard held(slot.mutex);
    slot.loop = std::move(loop);
    slot.actions = actions_;
  }
  filter_ = g_dbus_connection_add_filter(bus_, Activation::filter, nullptr, nullptr);
}

Tray::~Tray() {
  if (bus_ != nullptr) {
    if (filter_ != 0) g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
    // The filter may still be running on the bus's thread: it finds nothing.
    Activation& slot = Activation::slot();
    std::lock_guard held(slot.mutex);
    slot.loop.reset();
    slot.actions.reset();
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::set_badge(const std::optional<std::string>& text) {
  app_indicator_set_label(indicator_, text ? text->c_str() : "", "");
  if (bus_ == nullptr) return;
  gint64 count = 0;
  if (text) {
    try {
      count = std::stoll(*text);
    } catch (const std::exception&) {
      count = 0;
    }
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(text.has_value()));
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus_, nullptr, tray_detail::kLauncherPath, "com.canonical.Unity.LauncherEntry",
                                     "Update", g_variant_new("(sa{sv})", kLauncherUri, &properties), &error)) {
    log::debug(std::string("launcher badge not sent: ") + error->message);
    g_clear_error(&error);
  }
}

}  // namespace quenlor::app
