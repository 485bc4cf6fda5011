// Building one live conversation: its folders, its two tool servers, the
// workspace agent's profile and the agent-core conversation, new or resumed.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "app/account/auth_headers.h"
#include "app/agent/conversation.h"
#include "app/logs/sidecar_log.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/uuid.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/common/ordano_err.h"
#include "ordano/rollout/unified_recorder.h"
#include "ordano/session/ordano.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/web_handler.h"
#include "uimcp/plugin/plugin_state.h"
#include "uimcp/transport/transport_manager.h"
#include "uimcp/transport/ui_mcp_runtime.h"
#include "vesko/memory/recall/recall_memory.h"

namespace quenlor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kZirLogWindow{86400};

// The blocking pool the agent sessions share, for the App's life. Its
// calls hand their results to the runtime's context, so it is joined when
// the runtime stops, while that context still stands.
struct AgentSessionPool {
  std::shared_ptr<async::BlockingPool> pool = std::make_shared<async::BlockingPool>(4);
};

std::shared_ptr<async::BlockingPool> session_pool(App& app) {
  if (auto held = app.try_state<AgentSessionPool>()) return held->pool;
  auto made = std::make_shared<AgentSessionPool>();
  if (app.manage(made)) app.runtime().at_stop([pool = made->pool] { pool->join(); });
  return app.try_state<AgentSessionPool>()->pool;
}

fs::path home_dir() {
  if (auto home = files::home_directory()) return *home;
  std::error_code error;
  auto here = fs::current_path(error);
  return error ? fs::path(".") : here;
}

std::string today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string path_text(const fs::path& path) { return codec::lossy_utf8(path.string()); }

std::string error_text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ordano::OrdanoErr& e) {
    return ordano_err_debug(e);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A stdio tool server of the conversation, enabled, without tool filters.
ordano::McpServerConfig stdio_server(std::string command, std::vector<std::string> args,
                                     std::map<std::string, std::string> env, std::optional<std::string> cwd,
                                     std::chrono::seconds startup) {
  ordano::McpStdioTransport stdio;
  stdio.command = std::move(command);
  stdio.args = std::move(args);
  stdio.env = std::move(env);
  stdio.cwd = std::move(cwd);
  ordano::McpServerConfig entry;
  entry.transport = std::move(stdio);
  entry.startup_timeout_sec = startup;
  entry.tool_timeout_sec = std::chrono::seconds(900);
  return entry;
}

std::string ui_mcp_token(App& app) {
  if (auto runtime = app.try_state<uimcp::UiMcpRuntime>(); runtime && runtime->manager) {
    return runtime->manager->token();
  }
  return uimcp::ui_mcp_launch_token();
}

}  // namespace

