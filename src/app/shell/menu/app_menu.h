#pragma once
// The application menu as data: the window layer draws it (window_layer.h,
// set_menu), `quenlor ipc` shows it (menu_json). A menu holds no document
// logic: its items carry ids, which the menu routing (menu_events.h) turns
// into events for the view, a new window or an update check.
//
// JSON form (menu_json), a list of submenus:
//   {"title":T,"items":[...]}                 a submenu
//   {"id":ID,"label":L,"enabled":B,"accelerator":A}   an item (A text or null)
//   {"predefined":NAME}                       the platform's standard item
//   {"separator":true}
//
// build_app_menu gives five submenus, "Quenlor", "File", "Edit", "View" and
// "Window", with "Check for Updates", "New Window", "New Tab" (a financial
// chart, a trading analysis), "Open Recent" (the first ten documents, or a
// disabled "No Recent Pages") and "Close Current Tab" as the program's own.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/menu/recent_docs.h"
#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

enum class PredefinedItem : std::uint8_t {
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  maximize,
};
std::string_view predefined_name(PredefinedItem item);

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+W"
  bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
  bool operator==(const MenuSeparator&) const = default;
};

struct MenuEntry;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> items;
  bool operator==(const Submenu&) const;
};

struct MenuEntry {
  std::variant<MenuItem, PredefinedItem, MenuSeparator, Submenu> value;
  bool operator==(const MenuEntry&) const = default;
};

struct MenuModel {
  std::vector<Submenu> menus;
  bool operator==(const MenuModel&) const = default;
};

// The menu ids the routing knows.
inline constexpr std::string_view kCheckForUpdatesId = "app-check-for-updates";
inline constexpr std::string_view kNewWindowId = "file-new-window";
inline constexpr std::string_view kNewTabPrefix = "new-tab-";
inline constexpr std::string_view kCloseCurrentTabId = "window-close-current-tab";
inline constexpr std::string_view kOpenRecentPrefix = "open-recent-";
inline constexpr std::string_view kNoRecentDocsId = "no-recent-docs";

// How many documents Open Recent shows.
inline constexpr std::size_t kRecentDocsShown = 10;

MenuModel build_app_menu(std::span<const RecentDocMenuItem> docs);

// The label of a recent document: its title as given ("Untitled" when
// blank), then " — " and the project's label when that is not blank.
std::string recent_doc_label(const RecentDocMenuItem& doc);

codec::JsonValue menu_json(const MenuModel& menu);

}  // namespace quenlor::app
