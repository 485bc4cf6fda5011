#pragma once
// Code review as a session task. The review operation resolves what to
// review into the reviewer's prompt, opens a review turn of its own (the
// configured review model, low effort, detailed summaries, the review
// rubric as base instructions, no web search or image viewing) and
// announces "entered_review_mode". The task runs the reviewer as a one-shot
// sub-agent with its own configuration (no user instructions, no project
// documents), relays the reviewer's progress to this conversation under the
// review turn's id, reads its last message as the review, and leaves review
// mode:
//
//   history   a user message (id "review:rollout:user") telling the model
//             of the review and its results, and an assistant message
//             ("review:rollout:assistant") with the rendered review
//   events    "exited_review_mode" with the review (none when the review
//             was interrupted or the reviewer gave no answer), then the
//             assistant message as item_started / item_completed
//
// An interrupted review leaves with no review: "Review was interrupted.
// Please re-run /review and wait for it to complete.".
//
// Failures never end the session: a request that cannot be resolved is an
// "error" event; a reviewer that cannot start is an interrupted review.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ordano/config/config.h"
#include "ordano/records/review.h"
#include "ordano/records/submission.h"

namespace ordano {

class Session;
struct TurnContext;

inline constexpr std::string_view kReviewInterruptedText =
    "Review was interrupted. Please re-run /review and wait for it to complete.";

// The review operation: resolve, then start the review turn, or report why not.
boost::asio::awaitable<void> handle_review(std::shared_ptr<Session> session, std::string sub_id,
                                           ReviewRequest request);

// The reviewer's configuration: `turn_config` (the review turn's) without
// the user's instructions and project documents, without web search and
// image viewing, with the rubric as base instructions and the review model.
Config review_sub_agent_config(const Config& turn_config);

// The user message recorded when a review ends (the model's view of it).
std::string review_user_action_text(const std::optional<ReviewOutputEvent>& output);

// Writes the review's outcome into the conversation and leaves review mode.
void exit_review_mode(Session& session, const std::optional<ReviewOutputEvent>& output, const TurnContext& turn);

}  // namespace ordano
