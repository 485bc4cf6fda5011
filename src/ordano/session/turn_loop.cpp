// The task runner, the model turn with its retries, the response stream and
// the output items it yields.
//
// A model stream's reads block their thread, so each attempt's stream is
// opened and read on the runtime's blocking pool by one call that hands
// every result to an unbounded queue; the turn's coroutine awaits that
// queue against the turn's cancellation. The reading call looks at its
// stop flag at least every 100 ms, so an abandoned stream lets its pool
// thread go soon after the turn has moved on.
#include <atomic>
#include <deque>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "ordano/patch/turn_diff_tracker.h"
#include "ordano/records/image_loader.h"
#include "ordano/records/response_input.h"
#include "ordano/session/agent_errors.h"
#include "ordano/context/compacted_history.h"
#include "ordano/image/image_loading.h"
#include "ordano/session/session.h"
#include "ordano/session/tasks/snapshot_tasks.h"
#include "ordano/skills/skills_manager.h"
#include "ordano/skills/skills_section.h"
#include "ordano/tools/tool_call_runtime.h"
#include "ordano/tools/tool_router.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::async::CancellationToken;
using quenlor::async::CancelErr;

namespace {

// What a response that ran to its completed event leaves behind. needs_follow_up asks run_task for
// another model request, because tool answers or tool errors now wait in the history.
struct TurnRunResult {
  bool needs_follow_up = false;
  std::optional<std::string> last_agent_message;
};

using TurnOutcome = std::variant<TurnRunResult, OrdanoErr>;

constexpr auto kStreamPoll = std::chrono::milliseconds(100);

// The reader's end of a running stream. The stop flag is shared with the pool closure, which can
// outlive this object; destroying the pump raises the flag, so each way out of a reading coroutine
// also ends the pool call.
struct StreamPump {
  UnboundedQueue<TurnResult>::Receiver results;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ~StreamPump() { stop->store(true); }
};

// Opens the model stream and relays it, on the blocking pool.
std::unique_ptr<StreamPump> start_stream(quenlor::async::BlockingPool& pool, std::shared_ptr<const ModelClient> client,
                                         Prompt prompt) {
  auto pump = std::make_unique<StreamPump>();
  auto [tx, rx] = make_unbounded_queue<TurnResult>();
  pump->results = std::move(rx);
  // The closure owns the client, the prompt and the sending end, so the caller may be gone while
  // it still reads. When it returns, its sender goes with it, which the receiving side sees as a
  // closed queue.
  asio::post(pool.executor(), [client = std::move(client), prompt = std::move(prompt), tx = std::move(tx),
                               stop = pump->stop]() mutable {
    try {
      TurnStream stream = client->stream(prompt);
      while (!stop->load()) {
        bool ended = false;
        // No item and ended still false just means the poll interval ran out; the loop then looks
        // at the stop flag and waits again.
        auto item = stream.recv_until(std::chrono::steady_clock::now() + kStreamPoll, ended);
        if (item) {
          // A failed push means nobody is receiving any more, so reading on would be pointless.
          if (!tx.push(std::move(*item))) return;
        } else if (ended) {
          return;
        }
      }
    } catch (const OrdanoErr& e) {
      // Errors cannot cross from the pool thread to the coroutine as exceptions, so they travel as
      // the last entry of the queue. Other exceptions are wrapped as fatal below, a kind run_turn
      // does not retry.
      tx.push(TurnResult{e});
    } catch (const std::exception& e) {
      tx.push(TurnResult{OrdanoErr::fatal(e.what())});
    }
  });
  return pump;
}

struct InFlight {
  ToolCallFuture future;
};

// Gives the last output-text part of an assistant message. Other roles, other item kinds and
// messages without such a part give nothing, so the caller keeps the text it already has.
std::optional<std::string> last_output_text(const ResponseItem& item) {
  const auto* message = std::get_if<ResponseItem::Message>(&item.value);
  if (!message || message->role != "assistant") return std::nullopt;
  for (auto it = message->content.rbegin(); it != message->content.rend(); ++it) {
    if (const auto* text = std::get_if<ContentItem::OutputText>(&it->value)) return text->text;
  }
  return std::nullopt;
}

// Messages are filtered out; the remaining kinds of input are converted to history items.
std::optional<ResponseItem> response_input_to_response_item(ResponseInputItem input) {
  if (std::holds_alternative<ResponseInputItem::Message>(input.value)) return std::nullopt;
  return response_item_from(std::move(input));
}

std::string item_id_of(const TurnItem& item) {
  return std::visit([](const auto& i) { return i.id; }, item.value);
}

void emit_item_started(Session& session, const TurnContext& turn, const TurnItem& item) {
  session.send_event(turn, EventMsg{ItemStartedEvent{session.conversation_id(), turn.sub_id, item}});
}

void emit_item_completed(Session& session, const TurnContext& turn, TurnItem item) {
  session.send_event(turn, EventMsg{ItemCompletedEvent{session.conversation_id(), turn.sub_id, std::move(item)}});
}

// Maps an item the client can show to its turn item. Messages, reasoning and web searches are
// parsed; the rest yields nothing, and a tool output is also logged, since those are produced on
// this side and not by the model.
std::optional<TurnItem> handle_non_tool_response_item(const ResponseItem& item) {
  if (std::holds_alternative<ResponseItem::Message>(item.value) ||
      std::holds_alternative<ResponseItem::Reasoning>(item.value) ||
      std::holds_alternative<ResponseItem::WebSearchCall>(item.value)) {
    return parse_turn_item(item);
  }
  if (std::holds_alternative<ResponseItem::FunctionCallOutput>(item.value) ||
      std::holds_alternative<ResponseItem::CustomToolCallOutput>(item.value)) {
    quenlor::log::debug("unexpected tool output from stream");
  }
  return std::nullopt;
}

// What one finished output item adds to the attempt. tool_future is a call that has been started
// but not awaited; the caller must collect it and wait for it.
struct OutputItemResult {
  std::optional<std::string> last_agent_message;
  bool needs_follow_up = false;
  std::optional<ToolCallFuture> tool_future;
};

// The text of a call's arguments for the log line. Local shell words are joined with single
// spaces, so {"ls", "-l"} reads "ls -l"; this is for reading and keeps no quoting. Other payloads
// give an empty string.
std::string payload_text(const ToolPayload& payload) {
  if (const auto* f = std::get_if<ToolPayload::Function>(&payload.value)) return f->arguments;
  if (const auto* c = std::get_if<ToolPayload::Custom>(&payload.value)) return c->input;
  if (const auto* l = std::get_if<ToolPayload::LocalShell>(&payload.value)) {
    std::string joined;
    for (const auto& word : l->params.command) {
      if (!joined.empty()) joined += ' ';
      joined += word;
    }
    return joined;
  }
  if (const auto* m = std::get_if<ToolPayload::Mcp>(&payload.value)) return m->raw_arguments;
  return {};
}

// Deals with an output item once it is complete. There are three cases: a tool call is recorded
// and started, any other item is announced and recorded, and a call that could not be built is
// either fatal or answered with its error text.
asio::awaitable<std::variant<OutputItemResult, OrdanoErr>> handle_output_item_done(
    std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn, const ToolCallRuntime& runtime,
    CancellationToken cancellation, ResponseItem item, std::optional<TurnItem> previously_active) {
  OutputItemResult result;
  auto building = ToolRouter::build_tool_call(*session, item);
  BuiltToolCall built = co_await std::move(building);
  // Two levels to tell apart: the variant holds an error or an optional call, and an empty
  // optional means the item is not a tool call at all.
  if (auto* call = std::get_if<std::optional<ToolCall>>(&built)) {
    if (*call) {
      quenlor::log::info("ToolCall: " + (*call)->tool_name + " " + payload_text((*call)->payload));
      // Recorded before the call starts, so the history shows the call ahead of its output. The
      // log line above must also come first, as the call is moved away below.
      session->record_conversation_items(*turn, {item});
      result.tool_future.emplace(runtime.handle_tool_call(std::move(**call), cancellation.child_token()));
      result.needs_follow_up = true;
      co_return result;
    }
    if (auto turn_item = handle_non_tool_response_item(item)) {
      // An item already announced when it was added must not be started twice. One that arrives
      // only in finished form gets its started event here, so clients still see a pair.
      if (!previously_active) emit_item_started(*session, *turn, *turn_item);
      emit_item_completed(*session, *turn, std::move(*turn_item));
    }
    // Outside the block above on purpose: items without a visible form belong in the history too.
    session->record_conversation_items(*turn, {item});
    result.last_agent_message = last_output_text(item);
    co_return result;
  }
  const auto& failure = std::get<FunctionCallError>(built);
  // A fatal error ends the turn before the item is recorded.
  if (failure.is_fatal()) co_return OrdanoErr::fatal(failure.text());
  std::string message = failure.text();
  // This kind gets a fixed message, which replaces the error's own text in the telemetry, the log
  // and the answer to the model.
  if (failure.kind() == FunctionCallError::Kind::MissingCallId) {
    message = "LocalShellCall without call_id or id";
    if (turn->otel) turn->otel->log_tool_failed("local_shell", message);
    quenlor::log::error(message);
  }
  // The item and an output carrying the error text are both recorded, and a follow-up is
  // requested, so the model sees what went wrong and can react to it in the next request.
  session->record_conversation_items(*turn, {item});
  ResponseInputItem answer{ResponseInputItem::FunctionCallOutput{"", FunctionCallOutputPayload{message, std::nullopt, std::nullopt}}};
  if (auto converted = response_input_to_response_item(std::move(answer))) {
    session->record_conversation_items(*turn, {*converted});
  }
  result.needs_follow_up = true;
  co_return result;
}

// One attempt at a model request: reads events until the response completes or fails, starting
// tool calls as their items finish, then waits for those calls and sends the diff. Retries are the
// business of run_turn.
asio::awaitable<TurnOutcome> try_run_turn(std::shared_ptr<const ToolRouter> router, std::shared_ptr<Session> session,
                                          std::shared_ptr<const TurnContext> turn,
                                          std::shared_ptr<SharedTurnDiffTracker> tracker, const Prompt& prompt,
                                          CancellationToken cancellation) {
  // Written on each attempt, retries included, and before the check for cancellation.
  session->persist_rollout_items(*turn, {RolloutItem{turn->to_turn_context_item()}});
  if (cancellation.is_cancelled()) co_return OrdanoErr(OrdanoErr::Kind::TurnAborted);
  auto pump = start_stream(*session->runtime().blocking, turn->client, prompt);
  ToolCallRuntime runtime(router, session, turn, tracker);
  std::deque<ToolCallFuture> in_flight;
  bool needs_follow_up = false;
  std::optional<std::string> last_agent_message;
  // The item that was announced but is not finished yet. Text and reasoning deltas carry no item
  // of their own, so they are reported under this one's id.
  std::optional<TurnItem> active_item;
  bool emit_diff = false;
  // Stays empty while events are being read; setting it ends the loop and leads to the drain
  // below.
  std::optional<TurnOutcome> outcome;
  const std::string thread_id = session->conversation_id().to_string();
  quenlor::log::Span receiving_stream(quenlor::log::Level::trace, "receiving_stream");

  while (!outcome) {
    // Named by the telemetry once its event is known.
    quenlor::log::Span handling(quenlor::log::Level::trace, "handle_responses");
    std::optional<TurnResult> next;
    try {
      quenlor::log::Span waiting(quenlor::log::Level::trace, "receiving");
      auto receiving = pump->results.recv();
      auto raced = quenlor::async::or_cancel(std::move(receiving), cancellation);
      next = co_await std::move(raced);
    } catch (const CancelErr&) {
      // Leaves through the loop, not by returning, so tool calls already started are still waited
      // for and their answers recorded.
      outcome = OrdanoErr(OrdanoErr::Kind::TurnAborted);
      break;
    }
    if (!next) {
      // The queue closed without a completed event, so the response is cut short. This is a stream
      // error, which run_turn may retry.
      outcome = OrdanoErr::stream("stream closed before response.completed");
      break;
    }
    // An error sent by the reader returns at once and skips the drain and the diff below.
    if (auto* error = std::get_if<OrdanoErr>(&*next)) co_return std::move(*error);
    auto& event = std::get<api::ResponseEvent>(*next);
    if (turn->otel) turn->otel->record_responses(handling, event);
    using Kind = api::ResponseEvent::Kind;
    switch (event.kind) {
      case Kind::Created:
        break;
      case Kind::OutputItemAdded:
        if (event.item) {
          // Tool calls map to no turn item, so they are not announced here and leave active_item
          // as it was.
          if (auto turn_item = handle_non_tool_response_item(*event.item)) {
            emit_item_started(*session, *turn, *turn_item);
            active_item = std::move(turn_item);
          }
        }
        break;
      case Kind::OutputItemDone: {
        if (!event.item) break;
        // Cleared before the item is handled: a delta that comes later without a newly added item
        // is then logged as an error and not credited to a finished item.
        std::optional<TurnItem> previous = std::exchange(active_item, std::nullopt);
        auto handling = handle_output_item_done(session, turn, runtime, cancellation.child_token(),
                                                std::move(*event.item), std::move(previous));
        auto handled = co_await std::move(handling);
        if (auto* error = std::get_if<OrdanoErr>(&handled)) co_return std::move(*error);
        auto& done = std::get<OutputItemResult>(handled);
        // Only collected here. Waiting for the call now would stop the reading of the stream, and
        // several calls of one response could not overlap.
        if (done.tool_future) in_flight.push_back(std::move(*done.tool_future));
        // Replaced only by an item that has text, so a tool call after a message does not wipe
        // that message.
        if (done.last_agent_message) last_agent_message = std::move(done.last_agent_message);
        // Once set it stays set: a single tool call among many items is enough to need another
        // request.
        needs_follow_up = needs_follow_up || done.needs_follow_up;
        break;
      }
      case Kind::OutputTextDelta:
        if (active_item) {
          session->send_event(*turn, EventMsg{AgentMessageContentDeltaEvent{thread_id, turn->sub_id,
                                                                             item_id_of(*active_item), event.delta}});
        } else {
          quenlor::log::error("OutputTextDelta without active item");
        }
        break;
      case Kind::ReasoningSummaryDelta:
        if (active_item) {
          session->send_event(*turn, EventMsg{ReasoningContentDeltaEvent{thread_id, turn->sub_id,
                                                                          item_id_of(*active_item), event.delta,
                                                                          event.index}});
        } else {
          quenlor::log::error("ReasoningSummaryDelta without active item");
        }
        break;
      case Kind::ReasoningContentDelta:
        if (active_item) {
          session->send_event(*turn, EventMsg{ReasoningRawContentDeltaEvent{thread_id, turn->sub_id,
                                                                             item_id_of(*active_item), event.delta,
                                                                             event.index}});
        } else {
          quenlor::log::error("ReasoningRawContentDelta without active item");
        }
        break;
      case Kind::ReasoningSummaryPartAdded:
        if (active_item) {
          session->send_event(*turn,
                              EventMsg{AgentReasoningSectionBreakEvent{item_id_of(*active_item), event.index}});
        } else {
          quenlor::log::error("ReasoningSummaryPartAdded without active item");
        }
        break;
      case Kind::RateLimits:
        if (event.rate_limits) session->update_rate_limits(*turn, *event.rate_limits);
        break;
      case Kind::Completed: {
        std::optional<TokenUsage> usage;
        if (event.token_usage) usage = *event.token_usage;
        // Called even when the response reported no usage; the session then receives an empty
        // value.
        session->update_token_usage_info(*turn, usage);
        // The diff is sent only for a response that completed, not for an aborted or broken one.
        emit_diff = true;
        outcome = TurnRunResult{needs_follow_up, last_agent_message};
        break;
      }
    }
  }
  // Raises the stop flag now. Otherwise the pump would live until this coroutine ends, and its
  // pool call could go on reading while slow tools are awaited.
  pump.reset();

  // Waits in the order the calls were started, so outputs are recorded in that order whichever
  // call finishes first.
  for (auto& future : in_flight) {
    auto waiting = future.wait();
    ToolCallResult answer = co_await std::move(waiting);
    if (auto* item = std::get_if<ResponseInputItem>(&answer)) {
      session->record_conversation_items(*turn, {response_item_from(std::move(*item))});
    } else {
      // A failed call is logged and does not change the outcome of the attempt.
      quenlor::log::error("in-flight tool future failed during drain: " + std::get<OrdanoErr>(answer).display());
    }
  }
  // Must follow the drain, because the tool calls share this tracker and may still be changing
  // files until they are done.
  if (emit_diff && tracker && tracker->tracker) {
    std::optional<std::string> diff;
    {
      // Held just while the diff is computed; the inner block releases it before the event is
      // sent. If computing the diff throws, it stays empty and no event goes out.
      auto locking = tracker->lock.lock();
      auto held = co_await std::move(locking);
      try {
        diff = tracker->tracker->get_unified_diff();
      } catch (const std::exception&) {
      }
    }
    if (diff) session->send_event(*turn, EventMsg{TurnDiffEvent{*diff}});
  }
  co_return std::move(*outcome);
}

// The kinds for which sending the same request again cannot help. Kinds not listed count as
// retryable, including new ones. A full context window and a reached usage limit are absent
// because run_turn handles them itself before it retries.
bool is_fatal_for_retry(OrdanoErr::Kind kind) {
  using K = OrdanoErr::Kind;
  switch (kind) {
    case K::TurnAborted:
    case K::Interrupted:
    case K::EnvVar:
    case K::Fatal:
    case K::InvalidRequest:
    case K::InvalidImageRequest:
    case K::QuotaExceeded:
    case K::UsageNotIncluded:
    case K::RefreshTokenFailed:
      return true;
    default:
      return false;
  }
}

std::string debug_duration(std::chrono::milliseconds delay) {
  const auto ms = delay.count();
  // Adding 1000 and cutting off the first digit keeps the leading zeros of the milliseconds: 2005
  // gives "2", then "1005" without its 1, so "2.005s".
  return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1) + "s";
}

