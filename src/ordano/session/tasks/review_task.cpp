/*
 * Runs a code review as a session task, from the request to the messages that close it.
 * handle_review resolves the request, aborts the running tasks and spawns run_review on a fresh
 * review turn, with abort_review as its abort handler. run_review starts the reviewer and lets
 * process_review_events relay its events until a result or nothing comes back. Both endings go
 * through exit_review_mode, and the cancellation token decides which one calls it: run_review when
 * the token is not cancelled, abort_review when the task is aborted.
 */
#include "ordano/session/tasks/review_task.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/context/turn_item_mapping.h"
#include "ordano/review/review_format.h"
#include "ordano/review/review_prompts.h"
#include "ordano/session/delegate/ordano_delegate.h"
#include "ordano/session/session.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::async::CancelErr;
using quenlor::async::CancellationToken;

namespace {

// The {results} marker must stay identical to the one review_user_action_text searches for; if
// they differ, the review is silently left out of the message.
constexpr std::string_view kReviewResultsTemplate =
    "<user_action>\n  <context>User initiated a review task. Here's the full review output from reviewer model. User "
    "may select one or more comments to resolve.</context>\n  <action>review</action>\n  <results>\n  {results}\n  "
    "</results>\n  </user_action>\n\n";
constexpr std::string_view kReviewInterruptedUserAction =
    "<user_action>\n  <context>User initiated a review task, but was interrupted. If user asks about this, tell them "
    "to re-initiate a review with `/review` and wait for it to complete.</context>\n  <action>review</action>\n  "
    "<results>\n  None.\n  </results>\n</user_action>\n\n";

// The search resumes behind the inserted text, so a "{results}" inside the reviewer's own words is
// neither expanded again nor able to loop. `from` must not be empty: an empty string matches at
// every position and the loop would not end.
std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Works on its own copy and clears the separate web search flag as well as the feature. Both the
// review turn and the reviewer's configuration pass through here, so the two stay in step.
Config without_review_excluded_features(Config config) {
  config.features.disable(Feature::WebSearchRequest);
  config.features.disable(Feature::ViewImageTool);
  config.tools_web_search_request = false;
  return config;
}

// The review turn: the session's settings under the review model, with low
// effort, detailed summaries, the rubric as base instructions and neither
// web search nor image viewing. The reviewer's rules come from the rubric
// and its input only: the turn carries no user or developer instructions.
std::shared_ptr<TurnContext> new_review_turn(Session& session, const std::string& sub_id) {
  SessionConfiguration configuration = session.current_configuration();
  // The original config is held through a shared pointer, so the changes go into a new Config and
  // the pointer in this local configuration is swapped. Writing through the old pointer would
  // change the settings for its other holders.
  auto review_config = std::make_shared<Config>(without_review_excluded_features(*configuration.original_config));
  review_config->model = review_config->review_model;
  configuration.original_config = review_config;
  // The model is stored both in the config and in the configuration around it; the two must name
  // the same one.
  configuration.model = review_config->review_model;
  configuration.model_reasoning_effort = ReasoningEffort::Low;
  configuration.model_reasoning_summary = ReasoningSummary::Detailed;
  configuration.base_instructions = std::string(review::kReviewRubric);
  configuration.user_instructions.reset();
  configuration.developer_instructions.reset();
  return session.new_turn_from_configuration(sub_id, configuration, std::nullopt);
}

// The sub-agent's events until its turn ends: its earlier messages and its
// progress go to this conversation; its last message is the review.
asio::awaitable<std::optional<ReviewOutputEvent>> process_review_events(Session& session, const TurnContext& turn,
                                                                        std::shared_ptr<Ordano> reviewer,
                                                                        CancellationToken cancellation) {
  // Holds back the newest agent message until it is known whether another follows. With messages A
  // and B and then completion, A is sent when B arrives and B is never relayed, because its text
  // comes back as the review.
  std::optional<EventMsg> held;
  for (;;) {
    std::optional<Event> next;
    try {
      // Once the review is interrupted nothing more of the reviewer's is shown.
      auto receiving = quenlor::async::or_cancel(reviewer->next_event(), cancellation);
      next = co_await std::move(receiving);
    } catch (const std::exception&) {
      next.reset();  // interrupted, or the reviewer ended without a result
    }
    if (!next) co_return std::nullopt;
    auto& msg = next->msg.value;
    if (std::holds_alternative<AgentMessageEvent>(msg)) {
      if (held) session.send_event_raw(Event{turn.sub_id, std::move(*held)});
      held = std::move(next->msg);
      continue;
    }
    // Streamed pieces would show the final message before the hold above could keep it back, so
    // they are dropped for every message.
    if (std::holds_alternative<AgentMessageDeltaEvent>(msg) || std::holds_alternative<AgentMessageContentDeltaEvent>(msg)) {
      continue;
    }
    if (const auto* completed = std::get_if<ItemCompletedEvent>(&msg)) {
      // The completed item form of an agent message is dropped for the same reason; completed
      // items of other kinds fall through and are relayed.
      if (std::holds_alternative<AgentMessageItem>(completed->item.value)) continue;
    }
    if (const auto* done = std::get_if<TaskCompleteEvent>(&msg)) {
      // Completion without a last message counts as no review, just like an aborted turn or an
      // ended stream. Any held message is discarded with it.
      if (!done->last_agent_message) co_return std::nullopt;
      co_return review_output_from_text(*done->last_agent_message);
    }
    if (std::holds_alternative<TurnAbortedEvent>(msg)) co_return std::nullopt;
    // The reviewer's stream already holds the older forms of its events: each
    // goes on as it is, under the review turn's id.
    session.send_event_raw(Event{turn.sub_id, std::move(next->msg)});
  }
}

asio::awaitable<std::optional<std::string>> run_review(std::shared_ptr<Session> session,
                                                       std::shared_ptr<const TurnContext> turn,
                                                       std::vector<UserInput> input, CancellationToken cancellation) {
  // The task may start inline in spawn_task: let the handler announce
  // review mode first, so nothing of the review comes before it.
  auto yielding = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(yielding);
  // The reviewer works where and as the session does now.
  Config config = review_sub_agent_config(*turn->client->config());
  config.cwd = turn->cwd;
  config.sandbox_policy = turn->sandbox_policy;
  // A refusal is only logged: the review goes on under the approval policy already in the config.
  if (auto refused = config.approval_policy.set(turn->approval_policy)) {
    quenlor::log::warn("review keeps the configured approval policy: " + refused->message());
  }
  std::shared_ptr<Ordano> reviewer;
  try {
    auto starting = run_ordano_conversation_one_shot(std::move(config),
                                                     session->auth_manager(), session->models_manager(),
                                                     std::move(input), session, turn, cancellation);
    reviewer = co_await std::move(starting);
  } catch (const std::exception& e) {
    // The reviewer stays null after a failed start, so processing is skipped and the empty output
    // still reaches the exit below. Returning here would leave the session in review mode.
    quenlor::log::error(std::string("failed to start review conversation: ") + e.what());
  }
  std::optional<ReviewOutputEvent> output;
  if (reviewer) {
    auto processing = process_review_events(*session, *turn, reviewer, cancellation);
    output = co_await std::move(processing);
  }
  // Interrupted: the task's abort leaves review mode instead.
  if (!cancellation.is_cancelled()) exit_review_mode(*session, output, *turn);
  // The result is empty on every path; the review text reaches the conversation through
  // exit_review_mode.
  co_return std::nullopt;
}

// Takes over the exit that run_review skips once its token is cancelled, so the closing messages
// are not written by both.
asio::awaitable<void> abort_review(std::shared_ptr<Session> session, std::shared_ptr<const TurnContext> turn) {
  exit_review_mode(*session, std::nullopt, *turn);
  co_return;
}

}  // namespace

