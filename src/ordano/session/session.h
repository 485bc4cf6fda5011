#pragma once
// One agent conversation's session: its settings, history, running task,
// pending approvals, recording and the events it reports.
//
//   SessionConfiguration  the session's current settings; `apply` gives the
//                         settings after an update, or the approval rule's
//                         ConstraintError (nothing changed)
//   TurnContext           the settings one turn runs with (a ToolTurn, so
//                         the tools take it as it is) and its model client
//   SessionState          history with token information, rate limits,
//                         the count of items recorded since the last request
//   Session               an actor owned by its submission loop: the loop
//                         takes one operation at a time; long work (a
//                         turn) runs as a task on the session's executor.
//                         It is the tools' ToolSession.
//   recording             a UnifiedRolloutRecorder behind the session's
//                         outbox: one coroutine hands each batch of
//                         recorded items to the recorder, then puts the
//                         batch's events on the event queue, so no event
//                         is seen before its recording was attempted and
//                         the order of one sender's events is kept
//
// Threads: every coroutine of a session runs on its runtime's executor (one
// thread, or a strand); blocking work (opening a model stream and reading
// it) runs on the runtime's blocking pool. Events may be sent from any
// thread: the event queue and the recorder hand-over are thread-safe, and
// the session's state sits behind a plain mutex that is never held across
// a suspension, an event send or a wait.
//
// Event order: every event is offered to the recording before it is put on
// the event queue, and is followed by its older forms under the same id.
//
// Failures inside a session never end it: they become "error" or "warning"
// events or log lines.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/blocking_pool.h"
#include "common/async/cancel.h"
#include "common/async/shared_one_shot.h"
#include "ordano/config/config.h"
#include "ordano/context/context_manager.h"
#include "ordano/context/turn_item_mapping.h"
#include "ordano/config/requirements.h"
#include "ordano/exec/shell.h"
#include "ordano/exec/unified/manager.h"
#include "ordano/execpolicy/shared_policy.h"
#include "ordano/model/client/model_client.h"
#include "ordano/model/model_family.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/response_input.h"  // spawn_task's default argument needs the whole type
#include "ordano/records/rollout.h"
#include "ordano/records/submission.h"
#include "ordano/records/turn_context.h"
#include "ordano/records/usage.h"
#include "ordano/rollout/unified_recorder.h"
#include "ordano/session/event_channel.h"
#include "ordano/session/user_notifier.h"
#include "ordano/tools/approval_store.h"
#include "ordano/tools/tool_registry.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

class AuthManager;
class ModelsManager;
class SkillsManager;

// Where a session's coroutines and its blocking work run.
struct AgentRuntime {
  boost::asio::any_io_executor executor;  // one thread, or a strand
  std::shared_ptr<quenlor::async::BlockingPool> blocking;
  // This program, which confines commands ("the Linux sandbox program") and
  // writes patches; none: commands that need confining do not run.
  std::optional<std::filesystem::path> self_exe;
};

struct SessionSettingsUpdate {
  std::optional<std::filesystem::path> cwd;
  std::optional<AskForApproval> approval_policy;
  std::optional<SandboxPolicy> sandbox_policy;
  std::optional<std::string> model;
  std::optional<std::optional<ReasoningEffort>> reasoning_effort;  // present and empty: cleared
  std::optional<ReasoningSummary> reasoning_summary;
  std::optional<std::optional<quenlor::codec::JsonData>> final_output_json_schema;
};

struct SessionConfiguration {
  ModelProviderInfo provider;
  std::string model;
  std::optional<ReasoningEffort> model_reasoning_effort;
  ReasoningSummary model_reasoning_summary = ReasoningSummary::Auto;
  std::optional<std::string> developer_instructions;
  std::optional<std::string> user_instructions;
  std::optional<std::string> base_instructions;
  std::optional<std::string> compact_prompt;
  Constrained<AskForApproval> approval_policy = Constrained<AskForApproval>::allow_any(AskForApproval::OnRequest);
  SandboxPolicy sandbox_policy;
  std::filesystem::path cwd;
  std::shared_ptr<const Config> original_config;
  SessionSource session_source;