// Sends one model request with its retries. Tools and prompt are settled once at the start; each
// pass of the loop below then calls try_run_turn and decides from the kind of error whether to
// return, or to wait and try again.
asio::awaitable<TurnOutcome> run_turn(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                      std::shared_ptr<SharedTurnDiffTracker> tracker, std::vector<ResponseItem> input,
                                      RequestAuthContext metadata, CancellationToken cancellation) {
  McpToolListing listing;
  try {
    auto listing_call = session->list_all_mcp_tools();
    auto raced = quenlor::async::or_cancel(std::move(listing_call), cancellation);
    listing = co_await std::move(raced);
  } catch (const CancelErr&) {
    co_return OrdanoErr(OrdanoErr::Kind::TurnAborted);
  }
  mcp::ToolMap mcp_tools;
  // Moves each tool out of the listing, which is not used after this.
  for (auto& [name, info] : listing) mcp_tools.emplace(name, std::move(info.tool));
  const auto router = ToolRouter::from_config(turn->tools_config, &mcp_tools, session->handlers());
  Prompt prompt;
  prompt.input = std::move(input);
  prompt.tools = router->offered_specs();
  // Needs both the model family's support and the feature switch.
  prompt.parallel_tool_calls =
      turn->family.supports_parallel_tool_calls && session->features().enabled(Feature::ParallelToolCalls);
  prompt.base_instructions_override = turn->base_instructions;
  if (turn->final_output_json_schema) prompt.output_schema = ToolJson::parse(turn->final_output_json_schema->text());
  prompt.request_metadata = std::move(metadata);

  const std::uint64_t max_retries =
      std::min<std::uint64_t>(turn->client->get_provider().stream_max_retries.value_or(5), 100);
  std::uint64_t retries = 0;
  for (;;) {
    // The prompt is passed by reference and reused by each attempt, so it has to stay in this
    // frame and unchanged until the loop ends.
    auto attempt = try_run_turn(router, session, turn, tracker, prompt, cancellation.child_token());
    TurnOutcome outcome = co_await std::move(attempt);
    if (std::holds_alternative<TurnRunResult>(outcome)) co_return outcome;
    OrdanoErr& error = std::get<OrdanoErr>(outcome);
    if (is_fatal_for_retry(error.kind())) co_return outcome;
    if (error.kind() == OrdanoErr::Kind::ContextWindowExceeded) {
      // The same prompt would not fit the second time either, so the session is told and the error
      // goes back without a retry.
      session->set_total_tokens_full(*turn);
      co_return outcome;
    }
    if (error.kind() == OrdanoErr::Kind::UsageLimitReached) {
      // The error may carry fresh rate limits; they are passed on first, since the failed response
      // brings no other report of them.
      if (error.usage_limit() && error.usage_limit()->rate_limits) {
        session->update_rate_limits(*turn, *error.usage_limit()->rate_limits);
      }
      co_return outcome;
    }
    // Checked before counting, so a limit of 5 allows six attempts in all.
    if (retries >= max_retries) co_return outcome;
    ++retries;
    std::chrono::milliseconds delay = backoff(retries);
    // A delay that came with a stream error takes precedence over the computed backoff.
    if (error.kind() == OrdanoErr::Kind::Stream && error.retry_delay()) delay = *error.retry_delay();
    quenlor::log::warn("stream disconnected - retrying turn (" + std::to_string(retries) + "/" +
                       std::to_string(max_retries) + " in " + debug_duration(delay) + ")...");
    session->notify_stream_error(*turn,
                                 "Reconnecting... " + std::to_string(retries) + "/" + std::to_string(max_retries),
                                 error);
    asio::steady_timer sleep(session->executor(), delay);
    try {
      // The pause is raced against the turn's cancellation, so an interrupt does not have to sit
      // out the delay.
      auto sleeping = quenlor::async::or_cancel(sleep.async_wait(asio::use_awaitable), cancellation);
      co_await std::move(sleeping);
    } catch (const CancelErr&) {
      co_return OrdanoErr(OrdanoErr::Kind::TurnAborted);
    }
  }
}


