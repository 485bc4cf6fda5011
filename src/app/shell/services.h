#pragma once
// AppServices: what the areas built above the shell plug into its start-up,
// state, exit and IPC. Every part is optional: the shell skips what is
// absent (a start-up task not installed is not started, an exit step
// without its participant does nothing), so the application runs with any
// subset of its areas. An area installs its parts once, before the App is
// built:
//
//   void install_symbol_index(AppServices& services, CommandRegistry& commands) {
//     services.symbol_index_scheduler = [](App& app) { return run_scheduler(app); };
//     commands.bind("refresh_symbol_index", ...);
//   }
//
// Hooks that wait are coroutines on the runtime; hooks fail by throwing
// (the text is what start-up logs). Which failures end start-up and which
// are logged is said per hook.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace vesko {
class RecallMemory;
}

namespace quenlor::app {

class App;
struct AppState;
class AuthManager;
class MasterKey;

// What a session restore found: the signed-in user and that user's key.
struct RestoredSession {
  std::optional<std::string> user_id;
  std::shared_ptr<const MasterKey> master_key;
};

// The per-user scope switch: the stores that follow the signed-in user
// (the agents' sessions database; the web view's database keys, the
// document book and the watchlists). Sign-in runs both with the new user,
// sign-out the second with "anonymous" and no key; their failures are
// logged and ignored. Empty until the area that owns them installs them.
struct UserScopeSwitch {
  std::function<boost::asio::awaitable<void>(App&, AppState&, std::string scope)> refresh_user_scoped_paths;
  std::function<boost::asio::awaitable<void>(App&, std::string scope, std::shared_ptr<const MasterKey> key)>
      refresh_user_scoped_vesko_book_db;
};

// The document book's resources once opened.
struct BookResources {
  std::size_t resource_count = 0;
  bool connected = false;
};

// Where the UI-control server's SSE transport is to listen.
struct SseListen {
  std::string host;
  std::uint16_t port = 0;  // 0: a port the system chooses
  std::string sse_path;
  std::string message_path;
};

// The UI-control plugin ("ui-mcp"): its book and its MCP server.
struct UiControlPlugin {
  // Adds the plugin, configured with the document book's path (set-up,
  // before the window); throwing ends start-up ("Failed to initialize UI
  // MCP plugin: ...").
  std::function<void(App&, const std::filesystem::path& book)> init;
  // Opens the book's resources with its key (lower-case hex) when there is
  // one; throwing is logged ("Failed to initialize SQLite resources: ...").
  std::function<boost::asio::awaitable<BookResources>(App&, std::string path, std::optional<std::string> key_hex)>
      init_sqlite_resources;
  // The watchlist ids the book's documents refer to (under the book's lock).
  std::function<boost::asio::awaitable<std::vector<std::string>>(App&)> referenced_watchlist_ids;
  // Starts the SSE transport and keeps it running; the port it listens on.
  std::function<boost::asio::awaitable<std::uint16_t>(App&, SseListen)> start_sse;
  // Starts the forwarders of tool executions and UI events to the web view.
  std::function<boost::asio::awaitable<void>(App&)> start_listeners;
};

// One live session still running at exit.
struct LiveSessionAtExit {
  enum class Delivery : std::uint8_t { delivered, ended, timed_out };
  std::string run_id;
  // Sends the shutdown control on the session's bounded channel, waiting
  // for room at most `limit`.
  std::function<boost::asio::awaitable<Delivery>(std::chrono::milliseconds limit)> send_shutdown;
};

// The live-session registry as the exit sees it.
struct LiveSessionsAtExit {
  // Removes every session from the registry; how many it held.
  std::function<boost::asio::awaitable<std::size_t>(App&)> remove_all;
  // The registered sessions still running (in use, starting, running,
  // paused or halting).
  std::function<boost::asio::awaitable<std::vector<LiveSessionAtExit>>(App&)> still_running;
};

// The exit steps, in order. The shell's own steps: live_sessions (the
// registry emptied), live_shutdown (the shutdown control to sessions still
// running) and bridges (twslink and futulink killed, their sockets closed,
// the recall memory released). Participants of a phase run after the
// shell's step of that phase, in the order they were added.
enum class ExitPhase : std::uint8_t {
  timed_jobs,          // the local timed jobs told to stop
  live_sessions,       // the live-session registry emptied
  realtime_streams,    // realtime subscriptions stopped
  evolution_sessions,  // evolution sessions cancelled
  live_shutdown,       // sessions registered meanwhile told to shut down
  bridges,             // bridge processes, sockets, recall memory
  after_cleanup,       // after the formula watchlist cache is deleted
};

struct ExitParticipant {
  ExitPhase phase;
  std::string name;
  std::function<boost::asio::awaitable<void>(App&)> run;
};

// What a line type an area adds to `quenlor ipc` may do besides its work:
// write lines of its own and end the session with a status (after the
// exit, as the end of the input does).
class IpcLineOutput {
 public:
  virtual ~IpcLineOutput() = default;
  virtual void write(const codec::JsonValue& line) = 0;
  virtual void exit(int status) = 0;
};

// A line {"type":NAME,...} of `quenlor ipc` (the window layer's headless
// lines), handled on the main thread before the next line is read;
// throwing answers {"type":"error","line":N,"error":what}.
using IpcLineHandler = std::function<void(App&, const codec::JsonValue& line, IpcLineOutput& output)>;

// A developer operation of `quenlor ipc` ({"type":"dev","op":NAME,...}):
// the whole line in, the value of the answer out (throwing answers with the
// error's text). Built only with QUENLOR_DEV_COMMANDS.
using DevOp = std::function<boost::asio::awaitable<codec::JsonValue>(App&, codec::JsonValue line)>;

struct AppServices {
  // ---- the window (set-up, main thread): tray icon, menu bar, main
  // window. Throwing ends start-up ("error while building quenlor app: ...").
  std::function<void(App&)> setup_window;