  std::variant<SessionConfiguration, ConstraintError> apply(const SessionSettingsUpdate& update) const;
};

struct TurnContext : ToolTurn {
  std::string model;
  ModelFamily family;
  std::shared_ptr<const ModelClient> client;
  std::optional<ReasoningEffort> reasoning_effort;
  ReasoningSummary reasoning_summary = ReasoningSummary::Auto;
  std::optional<std::string> developer_instructions;
  std::optional<std::string> user_instructions;
  std::optional<std::string> base_instructions;
  std::optional<std::string> compact_prompt;
  std::optional<quenlor::codec::JsonData> final_output_json_schema;

  // The turn's record in the recording (and its environment's source).
  TurnContextItem to_turn_context_item() const;
  // The working directory, joined with `path` when given (an absolute path
  // replaces it).
  std::filesystem::path resolve_path(const std::optional<std::string>& path) const;
  // The family's context window times its usable percentage (saturating),
  // over 100; none when the family has no window.
  std::optional<std::int64_t> effective_context_window() const;
};

struct SessionState {
  explicit SessionState(SessionConfiguration configuration) : configuration(std::move(configuration)) {}
  SessionConfiguration configuration;
  ContextManager history;
  std::optional<RateLimitSnapshot> latest_rate_limits;
  std::uint64_t new_message_count = 0;

  // Counts every item but ghost snapshots, items of kind other and system
  // messages (saturating), then records them.
  void record_items(const std::vector<ResponseItem>& items, TruncationPolicy policy);
};

// One entry of the session's outbox: items to record, then the event they
// came with (if any), or a flush or shutdown of the recorder whose outcome
// (an error text, or none) goes to `done`.
struct OutboxEntry {
  enum class Control { None, Flush, Shutdown };
  std::vector<RolloutItem> record;
  std::optional<Event> event;
  Control control = Control::None;
  std::shared_ptr<quenlor::async::SharedOneShot<std::optional<std::string>>> done;
};

enum class TaskKind { Regular, Review, Compact };

using PendingApproval = quenlor::async::SharedOneShot<std::optional<ReviewDecision>>;

struct TurnState {
  std::vector<ResponseInputItem> pending_input;
  // The submission of the oldest user message in `pending_input`: when the
  // task ends without taking that input, the turn it starts runs under it.
  std::optional<std::string> pending_sub_id;
  std::map<std::string, std::shared_ptr<PendingApproval>> pending_approvals;
  // Answers every waiting approval with "no answer" (Denied) and drops the input.
  void clear_pending();
};

class Session;

// A task's own clean-up after it was aborted: run once its body was told
// to stop (and finished, or had 100 ms), before "turn_aborted" is sent.
using TaskAbort =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<Session>, std::shared_ptr<const TurnContext>)>;

struct RunningTask {
  TaskKind kind = TaskKind::Regular;
  quenlor::async::CancellationToken cancellation;
  std::shared_ptr<quenlor::async::SharedOneShot<bool>> done;
  std::shared_ptr<const TurnContext> turn;
  TaskAbort abort;  // none: nothing to clean up
};

struct ActiveTurn {
  std::vector<RunningTask> tasks;  // in insertion order, keyed by the turn's id
  TurnState state;
};

class Session final : public ToolSession, public std::enable_shared_from_this<Session> {
 public:
  struct Parts {
    SessionConfiguration configuration;
    std::shared_ptr<const Config> config;
    std::shared_ptr<AuthManager> auth_manager;
    std::shared_ptr<ModelsManager> models_manager;
    UnboundedQueue<Event>::Sender events;
    AgentRuntime runtime;
    Policy exec_policy;
    bool record = true;  // false: nothing is recorded
    ToolHandlers handlers;
    // The skills each working directory sees (shared by the conversation
    // manager's sessions); null: made on first use.
    std::shared_ptr<SkillsManager> skills;
  };

