/*
 * Starts the configured tool servers, keeps a client for each, and carries calls, listings and
 * notifications to them. initialize() makes one AsyncManagedClient per enabled server, whose
 * start-up (building the client, handshake, tool listing) has one shared outcome, and spawns a
 * reporter that awaits it and emits the events. Later calls await that same outcome, so a call
 * made during start-up waits for it. Calls to one server go through client_by_name() and throw
 * McpError with context; work across servers runs in detached tasks that meet at a Countdown,
 * where a server's failure is logged and does not stop the others.
 */
#include "ordano/mcp/connection_manager.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/async/channel.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/records/event_msg.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::codec::JsonData;
using quenlor::codec::JsonValue;

namespace {

// Only quoted in the error text. The check itself is the loop in is_valid_mcp_server_name(), so
// the two must change together.
constexpr const char* kServerNamePattern = "^[a-zA-Z0-9_-]+$";

std::chrono::nanoseconds startup_timeout_of(const McpServerConfig& config) {
  return config.startup_timeout_sec.value_or(std::chrono::nanoseconds(kDefaultStartupTimeout));
}

std::chrono::nanoseconds tool_timeout_of(const McpServerConfig& config) {
  return config.tool_timeout_sec.value_or(std::chrono::nanoseconds(kDefaultToolTimeout));
}

mcp::InitializeRequestParams initialize_params() {
  mcp::InitializeRequestParams params;
  // An empty object, not null: in MCP the presence of a capability announces it. The requests it
  // invites are served by the sender made in start_server_task().
  params.capabilities.elicitation = JsonData(JsonValue::object());
  params.client_info.name = "ordano-mcp-client";
  params.client_info.title = "Ordano";
  params.client_info.version = "0.0.0";
  params.protocol_version = kMcpProtocolVersion;
  return params;
}

StartupOutcome failed(std::string text) {
  return StartupOutcome{StartupOutcomeError{StartupOutcomeError::Failed{std::move(text)}}};
}

// Callers may pass their sink unchecked, since an empty one is dropped here.
void emit_update(const McpEventSink& events, const std::string& server, McpStartupStatus status) {
  if (!events) return;
  events(Event{"", EventMsg{McpStartupUpdateEvent{server, std::move(status)}}});
}

// The handshake must be finished before the tools are asked for, as MCP allows no ordinary request
// earlier. An exception from either step ends the start-up; run_startup() turns an McpError into a
// failed outcome.
asio::awaitable<ManagedClient> start_server_task(std::string server_name, std::shared_ptr<TarvikClient> client,
                                                 std::chrono::nanoseconds startup_timeout,
                                                 std::chrono::nanoseconds tool_timeout, ToolFilter filter,
                                                 McpEventSink events, ElicitationRequestManager elicitation) {
  auto send_elicitation = elicitation.make_sender(server_name, events);
  auto progress = ElicitationRequestManager::make_progress_sender(events);
  auto handshaking = client->initialize(initialize_params(), startup_timeout, std::move(send_elicitation),
                                        std::move(progress));
  mcp::InitializeResult info = co_await std::move(handshaking);
  auto listing = client->list_tools(std::nullopt, startup_timeout);
  mcp::ListToolsResult tools = co_await std::move(listing);
  ManagedClient managed;
  managed.client = std::move(client);
  managed.tools.reserve(tools.tools.size());
  for (auto& tool : tools.tools) {
    std::string tool_name = tool.name;
    managed.tools.push_back(ToolInfo{server_name, std::move(tool_name), std::move(tool)});
  }
  managed.tool_filter = std::move(filter);
  managed.tool_timeout = tool_timeout;
  const auto& experimental = info.capabilities.experimental;
  // Only the key's presence under `experimental` counts, so even a value of false sets the flag.
  // notify_sandbox_state_change() sends nothing to a server without it.
  managed.server_supports_sandbox_state =
      experimental && experimental->value().is_object() && experimental->value().contains(kSandboxStateCapability);
  co_return managed;
}

// Setting up the OAuth token source of a server with stored tokens reads the
// token store (maybe the keychain) and may fetch the server's metadata over
// HTTP: blocking work, kept off the session's thread.
std::shared_ptr<quenlor::async::BlockingPool> oauth_setup_pool(const McpClientEnvironment& environment) {
  // The environment's own pool goes first. The fallback is a function static, made by the first
  // call that needs it and shared by every later one in the process.
  if (environment.http.pool) return environment.http.pool;
  static const auto pool = std::make_shared<quenlor::async::BlockingPool>(2);
  return pool;
}

using ClientBuilder = std::function<std::shared_ptr<TarvikClient>()>;
using BuiltClient = std::variant<std::shared_ptr<TarvikClient>, std::exception_ptr>;

// Detached, since a transfer on the pool cannot be stopped: a start-up that
// stopped waiting lets the client go here, on the executor.
asio::awaitable<void> build_on_pool(std::shared_ptr<quenlor::async::BlockingPool> pool, ClientBuilder build,
                                    quenlor::async::Channel<BuiltClient>::Sender done) {
  BuiltClient built;
  try {
    auto running = pool->run(std::move(build));
    built = co_await std::move(running);
  } catch (...) {
    // The coroutine is spawned with asio::detached, which drops exceptions, so a failed build
    // travels through the channel as a value and is thrown again by the waiting side.
    built = std::current_exception();
  }
  auto telling = done.send(std::move(built));
  co_await std::move(telling);
}

// The client `build` gives, built on `pool` and waited for at most `timeout`
// (as long as the handshake may take). Throws McpError.
asio::awaitable<std::shared_ptr<TarvikClient>> build_client_off_thread(
    std::shared_ptr<quenlor::async::BlockingPool> pool, ClientBuilder build, std::chrono::nanoseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  auto [done, built] = quenlor::async::make_channel<BuiltClient>(1);
  asio::co_spawn(executor, build_on_pool(std::move(pool), std::move(build), std::move(done)), asio::detached);
  asio::steady_timer timer(executor, timeout);
  // wait_for_one() cancels the slower operation as soon as the other ends. Only the waiting is
  // cancelled, not the build itself, which runs on in its own detached coroutine.
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, built.recv(), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto [order, failure, outcome, timer_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // order[0] is the operation that ended first, by its place in the group: 0 is the channel, 1 the
  // timer.
  if (order[0] == 1) {
    // mcp_init_error_display() searches for "timed out handshaking with MCP server" in this text;
    // rewording it here would lose the advice on startup_timeout_sec there.
    throw McpError("timed out handshaking with MCP server after " + timeout_text(timeout), {"deadline has elapsed"});
  }
  // Three kinds of failure are told apart in turn: the receive itself threw, it ended without a
  // result, or the result is the exception that the build left.
  if (failure) std::rethrow_exception(failure);
  if (!outcome) throw McpError("transport closed");
  if (auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
  co_return std::get<std::shared_ptr<TarvikClient>>(std::move(*outcome));
}

// All that one start-up needs. It is held as const behind a shared_ptr, because a builder on a
// pool thread may still read it after the start-up coroutine has given up waiting.
struct StartupInputs {
  std::string server_name;
  McpServerConfig config;
  OAuthCredentialsStoreMode store_mode;
  quenlor::async::CancellationToken token;
  McpEventSink events;
  ElicitationRequestManager elicitation;
  McpClientEnvironment environment;
  ToolFilter filter;
};

// run_startup() hands over either a finished client or a builder, not both; what the builder gives
// takes the place of the null client.
asio::awaitable<ManagedClient> connect_and_start(std::shared_ptr<const StartupInputs> in,
                                                 std::shared_ptr<TarvikClient> client, ClientBuilder build) {
  // The limit is given whole to each step, not shared between them: with 10 s, a client built on
  // the pool, its handshake and its tool listing may together take close to 30 s.
  const auto startup_timeout = startup_timeout_of(in->config);
  if (build) {
    auto building = build_client_off_thread(oauth_setup_pool(in->environment), std::move(build), startup_timeout);
    client = co_await std::move(building);
  }
  auto starting = start_server_task(in->server_name, std::move(client), startup_timeout, tool_timeout_of(in->config),
                                    in->filter, in->events, in->elicitation);
  co_return co_await std::move(starting);
}

// McpError and cancellation come out as outcome values, so everyone waiting on the shared start-up
// can inspect them. The name is checked first, before any process is started or variable read.
asio::awaitable<StartupOutcome> run_startup(std::shared_ptr<const StartupInputs> in) {
  if (!is_valid_mcp_server_name(in->server_name)) {
    co_return failed("Invalid MCP server name '" + in->server_name + "': must match pattern " + kServerNamePattern);
  }
  std::shared_ptr<TarvikClient> client;
  ClientBuilder build;  // when the client is built off this thread
  std::optional<std::string> failure;
  try {
    if (const auto* stdio = std::get_if<McpStdioTransport>(&in->config.transport)) {
      std::optional<std::filesystem::path> cwd;
      if (stdio->cwd) cwd = std::filesystem::path(*stdio->cwd);
      // A message the server has not taken within the time a whole call may
      // take will not be taken: the server has stopped reading.
      client = TarvikClient::new_stdio_client(in->environment.executor, stdio->command, stdio->args, stdio->env,
                                              stdio->env_vars, cwd, tool_timeout_of(in->config));
    } else {
      const auto& http = std::get<McpStreamableHttpTransport>(in->config.transport);
      // Resolved before the builder is made, so a variable that is unset or empty fails the
      // start-up without any use of the pool or the network.
      const auto token = resolve_bearer_token(in->server_name, http.bearer_token_env_var);
      // Captures `in` and `token` by value and finds the transport again through `in`, since it
      // may run on another thread after this coroutine has ended on a time-out or cancellation.
      build = [in, token]() {
        const auto& http = std::get<McpStreamableHttpTransport>(in->config.transport);
        return TarvikClient::new_streamable_http_client(in->environment.executor, in->server_name, http.url, token,
                                                        http.http_headers, http.env_http_headers, in->store_mode,
                                                        in->environment.http);
      };
      // Without a bearer token, stored OAuth tokens are looked for: built
      // off this thread, under the start-up's time-out and cancellation.
      if (token || !in->environment.http.oauth) {
        client = build();
        // An empty builder tells connect_and_start() to use `client` as it is; left set, it would
        // build a second one.
        build = nullptr;
      }
    }
  } catch (const McpError& error) {
    failure = error.message();
  }
  if (failure) co_return failed(std::move(*failure));
  auto starting = connect_and_start(in, std::move(client), std::move(build));
  std::optional<ManagedClient> managed;
  bool cancelled = false;
  try {
    // The token covers the build on the pool, the handshake and the tool listing. Errors found
    // above, such as a bad name or a missing variable, are reported as Failed even when the token
    // is already cancelled.
    auto racing = quenlor::async::or_cancel(std::move(starting), in->token);
    managed = co_await std::move(racing);
  } catch (const quenlor::async::CancelErr&) {
    cancelled = true;
  } catch (const McpError& error) {
    failure = error.message();
  }
  if (cancelled) co_return StartupOutcome{StartupOutcomeError{StartupOutcomeError::Cancelled{}}};
  if (failure) co_return failed(std::move(*failure));
  co_return StartupOutcome{std::move(*managed)};
}

// Gives nullptr for an unknown name. The pointer goes into the map, so it is good only until
// initialize() replaces the clients.
const AsyncManagedClient* find_client(const std::map<std::string, AsyncManagedClient>& clients,
                                      const std::string& name) {
  const auto it = clients.find(name);
  return it == clients.end() ? nullptr : &it->second;
}

}  // namespace

std::string StartupOutcomeError::display() const {
  if (cancelled()) return "MCP startup cancelled";
  return "MCP startup failed: " + std::get<Failed>(value).error;
}

bool is_valid_mcp_server_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Explicit ASCII ranges, so the locale plays no part and the bytes of a UTF-8 letter are
    // refused: "my_srv-1" passes, "my srv" does not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// No variable configured means no token and is no error. A configured one that is unset, empty or
// not UTF-8 throws, so the start-up fails instead of going on without a token.
std::optional<std::string> resolve_bearer_token(const std::string& server_name,
                                                const std::optional<std::string>& env_var) {
  if (!env_var) return std::nullopt;
  // Ends inside the quoted server name; each message below adds the closing quote.
  const std::string lead = "Environment variable " + *env_var + " for MCP server '" + server_name;
  const char* value = std::getenv(env_var->c_str());
  if (value == nullptr) throw McpError(lead + "' is not set");
  if (!quenlor::codec::is_valid_utf8(value)) throw McpError(lead + "' contains invalid Unicode");
  if (*value == '\0') throw McpError(lead + "' is empty");
  return std::string(value);
}

// Chooses the most helpful text for a start-up that did not succeed. The cases are tried in order:
// the GitHub one goes by the configuration alone, whatever the error says, and the next two by
// phrases in the failure's text. `entry` may be null, which rules out the first case and leaves
// the default time-out in the third.
std::string mcp_init_error_display(const std::string& server_name, const McpAuthStatusEntry* entry,
                                   const StartupOutcomeError& error) {
  if (entry != nullptr) {
    if (const auto* http = std::get_if<McpStreamableHttpTransport>(&entry->config.transport)) {
      if (http->url == kGithubCopilotMcpUrl && !http->bearer_token_env_var &&
          (!http->http_headers || http->http_headers->empty())) {
        return std::string("GitHub MCP does not support OAuth. Log in by adding a personal access token (") +
               kGithubPersonalAccessTokenUrl + ") to your environment and config.toml:\n[mcp_servers." + server_name +
               "]\nbearer_token_env_var = ORDANO_GITHUB_PERSONAL_ACCESS_TOKEN";
      }
    }
  }
  // These hints hang on the wording of errors raised elsewhere, so a changed message there falls
  // through to the general text at the end.
  if (const auto* failure = std::get_if<StartupOutcomeError::Failed>(&error.value)) {
    if (failure->error.find("Auth required") != std::string::npos) {
      return "The " + server_name + " MCP server is not logged in. Run `ordano mcp login " + server_name + "`.";
    }
    if (failure->error.find("request timed out") != std::string::npos ||
        failure->error.find("timed out handshaking with MCP server") != std::string::npos) {
      long long seconds = kDefaultStartupTimeout.count();
      if (entry != nullptr && entry->config.startup_timeout_sec) {
        // Cut to whole seconds, not rounded: 2.5 s is shown as 2, and anything below one second as
        // 0.
        seconds = std::chrono::duration_cast<std::chrono::seconds>(*entry->config.startup_timeout_sec).count();
      }
      return "MCP client for `" + server_name + "` timed out after " + std::to_string(seconds) +
             " seconds. Add or adjust `startup_timeout_sec` in your config.toml:\n[mcp_servers." + server_name +
             "]\nstartup_timeout_sec = XX";
    }
  }
  // A cancelled start-up ends here too, as "failed to start: MCP startup cancelled".
  return "MCP client for `" + server_name + "` failed to start: " + error.display();
}

AsyncManagedClient::AsyncManagedClient(std::string server_name, McpServerConfig config,
                                       OAuthCredentialsStoreMode store_mode, quenlor::async::CancellationToken token,
                                       McpEventSink events, ElicitationRequestManager elicitation,
                                       McpClientEnvironment environment) {
  auto inputs = std::make_shared<StartupInputs>();
  // Must be read from `config` before the move two lines below leaves it without its contents.
  inputs->filter = ToolFilter::from_config(config);
  inputs->server_name = std::move(server_name);
  inputs->config = std::move(config);
  inputs->store_mode = store_mode;
  inputs->token = std::move(token);
  inputs->events = std::move(events);
  inputs->elicitation = std::move(elicitation);
  inputs->environment = std::move(environment);
  std::shared_ptr<const StartupInputs> shared = std::move(inputs);
  // The lambda owns a share of the inputs, so they live as long as the start-up may still need
  // them, whatever becomes of this object.
  startup_ = quenlor::async::SharedOneShot<StartupOutcome>(
      [shared]() -> asio::awaitable<StartupOutcome> { return run_startup(shared); });
}

// Waits for the start-up if it is still running. A failure is returned as a value; turning it into
// an exception is left to the caller, as client_by_name() does.
asio::awaitable<StartupOutcome> AsyncManagedClient::client() const {
  auto waiting = startup_.get();
  StartupOutcome outcome = co_await std::move(waiting);
  co_return outcome;
}

// Waits for the start-up, then for the server's answer. A failed start-up is thrown as McpError,
// while a server without the capability is passed over silently.
asio::awaitable<void> AsyncManagedClient::notify_sandbox_state_change(SandboxState state) const {
  auto waiting = client();
  StartupOutcome outcome = co_await std::move(waiting);
  if (const auto* error = std::get_if<StartupOutcomeError>(&outcome)) throw error->to_error();
  const auto& managed = std::get<ManagedClient>(outcome);
  if (!managed.server_supports_sandbox_state) co_return;
  JsonData params = state.to_json();
  // Bounded by the tool time-out: a server that never answers must not hold
  // the session's sandbox change (or its start-up report) for ever.
  auto asking = managed.client->send_custom_request(kSandboxStateMethod, std::move(params), managed.tool_timeout);
  co_await std::move(asking);
}

McpConnectionManager::McpConnectionManager(McpClientEnvironment environment) : environment_(std::move(environment)) {}

// In ascending order, as the map keeps them, and including servers that are still starting or have
// failed.
std::vector<std::string> McpConnectionManager::server_names() const {
  std::vector<std::string> names;
  for (const auto& [name, client] : clients_) names.push_back(name);
  return names;
}

namespace {

// The tally shared by the reporters of one initialize() call. The mutex guards `remaining` and
// `complete`, which the reporters change; `events` is set before they start and only read
// afterwards.
struct StartupReport {
  std::mutex mutex;
  std::size_t remaining = 0;
  McpStartupCompleteEvent complete;
  McpEventSink events;
};

// Files one server under ready, failed or cancelled, and sends the complete event from the call
// that brings `remaining` to 0. With two servers the first call leaves 1 and sends nothing, the
// second leaves 0 and sends. It must therefore run exactly once for each started server.
void report_done(const std::shared_ptr<StartupReport>& report, const std::string& name, const StartupOutcome& outcome) {
  bool last = false;
  {
    std::lock_guard lock(report->mutex);
    if (std::holds_alternative<ManagedClient>(outcome)) {
      report->complete.ready.push_back(name);
    } else {
      const auto& error = std::get<StartupOutcomeError>(outcome);
      if (const auto* failure = std::get_if<StartupOutcomeError::Failed>(&error.value)) {
        report->complete.failed.push_back(McpStartupFailure{name, failure->error});
      } else {
        report->complete.cancelled.push_back(name);
      }
    }
    last = --report->remaining == 0;
  }
  // Done after the lock is released, so the sink does not run under the mutex. Moving `complete`
  // out is allowed because the last reporter is the only one still to touch it.
  if (last && report->events) report->events(Event{"", EventMsg{std::move(report->complete)}});
}

// Runs detached and outlasts initialize(), so it takes its arguments by value or as a shared_ptr.
asio::awaitable<void> report_startup(std::string name, AsyncManagedClient client, quenlor::async::CancellationToken token,
                                     std::optional<McpAuthStatusEntry> entry, SandboxState sandbox,
                                     std::shared_ptr<StartupReport> report) {
  auto waiting = client.client();
  StartupOutcome outcome = co_await std::move(waiting);
  // Cancellation outweighs the outcome: even a server that started well is counted as cancelled,
  // and gets no Ready or Failed update of its own.
  if (token.is_cancelled()) {
    report_done(report, name, StartupOutcome{StartupOutcomeError{StartupOutcomeError::Cancelled{}}});
    co_return;
  }
  if (const auto* error = std::get_if<StartupOutcomeError>(&outcome)) {
    emit_update(report->events, name,
                McpStartupStatus{McpStartupStatus::Failed{mcp_init_error_display(name, entry ? &*entry : nullptr, *error)}});
  } else {
    std::optional<std::string> warning;
    // Ready is emitted only once the sandbox state has been delivered or refused. An McpError here
    // costs a warning and no more: the server still counts as ready.
    try {
      auto notifying = client.notify_sandbox_state_change(std::move(sandbox));
      co_await std::move(notifying);
    } catch (const McpError& error) {
      warning = error.chain();
    }
    if (warning) quenlor::log::warn("Failed to notify sandbox state to MCP server " + name + ": " + *warning);
    emit_update(report->events, name, McpStartupStatus{McpStartupStatus::Ready{}});
  }
  // Comes after the server's own update, so the complete event follows every Ready and Failed
  // update.
  report_done(report, name, outcome);
}

}  // namespace

// Sets the start-ups going and returns without waiting for them; progress is told through
// `events`. With a token that is already cancelled it does nothing: no event is sent and the
// earlier clients stay in place.
asio::awaitable<void> McpConnectionManager::initialize(std::map<std::string, McpServerConfig> servers,
                                                       OAuthCredentialsStoreMode store_mode,
                                                       std::map<std::string, McpAuthStatusEntry> auth_entries,
                                                       McpEventSink events, quenlor::async::CancellationToken cancel,
                                                       SandboxState sandbox_state) {
  if (cancel.is_cancelled()) co_return;
  std::map<std::string, AsyncManagedClient> clients;
  ElicitationRequestManager elicitation;
  auto report = std::make_shared<StartupReport>();
  report->events = events;
  struct Started {
    std::string name;
    quenlor::async::CancellationToken token;
  };
  std::vector<Started> started;
  for (const auto& [name, config] : servers) {
    // A disabled server gets neither a client nor an event, and later calls to it fail as for an
    // unknown name.
    if (!config.enabled) continue;
    // The client and its reporter get the same token, so both judge the cancellation alike.
    auto token = cancel.child_token();
    emit_update(events, name, McpStartupStatus{McpStartupStatus::Starting{}});
    clients.emplace(name, AsyncManagedClient(name, config, store_mode, token, events, elicitation, environment_));
    started.push_back(Started{name, token});
  }
  // The full count and `clients_` must both stand before the first reporter is spawned:
  // report_done() counts down from the one, and the loop below copies its clients from the other.
  report->remaining = started.size();
  clients_ = std::move(clients);
  // Kept with the clients it was given to, because resolve_elicitation() has to answer the
  // requests that they raise.
  elicitation_requests_ = elicitation;
  // Without servers no reporter would run, so the complete event is sent from here with empty
  // lists.
  if (started.empty()) {
    if (events) events(Event{"", EventMsg{McpStartupCompleteEvent{}}});
    co_return;
  }
  for (auto& s : started) {
    std::optional<McpAuthStatusEntry> entry;
    if (const auto it = auth_entries.find(s.name); it != auth_entries.end()) entry = it->second;
    asio::co_spawn(environment_.executor,
                   report_startup(s.name, clients_.at(s.name), s.token, std::move(entry), sandbox_state, report),
                   asio::detached);
  }
}

// Waits for the start-ups one after another, so the slowest server decides when the listing is
// ready. Servers that failed or were cancelled are left out without an error.
asio::awaitable<std::unordered_map<std::string, ToolInfo>> McpConnectionManager::list_all_tools() const {
  std::unordered_map<std::string, ToolInfo> listing;
  for (const auto& [name, client] : clients_) {
    auto waiting = client.client();
    StartupOutcome outcome = co_await std::move(waiting);
    auto* managed = std::get_if<ManagedClient>(&outcome);
    if (managed == nullptr) continue;
    // Filtered before the names are qualified, so disabled tools take no part in that step. Each
    // server is qualified by itself; if two arrive at the same name, the later one in the map's
    // order replaces the earlier.
    for (auto& [qualified, info] : qualify_tools(filter_tools(managed->tools, managed->tool_filter))) {
      listing.insert_or_assign(qualified, std::move(info));
    }
  }
  co_return listing;
}

// The way in for every call to a single server: an unknown name throws at once, a start-up under
// way is waited for, and its failure is thrown with context. The caller gets its own
// ManagedClient, whose shared pointer keeps the connection object alive during the call even if
// initialize() replaces the clients.
asio::awaitable<ManagedClient> McpConnectionManager::client_by_name(std::string server_name) const {
  const AsyncManagedClient* client = find_client(clients_, server_name);
  if (client == nullptr) throw McpError("unknown MCP server '" + server_name + "'");
  auto waiting = client->client();
  StartupOutcome outcome = co_await std::move(waiting);
  if (auto* error = std::get_if<StartupOutcomeError>(&outcome)) throw error->to_error().context("failed to get client");
  co_return std::get<ManagedClient>(std::move(outcome));
}

asio::awaitable<mcp::CallToolResult> McpConnectionManager::call_tool(std::string server, std::string tool,
                                                                     std::optional<JsonData> arguments,
                                                                     std::string call_id) const {
  auto looking = client_by_name(server);
  ManagedClient managed = co_await std::move(looking);
  // Checked here as well as in list_all_tools(), since a tool left out of the listing can still be
  // called by name.
  if (!managed.tool_filter.allows(tool)) {
    throw McpError("tool '" + tool + "' is disabled for MCP server '" + server + "'");
  }
  std::optional<McpError> failure;
  std::optional<mcp::CallToolResult> result;
  try {
    auto calling = managed.client->call_tool(tool, std::move(arguments), std::move(call_id), managed.tool_timeout);
    result = co_await std::move(calling);
  } catch (const McpError& error) {
    // Only McpError gains the server and tool names; other exceptions pass through unchanged.
    failure = error.context("tool call failed for `" + server + "/" + tool + "`");
  }
  if (failure) throw *failure;
  co_return std::move(*result);
}

asio::awaitable<mcp::ReadResourceResult> McpConnectionManager::read_resource(std::string server,
                                                                             mcp::ReadResourceRequestParams params) const {
  auto looking = client_by_name(server);
  ManagedClient managed = co_await std::move(looking);
  // Put together before the call, because `params`, and the URI with it, is moved into the
  // request.
  const std::string context = "resources/read failed for `" + server + "` (" + params.uri + ")";
  std::optional<McpError> failure;
  std::optional<mcp::ReadResourceResult> result;
  try {
    auto reading = managed.client->read_resource(std::move(params), managed.tool_timeout);
    result = co_await std::move(reading);
  } catch (const McpError& error) {
    failure = error.context(context);
  }
  if (failure) throw *failure;
  co_return std::move(*result);
}

// Fetches a single page and leaves the cursor to the caller; list_all_resources() is the one that
// follows cursors to the end.
asio::awaitable<mcp::ListResourcesResult> McpConnectionManager::list_resources(
    std::string server, std::optional<mcp::ListResourcesRequestParams> params) const {
  auto looking = client_by_name(server);
  ManagedClient managed = co_await std::move(looking);
  std::optional<McpError> failure;
  std::optional<mcp::ListResourcesResult> result;
  try {
    auto listing = managed.client->list_resources(std::move(params), managed.tool_timeout);
    result = co_await std::move(listing);
  } catch (const McpError& error) {
    failure = error.context("resources/list failed for `" + server + "`");
  }
  if (failure) throw *failure;
  co_return std::move(*result);
}

asio::awaitable<mcp::ListResourceTemplatesResult> McpConnectionManager::list_resource_templates(
    std::string server, std::optional<mcp::ListResourceTemplatesRequestParams> params) const {
  auto looking = client_by_name(server);
  ManagedClient managed = co_await std::move(looking);
  std::optional<McpError> failure;
  std::optional<mcp::ListResourceTemplatesResult> result;
  try {
    auto listing = managed.client->list_resource_templates(std::move(params), managed.tool_timeout);
    result = co_await std::move(listing);
  } catch (const McpError& error) {
    failure = error.context("resources/templates/list failed for `" + server + "`");
  }
  if (failure) throw *failure;
  co_return std::move(*result);
}

namespace {

// The two listings differ only in these.
struct ResourceListing {
  using Item = mcp::Resource;
  static constexpr const char* method = "resources/list";
  // Ends with an open quote, which list_one_server() closes after the server's name.
  static constexpr const char* warning = "Failed to list resources for MCP server '";
  // Gives one page and the cursor of the next, or nullopt after the last. Without a cursor no
  // params are passed at all, which asks for the first page.
  static asio::awaitable<std::pair<std::vector<Item>, std::optional<std::string>>> page(
      const ManagedClient& managed, std::optional<std::string> cursor) {
    std::optional<mcp::ListResourcesRequestParams> params;
    if (cursor) params = mcp::ListResourcesRequestParams{std::move(cursor)};
    auto listing = managed.client->list_resources(std::move(params), managed.tool_timeout);
    mcp::ListResourcesResult result = co_await std::move(listing);
    co_return std::pair{std::move(result.resources), std::move(result.next_cursor)};
  }
};

struct TemplateListing {
  using Item = mcp::ResourceTemplate;
  static constexpr const char* method = "resources/templates/list";
  static constexpr const char* warning = "Failed to list resource templates for MCP server '";
  // Keeps to the same contract as ResourceListing::page(), so that list_every_page() can use
  // either type.
  static asio::awaitable<std::pair<std::vector<Item>, std::optional<std::string>>> page(
      const ManagedClient& managed, std::optional<std::string> cursor) {
    std::optional<mcp::ListResourceTemplatesRequestParams> params;
    if (cursor) params = mcp::ListResourceTemplatesRequestParams{std::move(cursor)};
    auto listing = managed.client->list_resource_templates(std::move(params), managed.tool_timeout);
    mcp::ListResourceTemplatesResult result = co_await std::move(listing);
    co_return std::pair{std::move(result.resource_templates), std::move(result.next_cursor)};
  }
};

// Every page of one server. A cursor seen before in this listing (not only
// the last one) would loop for ever, and so would a server that never stops
// giving new ones: both end the listing with an error.
template <class Listing>
asio::awaitable<std::vector<typename Listing::Item>> list_every_page(ManagedClient managed) {
  std::vector<typename Listing::Item> items;
  std::set<std::string> seen;
  std::optional<std::string> cursor;
  for (std::size_t pages = 0;; ++pages) {
    // Tested before asking, with `pages` counted from 0, so exactly kMaxResourcePages pages may be
    // fetched. If the last of them still names another, the listing throws and the items gathered
    // so far are lost.
    if (pages == kMaxResourcePages) throw McpError(std::string(Listing::method) + " returned too many pages");
    auto paging = Listing::page(managed, cursor);
    auto [page, next] = co_await std::move(paging);
    for (auto& item : page) items.push_back(std::move(item));
    if (!next) co_return items;
    // insert() reports false for a cursor already in the set: with the cursors a, b, a the listing
    // throws after its third page.
    if (!seen.insert(*next).second) throw McpError(std::string(Listing::method) + " returned duplicate cursor");
    cursor = std::move(next);
  }
}

// Collects the results of one list_all() call. It is shared by detached tasks, so `lists` is
// written only under the mutex.
template <class Listing>
struct ListingGather {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<typename Listing::Item>> lists;
};

// Logs a failure and leaves the server out of the result, so one bad server does not spoil the
// listing. A server that answers with no items does get an entry, an empty one.
template <class Listing>
asio::awaitable<void> list_one_server(std::string name, ManagedClient managed,
                                      std::shared_ptr<ListingGather<Listing>> gather) {
  std::optional<std::string> failure;
  std::vector<typename Listing::Item> items;
  try {
    auto listing = list_every_page<Listing>(std::move(managed));
    items = co_await std::move(listing);
  } catch (const McpError& error) {
    failure = error.chain();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    quenlor::log::warn(std::string(Listing::warning) + name + "': " + *failure);
    co_return;
  }
  // Taken only after the last await, so the lock is not held across a suspension.
  std::lock_guard lock(gather->mutex);
  gather->lists[name] = std::move(items);
}

// Counts the tasks of one call down; the last one to end lets the call go on.
struct Countdown {
  // `n` must equal the number of one_done() calls to come and be at least 1: with 0 tasks nothing
  // would set `done`, and the waiter would hang.
  explicit Countdown(std::size_t n) : left(n) {}
  std::mutex mutex;
  std::size_t left;
  quenlor::async::SharedOneShot<bool> done;
  void one_done() {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      last = --left == 0;
    }
    // Only the call that saw the count reach 0 gets here, so `done` is set once, after the lock is
    // released.
    if (last) done.set(true);
  }
};

// one_done() has to be reached however the listing ends, or list_all() would wait for ever. That
// is why list_one_server() catches its errors instead of passing them on.
template <class Listing>
asio::awaitable<void> list_counted(std::string name, ManagedClient managed, std::shared_ptr<ListingGather<Listing>> gather,
                                   std::shared_ptr<Countdown> countdown) {
  auto listing = list_one_server<Listing>(std::move(name), std::move(managed), std::move(gather));
  co_await std::move(listing);
  countdown->one_done();
}

// Works in two rounds: first it waits for the start-ups in turn and keeps the clients that came
// up, then it lists those servers side by side.
template <class Listing>
asio::awaitable<std::unordered_map<std::string, std::vector<typename Listing::Item>>> list_all(
    const std::map<std::string, AsyncManagedClient>& clients) {
  auto gather = std::make_shared<ListingGather<Listing>>();
  std::vector<std::pair<std::string, ManagedClient>> started;
  for (const auto& [name, client] : clients) {
    auto waiting = client.client();
    StartupOutcome outcome = co_await std::move(waiting);
    if (auto* managed = std::get_if<ManagedClient>(&outcome)) started.emplace_back(name, std::move(*managed));
  }
  // Returns before a Countdown of 0 is made, which would never finish.
  if (started.empty()) co_return std::move(gather->lists);
  // The servers are listed side by side; the call ends when all have.
  const auto executor = co_await asio::this_coro::executor;
  auto countdown = std::make_shared<Countdown>(started.size());
  for (auto& [name, managed] : started) {
    asio::co_spawn(executor, list_counted<Listing>(name, std::move(managed), gather, countdown), asio::detached);
  }
  auto finishing = countdown->done.get();
  co_await std::move(finishing);
  std::lock_guard lock(gather->mutex);
  co_return std::move(gather->lists);
}

// A failed start-up and a failed send both arrive as exceptions from the client and both end as a
// warning, so the countdown is reached either way.
asio::awaitable<void> notify_one(AsyncManagedClient client, SandboxState state, std::shared_ptr<Countdown> countdown) {
  std::optional<std::string> failure;
  try {
    auto notifying = client.notify_sandbox_state_change(std::move(state));
    co_await std::move(notifying);
  } catch (const McpError& error) {
    failure = error.chain();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) quenlor::log::warn("Failed to notify sandbox state change to MCP server: " + *failure);
  countdown->one_done();
}

}  // namespace

// list_all() refers to `clients_` while it waits for the start-ups, so the manager must outlive
// the awaitable and must not be initialised again meanwhile.
asio::awaitable<mcp::ResourceMap> McpConnectionManager::list_all_resources() const {
  auto listing = list_all<ResourceListing>(clients_);
  auto lists = co_await std::move(listing);
  co_return lists;
}

asio::awaitable<mcp::ResourceTemplateMap> McpConnectionManager::list_all_resource_templates() const {
  auto listing = list_all<TemplateListing>(clients_);
  auto lists = co_await std::move(listing);
  co_return lists;
}

asio::awaitable<void> McpConnectionManager::send_custom_notification(std::string server, std::string method,
                                                                     std::optional<JsonData> params) const {
  auto looking = client_by_name(server);
  ManagedClient managed = co_await std::move(looking);
  // Written while `method` is still whole; the call below moves it away.
  const std::string context = "custom notification `" + method + "` failed for `" + server + "`";
  std::optional<McpError> failure;
  try {
    // Bounded like a call: the session's notification loop holds its lock on
    // the servers while this waits, and every later notification with it.
    auto sending = managed.client->send_custom_notification(std::move(method), std::move(params), managed.tool_timeout);
    co_await std::move(sending);
  } catch (const McpError& error) {
    failure = error.context(context);
  }
  if (failure) throw *failure;
}

asio::awaitable<void> McpConnectionManager::notify_sandbox_state_change(SandboxState state) const {
  // With no clients the countdown below would start at 0 and never finish.
  if (clients_.empty()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  // Counts every client, failed ones too, since notify_one() counts down for each. A server still
  // starting holds the call up until its start-up ends.
  auto countdown = std::make_shared<Countdown>(clients_.size());
  for (const auto& [name, client] : clients_) {
    asio::co_spawn(executor, notify_one(client, state, countdown), asio::detached);
  }
  auto finishing = countdown->done.get();
  co_await std::move(finishing);
}

// The server's name goes with the id because each server numbers its own requests, so two of them
// may use the same id.
void McpConnectionManager::resolve_elicitation(const std::string& server_name, const mcp::RequestId& id,
                                               ElicitationResponse response) const {
  elicitation_requests_.resolve(server_name, id, std::move(response));
}

// Takes tools, resources and templates one after another, each waiting for all start-ups. A server
// that failed to start adds nothing to these, but its sign-in status is still included if the
// caller passed one.
asio::awaitable<McpListToolsResponseEvent> collect_mcp_snapshot_from_manager(
    const McpConnectionManager& manager, std::map<std::string, McpAuthStatusEntry> auth_statuses) {
  McpListToolsResponseEvent snapshot;
  auto listing_tools = manager.list_all_tools();
  auto tools = co_await std::move(listing_tools);
  // The key is the qualified name; of the ToolInfo only the tool definition is kept, without the
  // server's name.
  for (auto& [name, info] : tools) snapshot.tools.emplace(name, std::move(info.tool));
  auto listing_resources = manager.list_all_resources();
  auto resources = co_await std::move(listing_resources);
  for (auto& [server, list] : resources) snapshot.resources.emplace(server, std::move(list));
  auto listing_templates = manager.list_all_resource_templates();
  auto templates = co_await std::move(listing_templates);
  for (auto& [server, list] : templates) snapshot.resource_templates.emplace(server, std::move(list));
  for (auto& [server, entry] : auth_statuses) snapshot.auth_statuses.emplace(server, entry.auth_status);
  co_return snapshot;
}

}  // namespace ordano