// One compaction request streamed to its end: finished output items go to
// the session's history, usage and rate limits are taken as a turn takes
// them.
asio::awaitable<std::optional<OrdanoErr>> drain_to_completed(std::shared_ptr<Session> session,
                                                             std::shared_ptr<const TurnContext> turn, Prompt prompt,
                                                             CancellationToken cancellation) {
  // The pump lives in this frame, so each return below also tells the pool call to stop.
  auto pump = start_stream(*session->runtime().blocking, turn->client, std::move(prompt));
  for (;;) {
    std::optional<TurnResult> next;
    try {
      auto receiving = pump->results.recv();
      auto raced = quenlor::async::or_cancel(std::move(receiving), cancellation);
      next = co_await std::move(raced);
    } catch (const CancelErr&) {
      // The caller treats this kind as a silent end, not as something to report or retry.
      co_return OrdanoErr(OrdanoErr::Kind::Interrupted);
    }
    if (!next) co_return OrdanoErr::stream("stream closed before response.completed");
    if (auto* error = std::get_if<OrdanoErr>(&*next)) co_return std::move(*error);
    auto& event = std::get<api::ResponseEvent>(*next);
    using Kind = api::ResponseEvent::Kind;
    // Only these three events matter here. Deltas and added items are passed over, and a finished
    // item is stored without starting any tool.
    if (event.kind == Kind::OutputItemDone && event.item) {
      session->record_into_history({*event.item}, *turn);
    } else if (event.kind == Kind::RateLimits && event.rate_limits) {
      session->update_rate_limits(*turn, *event.rate_limits);
    } else if (event.kind == Kind::Completed) {
      std::optional<TokenUsage> usage;
      if (event.token_usage) usage = *event.token_usage;
      session->update_token_usage_info(*turn, usage);
      // No error means success; the items received are in the session's history by now, where the
      // caller looks for the summary.
      co_return std::nullopt;
    }
  }
}

