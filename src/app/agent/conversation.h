#pragma once
// Agent conversations of the chat view: one AgentConversationState per
// live conversation (its agent over an agent-core conversation, its
// runner, its pending approvals, its working context), the process-wide
// registry of them, and the operations the IPC commands run.
//
// Life of a conversation: built (create_agent_conversation: directories,
// the "ui-mcp" and "zir" tool servers, the workspace agent's profile, the
// agent-core conversation new or resumed; the view gets
// "ordano_session_configured"), registered (register_session: its runner
// and its credential refresher start, it enters the registry), ended by a
// stop, an idle reap, sign-out, the clean-up of deleted workspaces, a
// credential refresh for another user or a replacement under its id (each
// removal under the registry lock, the shutdown after it), released when
// its last holder lets go (the watchlist snapshot, the agent, the UI
// binding, in that order).
//
// Events to the view:
//   "agent_session_event"  {"conversationId","workspaceId","projectId","event","payload"}
//   "agent_sessions_changed"  the list of live_agent_sessions()
//
// Locks, each held only for a few reads or writes and never across a wait:
// the registry's (taken before a conversation's status lock, never after),
// a conversation's status lock, its approvals' and its runner-stop slot's.
// The working context sits behind an async mutex that the UI action
// commands hold for a whole enrichment; the event handling records into it
// in arrival order through a small outbox (no event waits for it).
//
// Errors: the commands' texts, thrown as AppError; the background parts
// (runner, refresher, shutdowns, emits) log and go on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/account/auth_records.h"
#include "app/agent/agent_context.h"
#include "app/agent/zirserve_bin.h"
#include "common/async/async_locked.h"
#include "common/async/channel.h"
#include "common/async/one_shot.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"
#include "ordano/records/user_input.h"
#include "uimcp/server/ag_ui_mcp_server.h"
#include "vesko/agents/agent.h"
#include "vesko/agents/turn_events.h"

namespace vesko {
class RecallMemory;
}

namespace quenlor::app {

class App;
struct AppState;
// The view state kept per conversation (the message path defines it).
struct AppStateSnapshot;

using vesko::AgentSessionStatus;

inline constexpr std::string_view kUiThreadPrefix = "agent-session:";
inline constexpr std::size_t kWakeCapacity = 8;
inline constexpr std::size_t kRememberedPromptChars = 140;

// The fixed text of a resumed turn.
extern const std::string_view kResumePrompt;
inline constexpr std::string_view kConversationGoneText =
    "The interrupted conversation is no longer open. Reopen it before resuming.";

struct SessionActivity {
  AgentSessionStatus status = AgentSessionStatus::Idle;
  std::optional<std::string> last_prompt;
  std::chrono::system_clock::time_point updated_at;
};

// While it lives, the UI bridge's calls naming the agent-session id act in
// the conversation's workspace and project.
struct UiScopeBinding {
  std::string agent_session_id;
  uimcp::ScopeBinding binding;
};

struct LiveAgentSessionPayload {
  std::string conversation_id;
  std::string workspace_id;
  std::string project_id;
  std::string status;
  bool busy = false;
  bool foreground = false;
  std::optional<std::string> last_prompt;
  std::string updated_at;
  std::string ui_thread_id;

  QUENLOR_RECORD(LiveAgentSessionPayload, QUENLOR_FIELD(conversation_id, "conversationId"),
                 QUENLOR_FIELD(workspace_id, "workspaceId"), QUENLOR_FIELD(project_id, "projectId"),
                 QUENLOR_FIELD(status, "status"), QUENLOR_FIELD(busy, "busy"),
                 QUENLOR_FIELD(foreground, "foreground"), QUENLOR_FIELD(last_prompt, "lastPrompt").null_when_absent(),
                 QUENLOR_FIELD(updated_at, "updatedAt"), QUENLOR_FIELD(ui_thread_id, "uiThreadId"))
  bool operator==(const LiveAgentSessionPayload&) const = default;
};

// RFC 3339 in UTC with "+00:00"; a fraction only when not zero.
std::string view_time_text(std::chrono::system_clock::time_point time);

// `text` as a UUID, else AppError `failure` + the parser's reason
// ("Invalid workspace ID: ...").
ordano::ConversationId parse_conversation_id(std::string_view text, std::string_view failure);

class AgentConversationState : public std::enable_shared_from_this<AgentConversationState> {
 public:
  using StopSender = async::OneShot<std::monostate>::Sender;
  using WakeSender = async::Channel<std::monostate>::Sender;

