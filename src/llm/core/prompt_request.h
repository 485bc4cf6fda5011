#pragma once
// The multi-turn prompt loop: one prompt to an agent, the model's tool calls
// run and their results sent back turn by turn, until the model answers
// without tool calls or the depth limit is passed.
//
//   std::vector<Message> history;               // optional, extended in place
//   auto answer = co_await PromptRequest(agent, Message::from_text("hi"))
//                     .with_history(history).multi_turn(2).send();
//
// A turn: the depth counter is raised (with a limit above 1 "Current
// conversation depth: D/LIMIT" is logged at info); the agent assembles the
// request from copies of the pending prompt and the history and the model
// answers; the prompt, then an assistant message of the whole answer, join
// the history. No tool call: the texts of the answer's text and reasoning
// items joined by "\n" are the answer (and "Depth reached: D/LIMIT" with a
// limit above 1). Otherwise every call runs, one after another, also after
// one failed; the first failure ends the prompt as CompletionError
// RequestError holding its ToolSetError; otherwise the results become the
// next pending prompt, and past depth LIMIT + 1 (no limit at the largest
// value) the prompt ends with MaxDepthError. At most LIMIT + 2 model calls.
// Log lines carry target=lorvic::agent::prompt_request.
//
// The caller's history keeps what was appended whatever the outcome; the
// pending prompt of a failed turn is not in it. The loop never produces
// PromptError ToolError.
//
// This header brings in Boost.Asio's awaitable.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "llm/core/agent.h"

namespace llm {

class PromptError final : public DynError {
 public:
  enum class Kind { CompletionError, ToolError, MaxDepthError };
  struct MaxDepth {
    std::size_t max_depth = 0;
    std::vector<Message> chat_history;
    Message prompt;
  };

  static PromptError completion(CompletionError error) {
    return PromptError(Value(std::in_place_index<0>, std::move(error)));
  }
  static PromptError tool(ToolSetError error) { return PromptError(Value(std::in_place_index<1>, std::move(error))); }
  static PromptError max_depth(std::size_t limit, std::vector<Message> history, Message prompt) {
    return PromptError(Value(std::in_place_index<2>, MaxDepth{limit, std::move(history), std::move(prompt)}));
  }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  std::string_view kind_name() const noexcept;
  const CompletionError* completion_error() const noexcept { return std::get_if<0>(&value_); }
  const ToolSetError* tool_error() const noexcept { return std::get_if<1>(&value_); }
  const MaxDepth* max_depth_error() const noexcept { return std::get_if<2>(&value_); }

  std::string display() const override;
  // CompletionError(...), ToolError(...), MaxDepthError { max_depth: 0, chat_history: [...], prompt: ... }
  std::string debug() const override;
  const DynError* source() const override;

 private:
  using Value = std::variant<CompletionError, ToolSetError, MaxDepth>;
  explicit PromptError(Value value) : value_(std::move(value)) {}
  Value value_;
};

namespace prompt_detail {

void log_depth(std::string_view what, std::size_t depth, std::size_t max_depth);
// The answer's text and reasoning items joined by line feeds.
std::string joined_texts(const OneOrMany<AssistantContent>& choice);
// The tool calls run one after another; the results as the next prompt, or
// the first failure.
boost::asio::awaitable<Result<Message, PromptError>> run_tool_calls(const ToolSet& tools,
                                                                     const OneOrMany<AssistantContent>& choice);

}  // namespace prompt_detail

template <CompletionModel M>
class PromptRequest {
 public:
  // `agent` must outlive the request; it is only read.
  PromptRequest(const Agent<M>& agent, Message prompt) : agent_(&agent), prompt_(std::move(prompt)) {}
  PromptRequest(const Agent<M>& agent, std::string prompt) : PromptRequest(agent, Message::from_text(std::move(prompt))) {}

  // The loop reads the earlier conversation from `history` and appends to it
  // in place; it is the request's alone until send() ends.
  PromptRequest& with_history(std::vector<Message>& history) {
    history_ = &history;
    return *this;
  }
  // The depth limit (0 unless set).
  PromptRequest& multi_turn(std::size_t depth) {
    max_depth_ = depth;
    return *this;
  }

  // The answer text, or the PromptError (see the top of this file). The
  // request is consumed: its state moves into the operation's frame.
  boost::asio::awaitable<Result<std::string, PromptError>> send() && {
    return run(agent_, std::move(prompt_), history_, max_depth_);
  }

 private:
  static boost::asio::awaitable<Result<std::string, PromptError>> run(const Agent<M>* agent, Message prompt,
                                                                      std::vector<Message>* caller_history,
                                                                      std::size_t max_depth) {
    std::vector<Message> own_history;
    std::vector<Message>& history = caller_history != nullptr ? *caller_history : own_history;
    const std::size_t limit =
        max_depth == std::numeric_limits<std::size_t>::max() ? max_depth : max_depth + 1;
    std::size_t depth = 0;
    for (;;) {
      ++depth;
      if (max_depth > 1) prompt_detail::log_depth("Current conversation depth: ", depth, max_depth);
      auto builder = co_await agent->completion(prompt, history);
      if (!builder) co_return PromptError::completion(std::move(builder).error());
      auto response = co_await std::move(builder).value().send();
      if (!response) co_return PromptError::completion(std::move(response).error());
      history.push_back(std::move(prompt));
      OneOrMany<AssistantContent>& choice = response.value().choice;
      const bool has_calls =
          std::any_of(choice.begin(), choice.end(), [](const AssistantContent& c) { return c.is_tool_call(); });
      if (!has_calls) {
        std::string answer = prompt_detail::joined_texts(choice);
        history.push_back(Message::assistant(std::move(choice)));
        if (max_depth > 1) prompt_detail::log_depth("Depth reached: ", depth, max_depth);
        co_return answer;
      }
      history.push_back(Message::assistant(choice));
      auto results = co_await prompt_detail::run_tool_calls(agent->tools, choice);
      if (!results) co_return std::move(results).error();
      prompt = std::move(results).value();
      if (depth > limit) co_return PromptError::max_depth(max_depth, history, std::move(prompt));
    }
  }

  const Agent<M>* agent_;
  Message prompt_;
  std::vector<Message>* history_ = nullptr;
  std::size_t max_depth_ = 0;
};

}  // namespace llm
