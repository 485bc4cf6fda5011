#pragma once
// The plugin "sql": the web view's databases, opened encrypted through the
// SQL store (app/sqlstore/sqlstore.h) under the keys the native side
// registered for their paths.
//
//   plugin:sql|load    {db}                 the URL text; the pool kept under
//                                           the URL as given (two spellings
//                                           of one file are two entries)
//   plugin:sql|execute {db, query, values?} [rows affected, last insert id]
//   plugin:sql|select  {db, query, values?} [{column: value}, ...]
//   plugin:sql|close   {db?}                true; without db every database.
//                                           Closed pools stay listed: using
//                                           one fails as a closed pool until
//                                           the URL is loaded again
// A name never loaded fails "database NAME not loaded". Other texts:
// sqlstore.h. Migrations given to the builder run at the first load of
// their URL (the application gives none).
//
// Locks: DbInstances' reader-writer lock is held for reading through a
// whole execute, select or close, so a load (which opens without the lock
// and takes it for writing only to insert) waits for them; Migrations'
// mutex is held while a load takes out and applies its URL's list. At exit
// every pool is closed.

#include <map>
#include <memory>
#include <string>

#include "app/sqlstore/sqlstore.h"
#include "common/async/async_mutex.h"
#include "common/async/rw_lock.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppServices;

struct DbInstances {
  async::RwLock lock;
  std::map<std::string, std::shared_ptr<sqlstore::DbPool>> pools;
};

struct Migrations {
  async::AsyncMutex mutex;
  std::map<std::string, sqlstore::MigrationList> lists;
};

struct SqlPluginBuilder {
  std::map<std::string, sqlstore::MigrationList> migrations;
};

// The folders a URL maps under, of this application.
sqlstore::DbFolders db_folders_of(const App& app);

// Adds the plugin, its managed states (at set-up), the key registration
// the start-up and the scope switch use, and the exit step.
void install_sql_plugin(AppServices& services, CommandRegistry& commands, SqlPluginBuilder builder = {});
// The plugin's states under management of `app` (set-up; tests).
void manage_sql_states(App& app, const SqlPluginBuilder& builder);

}  // namespace quenlor::app