// The text of the newest assistant message's last output-text part.
std::string last_assistant_text(const std::vector<ResponseItem>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto* message = std::get_if<ResponseItem::Message>(&it->value);
    // An assistant message without an output-text part does not end the search either: the outer
    // loop goes on to the next older one. If none has text, the result is an empty string.
    if (message == nullptr || message->role != "assistant") continue;
    for (auto part = message->content.rbegin(); part != message->content.rend(); ++part) {
      if (const auto* text = std::get_if<ContentItem::OutputText>(&part->value)) return text->text;
    }
  }
  return {};
}


// The local compaction: one more model request, the history with the
// compaction prompt appended, whose answer becomes the summary the history
// is rebuilt around. Its outcome is told by events; an interrupt ends it
// silently, with the history as it was.
asio::awaitable<void> run_compact_task_inner(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                             std::vector<UserInput> input, CancellationToken cancellation) {
  // Works on a copy. The compaction prompt is appended, and old items are trimmed, only here, so a
  // failed compaction leaves neither mark on the session's history.
  ContextManager working = session->clone_history();
  const ResponseItem prompt_item = response_item_from(user_message_from(std::move(input), DecodingImageLoader{}));
  working.record_items(std::span<const ResponseItem>(&prompt_item, 1), turn->truncation_policy);
  session->persist_rollout_items(*turn, {RolloutItem{turn->to_turn_context_item()}});

  const std::uint64_t max_retries =
      std::min<std::uint64_t>(turn->client->get_provider().stream_max_retries.value_or(5), 100);
  std::uint64_t retries = 0;
  std::uint64_t trimmed = 0;
  for (;;) {
    Prompt prompt;
    prompt.input = working.get_history_for_prompt();
    // Counted before the prompt is moved into the request; the handling of a full context window
    // needs it.
    const std::size_t input_items = prompt.input.size();
    auto draining = drain_to_completed(session, turn, std::move(prompt), cancellation.child_token());
    std::optional<OrdanoErr> error = co_await std::move(draining);
    if (!error) {
      // Told only after a success, once the final number of removed items is known.
      if (trimmed > 0) {
        session->send_event(*turn, EventMsg{BackgroundEventEvent{
                                       "Trimmed " + std::to_string(trimmed) +
                                       " older conversation item(s) before compacting so the prompt fits the model "
                                       "context window."}});
      }
      break;
    }
    if (error->kind() == OrdanoErr::Kind::Interrupted || error->kind() == OrdanoErr::Kind::TurnAborted) co_return;
    if (error->kind() == OrdanoErr::Kind::ContextWindowExceeded) {
      // While more than one item is left, the oldest goes and the request is sent again. The
      // prompt was appended last, so it is the item that remains; when it alone does not fit, the
      // error is reported.
      if (input_items > 1) {
        quenlor::log::error("Context window exceeded while compacting; removing oldest history item. Error: " +
                            error->display());
        working.remove_first_item();
        ++trimmed;
        // The shorter request gets its full number of retries again, as the earlier ones were
        // spent on a different prompt.
        retries = 0;
        continue;
      }
      session->set_total_tokens_full(*turn);
      session->send_event(*turn, EventMsg{to_error_event(*error)});
      co_return;
    }
    // The remaining errors share one retry limit here, whatever their kind; unlike run_turn, this
    // loop does not consult is_fatal_for_retry.
    if (retries < max_retries) {
      ++retries;
      const std::chrono::milliseconds delay = backoff(retries);
      session->notify_stream_error(*turn,
                                   "Reconnecting... " + std::to_string(retries) + "/" + std::to_string(max_retries),
                                   *error);
      asio::steady_timer sleep(session->executor(), delay);
      try {
        auto sleeping = quenlor::async::or_cancel(sleep.async_wait(asio::use_awaitable), cancellation);
        co_await std::move(sleeping);
      } catch (const CancelErr&) {
        co_return;
      }
      continue;
    }
    session->send_event(*turn, EventMsg{to_error_event(*error)});
    co_return;
  }

  // Read afresh from the session, not from the working copy: drain_to_completed recorded the
  // answer there, which makes it the newest assistant text and so the summary.
  const std::vector<ResponseItem> items = session->clone_history().get_history();
  const std::string summary = summary_text(last_assistant_text(items));
  std::vector<ResponseItem> rebuilt =
      build_compacted_history(session->build_initial_context(*turn), collect_user_messages(items), summary);
  // Snapshots stay, so an undo still reaches the turns before the compaction.
  for (const auto& item : items) {
    if (std::holds_alternative<ResponseItem::GhostSnapshot>(item.value)) rebuilt.push_back(item);
  }
  // The order matters: usage is recomputed from the new history, and the compaction is persisted
  // and announced only once the session has accepted that history.
  if (!session->replace_history(*turn, std::move(rebuilt))) co_return;
  session->recompute_token_usage(*turn);
  session->persist_rollout_items(*turn, {RolloutItem{CompactedItem{summary, std::nullopt}}});
  session->send_event(*turn, EventMsg{ContextCompactedEvent{}});
  session->send_event(*turn, EventMsg{WarningEvent{std::string(kCompactWarning)}});
}