  AgentConversationState() = default;
  ~AgentConversationState();
  AgentConversationState(const AgentConversationState&) = delete;
  AgentConversationState& operator=(const AgentConversationState&) = delete;

  std::shared_ptr<vesko::VeskoAgent> agent;
  std::string conversation_id;
  std::string agent_session_id;
  std::optional<UiScopeBinding> ui_scope;
  std::shared_ptr<async::AsyncLocked<AgentContext>> agent_context;
  async::AsyncLocked<std::shared_ptr<const AppStateSnapshot>> last_app_state;
  std::optional<std::string> user_email;
  std::optional<std::filesystem::path> zir_snapshot_path;
  std::string workspace_id;  // canonical lower-case text
  std::string project_id;
  std::atomic<std::uint64_t> pending_turns{0};
  WakeSender wake_tx;

  AgentSessionStatus status() const;
  bool is_busy() const;
  SessionActivity activity() const;
  // True when the status changed (updated_at renewed).
  bool store_status(AgentSessionStatus status);
  void remember_prompt(std::string_view prompt);
  LiveAgentSessionPayload live_payload(bool foreground) const;

  // Sends "agent_session_event"; a refusal is logged.
  void emit(App& app, std::string_view event, codec::JsonValue payload) const;

  // Pending approvals: call id and event id, both to the event id.
  void track_approval(const std::string& event_id, const std::string& call_id);
  // The agent-core id of `approval_id` with both its entries removed.
  std::optional<std::string> take_approval(const std::string& approval_id);
  bool approvals_pending() const;

  // Swaps in a new runner's stop (firing the old one); takes it out.
  void replace_runner_stop(std::optional<StopSender> stop);
  void fire_runner_stop();

  // Puts one wake message without waiting (dropped when 8 are waiting).
  void wake();

  // Records into the working context in arrival order (see the header).
  void record_context(App& app, std::function<void(AgentContext&, const AppState*)> change);

  // Submits Shutdown to the agent core; a refusal is logged.
  boost::asio::awaitable<void> shutdown();

  // Set by the build; the activity's creation time.
  void init_activity();

