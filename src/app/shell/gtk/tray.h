#pragma once
// Tray: the application's icon in the desktop's tray, an Ayatana indicator
// "main-tray" titled "Quenlor" (a StatusNotifierItem with its dbusmenu),
// its image the embedded PNG (written to D/icons/quenlor-tray.png for the
// tray host to read), its menu "Toggle", "New window", "Quit". Tray hosts
// open the menu on a click; the icon's other activation (the item's
// SecondaryActivate, a middle click) is the "show and focus" of a click.
//
// The badge: the indicator's label (the count's text; none for no badge)
// and a com.canonical.Unity.LauncherEntry Update signal for the launcher
// ("application://quenlor.desktop", count and count-visible).
//
// Main thread; the activation comes in on the bus's thread and is posted.
// Internal to this folder (GTK).

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace quenlor::app {

class GtkLoop;

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kTrayTitle = "Quenlor";
inline constexpr const char* kLauncherUri = "application://quenlor.desktop";

class Tray {
 public:
  struct Actions {
    std::function<void()> toggle;
    std::function<void()> new_window;
    std::function<void()> quit;
    std::function<void()> activate;
  };

  // Throws AppError when the icon file cannot be written.
  Tray(const std::filesystem::path& icon_folder, std::shared_ptr<GtkLoop> loop, Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_badge(const std::optional<std::string>& text);

 private:
  struct Activation;
  std::shared_ptr<const Actions> actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
};

}  // namespace quenlor::app