// Compaction by the provider's own endpoint: the answer is the new history.
// The request blocks a pool thread and cannot be called off, so an answer
// that comes after the compaction was cancelled is dropped: the history may
// by then be the next turn's.
asio::awaitable<void> run_remote_compact_task_inner(std::shared_ptr<Session> session,
                                                    std::shared_ptr<const TurnContext> turn,
                                                    CancellationToken cancellation) {
  ContextManager copy = session->clone_history();
  Prompt prompt;
  prompt.input = copy.get_history_for_prompt();
  prompt.base_instructions_override = turn->base_instructions;
  using Answer = std::variant<std::vector<ResponseItem>, OrdanoErr>;
  // Owns its client, prompt and token, since it can still be waiting or running on the pool after
  // the coroutine that started it has been cancelled.
  auto call = [client = turn->client, prompt = std::move(prompt), cancellation]() -> Answer {
    // Not sent at all when cancelled while it waited for a pool thread.
    if (cancellation.is_cancelled()) return OrdanoErr(OrdanoErr::Kind::Interrupted);
    try {
      return client->compact_conversation_history(prompt);
    } catch (const OrdanoErr& e) {
      return e;
    } catch (const std::exception& e) {
      return OrdanoErr::fatal(e.what());
    }
  };
  auto requesting = session->runtime().blocking->run(std::move(call));
  Answer answer = co_await std::move(requesting);
  if (cancellation.is_cancelled()) {
    quenlor::log::info("remote compaction cancelled; its answer is dropped", {{"sub_id", turn->sub_id}});
    co_return;
  }
  if (auto* error = std::get_if<OrdanoErr>(&answer)) {
    session->send_event(*turn, EventMsg{to_error_event(*error, std::string("Error running remote compact task"))});
    co_return;
  }
  std::vector<ResponseItem> rebuilt = std::move(std::get<std::vector<ResponseItem>>(answer));
  // The answer replaces the whole history, so the snapshots are put back from the copy taken
  // before the request; undo looks for them there. They go to the end in their old order.
  for (const auto& item : copy.get_history()) {
    if (std::holds_alternative<ResponseItem::GhostSnapshot>(item.value)) rebuilt.push_back(item);
  }
  // Passed as a copy here because the persisted item below takes the list itself. Unlike the local
  // compaction, it stores the full replacement and an empty summary.
  if (!session->replace_history(*turn, rebuilt)) co_return;
  session->recompute_token_usage(*turn);
  session->persist_rollout_items(*turn, {RolloutItem{CompactedItem{std::string(), std::move(rebuilt)}}});
  session->send_event(*turn, EventMsg{ContextCompactedEvent{}});
}