  // The session's construction up to its first events and its seeded
  // history, on the runtime's executor. Throws std::runtime_error ("cwd is
  // not absolute: ...") or the recorder's RolloutIoError before anything is
  // sent.
  static std::shared_ptr<Session> create(Parts parts, InitialHistory history, SessionSource source);
  ~Session() override;

  const ConversationId& conversation_id() const noexcept { return conversation_id_; }

  // --- events and recording ---
  // Drops the event when it belongs to an aborted turn (its id is that
  // turn's, and "turn_aborted" has gone out).
  void send_event_raw(Event event);
  void send_event(const ToolTurn& turn, EventMsg event) override;
  void send_event_with_id(const std::string& id, EventMsg event);
  void persist_rollout_items(std::vector<RolloutItem> items);
  // The same for items of `turn`: dropped once the turn was aborted.
  void persist_rollout_items(const TurnContext& turn, std::vector<RolloutItem> items);
  // Waits until everything handed to the recording before it is written.
  boost::asio::awaitable<void> flush_rollout();
  // Stops the recording once what came before is written; its failure.
  boost::asio::awaitable<std::optional<std::string>> shutdown_rollout();
  const std::filesystem::path& rollout_path() const noexcept { return rollout_path_; }
  void record_conversation_items(const TurnContext& turn, const std::vector<ResponseItem>& items);
  void record_into_history(const std::vector<ResponseItem>& items, const TurnContext& turn);
  void record_model_warning(const ToolTurn& turn, const std::string& text) override;
  ContextManager clone_history() const;
  // The history's items become `items` (in memory only: nothing is
  // recorded); false, with the history left alone, once `turn` was aborted:
  // the history may then be the next turn's.
  bool replace_history(const TurnContext& turn, std::vector<ResponseItem> items);

  // --- token usage and rate limits ---
  void update_token_usage_info(const TurnContext& turn, const std::optional<TokenUsage>& usage);
  void set_total_tokens_full(const TurnContext& turn);
  void update_rate_limits(const TurnContext& turn, RateLimitSnapshot snapshot);
  void send_token_count_event(const TurnContext& turn);
  std::int64_t get_total_token_usage() const;
  // After the history was replaced: the last usage becomes the estimate of
  // the new history (the totals stay), then a token count is sent.
  void recompute_token_usage(const TurnContext& turn);
  void notify_stream_error(const TurnContext& turn, const std::string& message, const OrdanoErr& error);

  // --- turn contexts ---
  std::string next_internal_sub_id();
  std::shared_ptr<TurnContext> new_turn_from_configuration(const std::string& sub_id,
                                                           const SessionConfiguration& configuration,
                                                           std::optional<quenlor::codec::JsonData> schema);
  std::shared_ptr<TurnContext> new_default_turn_with_sub_id(const std::string& sub_id);
  std::vector<ResponseItem> build_initial_context(const TurnContext& turn) const;
  // The history a recording leaves: its conversation items in order, as
  // the history admits them, with every compaction replacing what came
  // before it (by its replacement history, or rebuilt around its summary).
  std::vector<ResponseItem> reconstruct_history_from_rollout(const TurnContext& turn,
                                                             const std::vector<RolloutItem>& items) const;

  // --- tasks and approvals ---
  // The body of a task: runs under the task's cancellation token and gives
  // the task's last agent message.
  using TaskBody = std::function<boost::asio::awaitable<std::optional<std::string>>(
      std::shared_ptr<Session>, std::shared_ptr<const TurnContext>, std::vector<UserInput>,
      quenlor::async::CancellationToken)>;
  // Registers and starts a task (a regular turn without a body).
  // `queued` becomes the turn's pending input before the body starts.
  void spawn_task(std::shared_ptr<const TurnContext> turn, std::vector<UserInput> input, TaskBody body = {},
                  TaskKind kind = TaskKind::Regular, TaskAbort abort = {}, std::vector<ResponseInputItem> queued = {});
  boost::asio::awaitable<void> abort_all_tasks(TurnAbortReason reason);
  boost::asio::awaitable<void> interrupt_task();
  void notify_approval(const std::string& id, ReviewDecision decision);
  // Appends the input to the running turn; false (input untouched) when no
  // turn runs. `sub_id`: the user's submission it came with. Input the
  // running task never takes starts a regular turn when that task ends.
  bool inject_input(std::vector<UserInput>& input, const std::optional<std::string>& sub_id);
  // The same for a tool of the running turn (an image it attaches): the
  // input comes back when no turn runs.
  boost::asio::awaitable<std::optional<std::vector<UserInput>>> inject_input(std::vector<UserInput> input) override;
  // Takes the input queued for the running turn, when that turn is
  // `turn`'s; none otherwise (an aborted body is not to take the next
  // turn's input).
  std::vector<ResponseInputItem> get_pending_input(const TurnContext& turn);
  bool has_active_turn() const;