Config review_sub_agent_config(const Config& turn_config) {
  Config config = turn_config;
  config.user_instructions.reset();
  // A limit of zero bytes leaves no room for project documents.
  config.project_doc_max_bytes = 0;
  config = without_review_excluded_features(std::move(config));
  config.base_instructions = std::string(review::kReviewRubric);
  config.model = config.review_model;
  return config;
}

// Without output the fixed interrupted text is returned. Otherwise the trimmed explanation fills
// the template, followed by a newline and the findings block only when there are findings: "
// Looks fine. " with none becomes just "Looks fine.".
std::string review_user_action_text(const std::optional<ReviewOutputEvent>& output) {
  if (!output) return std::string(kReviewInterruptedUserAction);
  std::string results(trim_unicode_white_space(output->overall_explanation));
  if (!output->findings.empty()) {
    results += "\n";
    results += review::format_review_findings_block(output->findings);
  }
  return replace_every(std::string(kReviewResultsTemplate), "{results}", results);
}

// Records the outcome twice in different wording: a user message carrying the results for the
// model, and an assistant message with the rendered review. The exit event goes out between them,
// so the assistant message and its item events arrive after review mode has ended.
void exit_review_mode(Session& session, const std::optional<ReviewOutputEvent>& output, const TurnContext& turn) {
  const std::string rendered =
      output ? review::render_review_output_text(*output) : std::string(kReviewInterruptedText);
  const ResponseItem for_model{ResponseItem::Message{
      "review:rollout:user", "user", {ContentItem{ContentItem::InputText{review_user_action_text(output), std::nullopt}}}}};
  session.record_conversation_items(turn, {for_model});
  session.send_event(turn, EventMsg{ExitedReviewModeEvent{output}});
  const ResponseItem for_user{
      ResponseItem::Message{"review:rollout:assistant", "assistant", {ContentItem{ContentItem::OutputText{rendered}}}}};
  session.record_conversation_items(turn, {for_user});
  // When the message maps to no turn item it is still recorded, only without item events. The
  // started event copies the item because the completed event, sent right behind it, moves it
  // away.
  if (auto item = parse_turn_item(for_user)) {
    session.send_event(turn, EventMsg{ItemStartedEvent{session.conversation_id(), turn.sub_id, *item}});
    session.send_event(turn, EventMsg{ItemCompletedEvent{session.conversation_id(), turn.sub_id, std::move(*item)}});
  }
}