// Needs both the matching provider name and the feature switch; otherwise the local compaction is
// used.
bool compacts_remotely(const Session& session, const TurnContext& turn) {
  return turn.client->get_provider().name == "ZazeRO" && session.features().enabled(Feature::RemoteCompaction);
}

asio::awaitable<void> run_remote_compact_or_cancel(std::shared_ptr<Session> session,
                                                   std::shared_ptr<const TurnContext> turn,
                                                   CancellationToken cancellation) {
  // The token is copied here and moved in the call below, so these two lines must keep their
  // order. A cancellation caught below is dropped, and the caller carries on as after a finished
  // compaction.
  auto remote = run_remote_compact_task_inner(std::move(session), std::move(turn), cancellation);
  try {
    co_await quenlor::async::or_cancel(std::move(remote), std::move(cancellation));
  } catch (const CancelErr&) {
  }
}

// The compaction a running task makes when its token usage has reached the
// model's limit, inline between two model requests, with the same events
// as a compaction the user asks for. Whatever happens inside, the task
// goes on.
asio::awaitable<void> run_auto_compact(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn,
                                       CancellationToken cancellation) {
  if (compacts_remotely(*session, *turn)) {
    co_await run_remote_compact_or_cancel(std::move(session), std::move(turn), std::move(cancellation));
    co_return;
  }
  std::vector<UserInput> input;
  // The turn's own compaction prompt wins over the built-in one.
  input.push_back(UserInput{UserInput::Text{turn->compact_prompt.value_or(std::string(kDefaultCompactPrompt)),
                                            std::nullopt}});
  auto compacting = run_compact_task_inner(std::move(session), std::move(turn), std::move(input), std::move(cancellation));
  co_await std::move(compacting);
}

