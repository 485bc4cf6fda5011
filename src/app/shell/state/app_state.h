#pragma once
// AppState: the one record of process-wide state the application builds at
// start-up and shares with every command and background task until the
// process ends. It holds no folder paths.
//
// Every field is guarded on its own: most behind an async mutex
// (AsyncLocked, async_locked.h), master_key and active_user_id behind a
// reader-writer lock held only for a copy, the rest are handles that guard
// themselves. The optional fields start empty and are filled by their
// operations (the bridge fields when a bridge starts, the user fields at
// sign-in); nothing replaces the state itself. Locks never poison.
//
// Types of the areas built above the shell are declared here only:
// AuthManager, MasterKey (the account), vesko::RecallMemory (the recall
// memory), vesko::LLMSettingsMap (the model settings); their owners fill
// the fields through AppServices.
//
// create_app_state (a coroutine on the runtime, once, awaited by the
// start-up), given the data folder D:
//   1. logs "Creating app state with app_dir: D";
//   2. makes the formula data cache, "zir_data" in the engine home (under
//      D when there is no home), and logs "ZIR data cache directory: P";
//      failure ends start-up: "failed to create ZIR data cache directory: E";
//   3. the sign-in manager (AppServices::make_auth) and the restore of the
//      last session (restore_session): its user and key become
//      active_user_id and master_key;
//   4. the sessions database: "sessions.db" in the user's data folder when
//      someone is signed in and it resolves, else in the agent home
//      (find_ordano_home, else ".ordano" in the home directory); logs
//      "Recall sessions DB: P" and opens the recall memory on it
//      (open_recall; its failure ends start-up);
//   5. the built-in script library, and the TWS and Futu data providers
//      over the cache (a failure of either ends start-up).
//
// require_user_context: the signed-in user's id and master key, the
// identity of every per-user store; AppError "not authenticated" without a
// user, "master key not loaded" with a user but no key. user_context says
// the same without throwing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>  // the dashboards cache holds JSON values

#include "app/shell/async_locked.h"
#include "app/shell/menu/recent_docs.h"  // RecentDocsState, managed at start-up
#include "app/status/tws_health.h"
#include "common/codec/json_text_writer.h"
#include "common/process/process.h"
#include "zir/bridge/zmq_socket.h"

namespace zir {
class TWSDataProvider;
class FutuDataProvider;
class Scripts;
}  // namespace zir

namespace vesko {
class RecallMemory;
class LLMSettingsMap;
}  // namespace vesko

namespace quenlor::app {

class App;
class AuthManager;
class MasterKey;

struct UserContext {
  std::string user_id;
  std::shared_ptr<const MasterKey> master_key;
};

struct AppState {
  AppState();
  ~AppState();

  // ---- the TWS bridge group
  AsyncLocked<std::optional<std::string>> tws_host;
  AsyncLocked<std::optional<std::uint16_t>> tws_port;
  AsyncLocked<std::optional<std::uint16_t>> tws_pub_port;
  AsyncLocked<std::optional<std::uint16_t>> tws_cmd_port;
  AsyncLocked<std::optional<process::Child>> tws_child;
  AsyncLocked<std::optional<std::string>> tws_log_path;
  AsyncLocked<std::optional<zir::bridge::Socket>> tws_cmd_socket;
  AsyncLocked<std::shared_ptr<zir::TWSDataProvider>> tws_provider;
  // The sync-command lock: one synchronous TWS exchange at a time in the
  // application, the replies on "ibtws:sync" carrying no request id
  // (app/bridges/tws/exchange.h).
  async::AsyncMutex tws_lock;
  TwsHealth tws_health;

  // ---- the Futu bridge group
  AsyncLocked<std::optional<std::string>> futu_host;
  AsyncLocked<std::optional<std::uint16_t>> futu_opend_port;
  AsyncLocked<std::optional<std::uint16_t>> futu_pub_port;
  AsyncLocked<std::optional<std::uint16_t>> futu_cmd_port;
  AsyncLocked<std::optional<process::Child>> futu_child;
  AsyncLocked<std::optional<std::string>> futu_log_path;
  AsyncLocked<std::optional<zir::bridge::Socket>> futu_cmd_socket;
  AsyncLocked<std::shared_ptr<zir::FutuDataProvider>> futu_provider;

  // Five texts no operation of the shell writes; the notification polling
  // reads the first three as a stand-in for the sign-in context.
  std::array<AsyncLocked<std::optional<std::string>>, 5> extra_texts;

  // ---- the signed-in user
  std::shared_ptr<AuthManager> auth;
  RwLocked<std::shared_ptr<const MasterKey>> master_key;
  RwLocked<std::optional<std::string>> active_user_id;

  // The model settings of the application's own LLM calls, one shared
  // record per provider (vesko/common/types.h): made with the one default
  // entry, Vesko; setup_llm_config adds or updates entries. Never null.
  std::unique_ptr<AsyncLocked<vesko::LLMSettingsMap>> llm_configs;

  AsyncLocked<std::shared_ptr<vesko::RecallMemory>> recall_memory;
  AsyncLocked<std::unique_ptr<zir::Scripts>> zir_scripts;

  // ---- the caches of the formula-run commands
  AsyncLocked<std::map<std::string, codec::JsonValue>> strategy_dashboards;
  AsyncLocked<std::map<std::string, std::string>> strategy_texts;
  AsyncLocked<std::map<std::string, std::map<std::string, std::string>>> strategy_params;

  // Throws AppError (see above). Two short read locks, never at once.
  UserContext require_user_context() const;
  // The same without throwing: nothing, and the text that AppError would
  // carry in `missing`, when nobody is signed in or the key is not loaded.
  std::optional<UserContext> user_context(std::string* missing) const;
};

// The UI-control server's SSE endpoint once it listens.
struct UiMcpRuntimeState {
  std::string sse_url;  // "http://127.0.0.1:<port>/sse"
  std::uint16_t port = 0;
};

boost::asio::awaitable<std::shared_ptr<AppState>> create_app_state(App& app, std::filesystem::path app_dir);

}  // namespace quenlor::app