  // ---- the application state
  // The sign-in manager of AppState::auth.
  std::function<std::shared_ptr<AuthManager>(App&)> make_auth;
  // Restores the last signed-in session; failures stay inside.
  std::function<boost::asio::awaitable<RestoredSession>(App&, AppState&)> restore_session;
  // A user's data folder; nothing when it cannot be made.
  std::function<std::optional<std::filesystem::path>(const std::string& user_id)> user_data_dir;
  // The recall memory over the sessions database; throwing ends start-up.
  std::function<std::shared_ptr<vesko::RecallMemory>(const std::filesystem::path& sessions_db)> open_recall;
  UserScopeSwitch user_scope;
  // Stops every agent conversation (sign-out's first step); never throws.
  std::function<boost::asio::awaitable<void>(App&)> stop_all_agent_sessions;

  // ---- the asynchronous set-up, in its order
  // States put under management beside the application state.
  std::vector<std::function<void(App&)>> manage_at_setup;
  // The trade-alert fill observer, installed as the process's one.
  std::function<void(App&)> install_fill_observer;
  // A per-purpose key of the master key, as lower-case hex.
  std::function<std::string(const MasterKey&, std::string_view purpose)> derive_key_hex;
  // Registers the key of an encrypted database of the web view.
  std::function<void(const std::string& path, const std::string& key_hex)> register_db_key;
  // Deletes the current user's formula watchlist cache (also at exit).
  std::function<void(App&)> delete_zir_watchlist_cache;
  UiControlPlugin ui;
  std::function<boost::asio::awaitable<void>(App&, std::vector<std::string> referenced)> purge_orphaned_watchlists;
  std::function<boost::asio::awaitable<void>(App&)> symbol_index_scheduler;
  // The orphaned sessions found (an array); throwing is logged.
  std::function<boost::asio::awaitable<codec::JsonValue>(App&)> live_session_rehydrate;
  std::function<boost::asio::awaitable<void>(App&)> sync_get_started_docs;
  // Throwing is logged ("Failed to register update cron jobs: ...").
  std::function<void(App&)> register_update_jobs;
  // The update check of the menu's "Check for Updates".
  std::function<boost::asio::awaitable<void>(App&)> manual_update_check;

  // ---- status: the settle task of a broker status that changed.
  std::function<boost::asio::awaitable<void>(App&, std::string component, std::uint64_t generation)>
      observe_broker_status;

  // ---- bridges: ends every realtime subscription of a provider ("tws",
  // "futu") when its bridge stops or ends; absent while no realtime stream
  // state is installed.
  std::function<void(App&, std::string_view provider)> cancel_realtime_subscriptions;

  // ---- exit
  LiveSessionsAtExit live_sessions;
  std::function<void(App&)> clear_tws_bridge_metadata;
  std::vector<ExitParticipant> exit_participants;

  // ---- `quenlor ipc`: line types of the areas and developer operations,
  // by name.
  std::map<std::string, IpcLineHandler, std::less<>> ipc_lines;
  std::map<std::string, DevOp, std::less<>> dev_ops;

  // A currently free TCP port on 127.0.0.1 (free_port.h unless replaced).
  std::function<std::optional<std::uint16_t>()> free_local_port;
};

}  // namespace quenlor::app