// The token usage at which a task compacts: the family's own limit, else
// nine tenths of its context window, else never.
std::int64_t auto_compact_limit(const ModelFamily& family) {
  if (family.auto_compact_token_limit) return *family.auto_compact_token_limit;
  if (family.context_window) {
    // window × 9 / 10 without the product overflowing
    const std::int64_t window = *family.context_window;
    // Tens and remainder are scaled apart: for 128005 this is 12800 * 9 = 115200 plus 5 * 9 / 10 =
    // 4, so 115204, the same as nine tenths rounded down.
    return window / 10 * 9 + window % 10 * 9 / 10;
  }
  return std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Runs a whole user task: records the input, then sends model requests until one needs no
// follow-up or fails for good. Each round reads the history again, so tool answers and input
// queued meanwhile reach the next request by way of the session and not through variables here.
asio::awaitable<std::optional<std::string>> run_task(std::shared_ptr<Session> session,
                                                     std::shared_ptr<const TurnContext> turn,
                                                     std::vector<UserInput> input, CancellationToken cancellation) {
  // With no input there is no task: nothing is recorded and no started event is sent.
  if (input.empty()) co_return std::nullopt;
  const std::int64_t compact_limit = auto_compact_limit(turn->family);
  // Done before the new input is recorded, so the compaction covers the earlier conversation and
  // the input then follows in full.
  if (session->get_total_token_usage() >= compact_limit) {
    co_await run_auto_compact(session, turn, cancellation.child_token());
  }
  session->send_event(*turn, EventMsg{TaskStartedEvent{turn->effective_context_window()}});

  // The full text of each skill the input names explicitly. Loading the
  // skills and reading their files blocks, so it runs on the pool, and
  // only when some part names a skill (nothing else could be injected).
  SkillInjections injections;
  if (session->features().enabled(Feature::Skills) && session->skills_manager()) {
    std::vector<UserInput> mentions;
    for (const auto& part : input) {
      if (std::holds_alternative<UserInput::Skill>(part.value)) mentions.push_back(part);
    }
    if (!mentions.empty()) {
      auto reading = [skills = session->skills_manager(), cwd = turn->cwd, mentions = std::move(mentions)]() {
        const SkillLoadOutcome outcome = skills->skills_for_cwd_with_options(cwd, false);
        return build_skill_injections(mentions, outcome.skills);
      };
      auto injecting = session->runtime().blocking->run(std::move(reading));
      injections = co_await std::move(injecting);
    }
  }
  for (auto& warning : injections.warnings) session->send_event(*turn, EventMsg{WarningEvent{std::move(warning)}});

  // Moves the input away, which is why the skill mentions were copied out of it above.
  ResponseItem user_item = response_item_from(user_message_from(std::move(input), DecodingImageLoader{}));
  session->record_conversation_items(*turn, {user_item});
  // The user's message is complete from the start, so its started and completed events follow each
  // other directly.
  if (auto turn_item = parse_turn_item(user_item)) {
    emit_item_started(*session, *turn, *turn_item);
    emit_item_completed(*session, *turn, std::move(*turn_item));
  }
  // Recorded after the user's message, so the skill texts follow the input that named them.
  session->record_conversation_items(*turn, injections.items);

  // The snapshot an undo of this turn goes back to, taken while the model
  // request goes out; calls that change files wait for it.
  auto snapshotting = start_ghost_snapshot(session, turn, cancellation.child_token());
  co_await std::move(snapshotting);

  std::optional<std::string> last_agent_message;
  // One tracker for the whole task, shared by its successive requests and their tool calls.
  auto tracker = std::make_shared<SharedTurnDiffTracker>();
  tracker->tracker = std::make_shared<TurnDiffTracker>();
  for (;;) {
    std::vector<ResponseItem> pending;
    // Picks up input that was queued while the previous request ran. It is stored in the history
    // and written to the rollout before the prompt is built from that history.
    for (auto& queued : session->get_pending_input(*turn)) pending.push_back(response_item_from(std::move(queued)));
    session->record_into_history(pending, *turn);
    if (!pending.empty()) {
      std::vector<RolloutItem> entries;
      for (const auto& item : pending) entries.push_back(RolloutItem{item});
      session->persist_rollout_items(*turn, std::move(entries));
    }
    RequestAuthContext metadata = session->take_request_metadata();
    std::vector<ResponseItem> turn_input = session->clone_history().get_history_for_prompt();
    // Collected now because the items are moved into the request below; it is used for the
    // notification at the end of the task.
    std::vector<std::string> input_messages;
    for (const auto& item : turn_input) {
      if (auto mapped = parse_turn_item(item)) {
        if (const auto* user = std::get_if<UserMessageItem>(&mapped->value)) input_messages.push_back(user->message());
      }
    }
    auto running = run_turn(session, turn, tracker, std::move(turn_input), std::move(metadata),
                            cancellation.child_token());
    TurnOutcome outcome = co_await std::move(running);
    if (auto* result = std::get_if<TurnRunResult>(&outcome)) {
      if (result->needs_follow_up) {
        // Checked between requests too, since a long run of tool calls can fill the window within
        // one task. The next round then builds its prompt from the compacted history.
        if (session->get_total_token_usage() >= compact_limit) {
          co_await run_auto_compact(session, turn, cancellation.child_token());
        }
        continue;
      }
      // Assigned only for a response that needs no follow-up, so a task that ends by an error or
      // an abort returns nothing.
      last_agent_message = result->last_agent_message;
      UserNotification notification;
      notification.thread_id = session->conversation_id().to_string();
      notification.turn_id = turn->sub_id;
      notification.cwd = turn->cwd.string();
      notification.input_messages = std::move(input_messages);
      notification.last_assistant_message = last_agent_message;
      session->notifier().notify(notification);
      break;
    }
    const OrdanoErr& error = std::get<OrdanoErr>(outcome);
    // An abort ends the task without an error event.
    if (error.kind() == OrdanoErr::Kind::TurnAborted) break;
    // Sent again only when an image was replaced: the same request would be
    // refused the same way, for as long as it is sent.
    if (error.kind() == OrdanoErr::Kind::InvalidImageRequest &&
        session->replace_last_turn_images(*turn, "Invalid image")) {
      continue;
    }
    quenlor::log::info("Turn error: " + error.display());
    session->send_event(*turn, EventMsg{to_error_event(error)});
    break;
  }
  // Each way out of the loop passes here, after success, error and abort alike.
  session->reset_new_message_count();
  co_return last_agent_message;
}

asio::awaitable<std::optional<std::string>> run_compact_task(std::shared_ptr<Session> session,
                                                             std::shared_ptr<const TurnContext> turn,
                                                             std::vector<UserInput> input,
                                                             CancellationToken cancellation) {
  session->send_event(*turn, EventMsg{TaskStartedEvent{turn->effective_context_window()}});
  if (compacts_remotely(*session, *turn)) {
    // The remote request is built from the history and the turn's instructions, so the input,
    // which holds the compaction prompt, is used only by the local branch.
    co_await run_remote_compact_or_cancel(session, turn, std::move(cancellation));
  } else {
    co_await run_compact_task_inner(session, turn, std::move(input), std::move(cancellation));
  }
  // A compaction has no agent message to return; its result is told by the events sent along the
  // way.
  co_return std::nullopt;
}

}  // namespace ordano
