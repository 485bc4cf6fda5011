/*
 * Turns the menu model into GTK widgets from the top down: the bar makes one top item per submenu,
 * and build_menu and build_entry call each other to fill the nested menus. Each choosable item
 * carries its own Activation, which lets one signal handler report either a program id or a
 * platform item to the shared MenuBarActions. Accelerators go into the group the caller passes, so
 * they work only in windows that hold that group.
 */
#include "app/shell/gtk/gtk_menu_bar.h"

#include "app/shell/gtk/shortcuts.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace menu_bar_detail {

struct PredefinedLook {
  PredefinedItem item;
  const char* label;
  const char* accelerator;  // the toolkit's form, or nullptr
};

constexpr PredefinedLook kPredefined[] = {
    {PredefinedItem::about, "About Quenlor", nullptr},
    {PredefinedItem::hide, "Hide", nullptr},
    {PredefinedItem::quit, "Quit", "<Control>q"},
    {PredefinedItem::undo, "Undo", "<Control>z"},
    {PredefinedItem::redo, "Redo", "<Shift><Control>z"},
    {PredefinedItem::cut, "Cut", "<Control>x"},
    {PredefinedItem::copy, "Copy", "<Control>c"},
    {PredefinedItem::paste, "Paste", "<Control>v"},
    {PredefinedItem::select_all, "Select All", "<Control>a"},
    {PredefinedItem::fullscreen, "Toggle Full Screen", "F11"},
    {PredefinedItem::minimize, "Minimize", nullptr},
    {PredefinedItem::maximize, "Maximize", nullptr},
};

// Returns null for an item with no row, which build_entry passes on and build_menu skips.
const PredefinedLook* look_of(PredefinedItem item) {
  for (const PredefinedLook& look : kPredefined) {
    if (look.item == item) return &look;
  }
  return nullptr;
}

// What one item does, owned by its signal connection.
struct Activation {
  std::shared_ptr<const MenuBarActions> actions;
  std::string id;
  // Set for a platform item, whose id is then empty; unset for the program's own item, which is
  // reported by its id.
  std::optional<PredefinedItem> predefined;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* activation = static_cast<const Activation*>(data);
  // An exception must not pass through GTK's C frames, so a failing action ends here as a warning.
  try {
    if (activation->predefined) {
      activation->actions->predefined(*activation->predefined);
    } else {
      activation->actions->item(activation->id);
    }
  } catch (const std::exception& e) {
    log::warn(std::string("menu action failed: ") + e.what());
  }
}

void connect(GtkWidget* widget, std::unique_ptr<Activation> activation) {
  // The closure takes over the Activation and deletes it when the signal connection goes, normally
  // with the menu item, so no other code may free it.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), activation.release(),
                        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, G_CONNECT_DEFAULT);
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accelerators, const std::string& text) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(text.c_str(), &key, &modifiers);
  // gtk_accelerator_parse reports unreadable text as key 0; the item then stays usable, without a
  // key.
  if (key == 0) {
    log::warn("menu accelerator does not read: " + text);
    return;
  }
  gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
}

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accelerators,
                      const std::shared_ptr<const MenuBarActions>& actions);

GtkWidget* build_entry(const MenuEntry& entry, GtkAccelGroup* accelerators,
                       const std::shared_ptr<const MenuBarActions>& actions) {
  if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item->label.c_str());
    gtk_widget_set_sensitive(widget, item->enabled);
    if (item->accelerator) {
      // The model writes accelerators in another form, so they are converted first, while those in
      // kPredefined are already GTK's.
      if (const auto gtk = gtk_accelerator_of(*item->accelerator)) {
        add_accelerator(widget, accelerators, *gtk);
      } else {
        log::warn("menu accelerator does not read: " + *item->accelerator);
      }
    }
    connect(widget, std::make_unique<Activation>(Activation{actions, item->id, std::nullopt}));
    return widget;
  }
  if (const auto* predefined = std::get_if<PredefinedItem>(&entry.value)) {
    const PredefinedLook* look = look_of(*predefined);
    if (look == nullptr) return nullptr;
    GtkWidget* widget = gtk_menu_item_new_with_label(look->label);
    if (look->accelerator != nullptr) add_accelerator(widget, accelerators, look->accelerator);
    connect(widget, std::make_unique<Activation>(Activation{actions, {}, *predefined}));
    return widget;
  }
  if (std::holds_alternative<MenuSeparator>(entry.value)) return gtk_separator_menu_item_new();
  const Submenu& sub = std::get<Submenu>(entry.value);
  GtkWidget* widget = gtk_menu_item_new_with_label(sub.title.c_str());
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(sub.items, accelerators, actions));
  return widget;
}

GtkWidget* build_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accelerators,
                      const std::shared_ptr<const MenuBarActions>& actions) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // A separator is only remembered here and is added just before the next item that is shown. One
  // before the first item is forgotten because any is still false, several in a row collapse into
  // one, and a last one is not added: separator, A, separator, separator, B, separator becomes A,
  // separator, B.
  bool pending_separator = false;
  bool any = false;
  for (const MenuEntry& entry : entries) {
    if (std::holds_alternative<MenuSeparator>(entry.value)) {
      pending_separator = any;
      continue;
    }
    if (const auto* predefined = std::get_if<PredefinedItem>(&entry.value); predefined && !predefined_shown(*predefined)) {
      continue;
    }
    GtkWidget* widget = build_entry(entry, accelerators, actions);
    if (widget == nullptr) continue;
    if (pending_separator) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    pending_separator = false;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    any = true;
  }
  return menu;
}

}  // namespace menu_bar_detail

// build_menu asks this before it builds an entry, so a hidden item leaves pending_separator as it
// was, and the separators on both sides of it merge.
bool predefined_shown(PredefinedItem item) {
  return item != PredefinedItem::services && item != PredefinedItem::hide_others && item != PredefinedItem::show_all;
}

GtkWidget* build_menu_bar(const MenuModel& model, GtkAccelGroup* accelerators,
                          std::shared_ptr<const MenuBarActions> actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : model.menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top),
                              menu_bar_detail::build_menu(sub.items, accelerators, actions));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace quenlor::app
