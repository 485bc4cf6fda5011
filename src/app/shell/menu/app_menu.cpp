/*
 * Builds the application menu as a tree of plain values and turns that tree into JSON.
 * build_app_menu fills each submenu through the chaining helper Items, and only the recent
 * documents passed in vary the result, so a changed list needs a newly built model. menu_json
 * walks the tree through two functions that call each other, one for submenus and one for entries,
 * to whatever depth it is nested.
 */
#include "app/shell/menu/app_menu.h"

#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"

namespace quenlor::app {
namespace menu_detail {

// Blank: nothing but Unicode white space (a title of no-break spaces too).
bool blank(std::string_view text) { return codec::trim_unicode_white_space(text).empty(); }

// Appends to one submenu (entries pushed one by one: g++ 12 misreads
// initializer lists of variants).
struct Items {
  // Held by reference: the submenu must outlive the chain and must not move while it runs.
  Submenu& menu;
  Items& item(std::string id, std::string label, std::optional<std::string> accelerator = std::nullopt,
              bool enabled = true) {
    menu.items.push_back({MenuItem{std::move(id), std::move(label), enabled, std::move(accelerator)}});
    return *this;
  }
  Items& predefined(PredefinedItem which) {
    menu.items.push_back({which});
    return *this;
  }
  Items& separator() {
    menu.items.push_back({MenuSeparator{}});
    return *this;
  }
  Items& submenu(Submenu sub) {
    menu.items.push_back({std::move(sub)});
    return *this;
  }
};

Submenu open_recent(std::span<const RecentDocMenuItem> docs) {
  Submenu menu{"Open Recent", {}};
  Items items{menu};
  // The placeholder keeps the submenu from being empty; the loop below then adds nothing.
  if (docs.empty()) items.item(std::string(kNoRecentDocsId), "No Recent Pages", std::nullopt, false);
  // span::first must not be asked for more than the span holds, hence the min: 12 documents give
  // 10 items, 3 give 3. The order is the caller's.
  for (const RecentDocMenuItem& doc : docs.first(std::min(docs.size(), kRecentDocsShown))) {
    items.item(std::string(kOpenRecentPrefix) + doc.id, recent_doc_label(doc));
  }
  return menu;
}

// Declared ahead because submenu_json and entry_json call each other.
codec::JsonValue entry_json(const MenuEntry& entry);

codec::JsonValue submenu_json(const Submenu& menu) {
  codec::JsonValue out = codec::JsonValue::object();
  out["title"] = menu.title;
  codec::JsonValue items = codec::JsonValue::array();
  for (const MenuEntry& e : menu.items) items.push_back(entry_json(e));
  out["items"] = std::move(items);
  return out;
}

codec::JsonValue entry_json(const MenuEntry& entry) {
  codec::JsonValue out = codec::JsonValue::object();
  if (const auto* i = std::get_if<MenuItem>(&entry.value)) {
    out["id"] = i->id;
    out["label"] = i->label;
    out["enabled"] = i->enabled;
    // The key is written even without an accelerator, as null, so readers find the same four keys
    // in each item.
    out["accelerator"] = i->accelerator ? codec::JsonValue(*i->accelerator) : codec::JsonValue(nullptr);
  } else if (const auto* p = std::get_if<PredefinedItem>(&entry.value)) {
    out["predefined"] = std::string(predefined_name(*p));
  } else if (std::holds_alternative<MenuSeparator>(entry.value)) {
    out["separator"] = true;
  } else {
    // Submenu is the one alternative left; another type added to the variant needs its own branch
    // above, or std::get throws here.
    out = submenu_json(std::get<Submenu>(entry.value));
  }
  return out;
}

}  // namespace menu_detail

// Defined here because MenuEntry is still incomplete where the header declares Submenu; comparing
// the items recurses into nested submenus.
bool Submenu::operator==(const Submenu& other) const { return title == other.title && items == other.items; }

std::string_view predefined_name(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::about: return "about";
    case PredefinedItem::services: return "services";
    case PredefinedItem::hide: return "hide";
    case PredefinedItem::hide_others: return "hide_others";
    case PredefinedItem::show_all: return "show_all";
    case PredefinedItem::quit: return "quit";
    case PredefinedItem::undo: return "undo";
    case PredefinedItem::redo: return "redo";
    case PredefinedItem::cut: return "cut";
    case PredefinedItem::copy: return "copy";
    case PredefinedItem::paste: return "paste";
    case PredefinedItem::select_all: return "select_all";
    case PredefinedItem::fullscreen: return "fullscreen";
    case PredefinedItem::minimize: return "minimize";
    case PredefinedItem::maximize: return "maximize";
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn when
  // a new enumerator lacks a name.
  return "";
}

std::string recent_doc_label(const RecentDocMenuItem& doc) {
  std::string label = menu_detail::blank(doc.title) ? std::string("Untitled") : doc.title;
  if (!menu_detail::blank(doc.project_label)) label += " \u2014 " + doc.project_label;
  return label;
}

MenuModel build_app_menu(std::span<const RecentDocMenuItem> docs) {
  using menu_detail::Items;
  using P = PredefinedItem;
  MenuModel model;
  // Saves reallocations only: each reference from emplace_back is used up within its own
  // statement, before the next submenu is added.
  model.menus.reserve(5);
  Items{model.menus.emplace_back(Submenu{"Quenlor", {}})}
      .predefined(P::about)
      .item(std::string(kCheckForUpdatesId), "Check for Updates")
      .separator()
      .predefined(P::services)
      .separator()
      .predefined(P::hide)
      .predefined(P::hide_others)
      .predefined(P::show_all)
      .separator()
      .predefined(P::quit);

  // Built ahead of "File", which takes it over by move; new_tab is not to be used after that. Its
  // ids join prefix and kind, as in "new-tab-zir-analysis".
  Submenu new_tab{"New Tab", {}};
  Items{new_tab}
      .item(std::string(kNewTabPrefix) + "advanced-financial-charts", "Financial Chart")
      .item(std::string(kNewTabPrefix) + "zir-analysis", "Trading Analysis");
  Items{model.menus.emplace_back(Submenu{"File", {}})}
      .item(std::string(kNewWindowId), "New Window", "CmdOrCtrl+Shift+N")
      .submenu(std::move(new_tab))
      .separator()
      .submenu(menu_detail::open_recent(docs));

  Items{model.menus.emplace_back(Submenu{"Edit", {}})}
      .predefined(P::undo)
      .predefined(P::redo)
      .separator()
      .predefined(P::cut)
      .predefined(P::copy)
      .predefined(P::paste)
      .separator()
      .predefined(P::select_all);

  Items{model.menus.emplace_back(Submenu{"View", {}})}.predefined(P::fullscreen);

  Items{model.menus.emplace_back(Submenu{"Window", {}})}
      .predefined(P::minimize)
      .predefined(P::maximize)
      .separator()
      .item(std::string(kCloseCurrentTabId), "Close Current Tab", "CmdOrCtrl+W");
  return model;
}

// The top level is a bare array without a title, and a model with no menus gives an empty array
// rather than null.
codec::JsonValue menu_json(const MenuModel& menu) {
  codec::JsonValue out = codec::JsonValue::array();
  for (const Submenu& m : menu.menus) out.push_back(menu_detail::submenu_json(m));
  return out;
}

}  // namespace quenlor::app
