// The conversation record and the registry of live conversations.
#include "app/agent/conversation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "ordano/common/ordano_err.h"

namespace quenlor::app {

const std::string_view kResumePrompt =
    "Resume the interrupted task from the existing conversation and tool results. Do not restart the original "
    "request. First reconcile any still-running or completed operations using their existing session/job IDs. "
    "Reuse saved artifacts and completed VazozIzuvir iterations; do not create replacement sessions or repeat "
    "completed work. Continue only the unfinished work, then report the result.";

std::string view_time_text(std::chrono::system_clock::time_point time) {
  return rfc3339_with_offset(std::chrono::time_point_cast<std::chrono::nanoseconds>(time));
}

// The failure text is joined directly to the parser's reason, so it must bring its own separator,
// as in "Invalid workspace ID: ".
ordano::ConversationId parse_conversation_id(std::string_view text, std::string_view failure) {
  try {
    return ordano::ConversationId::from_string(text);
  } catch (const std::exception& e) {
    throw AppError(std::string(failure) + e.what());
  }
}

// ---- the record

AgentConversationState::~AgentConversationState() {
  if (zir_snapshot_path) watchlists::release_zir_snapshot(*zir_snapshot_path);
  // Reset by hand because members die in reverse order of declaration, which would drop the UI
  // binding before the agent.
  agent.reset();
  ui_scope.reset();
}

void AgentConversationState::init_activity() {
  std::lock_guard held(activity_mutex_);
  activity_ = SessionActivity{AgentSessionStatus::Idle, std::nullopt, std::chrono::system_clock::now()};
}

AgentSessionStatus AgentConversationState::status() const {
  std::lock_guard held(activity_mutex_);
  return activity_.status;
}

SessionActivity AgentConversationState::activity() const {
  std::lock_guard held(activity_mutex_);
  return activity_;
}

// Counts unfinished turns first, then treats a conversation waiting for an approval as busy even
// with none pending. It locks the activity mutex through status(), so it must not be called with
// that mutex held.
bool AgentConversationState::is_busy() const {
  if (pending_turns.load() != 0) return true;
  return status() == AgentSessionStatus::WaitingApproval;
}

bool AgentConversationState::store_status(AgentSessionStatus status) {
  std::lock_guard held(activity_mutex_);
  // An unchanged status leaves updated_at alone, so repeated reports do not move the conversation
  // up the list, which is sorted by that time.
  if (activity_.status == status) return false;
  activity_.status = status;
  activity_.updated_at = std::chrono::system_clock::now();
  return true;
}

void AgentConversationState::remember_prompt(std::string_view prompt) {
  prompt = codec::trim_unicode_white_space(prompt);
  if (prompt.empty()) return;
  // Trimming comes first so that leading blanks do not use up the limit, and the cut counts
  // characters, not bytes: a prompt of 200 characters keeps its first 140 and no UTF-8 sequence is
  // split.
  const std::string_view kept = codec::utf8_first_characters(prompt, kRememberedPromptChars);
  std::lock_guard held(activity_mutex_);
  activity_.last_prompt = std::string(kept);
  activity_.updated_at = std::chrono::system_clock::now();
}

LiveAgentSessionPayload AgentConversationState::live_payload(bool foreground) const {
  // One copy gives a matching status, prompt and time. The busy flag is read separately
  // afterwards, so it can reflect a slightly later moment than the status text.
  const SessionActivity now = activity();
  LiveAgentSessionPayload out;
  out.conversation_id = conversation_id;
  out.workspace_id = workspace_id;
  out.project_id = project_id;
  out.status = std::string(vesko::agent_session_status_name(now.status));
  out.busy = is_busy();
  out.foreground = foreground;
  out.last_prompt = now.last_prompt;
  out.updated_at = view_time_text(now.updated_at);
  out.ui_thread_id = std::string(kUiThreadPrefix) + agent_session_id;
  return out;
}

void AgentConversationState::emit(App& app, std::string_view event, codec::JsonValue payload) const {
  codec::JsonValue out = codec::JsonValue::object();
  out["conversationId"] = conversation_id;
  out["workspaceId"] = workspace_id;
  out["projectId"] = project_id;
  out["event"] = event;
  out["payload"] = std::move(payload);
  if (auto refused = app.emit("agent_session_event", out)) {
    log::warn("Failed to emit " + std::string(event) + " for conversation " + conversation_id + ": " + *refused);
  }
}

void AgentConversationState::track_approval(const std::string& event_id, const std::string& call_id) {
  std::lock_guard held(approvals_mutex_);
  // Either id can then be used to answer. Call "c1" of event "e1" gives c1 -> e1 and e1 -> e1;
  // when both ids are equal there is just one entry.
  approvals_[call_id] = event_id;
  approvals_[event_id] = event_id;
}

std::optional<std::string> AgentConversationState::take_approval(const std::string& approval_id) {
  std::lock_guard held(approvals_mutex_);
  const auto found = approvals_.find(approval_id);
  if (found == approvals_.end()) return std::nullopt;
  // Copied before the erase, which destroys the entry. The erase_if then removes every other entry
  // for the same event, so a second answer under the partner id finds nothing.
  std::string id = found->second;
  approvals_.erase(found);
  std::erase_if(approvals_, [&](const auto& entry) { return entry.second == id; });
  return id;
}

bool AgentConversationState::approvals_pending() const {
  std::lock_guard held(approvals_mutex_);
  return !approvals_.empty();
}

void AgentConversationState::replace_runner_stop(std::optional<StopSender> stop) {
  std::optional<StopSender> old;
  {
    std::lock_guard held(stop_mutex_);
    old = std::exchange(runner_stop_, std::move(stop));
  }
  // Sent after the lock is released, so whatever the signal sets off does not run while the slot
  // is locked. With an empty optional as the new value the slot stays empty, and firing again does
  // nothing.
  if (old) old->send(std::monostate{});
}

void AgentConversationState::fire_runner_stop() { replace_runner_stop(std::nullopt); }

void AgentConversationState::wake() {
  std::monostate message;
  (void)wake_tx.try_send(message);
}

// Queues the change and returns without waiting for the context's lock. The first caller to find
// no drainer starts one; later callers just append, and the running drainer picks their changes up
// in order.
void AgentConversationState::record_context(App& app, std::function<void(AgentContext&, const AppState*)> change) {
  {
    std::lock_guard held(outbox_mutex_);
    outbox_.push_back(std::move(change));
    if (draining_) return;
    draining_ = true;
  }
  // One drainer at a time takes the outbox in order under the context's lock.
  auto context = agent_context;
  auto state = app.try_state<AppState>();
  // Captures nothing on purpose: a coroutine lambda's captures live in the closure, which is gone
  // once this method returns, while its parameters are kept in the coroutine frame.
  auto drain = [](std::shared_ptr<AgentConversationState> self, std::shared_ptr<async::AsyncLocked<AgentContext>> context,
                  std::shared_ptr<AppState> state) -> boost::asio::awaitable<void> {
    for (;;) {
      auto held = co_await context->lock();
      for (;;) {
        std::function<void(AgentContext&, const AppState*)> next;
        {
          std::lock_guard guard(self->outbox_mutex_);
          // The empty check and the clearing of draining_ share one lock with the push above. A
          // new change is therefore either seen here or finds the flag false and starts another
          // drainer, and none is left stranded.
          if (self->outbox_.empty()) {
            self->draining_ = false;
            co_return;
          }
          next = std::move(self->outbox_.front());
          self->outbox_.pop_front();
        }
        // Runs with the context locked but the outbox unlocked, so new changes can be queued
        // meanwhile, even by the change itself.
        next(*held, state.get());
      }
    }
  };
  // shared_from_this keeps the conversation alive until the outbox is drained; it requires that a
  // shared_ptr already owns the object.
  app.runtime().spawn("agent context", drain(shared_from_this(), std::move(context), std::move(state)));
}

boost::asio::awaitable<void> AgentConversationState::shutdown() {
  // A conversation whose agent or port was never set up has nothing to shut down.
  if (!agent || !agent->port) co_return;
  try {
    ordano::Op stop{ordano::Op::Shutdown{}};
    (void)co_await agent->port->submit(std::move(stop));
  } catch (const ordano::OrdanoErr& e) {
    log::warn("Failed to submit shutdown: " + ordano_err_debug(e));
  }
}

std::string ordano_err_debug(const ordano::OrdanoErr& error) {
  // Indexed by the numeric value of the error kind, so the order must match that enum: value 0 is
  // "TurnAborted" and 5 is "Timeout". A value past the end prints as "Other".
  static constexpr std::string_view kNames[] = {
      "TurnAborted",     "Stream",           "ContextWindowExceeded", "ConversationNotFound",
      "SessionConfiguredNotFirstEvent",      "Timeout",               "Spawn",
      "Interrupted",     "UnexpectedStatus", "InvalidRequest",        "InvalidImageRequest",
      "UsageLimitReached", "ResponseStreamFailed", "ConnectionFailed", "QuotaExceeded",
      "UsageNotIncluded", "InternalServerError", "RetryLimit",       "InternalAgentDied",
      "Sandbox",         "LandlockSandboxExecutableNotProvided",  "UnsupportedOperation",
      "RefreshTokenFailed", "Fatal",         "Io",                    "Json",
      "TaskJoin",        "EnvVar"};
  const auto index = static_cast<std::size_t>(error.kind());
  const std::string_view name = index < std::size(kNames) ? kNames[index] : "Other";
  return std::string(name) + "(" + codec::JsonValue(error.display()).dump() + ")";
}

// ---- the registry

AgentSessions& agent_sessions() {
  // Allocated and not deleted, so no destructor runs at exit and background work still finishing
  // then can lock the registry.
  static AgentSessions* sessions = new AgentSessions;  // for the life of the process
  return *sessions;
}

namespace {

bool is_foreground(const AgentSessionRegistry& registry, const std::string& id) {
  return registry.active && *registry.active == id;
}

// The caller must hold the registry's lock. Each payload takes the conversation's status lock
// inside it, which is the permitted order.
std::vector<LiveAgentSessionPayload> payloads_locked(const AgentSessionRegistry& registry) {
  std::vector<LiveAgentSessionPayload> out;
  out.reserve(registry.sessions.size());
  for (const auto& [id, conversation] : registry.sessions) {
    out.push_back(conversation->live_payload(is_foreground(registry, id)));
  }
  // Newest first, comparing the time texts directly. That works because all are in UTC with the
  // same offset, and '+' sorts before '.' and the digits: "05+00:00" is older than "05.5+00:00".
  // Ties keep the map's id order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return out;
}


// Takes out, under the registry's lock, every entry `remove` picks.
template <class Pick>
std::vector<SharedConversation> remove_sessions_where(Pick remove) {
  // The handles are moved out rather than dropped, so the callers can do the slow shutdown, and
  // the last release, after the lock is gone. The predicate may change the active id but must not
  // add or erase sessions, which would disturb the iteration.
  std::vector<SharedConversation> removed;
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  for (auto it = s.registry.sessions.begin(); it != s.registry.sessions.end();) {
    if (remove(s.registry, it->first, *it->second)) {
      removed.push_back(std::move(it->second));
      it = s.registry.sessions.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace

SharedConversation agent_session(std::optional<std::string_view> conversation_id) {
  std::string_view id = conversation_id ? codec::trim_unicode_white_space(*conversation_id) : std::string_view{};
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  std::string key(id);
  // A missing or blank id means the foreground conversation. The active id is looked up like any
  // other, so one that no longer has an entry yields null.
  if (key.empty()) {
    if (!s.registry.active) return nullptr;
    key = *s.registry.active;
  }
  const auto found = s.registry.sessions.find(key);
  return found == s.registry.sessions.end() ? nullptr : found->second;
}

std::vector<LiveAgentSessionPayload> live_agent_sessions() {
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  return payloads_locked(s.registry);
}

// Lets a caller work through the conversations, even across awaits, without holding the registry's
// lock. The copied handles keep each one alive although it may have left the registry since.
std::vector<SharedConversation> registry_snapshot() {
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  std::vector<SharedConversation> out;
  for (const auto& entry : s.registry.sessions) out.push_back(entry.second);
  return out;
}

void emit_sessions_changed(App& app) {
  // The list is built under the registry's lock, which is already released when the event goes
  // out.
  const auto list = live_agent_sessions();
  codec::JsonValue payload = codec::JsonValue::array();
  for (const auto& entry : list) payload.push_back(codec::to_json_value(entry));
  if (auto refused = app.emit("agent_sessions_changed", payload)) {
    log::warn("Failed to emit agent session list: " + *refused);
  }
}

// Expects conversations already taken out of the registry. They end one after another: the runner
// is stopped first, then the agent core is told to shut down, then this handle is let go, so a
// conversation with no other holder is destroyed before the next one starts.
boost::asio::awaitable<void> shutdown_sessions(std::vector<SharedConversation> conversations) {
  for (auto& conversation : conversations) {
    conversation->fire_runner_stop();
    co_await conversation->shutdown();
    conversation.reset();
  }
}

boost::asio::awaitable<void> reap_idle_sessions(App& app, std::optional<std::string> keep) {
  auto removed = remove_sessions_where([&](const AgentSessionRegistry&, const std::string& id,
                                           const AgentConversationState& conversation) {
    // Busy conversations are spared whatever `keep` says. With `keep` "a", where a and b are idle
    // and c is busy, only b goes; without `keep`, a goes too.
    return (!keep || id != *keep) && !conversation.is_busy();
  });
  if (removed.empty()) co_return;
  log::info("Ending " + std::to_string(removed.size()) + " idle background agent conversation(s)");
  co_await shutdown_sessions(std::move(removed));
  emit_sessions_changed(app);
}

boost::asio::awaitable<void> stop_conversation_outside_workspaces(std::set<std::string> kept_workspaces) {
  auto removed = remove_sessions_where([&](AgentSessionRegistry& registry, const std::string& id,
                                           const AgentConversationState& conversation) {
    // Compared as exact text, so the kept ids must be in the same canonical lower-case form as
    // workspace_id. Unlike the idle reap, this ends busy conversations as well.
    if (kept_workspaces.contains(conversation.workspace_id)) return false;
    if (is_foreground(registry, id)) registry.active.reset();
    return true;
  });
  if (removed.empty()) co_return;
  log::info("stopping " + std::to_string(removed.size()) + " agent conversation(s) of deleted workspaces");
  co_await shutdown_sessions(std::move(removed));
}

boost::asio::awaitable<void> stop_all_agent_sessions(App& app) {
  std::vector<SharedConversation> removed;
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    // The active id and the entries are cleared under one lock, so nobody sees a foreground id
    // whose conversation is gone. Busy conversations are ended too.
    s.registry.active.reset();
    for (auto& entry : s.registry.sessions) removed.push_back(std::move(entry.second));
    s.registry.sessions.clear();
  }
  if (removed.empty()) co_return;
  co_await shutdown_sessions(std::move(removed));
  emit_sessions_changed(app);
}

boost::asio::awaitable<void> stop_agent_conversation(App& app, std::optional<std::string> conversation_id) {
  const std::string id(conversation_id ? codec::trim_unicode_white_space(*conversation_id) : std::string_view{});
  // A given id ends that conversation even when it is busy. An id that is not registered ends
  // nothing by itself, but the idle conversations are still reaped afterwards.
  if (!id.empty()) {
    SharedConversation removed;
    {
      auto& s = agent_sessions();
      std::lock_guard held(s.mutex);
      if (is_foreground(s.registry, id)) s.registry.active.reset();
      if (const auto found = s.registry.sessions.find(id); found != s.registry.sessions.end()) {
        removed = std::move(found->second);
        s.registry.sessions.erase(found);
      }
    }
    if (removed) {
      std::vector<SharedConversation> ending;
      ending.push_back(std::move(removed));
      co_await shutdown_sessions(std::move(ending));
      emit_sessions_changed(app);
    }
    // The stopped one has left already; the idle ones go too, none spared.
    co_await reap_idle_sessions(app, std::nullopt);
    co_return;
  }
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    // Without an id only the foreground mark is removed: the former foreground conversation goes
    // on in the background if busy and is reaped below if idle.
    s.registry.active.reset();
  }
  co_await reap_idle_sessions(app, std::nullopt);
  // Sent even if nothing was reaped, because the foreground flag in the list may have changed.
  emit_sessions_changed(app);
}

std::optional<LiveAgentSessionPayload> resolve_agent_ui_session(std::string_view thread_id) {
  if (!thread_id.starts_with(kUiThreadPrefix)) return std::nullopt;
  const std::string_view rest = thread_id.substr(kUiThreadPrefix.size());
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  // Scans all entries because the map is keyed by conversation id, not by agent-session id. For
  // "agent-session:abc" it looks for the conversation whose agent_session_id is "abc", undoing the
  // prefix that live_payload adds.
  for (const auto& [id, conversation] : s.registry.sessions) {
    if (conversation->agent_session_id == rest) return conversation->live_payload(is_foreground(s.registry, id));
  }
  return std::nullopt;
}

}  // namespace quenlor::app
