#include "app/account/scope_switch.h"

#include <sodium.h>

#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace scope_switch_detail {

// A key text zeroed when it goes.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

std::string path_text(const std::filesystem::path& path) { return codec::lossy_utf8(path.string()); }

// A purpose key of the master key as hex: the installed derivation, else
// the secure storage's own.
std::string key_hex(const AppServices& services, const MasterKey& key, std::string_view purpose) {
  return services.derive_key_hex ? services.derive_key_hex(key, purpose) : derive_subkey_hex(key, purpose);
}

boost::asio::awaitable<void> refresh_paths(ScopeSwitchOptions options, App& app, AppState& state, std::string scope) {
  const std::filesystem::path user_folder = user_home_dir(scope_home_dir(options) / ".quenlor", scope);
  const AppServices& services = app.services();
  if (!services.open_recall) co_return;
  auto recall = services.open_recall(user_folder / "sessions.db");
  auto slot = co_await state.recall_memory.lock();
  *slot = std::move(recall);
}

boost::asio::awaitable<void> refresh_book(App& app, std::string scope, std::shared_ptr<const MasterKey> key) {
  const AppServices& services = app.services();
  const std::filesystem::path data_user = user_home_dir(app.folders().data, scope);
  const std::filesystem::path book = data_user / "vesko-book.db";
  std::optional<std::string> book_key;
  if (key) {
    register_user_db_keys(app, *key, scope);
    book_key = key_hex(services, *key, purposes::kVeskoBook);
  }
  if (services.ui.init_sqlite_resources) {
    std::exception_ptr failure;
    try {
      co_await services.ui.init_sqlite_resources(app, path_text(book), book_key);
    } catch (...) {
      failure = std::current_exception();
    }
    if (book_key) sodium_memzero(book_key->data(), book_key->size());
    if (failure) std::rethrow_exception(failure);
  } else if (book_key) {
    sodium_memzero(book_key->data(), book_key->size());
  }
  if (services.delete_zir_watchlist_cache) services.delete_zir_watchlist_cache(app);
  if (services.ui.referenced_watchlist_ids && services.purge_orphaned_watchlists) {
    app.runtime().spawn("orphaned watchlist purge", purge_orphaned_watchlists_task(app));
  }
}

}  // namespace scope_switch_detail

std::filesystem::path scope_home_dir(const ScopeSwitchOptions& options) {
  if (options.home) return *options.home;
  if (auto home = files::home_directory()) return *home;
  std::error_code error;
  auto current = std::filesystem::current_path(error);
  if (!error) return current;
  return ".";
}

void register_user_db_keys(App& app, const MasterKey& key, const std::string& scope) {
  using scope_switch_detail::path_text;
  using scope_switch_detail::WipedText;
  const AppServices& services = app.services();
  if (!services.register_db_key) return;
  const std::filesystem::path data_user = app.folders().data / "users" / scope;
  const std::filesystem::path config_user = app.folders().config / "users" / scope;
  {
    const WipedText book{scope_switch_detail::key_hex(services, key, purposes::kVeskoBook)};
    services.register_db_key(path_text(data_user / "vesko-book.db"), book.text);
    services.register_db_key(path_text(config_user / "vesko-book.db"), book.text);
  }
  const WipedText evolution{scope_switch_detail::key_hex(services, key, purposes::kEvolution)};
  services.register_db_key(path_text(config_user / "evolution-data.db"), evolution.text);
  services.register_db_key(path_text(data_user / "evolution-data.db"), evolution.text);
}

boost::asio::awaitable<void> purge_orphaned_watchlists_task(App& app) {
  const AppServices& services = app.services();
  std::vector<std::string> referenced;
  try {
    referenced = co_await services.ui.referenced_watchlist_ids(app);
  } catch (const std::exception& e) {
    log::warn(std::string("get_referenced_watchlist_ids: ") + e.what());
    co_return;
  }
  try {
    co_await services.purge_orphaned_watchlists(app, std::move(referenced));
  } catch (const std::exception& e) {
    log::warn(std::string("purge_orphaned_watchlists: ") + e.what());
  }
}

void install_scope_switch(AppServices& services, ScopeSwitchOptions options) {
  services.user_scope.refresh_user_scoped_paths = [options](App& app, AppState& state, std::string scope) {
    return scope_switch_detail::refresh_paths(options, app, state, std::move(scope));
  };
  services.user_scope.refresh_user_scoped_vesko_book_db = [](App& app, std::string scope,
                                                             std::shared_ptr<const MasterKey> key) {
    return scope_switch_detail::refresh_book(app, std::move(scope), std::move(key));
  };
}

}  // namespace quenlor::app
