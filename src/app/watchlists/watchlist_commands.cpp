#include "app/watchlists/watchlist_commands.h"

#include <set>

#include "app/commands/binder.h"
#include "app/day_trading/inplay.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/watchlists/listing.h"
#include "app/watchlists/snapshots.h"
#include "app/watchlists/store.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

#ifdef QUENLOR_DEV_COMMANDS
std::string text_member(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return found->get<std::string>();
}

boost::asio::awaitable<JsonValue> snapshot_dev_op(App& app, JsonValue line) {
  const std::string action = text_member(line, "action");
  auto work = [&app, action, line]() -> JsonValue {
    if (action == "register") {
      const auto path = watchlists::register_zir_snapshot(app);
      return path ? JsonValue(path->string()) : JsonValue(nullptr);
    }
    if (action == "one_shot") return watchlists::one_shot_zir_snapshot(app).string();
    if (action == "release") {
      const std::filesystem::path path = text_member(line, "path");
      watchlists::end_one_shot_zir_snapshot(path);
      watchlists::release_zir_snapshot(path);
      return nullptr;
    }
    if (action == "cleanup") {
      watchlists::delete_zir_watchlist_cache(app);
      return nullptr;
    }
    throw AppError("unknown watchlist_snapshot action `" + action + "`");
  };
  co_return co_await app.runtime().blocking().run(std::move(work));
}

boost::asio::awaitable<JsonValue> purge_dev_op(App& app, JsonValue line) {
  const auto given = line.find("referenced");
  if (given == line.end() || !given->is_array()) throw AppError("`referenced` must be an array of strings");
  std::set<std::string> referenced;
  for (const JsonValue& id : *given) {
    if (!id.is_string()) throw AppError("`referenced` must be an array of strings");
    referenced.insert(id.get<std::string>());
  }
  auto purge = [&app, referenced = std::move(referenced)] {
    return watchlists::purge_orphaned_watchlists(app, referenced);
  };
  co_return JsonValue(co_await app.runtime().blocking().run(std::move(purge)));
}
#endif

}  // namespace

void install_watchlists(AppServices& services, CommandRegistry& commands) {
  services.delete_zir_watchlist_cache = [](App& app) { watchlists::delete_zir_watchlist_cache(app); };
  services.purge_orphaned_watchlists = [](App& app, std::vector<std::string> ids) -> boost::asio::awaitable<void> {
    auto purge = [&app, referenced = std::set<std::string>(ids.begin(), ids.end())] {
      (void)watchlists::purge_orphaned_watchlists(app, referenced);
    };
    co_await app.runtime().blocking().run(std::move(purge));
  };
  bind_async(commands, "watchlist_read", [](CommandContext& call) -> boost::asio::awaitable<JsonValue> {
    auto read = [&app = call.app()] {
      return watchlists::read_watchlists_json(app).value_or(watchlists::empty_watchlists());
    };
    co_return co_await call.app().runtime().blocking().run(std::move(read));
  });
  bind_async(
      commands, "watchlist_write",
      [](CommandContext& call, JsonValue data) -> boost::asio::awaitable<void> {
        auto write = [&app = call.app(), data = std::move(data)] { watchlists::write_watchlists_json(app, data); };
        co_await call.app().runtime().blocking().run(std::move(write));
      },
      arg<JsonValue>("data"));
  bind_async(
      commands, "list_watchlists",
      [](CommandContext& call,
         watchlists::WatchlistListRequest request) -> boost::asio::awaitable<watchlists::WatchlistListResponse> {
        auto list = [&app = call.app(), request = std::move(request)] {
          watchlists::WatchlistListResponse response;
          response.data = watchlists::list_watchlists(app, request);
          return response;
        };
        co_return co_await call.app().runtime().blocking().run(std::move(list));
      },
      arg<watchlists::WatchlistListRequest>("request"));
  bind_async(
      commands, "run_inplay_refresh",
      [](CommandContext& call, day_trading::InplayRefreshConfig config) -> boost::asio::awaitable<JsonValue> {
        auto run = [config = std::move(config)] { return day_trading::run_inplay_refresh(config); };
        co_return co_await call.app().runtime().blocking().run(std::move(run));
      },
      arg<day_trading::InplayRefreshConfig>("config"));
#ifdef QUENLOR_DEV_COMMANDS
  services.dev_ops["watchlist_snapshot"] = snapshot_dev_op;
  services.dev_ops["purge_watchlists"] = purge_dev_op;
#endif
}

}  // namespace quenlor::app