  // --- the submission loop's operations ---
  // Handles one submission; true when the loop is to end (after shutdown).
  boost::asio::awaitable<bool> handle_submission(Submission submission);

  // --- ToolSession ---
  boost::asio::awaitable<ReviewDecision> request_command_approval(
      std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
      std::filesystem::path cwd, std::optional<std::string> reason,
      std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) override;
  boost::asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn,
                                                                std::string call_id, FileChanges changes,
                                                                std::optional<std::string> reason,
                                                                std::optional<std::filesystem::path> grant_root) override;
  const Features& features() const override { return config_->features; }
  const Shell& user_shell() const override { return user_shell_; }
  const std::filesystem::path& ordano_home() const override { return config_->ordano_home; }
  UnifiedExecSessionManager& terminals() override { return *terminals_; }
  SharedApprovalStore& approval_store() override { return approvals_; }
  SharedPolicy& exec_policy() override { return policy_; }
  boost::asio::any_io_executor executor() override { return runtime_.executor; }
  std::shared_ptr<SessionMcpConnections> mcp_connections() override { return mcp_connections_; }
  boost::asio::awaitable<McpToolListing> list_all_mcp_tools() override;

  const AgentRuntime& runtime() const noexcept { return runtime_; }
  const std::shared_ptr<AuthManager>& auth_manager() const noexcept { return auth_manager_; }
  const std::shared_ptr<ModelsManager>& models_manager() const noexcept { return models_manager_; }
  // Whether the session records (a session it starts records likewise).
  bool records() const noexcept { return static_cast<bool>(outbox_); }
  // A copy of the session's current settings.
  SessionConfiguration current_configuration() const;
  const Config& config() const noexcept { return *config_; }
  const ToolHandlers& handlers() const noexcept { return handlers_; }
  const UserNotifier& notifier() const noexcept { return notifier_; }
  // The session's telemetry (each turn's copy is labelled with its model).
  const OtelManager& otel_manager() const noexcept { return *otel_; }
  const std::shared_ptr<SkillsManager>& skills_manager() const noexcept { return skills_; }
  // Takes the new-message count (setting it to 0) and moves the request
  // counter on by one: the turn's request metadata.
  RequestAuthContext take_request_metadata();
  void reset_new_message_count();
  // The images added to the history since the model last answered become
  // the text `placeholder`; whether there was one to replace (never once
  // `turn` was aborted).
  bool replace_last_turn_images(const TurnContext& turn, std::string_view placeholder);
  // Sets what the last regular turn ran with (the submission loop's).
  std::shared_ptr<const TurnContext> last_turn() const { return last_turn_; }

 private:
  explicit Session(Parts parts, SessionSource source);
  void on_task_finished(const std::shared_ptr<const TurnContext>& turn, std::optional<std::string> last_message);
  void deliver_event(Event event);
  // "turn_aborted" for the turn, after which nothing more of the turn is
  // sent or recorded (a body that is slow to stop cannot be stopped from
  // outside, so what it still does is dropped).
  void send_turn_aborted(const TurnContext& turn, TurnAbortReason reason);
  bool is_aborted_turn(const std::string& sub_id) const;
  boost::asio::awaitable<void> handle_user_input(const std::string& sub_id, std::vector<UserInput> items,
                                                 SessionSettingsUpdate update);
  // Starts a regular turn with `items` (and `queued` as its pending input)
  // after the environment change since the last one, and makes it the last
  // turn. No task may be running.
  void start_regular_turn(std::shared_ptr<TurnContext> turn, std::vector<UserInput> items,
                          std::vector<ResponseInputItem> queued = {});
  void record_initial_history(const InitialHistory& history);
  void start_mcp_servers();
  // Tells the tool servers that asked for it the sandbox the turns that
  // follow run under (failures are logged, never thrown).
  boost::asio::awaitable<void> notify_mcp_sandbox_state(SandboxPolicy policy, std::filesystem::path cwd);

  ConversationId conversation_id_;
  std::shared_ptr<const Config> config_;
  std::shared_ptr<AuthManager> auth_manager_;
  std::shared_ptr<ModelsManager> models_manager_;
  UnboundedQueue<Event>::Sender events_;
  AgentRuntime runtime_;
  ToolHandlers handlers_;
  UserNotifier notifier_;
  Shell user_shell_;
  SharedPolicy policy_;
  SharedApprovalStore approvals_;
  std::unique_ptr<UnifiedExecSessionManager> terminals_;
  quenlor::async::CancellationToken mcp_startup_cancellation_;
  // The configured tool servers, started when the session is made; turns
  // list their tools under the read side of its lock, which waits for the
  // start-ups.
  std::shared_ptr<SessionMcpConnections> mcp_connections_;
  // The skills each working directory sees, kept until a forced reload.
  std::shared_ptr<SkillsManager> skills_;
  std::shared_ptr<const OtelManager> otel_;  // set by create

  mutable std::mutex state_mutex_;
  SessionState state_;  // under state_mutex_
  mutable std::mutex active_mutex_;
  std::optional<ActiveTurn> active_turn_;  // under active_mutex_
  // Set while the session records: every event and recorded item goes
  // through the outbox (see OutboxEntry).
  UnboundedQueue<OutboxEntry>::Sender outbox_;
  std::filesystem::path rollout_path_;

  // The ids of the aborted turns: senders hold the lock shared while they
  // look and hand over, the abort holds it alone while it sends
  // "turn_aborted" and adds the id, so nothing of the turn follows.
  mutable std::shared_mutex fence_mutex_;
  std::unordered_set<std::string> aborted_turns_;  // under fence_mutex_

  std::atomic<std::uint64_t> next_internal_sub_id_{0};
  std::atomic<std::int32_t> request_counter_{0};
  // The submission loop's, and that of a task ending with input still
  // queued (which starts the next turn then: never while the loop starts one).
  std::shared_ptr<const TurnContext> last_turn_;
};

