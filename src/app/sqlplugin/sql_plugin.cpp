/*
 * Serves the web view's SQL commands from a map of open pools keyed by the URL text. A load opens
 * a pool, applies the migrations waiting for its URL and puts it in the map; the other commands
 * look the pool up and await it under the read lock. The two managed states have to be in place
 * before a command runs, which the set-up step added by the installer sees to. At exit the pools
 * still listed are closed one after another.
 */
#include "app/sqlplugin/sql_plugin.h"

#include "app/shell/app.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace sql_plugin_detail {

using codec::JsonValue;
using sqlstore::DbPool;
using sqlstore::Error;

// Missing values become an empty array, so a statement without parameters needs none; a value of
// another type fails as an invalid argument before the database is touched.
JsonValue values_of(const CommandContext& call) {
  auto values = call.optional_arg<JsonValue>("values");
  if (!values) return JsonValue::array();
  if (!values->is_array()) throw AppError(invalid_args_text(call.command(), "values", "expected a sequence"));
  return std::move(*values);
}

// The pool loaded under `db`; the caller holds the map's read lock.
const std::shared_ptr<DbPool>& loaded(const DbInstances& instances, const std::string& db) {
  const auto found = instances.pools.find(db);
  if (found == instances.pools.end()) throw Error::not_loaded(db);
  return found->second;
}

boost::asio::awaitable<JsonValue> load(CommandContext call) {
  const auto db = call.arg<std::string>("db");
  auto instances = call.state<DbInstances>("db_instances");
  auto migrations = call.state<Migrations>("migrations");
  std::shared_ptr<DbPool> pool = co_await DbPool::connect_async(db, db_folders_of(call.app()));
  {
    auto held = co_await migrations->mutex.lock();
    const auto found = migrations->lists.find(db);
    if (found != migrations->lists.end()) {
      // The list leaves the map before it is applied, so a later load of the same URL finds
      // nothing to run.
      sqlstore::MigrationList list = std::move(found->second);
      migrations->lists.erase(found);
      co_await pool->migrate_async(std::move(list));
    }
  }
  // Declared outside the block so that a replaced pool is let go only after the write lock: its
  // destructor may write to the engine, and no command should wait for that.
  std::shared_ptr<DbPool> replaced;
  {
    auto held = co_await instances->lock.write();
    auto& slot = instances->pools[db];
    replaced = std::move(slot);
    slot = std::move(pool);
  }
  co_return JsonValue(db);
}

boost::asio::awaitable<JsonValue> execute(CommandContext call) {
  const auto db = call.arg<std::string>("db");
  auto query = call.arg<std::string>("query");
  JsonValue values = values_of(call);
  auto instances = call.state<DbInstances>("db_instances");
  // Declared after instances, so the lock is released before the state that contains it can go.
  auto held = co_await instances->lock.read();
  const sqlstore::ExecuteResult result = co_await loaded(*instances, db)->execute_async(std::move(query), std::move(values));
  // Three changed rows and a last id of 42 are answered as [3,42].
  co_return JsonValue::array({result.rows_affected, result.last_insert_id});
}

boost::asio::awaitable<JsonValue> select(CommandContext call) {
  const auto db = call.arg<std::string>("db");
  auto query = call.arg<std::string>("query");
  JsonValue values = values_of(call);
  auto instances = call.state<DbInstances>("db_instances");
  auto held = co_await instances->lock.read();
  co_return co_await loaded(*instances, db)->select_async(std::move(query), std::move(values));
}

boost::asio::awaitable<JsonValue> close(CommandContext call) {
  const auto db = call.optional_arg<std::string>("db");
  auto instances = call.state<DbInstances>("db_instances");
  auto held = co_await instances->lock.read();
  std::vector<std::string> names;
  if (db) {
    names.push_back(*db);
  } else {
    for (const auto& [name, pool] : instances->pools) names.push_back(name);
  }
  // A name that was never loaded throws here, and an error ends the loop with the later pools
  // still open.
  for (const std::string& name : names) co_await loaded(*instances, name)->close_async();
  co_return JsonValue(true);
}

boost::asio::awaitable<void> close_all(App& app) {
  auto instances = app.try_state<DbInstances>();
  // An exit before the set-up has run finds no state and has nothing to close.
  if (!instances) co_return;
  auto held = co_await instances->lock.read();
  for (const auto& [name, pool] : instances->pools) {
    // Caught for each pool, so one failure is logged and the pools after it are still closed.
    try {
      co_await pool->close_async();
    } catch (const std::exception& e) {
      log::warn("closing database " + name + " failed: " + e.what());
    }
  }
}

}  // namespace sql_plugin_detail

sqlstore::DbFolders db_folders_of(const App& app) { return {app.folders().data, app.folders().config}; }

void manage_sql_states(App& app, const SqlPluginBuilder& builder) {
  app.manage(std::make_shared<DbInstances>());
  auto migrations = std::make_shared<Migrations>();
  // Copied, because the builder belongs to the set-up step; the loads then take lists out of this
  // copy.
  migrations->lists = builder.migrations;
  app.manage(std::move(migrations));
}

void install_sql_plugin(AppServices& services, CommandRegistry& commands, SqlPluginBuilder builder) {
  using namespace sql_plugin_detail;
  auto plugin = std::make_shared<Plugin>("sql");
  plugin->bind("load", true, AsyncBody(load));
  plugin->bind("execute", true, AsyncBody(execute));
  plugin->bind("select", true, AsyncBody(select));
  plugin->bind("close", true, AsyncBody(close));
  commands.add_plugin(std::move(plugin));
  services.manage_at_setup.push_back([builder = std::move(builder)](App& app) { manage_sql_states(app, builder); });
  services.register_db_key = [](const std::string& path, const std::string& key_hex) {
    sqlstore::register_db_encryption_key(path, key_hex);
  };
  services.exit_participants.push_back(ExitParticipant{ExitPhase::after_cleanup, "sql databases", close_all});
}

}  // namespace quenlor::app
