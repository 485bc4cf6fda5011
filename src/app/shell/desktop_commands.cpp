#include "app/shell/desktop_commands.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/attention/attention.h"
#include "app/shell/command_args.h"
#include "app/shell/desktop_records.h"
#include "app/shell/menu/app_menu.h"
#include "app/shell/menu/recent_docs.h"
#include "app/shell/runtime.h"
#include "app/shell/settings_store.h"
#include "app/shell/window/window_layer.h"

namespace quenlor::app {

namespace desktop_detail {

using codec::JsonValue;

JsonValue set_dock_badge_count(CommandContext& call) {
  const auto count = call.arg<std::uint32_t>("count");
  if (const auto failure = set_dock_badge(call.app(), count)) throw AppError(*failure);
  return nullptr;
}

JsonValue show_notification(CommandContext& call) {
  const auto title = call.arg<std::string>("title");
  const auto body = call.arg<std::string>("body");
  if (const auto failure = show_system_notification(call.app(), title, body)) throw AppError(*failure);
  return nullptr;
}

JsonValue notify_attention(CommandContext& call) {
  return notify_user_attention(call.app(), call.arg<AttentionPayload>("payload"));
}

JsonValue refresh_recent_docs(CommandContext& call) {
  auto docs = call.arg<std::vector<RecentDocMenuItem>>("docs");
  auto state = call.state<RecentDocsState>("state");
  std::vector<RecentDocMenuItem> copy;
  {
    std::lock_guard held(state->mutex);
    state->items = std::move(docs);
    copy = state->items;
  }
  // Built outside the lock: the menu routing may be looking a choice up.
  require_window_layer(call.app())->set_menu(build_app_menu(copy));
  return nullptr;
}

JsonValue reload_current(CommandContext& call) {
  require_window_layer(call.app())->reload(call.window());
  return nullptr;
}

JsonValue open_devtools(CommandContext& call) {
  if (!require_window_layer(call.app())->window(call.window())) throw AppError(no_window_text(call.window()));
  throw AppError("Web inspector is disabled in release builds");
}

// ---- the store plugin

std::shared_ptr<SettingsStores> stores_of(const CommandContext& call) {
  auto stores = call.app().try_state<SettingsStores>();
  if (!stores) throw AppError("the settings stores are not set up");
  return stores;
}

// The file sides of the store commands, as the blocking pool runs them
// (named types: g++ 12 warns of lambdas kept in a coroutine's frame).
struct OpenStore {
  std::shared_ptr<SettingsStores> stores;
  std::filesystem::path relative;
  std::shared_ptr<SettingsStore> operator()() const { return stores->open(relative); }
};
struct SaveStore {
  std::shared_ptr<SettingsStore> store;
  void operator()() const { store->save(); }
};

using StoreOp = JsonValue (*)(SettingsStore&, const CommandContext&);

// Opens the call's store on the blocking pool (a first open reads its
// file), then runs `op` on it; `save` writes it there too.
boost::asio::awaitable<JsonValue> run_store_command(CommandContext call, StoreOp op, bool save) {
  OpenStore open{stores_of(call), store_relative_path(call.arg<std::string>("path"))};
  std::shared_ptr<SettingsStore> store = co_await call.app().runtime().blocking().run(std::move(open));
  if (save) {
    SaveStore saving{store};
    co_await call.app().runtime().blocking().run(std::move(saving));
    co_return nullptr;
  }
  co_return op(*store, call);
}

struct StoreCommand {
  StoreOp op;
  bool save = false;
  boost::asio::awaitable<JsonValue> operator()(CommandContext call) const {
    return run_store_command(std::move(call), op, save);
  }
};

JsonValue store_get(SettingsStore& store, const CommandContext& call) {
  auto value = store.get(call.arg<std::string>("key"));
  return value ? std::move(*value) : JsonValue(nullptr);
}
JsonValue store_set(SettingsStore& store, const CommandContext& call) {
  store.set(call.arg<std::string>("key"), call.arg<JsonValue>("value"));
  return nullptr;
}
JsonValue store_delete(SettingsStore& store, const CommandContext& call) {
  return store.erase(call.arg<std::string>("key"));
}
JsonValue store_has(SettingsStore& store, const CommandContext& call) { return store.has(call.arg<std::string>("key")); }
JsonValue store_keys(SettingsStore& store, const CommandContext&) {
  JsonValue out = JsonValue::array();
  for (auto& key : store.keys()) out.push_back(std::move(key));
  return out;
}

}  // namespace desktop_detail

void bind_desktop_commands(CommandRegistry& commands) {
  using namespace desktop_detail;
  commands.bind("webview_open_devtools", SyncBody(open_devtools));
  commands.bind("webview_reload_current", SyncBody(reload_current));
  commands.bind("menu_is_debug_build", SyncBody([](CommandContext&) -> JsonValue { return false; }));
  commands.bind("menu_refresh_recent_docs", SyncBody(refresh_recent_docs));
  commands.bind("set_dock_badge_count", SyncBody(set_dock_badge_count));
  commands.bind("show_system_notification", SyncBody(show_notification));
  commands.bind("notify_user_attention", SyncBody(notify_attention));
}

void add_store_plugin(CommandRegistry& commands) {
  using namespace desktop_detail;
  auto plugin = std::make_shared<Plugin>("store");
  plugin->bind("get", true, AsyncBody(StoreCommand{store_get}));
  plugin->bind("set", true, AsyncBody(StoreCommand{store_set}));
  plugin->bind("delete", true, AsyncBody(StoreCommand{store_delete}));
  plugin->bind("has", true, AsyncBody(StoreCommand{store_has}));
  plugin->bind("keys", true, AsyncBody(StoreCommand{store_keys}));
  plugin->bind("save", true, AsyncBody(StoreCommand{nullptr, true}));
  commands.add_plugin(std::move(plugin));
}

}  // namespace quenlor::app
