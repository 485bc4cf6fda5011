/*
 * Turns the id of a chosen menu item into an action: a task spawned on the runtime, a new window,
 * or an event emitted through the App. route_menu_choice tests the ids in turn and the first match
 * wins; an id that matches nothing falls through without effect. The recent documents sit in a
 * state the App manages, so they are searched under its mutex.
 */
#include "app/shell/menu/menu_events.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/menu/recent_docs.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/window/window_layer.h"
#include "common/log/log.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace menu_events_detail {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end: "new" against "new-tab-" is false.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void emit_dropping_refusal(App& app, std::string_view event, const codec::JsonValue& payload) {
  (void)app.emit(event, payload);
}

void open_recent(App& app, std::string_view doc_id) {
  auto state = app.try_state<RecentDocsState>();
  if (!state) return;
  std::optional<codec::JsonValue> payload;
  {
    std::lock_guard held(state->mutex);
    for (const RecentDocMenuItem& doc : state->items) {
      if (doc.id != doc_id) continue;
      // The fields are copied into the payload while the lock is held, so the emit after it needs
      // nothing from the list, which may be swapped meanwhile.
      payload = codec::JsonValue::object();
      (*payload)["id"] = doc.id;
      (*payload)["project"] = doc.project;
      (*payload)["title"] = doc.title;
      break;
    }
  }
  // Emitted outside the lock: a view sink may take its time.
  if (payload) emit_dropping_refusal(app, "menu:open-doc", *payload);
}

}  // namespace menu_events_detail

void route_menu_choice(App& app, std::string_view id) {
  using namespace menu_events_detail;
  if (id == kCheckForUpdatesId) {
    app.runtime().spawn("manual update check", manual_update_check_task(app));
  } else if (id == kNewWindowId) {
    open_new_window(app);
  } else if (starts_with(id, kNewTabPrefix)) {
    codec::JsonValue payload = codec::JsonValue::object();
    payload["componentName"] = std::string(id.substr(kNewTabPrefix.size()));
    emit_dropping_refusal(app, "menu:new-tab", payload);
  } else if (id == kCloseCurrentTabId) {
    emit_dropping_refusal(app, "menu:close-current-tab", codec::JsonValue::object());
  } else if (starts_with(id, kOpenRecentPrefix)) {
    open_recent(app, id.substr(kOpenRecentPrefix.size()));
  }
}

void open_new_window(App& app) {
  auto layer = window_layer_of(app);
  if (!layer) return;
  WindowSpec spec = main_window_spec();
  // The suffix makes the label differ from kMainWindow, so on_close_requested lets this window
  // close instead of hiding it.
  spec.label = std::string(kMainWindow) + "-" + new_uuid_v4();
  if (const auto main = layer->window(kMainWindow)) spec.size = main->size;
  try {
    layer->create_window(spec);
  } catch (const std::exception& e) {
    log::debug(std::string("opening a new window failed: ") + e.what());
  }
}

boost::asio::awaitable<void> manual_update_check_task(App& app) {
  const auto& check = app.services().manual_update_check;
  if (!check) co_return;
  std::string failure;
  try {
    co_await check(app);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) log::error("[updater] manual update check failed: " + failure);
}

}  // namespace quenlor::app