fs::path resolve_zirserve_bin(const fs::path& program_dir) {
  const fs::path candidate = program_dir / "zirserve";
  struct stat info {};
  const bool sound = ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                     (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_uid == ::geteuid();
  if (!sound) throw AppError("Failed to spawn zirserve: no zirserve beside the application in " + path_text(program_dir));
  return candidate;
}

boost::asio::awaitable<BuiltConversation> create_agent_conversation(App& app, const ordano::ConversationId& workspace,
                                                                    const ordano::ConversationId& project,
                                                                    std::optional<ordano::ConversationId> resume,
                                                                    bool force_new, std::optional<AuthContext> auth,
                                                                    std::shared_ptr<vesko::RecallMemory> recall) {
  auto state = app.try_state<AppState>();
  const std::string workspace_text = workspace.to_string();
  const std::string project_text = project.to_string();

  // 1-2: the per-user home (the agent core's home, with the sessions store).
  std::string user_id = "anonymous";
  if (state) {
    try {
      user_id = state->require_user_context().user_id;
    } catch (const std::exception&) {
    }
  }
  const fs::path base = home_dir() / ".quenlor";
  fs::path user_home;
  try {
    user_home = user_home_dir(base, user_id);
  } catch (const SecureStorageError& e) {
    throw AppError(e.what());
  }

  // This program: the "ui-mcp" bridge and the sandbox helper of the agent's
  // commands (started under the helper's name, it confines itself before
  // anything else of it runs). Without it every confined command would
  // fail closed.
  fs::path program;
  if (auto overrides = app.try_state<AgentBuildOverrides>(); overrides && overrides->program_path) {
    program = *overrides->program_path;
  } else {
    std::error_code error;
    program = fs::read_symlink("/proc/self/exe", error);
    if (error) throw AppError("Failed to resolve current executable path: " + error.message());
  }

  // 3: the agent core's credentials and conversations.
  auto core_auth = ordano::AuthManager::shared(user_home, true, ordano::AuthCredentialsStoreMode::Auto);
  ordano::SpawnOptions options;
  options.runtime.executor = boost::asio::make_strand(app.runtime().executor());
  options.runtime.blocking = session_pool(app);
  options.runtime.self_exe = program;
  options.handlers =
      ordano::with_mcp_handlers(ordano::with_web_handlers(ordano::with_file_handlers(ordano::with_command_handlers())));
  auto manager = std::make_shared<ordano::ConversationManager>(
      core_auth, ordano::SessionSource{ordano::SessionSource::Exec{}}, std::move(options));

  // 4: the agent's working folder.
  const fs::path work_dir = user_home / "agents" / workspace_text / project_text;
  {
    std::error_code error;
    fs::create_directories(work_dir, error);
    if (error) throw AppError("Failed to create agent working directory: " + error.message());
  }

  // 5-7: the UI-control server's address and this session's binding.
  auto ui_runtime = app.try_state<UiMcpRuntimeState>();
  if (!ui_runtime) throw AppError("UI MCP runtime not initialized");
  const std::string agent_session_id = new_uuid_v4();
  std::optional<UiScopeBinding> ui_scope;
  if (auto plugin = app.try_state<uimcp::PluginState>()) {
    ui_scope.emplace(UiScopeBinding{agent_session_id,
                                    plugin->server.bind_session_scope(agent_session_id, workspace_text, project_text)});
  }

  // 8-10: the two tool servers.
  std::map<std::string, ordano::McpServerConfig> servers;
  // The bridge checks the UI-control server's per-launch token.
  servers.emplace("ui-mcp", stdio_server(path_text(program),
                                         {"--ui-mcp-stdio-bridge", "--sse-url", ui_runtime->sse_url, "--agent-session",
                                          agent_session_id},
                                         {{"QUENLOR_UI_MCP_TOKEN", ui_mcp_token(app)}}, std::nullopt,
                                         std::chrono::seconds(15)));
  const fs::path zirserve = resolve_zirserve_bin(program.parent_path());

  // 11-13: the watchlists zirserve reads and the shared formula cache.
  fs::path watchlist_store = app.folders().data / "watchlists.json";
  const fs::path cache_dir = base / "zir_data";
  {
    std::error_code ignored;
    fs::create_directories(cache_dir, ignored);
  }
  std::optional<fs::path> snapshot = watchlists::register_zir_snapshot(app);
  if (snapshot) watchlist_store = *snapshot;
  // Released again when the build fails below; the record releases it after.
  struct SnapshotHold {
    std::optional<fs::path> path;
    ~SnapshotHold() {
      if (path) watchlists::release_zir_snapshot(*path);
    }
  } snapshot_hold{snapshot};

  // 14-15: zirserve's event log and environment. The credentials reach it by
  // "auth/set" only: an environment is inherited and readable under /proc.
  std::map<std::string, std::string> zir_env{{"QUENLOR_LOG", "info"},
                                             {"QUENLOR_TWS_CACHE_DIR", path_text(cache_dir)},
                                             {"ZIR_TWS_SYNC_TIMEOUT_MS", "300000"}};
  try {
    cleanup_old_logs({"zir_mcp"}, kZirLogWindow);
    const fs::path log_path = app_log_path("zir_mcp");
    prune_sliding_log_file(log_path, kZirLogWindow);
    zir_env["QUENLOR_ZIR_MCP_LOG"] = path_text(log_path);
  } catch (const std::exception& e) {
    log::warn(std::string("zirserve log unavailable: ") + e.what());
  }
  ordano::McpServerConfig zir = stdio_server(path_text(zirserve),
                                             {"--watchlist-store", path_text(watchlist_store), "--vesko-cache-dir",
                                              path_text(cache_dir)},
                                             std::move(zir_env), path_text(work_dir), std::chrono::seconds(60));
  // The tool server's own override of its sign-in check's endpoint (an
  // explicit benchmark or loopback endpoint, which it vets) reaches it when
  // the application has one: local development and tests sign it in there.
  std::get<ordano::McpStdioTransport>(zir.transport).env_vars.push_back("QUENLOR_PROFILE_URL");
  servers.emplace("zir", std::move(zir));

  // 16-17: the workspace agent.
  vesko::AgentConfig profile = vesko::workspace_agent_profile(workspace_text, project_text, today_local());
  profile.working_directory = work_dir;
  profile.agent_home = user_home;
  profile.mcp_servers = std::move(servers);
  // The queue, interrupt and retry settings are the profile's defaults
  // (10 queued, 200 ms, 1000-32000 ms with 250 ms of jitter, 3 attempts).
  if (auth) install_quenlor_auth_headers(*auth);

  // 18: the session to resume.
  std::optional<ordano::ConversationId> target;
  if (!force_new) {
    if (resume) {
      target = resume;
    } else if (recall) {
      auto latest = co_await recall->latest_nonempty_session_id(workspace, project);
      if (!latest.ok()) throw AppError("Failed to read previous session: " + latest.error().display());
      target = latest.value();
    }
  }

  // 19-20: the agent core's configuration and conversation.
  auto translated = profile.try_to_ordano_config();
  if (!translated.ok()) throw AppError("Failed to load workspace agent config: " + translated.error().display());
  ordano::Config config = std::move(translated).value();
  config.cwd = work_dir;
  config.show_raw_agent_reasoning = true;
  std::optional<ordano::NewConversation> started;
  std::exception_ptr failure;
  try {
    if (target) {
      log::info("Resuming Ordano conversation: " + target->to_string());
      // Made apart: g++ 12 destroys a temporary argument of an awaited call twice.
      ordano::InitialHistory history{ordano::UnifiedRolloutRecorder::get_rollout_history(config, *target)};
      started = co_await manager->resume_conversation(config, std::move(history));
    } else {
      started = co_await manager->new_conversation(config);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    throw AppError(std::string(target ? "Failed to resume Ordano conversation: " : "Failed to start Ordano conversation: ") +
                   error_text_of(failure));
  }

  // 21: the scope record that lets the latest session of (W, P) be found.
  if (recall) {
    auto scoped = co_await recall->set_session_scope(started->conversation_id, workspace, project);
    if (!scoped.ok()) throw AppError("Failed to register conversation scope: " + scoped.error().display());
  }

  // 22-25: the agent and the record.
  auto agent = std::make_shared<vesko::VeskoAgent>(
      vesko::VeskoAgent::from_parts(started->conversation_id, started->conversation, std::move(profile)));
  auto registration = std::make_shared<vesko::AgentRegistration>();
  registration->manager = manager;
  registration->conversation_id = started->conversation_id;
  agent->registration = std::move(registration);
  auto [wake_tx, wake_rx] = async::make_channel<std::monostate>(kWakeCapacity);
  auto record = std::make_shared<AgentConversationState>();
  record->agent = std::move(agent);
  record->conversation_id = started->conversation_id.to_string();
  record->agent_session_id = agent_session_id;
  record->ui_scope = std::move(ui_scope);
  record->agent_context = std::make_shared<async::AsyncLocked<AgentContext>>(AgentContext(workspace_text, project_text));
  if (auth) record->user_email = auth->email;
  record->zir_snapshot_path = std::exchange(snapshot_hold.path, std::nullopt);
  record->workspace_id = workspace_text;
  record->project_id = project_text;
  record->wake_tx = std::move(wake_tx);
  record->init_activity();

  // 26: the view hears of the session.
  record->emit(app, "ordano_session_configured", codec::to_json_value(started->session_configured));
  co_return BuiltConversation{std::move(record), RunnerEnds{std::move(wake_rx)}};
}

}  // namespace quenlor::app
