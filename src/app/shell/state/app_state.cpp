/*
 * Builds the shared state in a fixed order and reads the signed-in user back out of it.
 * create_app_state makes the cache folder first because both providers are built over it, and
 * restores the session before choosing the sessions database because that choice reads
 * active_user_id. The helpers in app_state_detail turn a missing home or bad bridge settings into
 * a fallback, whereas a folder that cannot be made throws out of the coroutine.
 */
#include "app/shell/state/app_state.h"

#include <exception>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/services.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "ordano/config/config.h"
#include "vesko/common/types.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/bridge_clients.h"

namespace quenlor::app {

AppState::AppState() : llm_configs(std::make_unique<AsyncLocked<vesko::LLMSettingsMap>>()) {}
// Defined here, where the full types are included: the header only forward-declares
// vesko::LLMSettingsMap and zir::Scripts, and a unique_ptr needs the complete type to delete it.
AppState::~AppState() = default;

std::optional<UserContext> AppState::user_context(std::string* missing) const {
  std::optional<std::string> user = active_user_id.read();
  // An empty id counts as nobody signed in, the same as no id at all.
  if (!user || user->empty()) {
    if (missing != nullptr) *missing = "not authenticated";
    return std::nullopt;
  }
  // The shared_ptr copy keeps this key alive for the caller even if master_key is overwritten
  // afterwards.
  std::shared_ptr<const MasterKey> key = master_key.read();
  if (!key) {
    if (missing != nullptr) *missing = "master key not loaded";
    return std::nullopt;
  }
  return UserContext{std::move(*user), std::move(key)};
}

UserContext AppState::require_user_context() const {
  std::string missing;
  std::optional<UserContext> user = user_context(&missing);
  if (!user) throw AppError(missing);
  return std::move(*user);
}

namespace app_state_detail {

std::filesystem::path agent_home(const std::filesystem::path& base) {
  try {
    return ordano::find_ordano_home();
  } catch (const std::exception&) {
    // A failed lookup is not an error here; the folder is only named, not created.
    return base / ".ordano";
  }
}

// A provider over the shared cache, connected to the bridge the clients'
// settings name (as `zir tws` and `zir futu` connect without --endpoint);
// without settings, or with settings that do not hold, it serves its cache
// until the bridge control attaches a bridge.
template <class Provider>
std::shared_ptr<Provider> provider_from_settings(const std::filesystem::path& cache, const char* name,
                                                 zir::toolserver::BridgeClientSettings (*settings)(),
                                                 std::string_view token_variable) {
  // Made before the try block, so each failure below still returns a provider over the cache, only
  // without a bridge.
  auto provider = std::make_shared<Provider>(cache);
  try {
    const zir::toolserver::BridgeClientSettings found = settings();
    // No endpoint is the ordinary unconfigured case and is logged as info; settings that throw, or
    // a connection that does, end in the warning below.
    if (!found.endpoint) {
      log::info(std::string(name) + " bridge not configured at start-up: " + found.unavailable);
      return provider;
    }
    zir::toolserver::connect_bridge_client(*provider, *found.endpoint, token_variable);
    log::info(std::string(name) + " provider connected from the client settings to " + found.endpoint->host + ":" +
              std::to_string(found.endpoint->pub_port) + "/" + std::to_string(found.endpoint->cmd_port));
  } catch (const std::exception& e) {
    log::warn(std::string(name) + " bridge settings not used at start-up: " + e.what());
  }
  return provider;
}

std::shared_ptr<zir::TWSDataProvider> tws_provider_from_settings(const std::filesystem::path& cache) {
  return provider_from_settings<zir::TWSDataProvider>(cache, "TWS", &zir::toolserver::tws_client_settings,
                                                      zir::bridge::kTwsBridgeTokenFileVariable);
}

std::shared_ptr<zir::FutuDataProvider> futu_provider_from_settings(const std::filesystem::path& cache) {
  return provider_from_settings<zir::FutuDataProvider>(cache, "Futu", &zir::toolserver::futu_client_settings,
                                                       zir::bridge::kFutuBridgeTokenFileVariable);
}

}  // namespace app_state_detail

boost::asio::awaitable<std::shared_ptr<AppState>> create_app_state(App& app, std::filesystem::path app_dir) {
  const AppServices& services = app.services();
  log::info("Creating app state with app_dir: " + app_dir.string());
  auto state = std::make_shared<AppState>();

  const std::filesystem::path home = files::home_directory().value_or(app_dir);
  // With neither a home directory nor an engine home, an app_dir of "/data" gives
  // "/data/.quenlor/zir_data".
  const std::filesystem::path zir_data = files::quenlor_home().value_or(home / ".quenlor") / "zir_data";
  std::error_code made;
  // A folder that exists already sets no error, so later starts pass through here.
  std::filesystem::create_directories(zir_data, made);
  if (made) throw AppError("failed to create ZIR data cache directory: " + made.message());
  log::info("ZIR data cache directory: " + zir_data.string());

  // Set before the restore, which receives the state and can find auth in it.
  if (services.make_auth) state->auth = services.make_auth(app);
  if (services.restore_session) {
    RestoredSession restored = co_await services.restore_session(app, *state);
    state->active_user_id.write(std::move(restored.user_id));
    state->master_key.write(std::move(restored.master_key));
  }

  const std::filesystem::path agent_home = app_state_detail::agent_home(home);
  std::filesystem::path sessions_db = agent_home / "sessions.db";
  // An empty id, or a user folder that does not resolve, leaves the agent home path chosen above.
  if (const auto user = state->active_user_id.read(); user && !user->empty() && services.user_data_dir) {
    if (const auto dir = services.user_data_dir(*user)) sessions_db = *dir / "sessions.db";
  }
  log::info("Recall sessions DB: " + sessions_db.string());
  if (services.open_recall) {
    // Opened before the lock is taken, so recall_memory is not held during the open and stays
    // unchanged if it throws.
    auto recall = services.open_recall(sessions_db);
    auto slot = co_await state->recall_memory.lock();
    *slot = std::move(recall);
  }

  {
    // Each block ends its lock before the next one begins, so no two of these fields are held
    // together.
    auto scripts = co_await state->zir_scripts.lock();
    *scripts = std::make_unique<zir::Scripts>();
  }
  {
    auto tws = co_await state->tws_provider.lock();
    // A provider already in the slot is kept, and the settings are then not read.
    if (!*tws) *tws = app_state_detail::tws_provider_from_settings(zir_data);
  }
  {
    auto futu = co_await state->futu_provider.lock();
    if (!*futu) *futu = app_state_detail::futu_provider_from_settings(zir_data);
  }
  co_return state;
}

}  // namespace quenlor::app
