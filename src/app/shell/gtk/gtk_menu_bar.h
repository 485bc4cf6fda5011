#pragma once
// The application menu (menu/app_menu.h) as a GtkMenuBar for one window,
// its accelerators in the window's accelerator group ("CmdOrCtrl" is
// Control). The program's own items report their id; the platform's items
// report which they are. Services, Hide Others and Show All have no place
// on Linux and are left out, and the separators they leave doubled, first
// or last go with them. Internal to this folder (GTK).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app/shell/menu/app_menu.h"

namespace quenlor::app {

struct MenuBarActions {
  std::function<void(const std::string& id)> item;
  std::function<void(PredefinedItem item)> predefined;
};

// A new menu bar widget (floating reference).
GtkWidget* build_menu_bar(const MenuModel& model, GtkAccelGroup* accelerators,
                          std::shared_ptr<const MenuBarActions> actions);

// Whether the platform's item has a place on Linux.
bool predefined_shown(PredefinedItem item);

}  // namespace quenlor::app
