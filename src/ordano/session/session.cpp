// The session: construction, events and recording, token usage, turn
// contexts, tasks and approvals, and the handlers of the submission loop.
#include "ordano/session/session.h"

#include "ordano/exec/shell_snapshot.h"
#include "ordano/image/image_loading.h"
#include "ordano/mcp/connection_manager.h"
#include "ordano/mcp/oauth_provider.h"
#include "ordano/records/writable_roots.h"
#include "ordano/session/mcp_ops.h"
#include "ordano/session/tasks/snapshot_tasks.h"
#include "ordano/skills/skills_manager.h"
#include "ordano/session/tasks/user_shell_task.h"
#include "ordano/session/tasks/review_task.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/context/compacted_history.h"
#include "ordano/context/instructions.h"
#include "ordano/context/environment_context.h"
#include "ordano/exec/exec_env.h"
#include "ordano/history/message_history.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/model/client_identity.h"
#include "ordano/model/providers.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/prompts/custom_prompts.h"
#include "ordano/records/image_loader.h"
#include "ordano/records/response_input.h"
#include "ordano/rollout/policy.h"
#include "ordano/session/agent_errors.h"
#include "ordano/shell/command_summary.h"
#include "ordano/tools/handlers/unified_exec_handler.h"

namespace ordano {

namespace asio = boost::asio;

namespace {

// One flag for the whole process: Session::create claims it with a compare-and-exchange, so the
// notice about the chat wire API reaches the client at most once, however many sessions are
// created.
std::atomic<bool> g_chat_wire_notice_sent{false};

constexpr std::string_view kChatWireApiNotice =
    "Support for the \"chat\" wire API is deprecated and will soon be removed. Update your model provider "
    "definition in config.toml to use wire_api = \"responses\".";

// Counts the turn contexts in a recorded history. Session::create starts request_counter_ at this
// number, so the turn_index of later requests goes on from the old conversation. A recording with
// three turn contexts gives 3, and the first request after the resume carries index 3; a fresh
// history has no items and gives 0.
std::int32_t count_turn_contexts(const InitialHistory& history) {
  const std::vector<RolloutItem>* items = nullptr;
  if (const auto* resumed = std::get_if<InitialHistory::FromRecording>(&history.value)) items = &resumed->items;
  if (const auto* forked = std::get_if<InitialHistory::FromItems>(&history.value)) items = &forked->items;
  if (!items) return 0;
  std::int64_t count = 0;
  for (const auto& item : *items) {
    if (std::holds_alternative<TurnContextItem>(item.value)) ++count;
  }
  // The count is kept in 64 bits and clamped before it is narrowed, so a huge history ends at the
  // largest 32-bit value and cannot turn negative.
  return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// The parts of a queued user message, as the user gave them (local images
// were read into data URLs when it was queued).
std::vector<UserInput> user_input_of(ResponseInputItem item) {
  // An item that is not a message gives an empty list, and content other than input text and input
  // images is left out. on_task_finished relies on the empty result to pass over a queued item
  // that holds nothing to start a turn with.
  std::vector<UserInput> parts;
  auto* message = std::get_if<ResponseInputItem::Message>(&item.value);
  if (!message) return parts;
  for (auto& part : message->content) {
    if (auto* text = std::get_if<ContentItem::InputText>(&part.value)) {
      parts.push_back(UserInput{UserInput::Text{std::move(text->text), std::move(text->metadata)}});
    } else if (auto* image = std::get_if<ContentItem::InputImage>(&part.value)) {
      parts.push_back(UserInput{UserInput::Image{std::move(image->image_url)}});
    }
  }
  return parts;
}

// The model family decides whether tool output is cut by tokens or by bytes, and a configured
// limit replaces only the number. The setting counts tokens, so for a family that cuts by bytes it
// is taken as four bytes a token: a setting of 1000 gives 4000 bytes. A negative family limit
// counts as 0.
TruncationPolicy turn_truncation(const ModelFamily& family, const Config& config) {
  const auto& cut = family.truncation_policy;
  std::uint64_t limit = static_cast<std::uint64_t>(cut.limit < 0 ? 0 : cut.limit);
  const bool tokens = cut.mode == TruncationMode::Tokens;
  if (config.tool_output_token_limit) {
    const std::uint64_t configured = *config.tool_output_token_limit;
    if (tokens) {
      limit = configured;
    } else {
      // The product saturates: above a quarter of the largest value, multiplying by four would
      // wrap round to a small limit and cut nearly everything.
      limit = configured > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max()
                                                                         : configured * 4;
    }
  }
  return tokens ? TruncationPolicy::tokens(limit) : TruncationPolicy::bytes(limit);
}

// The conversation's telemetry, stamped with who is signed in (nothing when
// signed out) and the model, and its start recorded.
std::shared_ptr<const OtelManager> start_telemetry(const Config& config, const SessionConfiguration& configuration,
                                                   const AuthManager* auth_manager, const ConversationId& id) {
  OtelEventMetadata metadata;
  metadata.conversation_id = id.to_string();
  // A null auth manager is treated like being signed out: the account fields and the sign-in mode
  // stay unset.
  if (auto current = auth_manager ? auth_manager->auth() : std::nullopt) {
    metadata.account_id = current->get_account_id();
    metadata.account_email = current->get_account_email();
    metadata.auth_mode = std::string(auth_mode_text(current->mode()));
  }
  metadata.model = configuration.model;
  metadata.slug = configuration.model;
  metadata.log_user_prompt = config.otel.log_user_prompt;
  metadata.terminal_type = terminal_info().user_agent_token();
  auto otel = std::make_shared<const OtelManager>(std::move(metadata), configuration.session_source);
  std::vector<std::string> servers;
  servers.reserve(config.mcp_servers.size());
  // Only the names of the configured servers go into the telemetry event; their definitions stay
  // out of it.
  for (const auto& [name, server] : config.mcp_servers) servers.push_back(name);
  const auto effort = configuration.model_reasoning_effort;
  otel->conversation_starts(configuration.provider.name,
                            effort ? std::optional(reasoning_effort_text(*effort)) : std::nullopt,
                            reasoning_summary_text(configuration.model_reasoning_summary), config.model_context_window,
                            config.model_auto_compact_token_limit,
                            enum_wire_text(configuration.approval_policy.get()),
                            sandbox_policy_text(configuration.sandbox_policy), servers,
                            config.active_profile ? std::optional<std::string_view>(*config.active_profile)
                                                  : std::nullopt);
  return otel;
}

// The outbox: records each batch, then delivers its events, in order.
asio::awaitable<void> run_outbox(UnboundedQueue<OutboxEntry>::Receiver inbox,
                                 std::optional<UnifiedRolloutRecorder> recorder, UnboundedQueue<Event>::Sender events) {
  // Waits for one entry, takes along what else is queued, and works through the batch in runs that
  // end at a control entry. For A, B, Flush, C it records the items of A and B in one call,
  // delivers the events of A and B, flushes and answers the waiter, and only then turns to C.
  std::vector<OutboxEntry> batch;
  for (;;) {
    auto receiving = inbox.recv();
    std::optional<OutboxEntry> first = co_await std::move(receiving);
    // An empty result means the queue has ended. Leaving the loop ends the coroutine, which owns
    // the recorder and so lets it go as well.
    if (!first) break;
    batch.clear();
    batch.push_back(std::move(*first));
    inbox.drain_into(batch, 4096);
    std::size_t i = 0;
    while (i < batch.size()) {
      std::size_t j = i;
      std::vector<RolloutItem> items;
      // Gathers the records from i up to the next control entry at j. The events stay in the batch
      // until the records are written; the loop over k below delivers them.
      for (; j < batch.size() && batch[j].control == OutboxEntry::Control::None; ++j) {
        for (auto& item : batch[j].record) items.push_back(std::move(item));
      }
      // Writing comes before delivery, so when a client sees an event its record has already been
      // handed to the recorder. A failed write is logged and the events still go out: a recording
      // in trouble does not silence the session.
      if (recorder && !items.empty()) {
        try {
          auto recording = recorder->record_items(std::move(items));
          co_await std::move(recording);
        } catch (const std::exception& e) {
          quenlor::log::error(std::string("failed to record rollout items: ") + e.what());
        }
      }
      for (std::size_t k = i; k < j; ++k) {
        // A refused push means nobody reads events any more. The loop goes on all the same, so
        // that the records of later entries are still written.
        if (batch[k].event && !events.push(std::move(*batch[k].event))) {
          quenlor::log::error("failed to send tool call event: channel closed");
        }
      }
      // The run stopped at a control entry, not at the end of the batch. By now everything queued
      // before it has been recorded and delivered, and that is what flush_rollout and
      // shutdown_rollout wait for. With the recorder already gone there is nothing to do, and the
      // waiter gets an empty failure, meaning success.
      if (j < batch.size()) {
        OutboxEntry& control = batch[j];
        std::optional<std::string> failure;
        if (recorder) {
          try {
            if (control.control == OutboxEntry::Control::Flush) {
              auto flushing = recorder->flush();
              co_await std::move(flushing);
            } else {
              auto stopping = recorder->shutdown();
              co_await std::move(stopping);
            }
          } catch (const std::exception& e) {
            failure = e.what();
          }
          // The recorder is dropped even when its shutdown threw. The loop keeps running without
          // it, so later events are still delivered, only not recorded; the ShutdownComplete event
          // reaches the client this way.
          if (control.control == OutboxEntry::Control::Shutdown) recorder.reset();
        }
        // The reply slot may be null: record_initial_history queues a flush that nobody waits for.
        if (control.done) control.done->set(std::move(failure));
        // Steps past the control entry. Without this the next round would begin on the same entry,
        // find an empty run and handle it again without end.
        ++j;
      }
      i = j;
    }
  }
}

}  // namespace

// Only moves the parts into place; Session::create does the rest of the set-up. notifier_ reads
// config_, so config_ has to be declared before it in the class, since members are initialised in
// the order of their declaration and not of this list.
Session::Session(Parts parts, SessionSource source)
    : config_(std::move(parts.config)),
      auth_manager_(std::move(parts.auth_manager)),
      models_manager_(std::move(parts.models_manager)),
      events_(std::move(parts.events)),
      runtime_(std::move(parts.runtime)),
      handlers_(std::move(parts.handlers)),
      notifier_(config_->notify),
      skills_(std::move(parts.skills)),
      state_(std::move(parts.configuration)) {
  (void)source;
  policy_.policy = std::move(parts.exec_policy);
  terminals_ = std::make_unique<UnifiedExecSessionManager>(runtime_.executor,
                                                           std::make_shared<OrchestratedSessionOpener>());
}

Session::~Session() = default;

// Builds a session in a fixed order: check the folder, open the recorder, gather the notices,
// construct, start the outbox, announce the configuration, start the MCP servers and load the
// history. Throws when the working folder is relative or the recorder cannot be opened, in both
// cases before a session object exists.
std::shared_ptr<Session> Session::create(Parts parts, InitialHistory history, SessionSource source) {
  // A reference into parts, which is moved into the session further down; it must not be used
  // after that point.
  const SessionConfiguration& configuration = parts.configuration;
  quenlor::log::debug("Configuring session: model=" + configuration.model + "; provider=" +
                      configuration.provider.name);
  if (!configuration.cwd.is_absolute()) {
    throw std::runtime_error("cwd is not absolute: \"" + configuration.cwd.string() + "\"");
  }
  // Before the session runs git for its recording, whatever built its
  // configuration: nothing the agent runs comes from where commands write.
  distrust_sandbox_writable_folders(configuration.sandbox_policy, configuration.cwd);
  ConversationId id;
  if (const auto* resumed = std::get_if<InitialHistory::FromRecording>(&history.value)) {
    // Only a resumed recording keeps its conversation id. A history given as bare items is a fork
    // and gets a new id, as a fresh conversation does, so its recording stays apart from the one
    // it came from.
    id = resumed->conversation_id;
  } else {
    id = ConversationId::new_id();
  }
  const std::int32_t turn_contexts = count_turn_contexts(history);
  std::optional<UnifiedRolloutRecorder> recorder;
  if (parts.record) {
    UnifiedRolloutRecorderParams params;
    if (const auto* resumed = std::get_if<InitialHistory::FromRecording>(&history.value)) {
      // A resumed recording is found by its conversation id when use_kevro_sessions is set, and by
      // the path of its rollout file otherwise.
      if (parts.config->use_kevro_sessions) {
        params = RolloutResumeSession{resumed->conversation_id};
      } else {
        params = RolloutResumePath{resumed->rollout_path};
      }
    } else {
      const auto& c = parts.configuration;
      // The recording is created with the user's instructions, or with the base instructions when
      // the user gave none.
      params = RolloutCreateParams{id, c.user_instructions ? c.user_instructions : c.base_instructions, source};
    }
    // A session that was asked to record does not start without its recorder, so the error is
    // passed on after it is logged. This differs from a failed write later on, which run_outbox
    // only logs.
    try {
      recorder = UnifiedRolloutRecorder::create(*parts.config, params, *parts.runtime.blocking);
    } catch (const std::exception& e) {
      quenlor::log::error(std::string("failed to initialize rollout recorder: ") + e.what());
      throw;
    }
  }
  message_history::HistoryMetadata metadata;
  // The message history's figures are only reported to the client. If they can't be read, the
  // session starts all the same and the configured event carries the default values.
  try {
    metadata = message_history::history_metadata(*parts.config);
  } catch (const std::exception&) {
  }

  // Gathered here while parts still holds the configuration, but sent only after the configured
  // event. Their empty id marks them as belonging to the session and not to a turn.
  std::vector<Event> notices;
  for (const auto& usage : parts.config->features.legacy_usages()) {
    DeprecationNoticeEvent notice;
    const std::string key(feature_key(usage.feature));
    // (an alias that is the canonical key itself needs no pointer to it)
    notice.summary = "`" + usage.alias + "` is deprecated. Use `[features]." + key + "` instead.";
    if (usage.alias != key) {
      notice.details = "Enable it with `--enable " + key + "` or `[features]." + key +
                       "` in config.toml. See https://docs.quenlor.dev/ordano/features for details.";
    }
    notices.push_back(Event{"", EventMsg{std::move(notice)}});
  }
  if (parts.config->model_provider.wire_api == WireApi::Chat) {
    bool expected = false;
    // The exchange succeeds for exactly one caller, even when several sessions are created at
    // once; the others find the flag already true and add no notice.
    if (g_chat_wire_notice_sent.compare_exchange_strong(expected, true)) {
      notices.push_back(Event{"", EventMsg{DeprecationNoticeEvent{std::string(kChatWireApiNotice), std::nullopt}}});
    }
  }

  // Everything that calls shared_from_this, such as start_mcp_servers and spawn_task, has to come
  // after this line, because it works only once a shared_ptr owns the session.
  std::shared_ptr<Session> session(new Session(std::move(parts), std::move(source)));
  session->conversation_id_ = id;
  {
    std::lock_guard held(session->state_mutex_);
    session->otel_ = start_telemetry(*session->config_, session->state_.configuration, session->auth_manager_.get(), id);
  }
  session->request_counter_.store(turn_contexts);
  if (recorder) {
    // The path is read here because the recorder is moved into the outbox coroutine just below.
    // That coroutine gets its own copy of the event sender and holds no pointer to the session.
    // Without a recorder outbox_ stays empty, and deliver_event then pushes straight to the
    // client's queue.
    session->rollout_path_ = recorder->get_rollout_path();
    auto [tx, rx] = make_unbounded_queue<OutboxEntry>();
    session->outbox_ = std::move(tx);
    asio::co_spawn(session->runtime_.executor, run_outbox(std::move(rx), std::move(recorder), session->events_),
                   asio::detached);
  }
  session->user_shell_ = default_user_shell();
  if (session->config_->features.enabled(Feature::ShellSnapshot)) {
    // The login shell's functions, options, aliases and exports, captured
    // once so commands can source them instead of starting a login shell;
    // captured with the environment commands get, so no secret of the
    // agent's reaches the file. Without one commands run as before.
    const auto env = create_env(session->config_->shell_environment_policy,
                                configured_credential_variables(*session->config_));
    session->user_shell_.shell_snapshot =
        ShellSnapshot::try_new(session->config_->ordano_home, session->user_shell_, env);
  }

  SessionConfiguredEvent configured;
  {
    std::lock_guard held(session->state_mutex_);
    const auto& c = session->state_.configuration;
    configured.session_id = id;
    configured.model = c.model;
    configured.model_provider_id = session->config_->model_provider_id;
    configured.approval_policy = c.approval_policy.get();
    configured.sandbox_policy = c.sandbox_policy;
    configured.cwd = c.cwd;
    configured.reasoning_effort = c.model_reasoning_effort;
  }
  configured.history_log_id = metadata.log_id;
  configured.history_entry_count = metadata.entry_count;
  if (const auto* resumed = std::get_if<InitialHistory::FromRecording>(&history.value)) {
    // Only recorded events are handed to the client, to show the earlier conversation again. The
    // response items are what the model needs, and record_initial_history rebuilds those. A fresh
    // session leaves initial_messages unset, while a resumed one without events sends an empty
    // list.
    std::vector<EventMsg> messages;
    for (const auto& item : resumed->items) {
      if (const auto* event = std::get_if<EventMsg>(&item.value)) messages.push_back(*event);
    }
    configured.initial_messages = std::move(messages);
  } else if (const auto* forked = std::get_if<InitialHistory::FromItems>(&history.value)) {
    std::vector<EventMsg> messages;
    for (const auto& item : forked->items) {
      if (const auto* event = std::get_if<EventMsg>(&item.value)) messages.push_back(*event);
    }
    configured.initial_messages = std::move(messages);
  }
  configured.rollout_path = session->rollout_path_;
  // The configured event has to be queued first: the notices, the events of the MCP start-up and
  // the warning about a changed model take the same way to the client and would otherwise come
  // before it.
  session->send_event_raw(Event{"", EventMsg{std::move(configured)}});
  for (auto& notice : notices) session->send_event_raw(std::move(notice));
  session->start_mcp_servers();
  session->record_initial_history(history);
  return session;
}

// Three cases. A fresh session records its initial context. A resumed one rebuilds its history in
// memory only, since its items already stand in the recording it continues. A fork rebuilds the
// history and also writes the given items, because its recording is new. Each case ends with a
// flush that nobody waits for.
void Session::record_initial_history(const InitialHistory& history) {
  // This turn is never run: it only supplies the settings, the truncation policy and an id for the
  // items and events produced here.
  auto turn = new_default_turn_with_sub_id(next_internal_sub_id());
  if (std::holds_alternative<InitialHistory::Fresh>(history.value)) {
    record_conversation_items(*turn, build_initial_context(*turn));
    outbox_.push(OutboxEntry{{}, std::nullopt, OutboxEntry::Control::Flush, nullptr});
    return;
  }
  const auto* resumed = std::get_if<InitialHistory::FromRecording>(&history.value);
  const std::vector<RolloutItem>& items =
      resumed ? resumed->items : std::get<InitialHistory::FromItems>(history.value).items;
  if (resumed) {
    // Only the last recorded turn context counts. A conversation that went from model A to B and
    // is resumed with B brings no warning, though it once used A.
    const TurnContextItem* last = nullptr;
    for (const auto& item : items) {
      if (const auto* context = std::get_if<TurnContextItem>(&item.value)) last = context;
    }
    if (last && last->model != turn->model) {
      quenlor::log::warn("resuming session with different model: previous=" + last->model +
                         ", current=" + turn->model);
      send_event(*turn, EventMsg{WarningEvent{"This session was recorded with model `" + last->model +
                                              "` but is resuming with `" + turn->model +
                                              "`. Consider switching back to `" + last->model +
                                              "` as it may affect Ordano performance."}});
    }
  }
  const std::vector<ResponseItem> rebuilt = reconstruct_history_from_rollout(*turn, items);
  if (!rebuilt.empty()) {
    // The rebuilt items are already as the live history held them: tool
    // outputs were cut on the way in, and a compaction's history was
    // installed whole. Cutting them again would shorten every cut output
    // once more and change what the model is sent after a resume.
    std::lock_guard held(state_mutex_);
    state_.record_items(rebuilt, TruncationPolicy::tokens(kUnlimitedTokens));
  }
  if (!resumed && !items.empty()) persist_rollout_items(items);
  outbox_.push(OutboxEntry{{}, std::nullopt, OutboxEntry::Control::Flush, nullptr});
}

// Replays a recording in order and returns the history it leads to. Response items are appended, a
// compaction replaces what was gathered so far, and other items are passed over. For user message
// A, reply B, a compaction without a stored history and message C, the result is built from the
// initial context, A and the summary, followed by C.
std::vector<ResponseItem> Session::reconstruct_history_from_rollout(const TurnContext& turn,
                                                                    const std::vector<RolloutItem>& items) const {
  ContextManager history;
  for (const auto& item : items) {
    if (const auto* response = std::get_if<ResponseItem>(&item.value)) {
      history.record_items(std::span<const ResponseItem>(response, 1), turn.truncation_policy);
    } else if (const auto* compacted = std::get_if<CompactedItem>(&item.value)) {
      std::vector<ResponseItem> so_far = history.get_history();
      if (compacted->replacement_history) {
        // A compaction that recorded its resulting history needs no rebuilding: the stored items
        // replace everything gathered so far, ghost snapshots included.
        history.replace(*compacted->replacement_history);
      } else {
        // A local compaction keeps only its summary: the history is rebuilt
        // around it as it was when the compaction ran, with the initial
        // context of the turn that resumes, and the ghost snapshots the
        // compaction kept after it, so an undo still reaches the turns
        // before it.
        std::vector<ResponseItem> rebuilt =
            build_compacted_history(build_initial_context(turn), collect_user_messages(so_far), compacted->message);
        for (auto& item : so_far) {
          if (std::holds_alternative<ResponseItem::GhostSnapshot>(item.value)) rebuilt.push_back(std::move(item));
        }
        history.replace(std::move(rebuilt));
      }
    }
  }
  return history.get_history();
}

// ---------------------------------------------------------------- events

void Session::persist_rollout_items(std::vector<RolloutItem> items) {
  // Without an outbox there is no recording, and the call does nothing. Items the recording policy
  // leaves out are removed first, and if none remain no entry is queued. The entry carries no
  // event, so the client sees nothing of it.
  if (!outbox_) return;
  std::erase_if(items, [](const RolloutItem& item) { return !is_recorded_item(item); });
  if (items.empty()) return;
  outbox_.push(OutboxEntry{std::move(items), std::nullopt, OutboxEntry::Control::None, nullptr});
}

// The variant for items that belong to a turn: once the turn is aborted they are dropped.
// send_turn_aborted takes the same mutex exclusively, so it cannot slip in between the check and
// the push.
void Session::persist_rollout_items(const TurnContext& turn, std::vector<RolloutItem> items) {
  // Held while the items are handed on, so they come before the turn's
  // "turn_aborted" in the recording or not at all.
  std::shared_lock fence(fence_mutex_);
  if (aborted_turns_.contains(turn.sub_id)) return;
  persist_rollout_items(std::move(items));
}

// Queues a flush and waits until run_outbox reaches it, so on return everything queued earlier has
// been recorded and delivered. A failure is only logged; the caller carries on either way. Without
// an outbox it returns at once.
asio::awaitable<void> Session::flush_rollout() {
  if (!outbox_) co_return;
  auto done = std::make_shared<quenlor::async::SharedOneShot<std::optional<std::string>>>();
  outbox_.push(OutboxEntry{{}, std::nullopt, OutboxEntry::Control::Flush, done});
  auto waiting = done->get();
  const std::optional<std::string> failure = co_await std::move(waiting);
  if (failure) quenlor::log::warn("failed to flush rollout recorder: " + *failure);
}

// Returns the recorder's error text, or nothing when it closed well or there was no recording. It
// goes through the same queue as the events, so what was sent before the call is still recorded.
// Events sent afterwards are delivered without being written.
asio::awaitable<std::optional<std::string>> Session::shutdown_rollout() {
  if (!outbox_) co_return std::nullopt;
  auto done = std::make_shared<quenlor::async::SharedOneShot<std::optional<std::string>>>();
  outbox_.push(OutboxEntry{{}, std::nullopt, OutboxEntry::Control::Shutdown, done});
  auto waiting = done->get();
  co_return co_await std::move(waiting);
}

// The gate for events that carry a turn's id: those of an aborted turn are dropped. The shared
// lock is held through the delivery, so checking and queuing are one step as seen by
// send_turn_aborted, while several senders may pass at the same time.
void Session::send_event_raw(Event event) {
  std::shared_lock fence(fence_mutex_);
  if (!aborted_turns_.empty() && aborted_turns_.contains(event.id)) {
    quenlor::log::debug("dropped an event of an aborted turn", {{"sub_id", event.id}, {"type", event.msg.tag()}});
    return;
  }
  deliver_event(std::move(event));
}

// The lock is released on return, so the answer can be out of date by the time it is used. Code
// that must check and act as one step holds fence_mutex_ itself, as replace_history does.
bool Session::is_aborted_turn(const std::string& sub_id) const {
  std::shared_lock fence(fence_mutex_);
  return aborted_turns_.contains(sub_id);
}

// Makes this the turn's last word. The exclusive lock waits for senders already past their check,
// then the event is queued and the id marked, so that later events of the turn are dropped. It
// calls deliver_event directly, because send_event_raw would lock the same mutex again on this
// thread.
void Session::send_turn_aborted(const TurnContext& turn, TurnAbortReason reason) {
  EventMsg msg{TurnAbortedEvent{reason}};
  auto legacy = as_legacy_events(msg, config_->show_raw_agent_reasoning);
  std::unique_lock fence(fence_mutex_);
  deliver_event(Event{turn.sub_id, std::move(msg)});
  for (auto& older : legacy) deliver_event(Event{turn.sub_id, std::move(older)});
  // (the empty id is the session's own, never only a turn's)
  if (!turn.sub_id.empty()) aborted_turns_.insert(turn.sub_id);
}

// Takes no lock itself; both callers hold fence_mutex_. With an outbox, the record and the event
// travel in one entry, and so run_outbox can write the one before delivering the other. Events
// that the policy does not persist go along with an empty record.
void Session::deliver_event(Event event) {
  if (outbox_) {
    OutboxEntry entry;
    if (should_persist_event_msg(event.msg)) entry.record.push_back(RolloutItem{event.msg});
    entry.event = std::move(event);
    if (outbox_.push(std::move(entry))) return;
    // The outbox's reader has ended: the event goes out without it.
    event = std::move(*entry.event);
  }
  if (!events_.push(std::move(event))) quenlor::log::error("failed to send tool call event: channel closed");
}

// Sends the event and then its counterparts in the older event format. These are worked out first,
// because the event is moved away by the first send, and they go through send_event_raw so that
// they are not translated a second time.
void Session::send_event_with_id(const std::string& id, EventMsg event) {
  auto legacy = as_legacy_events(event, config_->show_raw_agent_reasoning);
  send_event_raw(Event{id, std::move(event)});
  for (auto& older : legacy) send_event_raw(Event{id, std::move(older)});
}

void Session::send_event(const ToolTurn& turn, EventMsg event) { send_event_with_id(turn.sub_id, std::move(event)); }

// Touches only the history in memory: nothing is recorded and no event is sent.
// record_conversation_items uses it as the first of its steps.
void Session::record_into_history(const std::vector<ResponseItem>& items, const TurnContext& turn) {
  if (is_aborted_turn(turn.sub_id)) return;
  std::lock_guard held(state_mutex_);
  state_.record_items(items, turn.truncation_policy);
}

// Takes each item to three places in turn: the history in memory, the recording, and the client as
// a raw response item event. With an empty list or an aborted turn, none of the three is touched.
void Session::record_conversation_items(const TurnContext& turn, const std::vector<ResponseItem>& items) {
  if (items.empty() || is_aborted_turn(turn.sub_id)) return;
  record_into_history(items, turn);
  std::vector<RolloutItem> entries;
  entries.reserve(items.size());
  for (const auto& item : items) entries.push_back(RolloutItem{item});
  persist_rollout_items(std::move(entries));
  for (const auto& item : items) send_event(turn, EventMsg{RawResponseItemEvent{item}});
}

// Puts a warning into the history as a message with the user role and the prefix "Warning: ". It
// takes a ToolTurn, where record_conversation_items needs a TurnContext, and so carries out the
// same three steps itself. Nothing happens while the Warnings feature is off.
void Session::record_model_warning(const ToolTurn& turn, const std::string& text) {
  if (!config_->features.enabled(Feature::Warnings) || is_aborted_turn(turn.sub_id)) return;
  ResponseItem item{ResponseItem::Message{std::nullopt, "user",
                                          {ContentItem{ContentItem::InputText{"Warning: " + text, std::nullopt}}}}};
  {
    std::lock_guard held(state_mutex_);
    state_.record_items({item}, turn.truncation_policy);
  }
  persist_rollout_items({RolloutItem{item}});
  send_event(turn, EventMsg{RawResponseItemEvent{item}});
}

// Returns a copy, so the caller can read or measure the history without holding state_mutex_.
// Later changes to the live history do not show in it.
ContextManager Session::clone_history() const {
  std::lock_guard held(state_mutex_);
  return state_.history;
}

// Creates the connections, takes their write lock at once, and hands the lock to a detached
// coroutine that starts the servers. list_all_mcp_tools and notify_mcp_sandbox_state take the read
// lock, so they wait until the start-up has finished. The coroutine holds shared pointers to the
// session and the connections, which keeps both alive meanwhile.
void Session::start_mcp_servers() {
  McpHttpEnvironment http;
  http.oauth = oauth_token_source_factory();
  mcp_connections_ = std::make_shared<SessionMcpConnections>(McpClientEnvironment{runtime_.executor, http});
  // The start-up holds the write lock from here, before the session can
  // take a turn: a turn that listed the tools first would find no servers
  // (and a model's call to one of their tools would be refused as unknown).
  std::optional<quenlor::async::RwLock::Guard> first = mcp_connections_->lock.try_write();
  // The lambda captures nothing and gets its state as parameters. A coroutine copies its
  // parameters into its frame but not the lambda's captures, and the lambda itself is gone when
  // this function returns, long before the coroutine ends.
  auto starting = [](std::shared_ptr<Session> session, std::shared_ptr<SessionMcpConnections> connections,
                     std::optional<quenlor::async::RwLock::Guard> first_in) -> asio::awaitable<void> {
    // A local, so it is let go before the parameters and so before the lock
    // it refers to (g++ 12 destroys a coroutine's parameter copies in the
    // order they were made).
    std::optional<quenlor::async::RwLock::Guard> held = std::move(first_in);
    const Config& config = *session->config_;
    // Sign-in statuses may ask the keychain and probe servers over HTTP: off
    // the session's thread.
    auto computing = [servers = config.mcp_servers, mode = config.mcp_oauth_credentials_store_mode]() {
      return compute_auth_statuses(servers, mode);
    };
    auto computed = session->runtime_.blocking->run(std::move(computing));
    const auto statuses = co_await std::move(computed);
    SandboxState sandbox{config.sandbox_policy, session->runtime_.self_exe, config.cwd};
    // The session owns the connections, so a strong pointer kept in their event sink would close a
    // circle and neither would ever be freed. When the session is gone, the sink drops its events.
    std::weak_ptr<Session> weak = session;
    McpEventSink events = [weak](Event event) {
      if (auto alive = weak.lock()) alive->send_event_raw(std::move(event));
    };
    // Reached without the lock only if the early attempt to take it failed; then it is awaited
    // here, before the servers are touched.
    if (!held) {
      auto locking = connections->lock.write();
      auto got = co_await std::move(locking);
      held.emplace(std::move(got));
    }
    // The cancellation token passed here is the one interrupt_task cancels when no turn is
    // running, which is how a user can stop a slow start of the servers.
    auto initializing = connections->manager.initialize(config.mcp_servers, config.mcp_oauth_credentials_store_mode,
                                                        statuses, std::move(events),
                                                        session->mcp_startup_cancellation_, sandbox);
    co_await std::move(initializing);
  };
  asio::co_spawn(runtime_.executor, starting(shared_from_this(), mcp_connections_, std::move(first)), asio::detached);
}

// Tells the servers about a new sandbox or folder. The read lock makes it wait for a start-up
// still in progress. A failure is only logged, so a change of settings goes through even when a
// server could not be told. Before start_mcp_servers has run it returns at once.
asio::awaitable<void> Session::notify_mcp_sandbox_state(SandboxPolicy policy, std::filesystem::path cwd) {
  if (!mcp_connections_) co_return;
  const std::shared_ptr<SessionMcpConnections> connections = mcp_connections_;
  auto locking = connections->lock.read();
  auto held = co_await std::move(locking);
  try {
    auto notifying = connections->manager.notify_sandbox_state_change(
        SandboxState{std::move(policy), runtime_.self_exe, std::move(cwd)});
    co_await std::move(notifying);
  } catch (const std::exception& error) {
    quenlor::log::warn(std::string("Failed to notify sandbox state change to MCP server: ") + error.what());
  }
}

// Waits for the read lock, so a call made during the start-up gets the tools of the started
// servers and not an empty list. Each entry keeps the name the manager lists the tool under as its
// key, with the server's name and the tool's own name beside it.
asio::awaitable<McpToolListing> Session::list_all_mcp_tools() {
  McpToolListing listing;
  if (!mcp_connections_) co_return listing;
  auto locking = mcp_connections_->lock.read();
  auto held = co_await std::move(locking);
  auto listing_call = mcp_connections_->manager.list_all_tools();
  auto tools = co_await std::move(listing_call);
  for (auto& [name, info] : tools) {
    listing.emplace(name, McpToolInfo{info.server_name, info.tool_name, std::move(info.tool)});
  }
  co_return listing;
}

// Returns false and changes nothing when the turn has been aborted. The fence stays held during
// the change, so an abort cannot fall between the check and the replacement. fence_mutex_ is taken
// before state_mutex_ here and in replace_last_turn_images; taking them the other way round
// elsewhere could deadlock.
bool Session::replace_history(const TurnContext& turn, std::vector<ResponseItem> items) {
  std::shared_lock fence(fence_mutex_);
  if (aborted_turns_.contains(turn.sub_id)) return false;
  std::lock_guard held(state_mutex_);
  state_.history.replace(std::move(items));
  return true;
}

// ---------------------------------------------------------------- usage

void Session::send_token_count_event(const TurnContext& turn) {
  // The figures are copied under state_mutex_ and sent after it is released. Sending takes
  // fence_mutex_, which must not be asked for while state_mutex_ is held.
  TokenCountEvent event;
  {
    std::lock_guard held(state_mutex_);
    event.info = state_.history.token_info();
    event.rate_limits = state_.latest_rate_limits;
  }
  send_event(turn, EventMsg{std::move(event)});
}

// Without a usage report the stored figures stay as they are, but the event is still sent with the
// last known numbers.
void Session::update_token_usage_info(const TurnContext& turn, const std::optional<TokenUsage>& usage) {
  if (usage) {
    const auto window = turn.effective_context_window();
    std::lock_guard held(state_mutex_);
    state_.history.update_token_info(*usage, window);
  }
  send_token_count_event(turn);
}

// Sets the token count to the whole context window, so that the conversation counts as full. When
// the model's window is unknown there is nothing to set, and no event is sent either.
void Session::set_total_tokens_full(const TurnContext& turn) {
  const auto window = turn.effective_context_window();
  if (!window) return;
  {
    std::lock_guard held(state_mutex_);
    state_.history.set_total_tokens_full(*window);
  }
  send_token_count_event(turn);
}

void Session::update_rate_limits(const TurnContext& turn, RateLimitSnapshot snapshot) {
  {
    std::lock_guard held(state_mutex_);
    // The new snapshot is merged with the stored one, not simply put in its place, and the result
    // becomes the latest for later token count events.
    state_.latest_rate_limits = merge_rate_limits(std::move(snapshot), state_.latest_rate_limits);
  }
  send_token_count_event(turn);
}

std::int64_t Session::get_total_token_usage() const {
  std::lock_guard held(state_mutex_);
  return state_.history.get_total_token_usage();
}

// Replaces the stored usage with an estimate made from the history itself, for when the last
// reported numbers no longer fit it. The estimate runs on a copy, so state_mutex_ is free while
// the items are counted.
void Session::recompute_token_usage(const TurnContext& turn) {
  const std::int64_t estimate = clone_history().estimate_token_count(turn.family);
  const auto window = turn.effective_context_window();
  {
    std::lock_guard held(state_mutex_);
    state_.history.set_estimated_usage(estimate, window);
  }
  send_token_count_event(turn);
}

void Session::notify_stream_error(const TurnContext& turn, const std::string& message, const OrdanoErr& error) {
  // Stays empty when the error carries no HTTP status; the client then learns only that the stream
  // was cut off.
  std::optional<std::int32_t> status;
  if (auto code = error_http_status(error)) status = *code;
  send_event(turn, EventMsg{StreamErrorEvent{message, OrdanoErrorInfo{OrdanoErrorInfo::ResponseStreamDisconnected{status}}}});
}

// To be called once for each request, because it uses up what it returns: the count of new
// messages goes back to 0 and the request counter moves on. fetch_add returns the value before the
// step, so a fresh session numbers its requests 0, 1, 2 and so on.
RequestAuthContext Session::take_request_metadata() {
  RequestAuthContext metadata;
  {
    std::lock_guard held(state_mutex_);
    metadata.new_message_count = state_.new_message_count;
    state_.new_message_count = 0;
  }
  metadata.session_id = conversation_id_.to_string();
  metadata.turn_index = request_counter_.fetch_add(1);
  return metadata;
}

// Checks the fence like replace_history. False can mean that the turn was aborted, in which case
// nothing changed, or be the history's own answer.
bool Session::replace_last_turn_images(const TurnContext& turn, std::string_view placeholder) {
  std::shared_lock fence(fence_mutex_);
  if (aborted_turns_.contains(turn.sub_id)) return false;
  std::lock_guard held(state_mutex_);
  quenlor::log::error("Invalid image detected, replacing it in the last turn to prevent poisoning");
  return state_.history.replace_last_turn_images(placeholder);
}

void Session::reset_new_message_count() {
  std::lock_guard held(state_mutex_);
  state_.new_message_count = 0;
}

// ---------------------------------------------------------------- turns

std::string Session::next_internal_sub_id() {
  // The ids come from a counter, and they serve for more than compaction: the turn that loads the
  // initial history gets one, and so does a turn started from leftover input that came without an
  // id.
  return "auto-compact-" + std::to_string(next_internal_sub_id_.fetch_add(1));
}

// Freezes the settings for one turn. It copies the original config and puts the model and the
// reasoning settings in force over it, so a later change of settings does not reach a turn that
// already exists. It reads the configuration it is given and not the live state, and therefore
// needs no state_mutex_.
std::shared_ptr<TurnContext> Session::new_turn_from_configuration(const std::string& sub_id,
                                                                  const SessionConfiguration& configuration,
                                                                  std::optional<quenlor::codec::JsonData> schema) {
  auto per_turn = std::make_shared<Config>(*configuration.original_config);
  per_turn->model_reasoning_effort = configuration.model_reasoning_effort;
  per_turn->model_reasoning_summary = configuration.model_reasoning_summary;
  per_turn->model = configuration.model;
  auto turn = std::make_shared<TurnContext>();
  turn->sub_id = sub_id;
  turn->model = configuration.model;
  // Has to follow the changes to per_turn above and come before the tools, the truncation policy
  // and the client below, which are all derived from the family.
  turn->family = models_manager_->construct_model_family(configuration.model, *per_turn);
  turn->cwd = configuration.cwd;
  turn->approval_policy = configuration.approval_policy.get();
  turn->sandbox_policy = configuration.sandbox_policy;
  // What this turn's commands may write is no place for the programs the
  // agent runs itself (a turn may bring a new folder or a wider policy).
  distrust_sandbox_writable_folders(configuration.sandbox_policy, configuration.cwd);
  turn->shell_environment_policy = per_turn->shell_environment_policy;
  turn->credential_variables = configured_credential_variables(*per_turn);
  turn->linux_sandbox_exe = runtime_.self_exe;
  turn->agent_home = per_turn->ordano_home;
  turn->ordano_exe = runtime_.self_exe;
  turn->tools_config = ToolsConfig({turn->family, per_turn->features});
  turn->tools_config.external_tool_names = per_turn->external_tool_names;
  turn->tools_config.tool_call_budget = per_turn->tool_call_budget;
  turn->truncation_policy = turn_truncation(turn->family, *per_turn);
  turn->tool_call_gate = std::make_shared<ReadinessFlag>();
  turn->reasoning_effort = configuration.model_reasoning_effort;
  turn->reasoning_summary = configuration.model_reasoning_summary;
  turn->developer_instructions = configuration.developer_instructions;
  turn->user_instructions = configuration.user_instructions;
  turn->base_instructions = configuration.base_instructions;
  turn->compact_prompt = configuration.compact_prompt;
  turn->final_output_json_schema = std::move(schema);
  auto client = std::make_shared<ModelClient>(per_turn, auth_manager_, turn->family, configuration.model_reasoning_effort,
                                              configuration.model_reasoning_summary, conversation_id_.to_string(),
                                              configuration.session_source);
  if (otel_) {
    // The turn and its client share one set of telemetry labels naming the turn's model, which may
    // differ from the model the session started with.
    auto labelled = std::make_shared<const OtelManager>(otel_->with_model(configuration.model, turn->family.slug));
    client->set_otel_manager(*labelled);
    turn->otel = std::move(labelled);
  }
  turn->client = std::move(client);
  return turn;
}

SessionConfiguration Session::current_configuration() const {
  std::lock_guard held(state_mutex_);
  return state_.configuration;
}

// Takes the settings in force at the moment of the call. No output schema is set, since a schema
// comes with a single user turn and is not part of the session's configuration.
std::shared_ptr<TurnContext> Session::new_default_turn_with_sub_id(const std::string& sub_id) {
  std::optional<SessionConfiguration> configuration;
  {
    std::lock_guard held(state_mutex_);
    configuration = state_.configuration;
  }
  return new_turn_from_configuration(sub_id, *configuration, std::nullopt);
}

std::vector<ResponseItem> Session::build_initial_context(const TurnContext& turn) const {
  // Uses the session's shell, so user_shell_ must be set before the first call; create does this
  // ahead of record_initial_history. Both a fresh start and the rebuilding of a locally compacted
  // history go through here.
  return ordano::build_initial_context(turn.to_turn_context_item(), turn.developer_instructions, turn.user_instructions,
                                       user_shell_);
}

// ---------------------------------------------------------------- tasks

bool Session::has_active_turn() const {
  std::lock_guard held(active_mutex_);
  return active_turn_.has_value();
}

// Adds input to the running turn. When it returns false the input has not been touched, and
// handle_user_input counts on that to start a new turn with the same items. When it returns true
// the input has been moved away.
bool Session::inject_input(std::vector<UserInput>& input, const std::optional<std::string>& sub_id) {
  std::lock_guard held(active_mutex_);
  if (!active_turn_) return false;
  TurnState& state = active_turn_->state;
  // pending_sub_id names the first submission of the current batch of waiting input. If messages 5
  // and 6 arrive while turn 4 runs, it stays 5, and if the task ends without reading them the next
  // turn is started as 5. An empty list means the earlier batch was taken, so its id no longer
  // applies.
  if (state.pending_input.empty()) state.pending_sub_id.reset();
  if (sub_id && !state.pending_sub_id) state.pending_sub_id = sub_id;
  state.pending_input.push_back(user_message_from(std::move(input), DecodingImageLoader{}));
  return true;
}

// An empty result means the running turn took the input. Otherwise the input comes back to the
// caller, who still has to deal with it.
asio::awaitable<std::optional<std::vector<UserInput>>> Session::inject_input(std::vector<UserInput> input) {
  if (inject_input(input, std::nullopt)) co_return std::nullopt;
  co_return std::move(input);
}

std::vector<ResponseInputItem> Session::get_pending_input(const TurnContext& turn) {
  std::lock_guard held(active_mutex_);
  if (!active_turn_) return {};
  // By identity: an aborted turn's id may be given to a new turn.
  const bool ours = std::any_of(active_turn_->tasks.begin(), active_turn_->tasks.end(),
                                [&](const RunningTask& task) { return task.turn.get() == &turn; });
  if (!ours) return {};
  // The input is handed out once and leaves an empty list behind. The id is cleared with it, so
  // that on_task_finished does not name a later turn after messages that were already read.
  active_turn_->state.pending_sub_id.reset();
  return std::exchange(active_turn_->state.pending_input, {});
}

// Makes the turn the active one and starts its task. An empty body stands for the regular task.
// The active turn is replaced without being cancelled, so the callers first end the old one,
// through abort_all_tasks or by having emptied it as on_task_finished does.
void Session::spawn_task(std::shared_ptr<const TurnContext> turn, std::vector<UserInput> input, TaskBody body,
                         TaskKind kind, TaskAbort abort, std::vector<ResponseInputItem> queued) {
  if (!body) body = run_task;
  {
    // An id used again is a new turn.
    std::unique_lock fence(fence_mutex_);
    aborted_turns_.erase(turn->sub_id);
  }
  RunningTask task;
  task.kind = kind;
  task.abort = std::move(abort);
  task.done = std::make_shared<quenlor::async::SharedOneShot<bool>>();
  task.turn = turn;
  {
    std::lock_guard held(active_mutex_);
    active_turn_.emplace();
    // The list and the coroutine each hold a copy of the task. They stay connected through the
    // shared done slot and the cancellation, by which abort_all_tasks stops the coroutine and
    // waits for it. The task is listed before the coroutine starts, so input and approvals find an
    // active turn from its first step.
    active_turn_->tasks.push_back(task);
    active_turn_->state.pending_input = std::move(queued);
  }
  // Captures nothing, for the same reason as in start_mcp_servers: all that the coroutine needs
  // has to live in its own frame.
  auto task_body = [](std::shared_ptr<Session> session, RunningTask task, std::vector<UserInput> input,
                      TaskBody body) -> asio::awaitable<void> {
    std::optional<std::string> last;
    try {
      auto running = body(session, task.turn, std::move(input), task.cancellation.child_token());
      // The body gets a child token, so it sees an abort but cannot cancel the task itself. If it
      // throws, the error is logged and the turn ends as completed without a last message.
      last = co_await std::move(running);
    } catch (const std::exception& e) {
      quenlor::log::error(std::string("task failed: ") + e.what());
    }
    // Flushed before the turn is reported as complete, so a client that reads the recording when
    // it sees the event finds the task's items in it.
    auto flushing = session->flush_rollout();
    co_await std::move(flushing);
    // A cancelled task does not report itself as complete, because abort_all_tasks sends the
    // aborted event in its place. The done slot is set last in either case, so whoever waits for
    // it also waits for the flush.
    if (!task.cancellation.is_cancelled()) session->on_task_finished(task.turn, std::move(last));
    task.done->set(true);
  };
  asio::co_spawn(runtime_.executor, task_body(shared_from_this(), task, std::move(input), std::move(body)),
                 asio::detached);
}

void Session::on_task_finished(const std::shared_ptr<const TurnContext>& turn, std::optional<std::string> last_message) {
  bool emptied = false;
  // Input that came while the task ran and that it never took: a
  // compaction, a review or a shell command reads none, and a regular task
  // may end with its last model turn while a message comes.
  std::vector<ResponseInputItem> leftover;
  std::optional<std::string> leftover_sub_id;
  {
    std::lock_guard held(active_mutex_);
    if (active_turn_) {
      // The active turn is cleared only when its last task is gone. If it has already been taken
      // away, nothing is emptied here and no leftover input is found.
      std::erase_if(active_turn_->tasks, [&](const RunningTask& t) { return t.turn->sub_id == turn->sub_id; });
      if (active_turn_->tasks.empty()) {
        leftover = std::move(active_turn_->state.pending_input);
        leftover_sub_id = std::move(active_turn_->state.pending_sub_id);
        active_turn_.reset();
        emptied = true;
      }
    }
  }
  // The terminals belong to the turn's work and are closed with it. This is a plain function and
  // cannot wait, so the closing runs on its own.
  if (emptied) {
    auto closing = terminals_->terminate_all_sessions();
    asio::co_spawn(runtime_.executor, std::move(closing), asio::detached);
  }
  send_event(*turn, EventMsg{TaskCompleteEvent{std::move(last_message)}});
  if (leftover.empty()) return;
  // The input starts the next turn, as if it had been sent now: the first
  // message is that turn's input, the others its pending input, in order.
  // Nothing runs meanwhile: the active turn was emptied just above, and a
  // message handled from now on joins the new turn.
  std::vector<UserInput> first;
  // Looks for the first queued message that holds usable input. With M1, M2 and M3 waiting and M1
  // holding text, the turn starts with M1 while M2 and M3 become its pending input. If M1 gives
  // nothing, M2 starts the turn and only M3 stays queued.
  std::size_t taken = 0;
  while (first.empty() && taken < leftover.size()) first = user_input_of(std::move(leftover[taken++]));
  if (first.empty()) return;
  leftover.erase(leftover.begin(), leftover.begin() + static_cast<std::ptrdiff_t>(taken));
  auto next = new_default_turn_with_sub_id(leftover_sub_id ? *leftover_sub_id : next_internal_sub_id());
  start_regular_turn(std::move(next), std::move(first), std::move(leftover));
}

// Takes the tasks out of the active turn under the lock, then stops them one after another:
// cancel, wait briefly, run the task's own cleanup, send the aborted event. Once they are taken
// out, new input and approvals find no active turn. On return the caller may start a new turn.
asio::awaitable<void> Session::abort_all_tasks(TurnAbortReason reason) {
  std::vector<RunningTask> tasks;
  {
    std::lock_guard held(active_mutex_);
    if (active_turn_) {
      active_turn_->state.clear_pending();
      tasks = std::move(active_turn_->tasks);
      active_turn_.reset();
    }
  }
  for (auto& task : tasks) {
    // A task cancelled elsewhere is passed over, so it gets neither a second cleanup nor an
    // aborted event from here.
    if (task.cancellation.is_cancelled()) continue;
    // Indexed by the value of TaskKind, so the names have to stand in the order of the enum, and a
    // new kind needs a name here.
    static constexpr const char* kKindNames[] = {"Regular", "Review", "Compact"};
    quenlor::log::trace("aborting running task",
                        {{"task_kind", kKindNames[static_cast<int>(task.kind)]}, {"sub_id", task.turn->sub_id}});
    task.cancellation.cancel();
    using namespace asio::experimental::awaitable_operators;
    // The task's end races against a timer of 100 ms, and index 1 means the timer won. A task that
    // runs over is not killed: it goes on until it notices the cancellation, while the fence drops
    // the events it sends after the aborted one.
    asio::steady_timer grace(runtime_.executor, std::chrono::milliseconds(100));
    auto finished = task.done->get();
    auto waited = grace.async_wait(asio::use_awaitable);
    auto race = std::move(finished) || std::move(waited);
    const auto outcome = co_await std::move(race);
    if (outcome.index() == 1) {
      quenlor::log::warn("task " + task.turn->sub_id + " didn't complete gracefully after 100ms");
    }
    // The cleanup runs before the turn is marked as aborted, so events it sends under the turn's
    // id still reach the client. An error in it is logged and does not keep the aborted event from
    // being sent.
    if (task.abort) {
      try {
        auto cleaning = task.abort(shared_from_this(), task.turn);
        co_await std::move(cleaning);
      } catch (const std::exception& e) {
        quenlor::log::error(std::string("task abort failed: ") + e.what());
      }
    }
    send_turn_aborted(*task.turn, reason);
  }
  auto closing = terminals_->terminate_all_sessions();
  co_await std::move(closing);
}

// With no turn to stop, an interrupt is taken to mean the MCP servers' start-up and cancels that.
asio::awaitable<void> Session::interrupt_task() {
  quenlor::log::info("interrupt received: abort current task, if any");
  if (has_active_turn()) {
    auto aborting = abort_all_tasks(TurnAbortReason::Interrupted);
    co_await std::move(aborting);
  } else {
    mcp_startup_cancellation_.cancel();
  }
}

// Hands the client's decision to the waiting request. The slot is removed under the lock and set
// after it is released, so no waiter is woken while active_mutex_ is held, and a second answer
// with the same id finds nothing. Unknown ids are logged and ignored.
void Session::notify_approval(const std::string& id, ReviewDecision decision) {
  std::shared_ptr<PendingApproval> slot;
  {
    std::lock_guard held(active_mutex_);
    if (active_turn_) {
      auto& pending = active_turn_->state.pending_approvals;
      if (auto it = pending.find(id); it != pending.end()) {
        slot = it->second;
        pending.erase(it);
      }
    }
  }
  if (!slot) {
    quenlor::log::warn("No pending approval found for sub_id: " + id);
    return;
  }
  slot->set(std::move(decision));
}

namespace {

// Registers a reply slot under the turn's id; none when no turn is active.
// The slot it replaced, if any, comes back through `replaced`.
std::shared_ptr<PendingApproval> register_approval(std::mutex& mutex, std::optional<ActiveTurn>& active,
                                                   const std::string& id,
                                                   std::shared_ptr<PendingApproval>& replaced) {
  std::lock_guard held(mutex);
  if (!active) return nullptr;
  auto slot = std::make_shared<PendingApproval>();
  auto& pending = active->state.pending_approvals;
  // The table is keyed by the turn's id, so a turn has at most one open question in it. A newer
  // one takes the place, and the caller has to release whoever waits on the older slot.
  if (auto it = pending.find(id); it != pending.end()) replaced = std::move(it->second);
  pending[id] = slot;
  return slot;
}

// The settings a user turn and a turn-context override both carry.
template <class TurnSettings>
SessionSettingsUpdate settings_update_of(const TurnSettings& op) {
  // Works for any operation with fields of these names. The output schema is not among them: only
  // a user turn carries one, and handle_submission adds it there.
  SessionSettingsUpdate update;
  update.cwd = op.cwd;
  update.approval_policy = op.approval_policy;
  update.sandbox_policy = op.sandbox_policy;
  update.model = op.model;
  update.reasoning_effort = op.effort;
  update.reasoning_summary = op.summary;
  return update;
}

}  // namespace

asio::awaitable<ReviewDecision> Session::request_command_approval(
    std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
    std::filesystem::path cwd, std::optional<std::string> reason,
    std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) {
  // Asks the client and suspends until notify_approval sets the slot, which happens when
  // handle_submission receives the answer. The slot is registered before the request is sent,
  // because a quick answer would otherwise find nothing to set.
  const std::string turn_id = turn->sub_id;
  std::shared_ptr<PendingApproval> replaced;
  auto slot = register_approval(active_mutex_, active_turn_, turn_id, replaced);
  if (replaced) quenlor::log::warn("Overwriting existing pending approval for sub_id: " + turn_id);
  ExecApprovalRequestEvent request;
  request.call_id = std::move(call_id);
  request.turn_id = turn_id;
  // Parsed before the command is moved into the request on the next line.
  request.parsed_cmd = parse_command(command);
  request.command = std::move(command);
  request.cwd = std::move(cwd);
  request.reason = std::move(reason);
  request.proposed_execpolicy_amendment = std::move(proposed_execpolicy_amendment);
  send_event(*turn, EventMsg{std::move(request)});
  if (!slot) {
    // Nobody could ever answer a question asked outside a turn.
    quenlor::log::warn("command approval requested with no active turn; denied", {{"sub_id", turn_id}});
    co_return ReviewDecision{ReviewDecision::Denied{}};
  }
  auto waiting = slot->get();
  const std::optional<ReviewDecision> decision = co_await std::move(waiting);
  if (replaced) replaced->set(std::nullopt);
  // An empty answer, as a slot gets when it is released without a decision, counts as a refusal.
  co_return decision.value_or(ReviewDecision{ReviewDecision::Denied{}});
}

asio::awaitable<ReviewDecision> Session::request_patch_approval(std::shared_ptr<const ToolTurn> turn,
                                                                std::string call_id, FileChanges changes,
                                                                std::optional<std::string> reason,
                                                                std::optional<std::filesystem::path> grant_root) {
  // Works like request_command_approval and shares its table, so a patch question also displaces
  // an open command question of the same turn.
  const std::string turn_id = turn->sub_id;
  std::shared_ptr<PendingApproval> replaced;
  auto slot = register_approval(active_mutex_, active_turn_, turn_id, replaced);
  if (replaced) {
    quenlor::log::warn("Overwriting existing pending approval for sub_id: " + turn_id);
    // The displaced slot is no longer in the table, so no answer could reach it. Setting it empty
    // wakes the one who waits there, who reads it as a refusal.
    replaced->set(std::nullopt);
  }
  ApplyPatchApprovalRequestEvent request;
  request.call_id = std::move(call_id);
  request.turn_id = turn_id;
  request.changes = std::move(changes);
  request.reason = std::move(reason);
  request.grant_root = std::move(grant_root);
  send_event(*turn, EventMsg{std::move(request)});
  if (!slot) co_return ReviewDecision{ReviewDecision::Denied{}};
  auto waiting = slot->get();
  const std::optional<ReviewDecision> decision = co_await std::move(waiting);
  co_return decision.value_or(ReviewDecision{ReviewDecision::Denied{}});
}

// ---------------------------------------------------------------- handlers

asio::awaitable<void> Session::handle_user_input(const std::string& sub_id, std::vector<UserInput> items,
                                                 SessionSettingsUpdate update) {
  // Applies the settings that came with the input, builds a turn from them, and then either adds
  // the input to the running turn or starts the new one. If the input joins a running turn, that
  // turn keeps its old settings and the new ones hold from the next turn on.
  std::optional<SessionConfiguration> next;
  std::optional<std::string> refusal;
  bool sandbox_changed = false;
  {
    std::lock_guard held(state_mutex_);
    // Works out the new configuration without changing the stored one, so a refused update leaves
    // the session as it was and starts no turn. Applying and storing happen under one lock, so
    // another change cannot come between them and be lost.
    auto applied = state_.configuration.apply(update);
    if (auto* refused = std::get_if<ConstraintError>(&applied)) {
      refusal = "Could not update config: " + refused->message();
    } else {
      next = std::get<SessionConfiguration>(std::move(applied));
      // Compared before the assignment below, after which both sides would be equal.
      sandbox_changed = !(next->sandbox_policy == state_.configuration.sandbox_policy);
      state_.configuration = *next;
    }
  }
  if (refusal) {
    send_event_with_id(sub_id, EventMsg{ErrorEvent{*refusal, OrdanoErrorInfo{OrdanoErrorInfo::BadRequest{}}}});
    co_return;
  }
  std::optional<quenlor::codec::JsonData> schema;
  if (update.final_output_json_schema) schema = *update.final_output_json_schema;
  auto turn = new_turn_from_configuration(sub_id, *next, std::move(schema));
  if (sandbox_changed) {
    // The servers are told before the turn starts, so that its tool calls meet servers which
    // already know the new sandbox.
    auto notifying = notify_mcp_sandbox_state(turn->sandbox_policy, turn->cwd);
    co_await std::move(notifying);
  }
  if (turn->otel) turn->otel->user_prompt(items);
  // The items are moved only if a running turn takes them; otherwise they are still whole for
  // start_regular_turn below.
  if (inject_input(items, sub_id)) co_return;
  // No active turn was found just above, but this also closes the terminals still open and ends a
  // turn that may have begun in between.
  auto aborting = abort_all_tasks(TurnAbortReason::Replaced);
  co_await std::move(aborting);
  start_regular_turn(std::move(turn), std::move(items));
}

void Session::start_regular_turn(std::shared_ptr<TurnContext> turn, std::vector<UserInput> items,
                                 std::vector<ResponseInputItem> queued) {
  // Compares the turn with the last regular one and records an item for what changed in the
  // environment, ahead of the task that reads the history. Shell commands, compaction and undo
  // call spawn_task directly and leave last_turn_ alone, so the comparison reaches back past them.
  std::optional<TurnContextItem> previous;
  if (last_turn_) previous = last_turn_->to_turn_context_item();
  if (auto update_item = build_environment_update_item(previous, turn->to_turn_context_item(), user_shell_)) {
    record_conversation_items(*turn, {*update_item});
  }
  spawn_task(turn, std::move(items), {}, TaskKind::Regular, {}, std::move(queued));
  last_turn_ = std::move(turn);
}

// Handles one submission and returns true only for a shutdown, which ends the loop. Turns run as
// tasks of their own and are not waited for here, so an interrupt or an approval can be handled
// while one is running. The submission is held by value, so op and sub_id stay valid across each
// suspension.
asio::awaitable<bool> Session::handle_submission(Submission submission) {
  quenlor::log::debug("Submission", {{"sub", submission.id}});
  const std::string& sub_id = submission.id;
  auto& op = submission.op.value;
  if (std::holds_alternative<Op::Interrupt>(op)) {
    auto interrupting = interrupt_task();
    co_await std::move(interrupting);
  } else if (auto* input = std::get_if<Op::UserInput>(&op)) {
    auto handling = handle_user_input(sub_id, std::move(input->items), {});
    co_await std::move(handling);
  } else if (auto* user_turn = std::get_if<Op::UserTurn>(&op)) {
    SessionSettingsUpdate update = settings_update_of(*user_turn);
    update.final_output_json_schema = user_turn->final_output_json_schema;
    auto handling = handle_user_input(sub_id, std::move(user_turn->items), std::move(update));
    co_await std::move(handling);
  } else if (auto* override_op = std::get_if<Op::OverrideTurnContext>(&op)) {
    SessionSettingsUpdate update = settings_update_of(*override_op);
    std::optional<std::string> refusal;
    std::optional<SessionConfiguration> changed_sandbox;
    {
      std::lock_guard held(state_mutex_);
      auto applied = state_.configuration.apply(update);
      if (auto* refused = std::get_if<ConstraintError>(&applied)) {
        refusal = "Could not update config: " + refused->message();
      } else {
        auto next = std::get<SessionConfiguration>(std::move(applied));
        if (!(next.sandbox_policy == state_.configuration.sandbox_policy)) changed_sandbox = next;
        state_.configuration = std::move(next);
      }
    }
    if (refusal) {
      quenlor::log::warn("rejected session settings update", {{"wrapped", *refusal}});
      send_event_with_id(sub_id, EventMsg{ErrorEvent{*refusal, OrdanoErrorInfo{OrdanoErrorInfo::BadRequest{}}}});
    }
    // The turns that follow run under the new sandbox: the servers hear of
    // it now, as no turn set-up will see the change.
    if (changed_sandbox) {
      auto notifying = notify_mcp_sandbox_state(changed_sandbox->sandbox_policy, changed_sandbox->cwd);
      co_await std::move(notifying);
    }
  } else if (auto* approval = std::get_if<Op::ExecApproval>(&op)) {
    // An abort does not go to the waiting slot. It stops the whole turn, and abort_all_tasks
    // clears the turn's open approvals.
    if (std::holds_alternative<ReviewDecision::Abort>(approval->decision.value)) {
      auto interrupting = interrupt_task();
      co_await std::move(interrupting);
    } else {
      // The rule is added before the approval is passed on, so the policy is already updated when
      // the waiting command continues. If it cannot be added the client gets a warning, and the
      // command is still approved, this once without a rule.
      if (const auto* amendment =
              std::get_if<ReviewDecision::ApprovedExecpolicyAmendment>(&approval->decision.value)) {
        if (!config_->features.enabled(Feature::ExecPolicy)) {
          quenlor::log::error("attempted to append execpolicy rule while execpolicy feature is disabled");
          const std::string message =
              "Failed to apply execpolicy amendment: cannot append execpolicy rule because execpolicy feature is "
              "disabled";
          quenlor::log::warn(message);
          send_event_with_id(approval->id, EventMsg{WarningEvent{message}});
        } else {
          auto appending = append_execpolicy_amendment_and_update(
              *runtime_.blocking, config_->ordano_home, policy_, amendment->proposed_execpolicy_amendment.command);
          if (auto failure = co_await std::move(appending)) {
            const std::string message = "Failed to apply execpolicy amendment: " + *failure;
            quenlor::log::warn(message);
            send_event_with_id(approval->id, EventMsg{WarningEvent{message}});
          }
        }
      }
      notify_approval(approval->id, std::move(approval->decision));
    }
  } else if (auto* patch = std::get_if<Op::PatchApproval>(&op)) {
    if (std::holds_alternative<ReviewDecision::Abort>(patch->decision.value)) {
      auto interrupting = interrupt_task();
      co_await std::move(interrupting);
    } else {
      notify_approval(patch->id, std::move(patch->decision));
    }
  } else if (auto* add = std::get_if<Op::AddToHistory>(&op)) {
    // The closure takes copies of the configuration and the id and not the session, so the write
    // can finish after the session is gone. It runs detached on the blocking pool, and a slow disk
    // does not hold up the next submission.
    auto blocking = runtime_.blocking;
    auto config = config_;
    auto id = conversation_id_;
    auto append = [text = std::move(add->text), config, id]() {
      try {
        message_history::append_entry(text, id, *config);
      } catch (const std::exception& e) {
        quenlor::log::warn(std::string("failed to append to message history: ") + e.what());
      }
    };
    auto task = [](std::shared_ptr<quenlor::async::BlockingPool> pool, decltype(append) call) -> asio::awaitable<void> {
      co_await pool->run(std::move(call));
    };
    asio::co_spawn(runtime_.executor, task(blocking, std::move(append)), asio::detached);
  } else if (auto* lookup_op = std::get_if<Op::GetHistoryEntryRequest>(&op)) {
    auto config = config_;
    const auto offset = lookup_op->offset;
    const auto log_id = lookup_op->log_id;
    // An entry that is not there and a lookup that throws give the same empty result. The client
    // gets its response in both cases, with the offset and log id it asked for, so it can match
    // the answer to its question.
    auto lookup_call = [config, offset, log_id]() -> std::optional<HistoryEntry> {
      try {
        auto found = message_history::lookup(log_id, static_cast<std::size_t>(offset), *config);
        if (!found) return std::nullopt;
        return HistoryEntry{std::move(found->session_id), found->ts, std::move(found->text)};
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    auto task = [](std::shared_ptr<Session> session, std::string id, std::uint64_t offset, std::uint64_t log_id,
                   decltype(lookup_call) call) -> asio::awaitable<void> {
      std::optional<HistoryEntry> entry;
      try {
        entry = co_await session->runtime_.blocking->run(std::move(call));
      } catch (const std::exception&) {
      }
      session->send_event_with_id(id, EventMsg{GetHistoryEntryResponseEvent{offset, log_id, std::move(entry)}});
    };
    asio::co_spawn(runtime_.executor, task(shared_from_this(), sub_id, offset, log_id, std::move(lookup_call)),
                   asio::detached);
  } else if (std::holds_alternative<Op::Shutdown>(op)) {
    // The order matters: the turns are aborted first, so that their aborted events are still
    // recorded, then the recorder is closed, and the completion is sent last. The client is told
    // of the end even if the recorder failed to close, after an error event that says so.
    auto aborting = abort_all_tasks(TurnAbortReason::Interrupted);
    co_await std::move(aborting);
    quenlor::log::info("Shutting down Ordano instance");
    auto stopping = shutdown_rollout();
    if (auto failure = co_await std::move(stopping)) {
      quenlor::log::warn("failed to shutdown rollout recorder: " + *failure);
      send_event_with_id(sub_id, EventMsg{ErrorEvent{"Failed to shutdown rollout recorder",
                                                     OrdanoErrorInfo{OrdanoErrorInfo::Other{}}}});
    }
    send_event_with_id(sub_id, EventMsg{ShutdownComplete{}});
    co_return true;
  } else if (std::holds_alternative<Op::ListCustomPrompts>(op)) {
    ListCustomPromptsResponseEvent listing;
    // Without a prompts folder, or when reading it fails, the list stays empty and the answer is
    // still sent.
    if (auto dir = default_prompts_dir()) {
      auto reading = [dir = *dir]() { return discover_prompts_in(dir); };
      try {
        listing.custom_prompts = co_await runtime_.blocking->run(std::move(reading));
      } catch (const std::exception&) {
      }
    }
    send_event_with_id(sub_id, EventMsg{std::move(listing)});
  } else if (auto* shell = std::get_if<Op::RunUserShellCommand>(&op)) {
    auto turn = new_default_turn_with_sub_id(sub_id);
    auto aborting = abort_all_tasks(TurnAbortReason::Replaced);
    co_await std::move(aborting);
    // This lambda is not a coroutine: it reads its captured command when it is called and returns
    // the awaitable of run_user_shell_command. The task passes no input, so that parameter is left
    // unnamed.
    TaskBody body = [command = shell->command](std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> t,
                                               std::vector<UserInput>, quenlor::async::CancellationToken cancel) {
      return run_user_shell_command(std::move(session), std::move(t), command, std::move(cancel));
    };
    spawn_task(turn, {}, std::move(body));
  } else if (std::holds_alternative<Op::Compact>(op)) {
    auto turn = new_default_turn_with_sub_id(sub_id);
    // The compaction prompt is given to the task as its user input. The turn's own prompt comes
    // first, and the default stands in when none is configured.
    const std::string prompt = turn->compact_prompt ? *turn->compact_prompt : std::string(kDefaultCompactPrompt);
    auto aborting = abort_all_tasks(TurnAbortReason::Replaced);
    co_await std::move(aborting);
    spawn_task(turn, {UserInput{UserInput::Text{prompt, std::nullopt}}}, run_compact_task);
  } else if (auto* review = std::get_if<Op::Review>(&op)) {
    auto reviewing = handle_review(shared_from_this(), sub_id, std::move(review->review_request));
    co_await std::move(reviewing);
  } else if (std::holds_alternative<Op::Undo>(op)) {
    auto turn = new_default_turn_with_sub_id(sub_id);
    auto aborting = abort_all_tasks(TurnAbortReason::Replaced);
    co_await std::move(aborting);
    spawn_task(turn, {}, run_undo_task);
  } else if (auto* listing = std::get_if<Op::ListSkills>(&op)) {
    std::vector<std::filesystem::path> cwds = listing->cwds;
    // A request without folders means the session's current one, read under the lock because a
    // submission may have changed it.
    if (cwds.empty()) {
      std::lock_guard held(state_mutex_);
      cwds.push_back(state_.configuration.cwd);
    }
    ListSkillsResponseEvent answer;
    if (features().enabled(Feature::Skills)) {
      // The manager is made on first use if none was given, and then kept, so later listings go to
      // the same one.
      if (!skills_) skills_ = std::make_shared<SkillsManager>(config_->ordano_home);
      // Loading reads SKILL.md files: off the session's thread.
      auto reading = [skills = skills_, cwds = std::move(cwds), force = listing->force_reload]() {
        return skills->list_skills(cwds, force);
      };
      auto loading = runtime_.blocking->run(std::move(reading));
      answer.skills = co_await std::move(loading);
    } else {
      // Skills off: the folders are answered, none of their skills read.
      for (std::filesystem::path& cwd : cwds) answer.skills.push_back(SkillsListEntry{std::move(cwd), {}, {}});
    }
    send_event_with_id(sub_id, EventMsg{std::move(answer)});
  } else if (auto* notification = std::get_if<Op::SendMcpNotification>(&op)) {
    auto sending = handle_send_mcp_notification(*this, std::move(*notification));
    co_await std::move(sending);
  } else if (auto* elicitation = std::get_if<Op::ResolveElicitation>(&op)) {
    auto resolving = handle_resolve_elicitation(*this, std::move(*elicitation));
    co_await std::move(resolving);
  } else if (std::holds_alternative<Op::ListMcpTools>(op)) {
    auto listing_tools = handle_list_mcp_tools(*this, sub_id);
    co_await std::move(listing_tools);
  } else if (std::holds_alternative<Op::ListModels>(op)) {
    // Taken and dropped: nothing answers it.
  } else {
    // Reached by operations that have no branch above. The name is looked up by the variant's
    // index, so kOpTypes has to list the operations in the variant's order.
    send_event_with_id(sub_id, EventMsg{ErrorEvent{"unsupported operation: " + std::string(kOpTypes[submission.op.value.index()]),
                                                   OrdanoErrorInfo{OrdanoErrorInfo::BadRequest{}}}});
  }
  co_return false;
}

}  // namespace ordano