 private:
  mutable std::mutex activity_mutex_;
  SessionActivity activity_;
  mutable std::mutex approvals_mutex_;
  std::map<std::string, std::string> approvals_;
  std::mutex stop_mutex_;
  std::optional<StopSender> runner_stop_;
  std::mutex outbox_mutex_;
  std::deque<std::function<void(AgentContext&, const AppState*)>> outbox_;
  bool draining_ = false;
};

using SharedConversation = std::shared_ptr<AgentConversationState>;

// ---- the registry (AGENT_SESSIONS)
struct AgentSessionRegistry {
  std::optional<std::string> active;
  std::map<std::string, SharedConversation> sessions;
};

// The process-wide registry behind its lock.
struct AgentSessions {
  std::mutex mutex;
  AgentSessionRegistry registry;
};
AgentSessions& agent_sessions();

SharedConversation agent_session(std::optional<std::string_view> conversation_id);
std::vector<LiveAgentSessionPayload> live_agent_sessions();
void emit_sessions_changed(App& app);
boost::asio::awaitable<void> shutdown_sessions(std::vector<SharedConversation> conversations);
boost::asio::awaitable<void> reap_idle_sessions(App& app, std::optional<std::string> keep);
boost::asio::awaitable<void> stop_conversation_outside_workspaces(std::set<std::string> kept_workspaces);
boost::asio::awaitable<void> stop_all_agent_sessions(App& app);
boost::asio::awaitable<void> stop_agent_conversation(App& app, std::optional<std::string> conversation_id);
std::optional<LiveAgentSessionPayload> resolve_agent_ui_session(std::string_view thread_id);
// The registered handles, copied.
std::vector<SharedConversation> registry_snapshot();

// ---- runner and status (the runner's receiving ends come from the build)
struct RunnerEnds {
  async::Channel<std::monostate>::Receiver wake_rx;
};
void set_status(App& app, AgentSessionStatus status, AgentConversationState& conversation);
// Starts the runner (stopping an earlier one) and the credential refresher.
void start_runner(App& app, const SharedConversation& conversation, RunnerEnds ends);
boost::asio::awaitable<void> register_session(App& app, SharedConversation conversation, RunnerEnds ends,
                                              bool make_active);
// The event handling of one turn's event.
void handle_event(App& app, const SharedConversation& conversation, const ordano::Event& event);
// Settles the status after a turn; true when the conversation was retired.
boost::asio::awaitable<bool> finish_turn(App& app, const SharedConversation& conversation, bool failed);

// ---- turn control
boost::asio::awaitable<void> submit_turn(App& app, AgentConversationState& conversation,
                                         std::vector<ordano::UserInput> inputs);
std::vector<ordano::UserInput> resume_turn_inputs(std::string_view requested, std::optional<std::string_view> found);
boost::asio::awaitable<void> submit_approval(App& app, AgentConversationState& conversation,
                                             const std::string& approval_id, std::string_view decision, bool is_exec);
boost::asio::awaitable<void> steer_queued_message(AgentConversationState& conversation, std::string_view id);
boost::asio::awaitable<void> interrupt_vesko_agent(vesko::VeskoAgent& agent);

// ---- credentials of the "zir" tool server
boost::asio::awaitable<void> push_zir_auth_update(const AgentConversationState& conversation,
                                                  const AuthContext& context);
void spawn_zir_credential_refresher(App& app, const SharedConversation& conversation);
// The refresher's period (240 s; tests shorten it).
std::chrono::milliseconds zir_refresh_period();
void set_zir_refresh_period(std::chrono::milliseconds period);
boost::asio::awaitable<void> refresh_agent_conversation_auth_if_needed(App& app,
                                                                       std::optional<std::string> conversation_id,
                                                                       AppState& state, AuthContext context);

// ---- building one (see build.cpp for the steps)
struct BuiltConversation {
  SharedConversation conversation;
  RunnerEnds ends;
};
boost::asio::awaitable<BuiltConversation> create_agent_conversation(App& app, const ordano::ConversationId& workspace,
                                                                    const ordano::ConversationId& project,
                                                                    std::optional<ordano::ConversationId> resume,
                                                                    bool force_new, std::optional<AuthContext> auth,
                                                                    std::shared_ptr<vesko::RecallMemory> recall);

// What tests may change of a build (a managed state; never in the program).
struct AgentBuildOverrides {
  std::optional<std::filesystem::path> program_path;  // instead of /proc/self/exe
};

// The agent core's error in its debug form ("Kind(\"text\")").
std::string ordano_err_debug(const ordano::OrdanoErr& error);

// ---- the command rows and the sign-out hook
struct AppServices;
class CommandRegistry;
void install_agent_conversations(AppServices& services, CommandRegistry& commands);
// send_agent_message (send_message.cpp).
void bind_message_commands(CommandRegistry& commands);
// list_agent_conversations, get_last_n_messages (history_commands.cpp).
void bind_history_commands(CommandRegistry& commands);

}  // namespace quenlor::app