asio::awaitable<void> handle_review(std::shared_ptr<Session> session, std::string sub_id, ReviewRequest request) {
  // This default turn supplies the working directory and carries a resolve error; the review
  // itself runs on the turn created further down under the same sub_id.
  auto turn = session->new_default_turn_with_sub_id(sub_id);
  // A base-branch review asks git for the merge base: off the session's thread.
  using Resolved = std::variant<review::ResolvedReviewRequest, std::string>;
  // The closure owns the request and a copy of the directory, so it needs nothing from this
  // coroutine's frame while it runs elsewhere. It is mutable so that the captured request can be
  // moved out.
  auto resolving = [request = std::move(request), cwd = turn->cwd]() mutable -> Resolved {
    try {
      return review::resolve_review_request(std::move(request), cwd);
    } catch (const std::exception& e) {
      // The failure comes back as a plain string, and the variant's alternative tells the caller
      // which outcome it got.
      return std::string(e.what());
    }
  };
  auto running = session->runtime().blocking->run(std::move(resolving));
  Resolved resolved = co_await std::move(running);
  if (auto* failure = std::get_if<std::string>(&resolved)) {
    session->send_event(*turn, EventMsg{ErrorEvent{*failure, OrdanoErrorInfo{OrdanoErrorInfo::Other{}}}});
    co_return;
  }
  auto& review = std::get<review::ResolvedReviewRequest>(resolved);
  // Running tasks are aborted only once the request has resolved, so a bad request reports its
  // error and leaves them running. The wait completes before the review turn is built and spawned.
  auto aborting = session->abort_all_tasks(TurnAbortReason::Replaced);
  co_await std::move(aborting);
  auto review_turn = new_review_turn(*session, sub_id);
  std::vector<UserInput> input{UserInput{UserInput::Text{std::move(review.prompt), std::nullopt}}};
  session->spawn_task(review_turn, std::move(input), run_review, TaskKind::Review, abort_review);
  // Target and hint are still intact here, since only the prompt was moved out of the resolved
  // request earlier.
  session->send_event(*review_turn,
                      EventMsg{ReviewRequest{std::move(review.target), std::move(review.user_facing_hint)}});
}

}  // namespace ordano
