/*
 * Connects the watchlist store, listing, snapshots and in-play refresh to the app's commands and
 * services. Each coroutine packs its arguments into a small callable struct and awaits it on the
 * runtime's blocking pool, since the store operations block on a lock and on files. The structs
 * own their data but hold the App by pointer, so the App must outlive the job. Exceptions from the
 * work are not caught here. install_watchlists does the wiring.
 */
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

// The blocking parts of the rows, as named types: coroutine frames that
// hold a callable want a type with linkage (unity builds warn otherwise).
namespace watchlist_commands_detail {

using codec::JsonValue;

// A user with nothing stored gets {"watchlists": []} rather than null, so the caller sees the same
// shape either way.
struct ReadDocument {
  const App* app;
  JsonValue operator()() const {
    return watchlists::read_watchlists_json(*app).value_or(watchlists::empty_watchlists());
  }
};

// The job keeps its own copy of the data, as it runs apart from the coroutine that received it. A
// bare array is accepted, because the store normalises it when writing.
struct WriteDocument {
  const App* app;
  JsonValue data;
  void operator()() const { watchlists::write_watchlists_json(*app, data); }
};

// `success` and `error` keep their defaults of true and empty: a store that cannot be read throws
// out of the call and no response is made.
struct ListDocument {
  const App* app;
  watchlists::WatchlistListRequest request;
  watchlists::WatchlistListResponse operator()() const {
    watchlists::WatchlistListResponse response;
    response.data = watchlists::list_watchlists(*app, request);
    return response;
  }
};

struct RunInplayRefresh {
  day_trading::InplayRefreshConfig config;
  JsonValue operator()() const { return day_trading::run_inplay_refresh(config); }
};

struct Purge {
  const App* app;
  std::set<std::string> referenced;
  std::size_t operator()() const { return watchlists::purge_orphaned_watchlists(*app, referenced); }
};

// A missing key and a value of another type give the same error, for example "`path` must be a
// string".
std::string text_member(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end() || !found->is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return found->get<std::string>();
}

struct SnapshotAction {
  const App* app;
  std::string action;
  JsonValue line;
  JsonValue operator()() const {
    if (action == "register") {
      const auto path = watchlists::register_zir_snapshot(*app);
      // Null tells the caller that there is no snapshot folder, as when nobody is signed in; a
      // one-shot request throws in that case.
      return path ? JsonValue(path->string()) : JsonValue(nullptr);
    }
    if (action == "one_shot") return watchlists::one_shot_zir_snapshot(*app).string();
    if (action == "release") {
      const std::filesystem::path path = text_member(line, "path");
      // The path alone does not say which kind of snapshot it is, so both are tried, and each
      // ignores paths it does not know. A one-shot path is deleted by the first call; a shared one
      // passes it and has its count lowered by the second.
      watchlists::end_one_shot_zir_snapshot(path);
      watchlists::release_zir_snapshot(path);
      return nullptr;
    }
    if (action == "cleanup") {
      watchlists::delete_zir_watchlist_cache(*app);
      return nullptr;
    }
    throw AppError("unknown watchlist_snapshot action `" + action + "`");
  }
};

boost::asio::awaitable<JsonValue> snapshot_dev_op(App& app, JsonValue line) {
  // The action is checked here, so a line without one fails before a job is queued. The whole line
  // goes along because "release" also needs its "path".
  SnapshotAction work{&app, text_member(line, "action"), line};
  co_return co_await app.runtime().blocking().run(std::move(work));
}

// One bad entry fails the whole request instead of being skipped: a dropped id would make its
// watchlist look unreferenced, and the purge could then remove it. Repeats collapse, so ["a", "a",
// "b"] gives two ids.
std::set<std::string> referenced_ids(const JsonValue& line) {
  const auto given = line.find("referenced");
  if (given == line.end() || !given->is_array()) throw AppError("`referenced` must be an array of strings");
  std::set<std::string> referenced;
  for (const JsonValue& id : *given) {
    if (!id.is_string()) throw AppError("`referenced` must be an array of strings");
    referenced.insert(id.get<std::string>());
  }
  return referenced;
}

boost::asio::awaitable<JsonValue> purge_dev_op(App& app, JsonValue line) {
  Purge purge{&app, referenced_ids(line)};
  co_return JsonValue(co_await app.runtime().blocking().run(std::move(purge)));
}

// Turning the list into a set drops repeats and gives the purge its quick lookup. An empty list
// removes nothing, as the purge takes it for a failed scan. The number removed is not passed on.
boost::asio::awaitable<void> purge_service(App& app, std::vector<std::string> ids) {
  Purge purge{&app, std::set<std::string>(ids.begin(), ids.end())};
  (void)co_await app.runtime().blocking().run(std::move(purge));
}

// The context is held by reference across the wait, so it must live until the coroutine ends. The
// job itself takes only the App's address.
boost::asio::awaitable<JsonValue> read_row(CommandContext& call) {
  ReadDocument read{&call.app()};
  co_return co_await call.app().runtime().blocking().run(std::move(read));
}

boost::asio::awaitable<void> write_row(CommandContext& call, JsonValue data) {
  WriteDocument write{&call.app(), std::move(data)};
  co_await call.app().runtime().blocking().run(std::move(write));
}

boost::asio::awaitable<watchlists::WatchlistListResponse> list_row(CommandContext& call,
                                                                   watchlists::WatchlistListRequest request) {
  ListDocument list{&call.app(), std::move(request)};
  co_return co_await call.app().runtime().blocking().run(std::move(list));
}

// Needs no App in the job: the refresh works from the configuration alone, which is moved in.
boost::asio::awaitable<JsonValue> inplay_row(CommandContext& call, day_trading::InplayRefreshConfig config) {
  RunInplayRefresh run{std::move(config)};
  co_return co_await call.app().runtime().blocking().run(std::move(run));
}

}  // namespace watchlist_commands_detail

void install_watchlists(AppServices& services, CommandRegistry& commands) {
  namespace detail = watchlist_commands_detail;
  // The clean-up runs directly on the calling thread, unlike the purge below, which goes through
  // the blocking pool.
  services.delete_zir_watchlist_cache = [](App& app) { watchlists::delete_zir_watchlist_cache(app); };
  services.purge_orphaned_watchlists = detail::purge_service;
  bind_async(commands, "watchlist_read", detail::read_row);
  bind_async(commands, "watchlist_write", detail::write_row, arg<codec::JsonValue>("data"));
  bind_async(commands, "list_watchlists", detail::list_row, arg<watchlists::WatchlistListRequest>("request"));
  bind_async(commands, "run_inplay_refresh", detail::inplay_row, arg<day_trading::InplayRefreshConfig>("config"));
#ifdef QUENLOR_DEV_COMMANDS
  // These two entries exist only in builds that define QUENLOR_DEV_COMMANDS; they reach the
  // snapshot calls and the purge with arguments taken from a JSON line.
  services.dev_ops["watchlist_snapshot"] = detail::snapshot_dev_op;
  services.dev_ops["purge_watchlists"] = detail::purge_dev_op;
#endif
}

}  // namespace quenlor::app
