#pragma once
// The per-user scope switch (AppServices::user_scope): when the signed-in
// user changes, the stores scoped per user follow. The scope is the user id
// as the backend gives it, or "anonymous".
//
// refresh_user_scoped_paths(app, state, scope):
//   the agent user folder <home>/.quenlor/users/<scope> (made; home: the
//   user's home folder, else the current folder, else "."), then the recall
//   memory over its sessions.db swapped into AppState::recall_memory
//   through AppServices::open_recall (the recall memory's constructor;
//   skipped while no area installs it).
// refresh_user_scoped_vesko_book_db(app, scope, key):
//   1. the data user folder D/users/<scope> (made);
//   2. with a master key: the book key (purposes::kVeskoBook) registered
//      for D/users/<scope>/vesko-book.db and C/users/<scope>/vesko-book.db,
//      the evolution key (purposes::kEvolution) for
//      C/users/<scope>/evolution-data.db and D/users/<scope>/evolution-data.db;
//      without one nothing is registered;
//   3. the document book re-pointed (AppServices::ui.init_sqlite_resources)
//      to D/users/<scope>/vesko-book.db under the book key; its failure is
//      the operation's, and the steps after it do not run;
//   4. the formula watchlist cache deleted (delete_zir_watchlist_cache);
//   5. in the background, the watchlists no document refers to purged
//      (ui.referenced_watchlist_ids, then purge_orphaned_watchlists; each
//      failure logged as a warning).
//   A participant not installed is skipped. A failure never undoes the
//   steps before it.
// Errors: thrown; SecureStorageError for a folder (an unusable scope
// included), the participant's own error otherwise.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;
struct AppState;
struct AppServices;
class MasterKey;

struct ScopeSwitchOptions {
  // The home folder of the agent user folders; the user's when empty.
  std::optional<std::filesystem::path> home;
};

void install_scope_switch(AppServices& services, ScopeSwitchOptions options = {});

// Step 2 above, for the start-up's restored user too.
void register_user_db_keys(App& app, const MasterKey& key, const std::string& scope);
// Step 5 above, as a task of its own.
boost::asio::awaitable<void> purge_orphaned_watchlists_task(App& app);

// The home folder as the switch resolves it.
std::filesystem::path scope_home_dir(const ScopeSwitchOptions& options);

}  // namespace quenlor::app