// The compaction prompt used when the configuration sets none, and the
// warning after every compaction.
inline constexpr std::string_view kDefaultCompactPrompt =
    "You are performing a CONTEXT CHECKPOINT COMPACTION. Create a handoff summary for another LLM that will resume "
    "the task.\n\nInclude:\n- Current progress and key decisions made\n- Important context, constraints, or user "
    "preferences\n- What remains to be done (clear next steps)\n- Any critical data, examples, or references needed "
    "to continue\n\nBe concise, structured, and focused on helping the next LLM seamlessly continue the work.\n";
inline constexpr std::string_view kCompactWarning =
    "Heads up: Long conversations and multiple compactions can cause the model to be less accurate. Start a new "
    "conversation when possible to keep conversations small and targeted.";

// The body of a compaction task: the model asked for a handoff summary of
// the history, which is then replaced by the initial context, the newest
// user messages and that summary.
boost::asio::awaitable<std::optional<std::string>> run_compact_task(std::shared_ptr<Session> session,
                                                                    std::shared_ptr<const TurnContext> turn,
                                                                    std::vector<UserInput> input,
                                                                    quenlor::async::CancellationToken cancellation);

// The body of a regular task: model turns until the model needs no
// follow-up; the last agent message.
boost::asio::awaitable<std::optional<std::string>> run_task(std::shared_ptr<Session> session,
                                                            std::shared_ptr<const TurnContext> turn,
                                                            std::vector<UserInput> input,
                                                            quenlor::async::CancellationToken cancellation);

}  // namespace ordano
