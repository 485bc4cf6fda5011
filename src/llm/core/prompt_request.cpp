/*
 * Holds the parts of the prompt loop that do not depend on the model type: the error's texts and
 * the helpers PromptRequest::run calls. For each answer run picks one path: joined_texts makes the
 * final text, or run_tool_calls makes the message that becomes the next prompt. PromptError's
 * methods select by variant index, so the alternatives of Value must stay in the order of Kind.
 */
#include "llm/core/prompt_request.h"

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "llm/core/json_utils.h"

namespace llm {

std::string_view PromptError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::CompletionError: return "CompletionError";
    case Kind::ToolError: return "ToolError";
    case Kind::MaxDepthError: return "MaxDepthError";
  }
  return {};
}

// The depth text shows the limit the caller set, not the turns taken: with multi_turn(2) run stops
// at depth 4, past 2 + 1, and this prints "reached limit: 2".
std::string PromptError::display() const {
  switch (value_.index()) {
    case 0: return "CompletionError: " + std::get<0>(value_).display();
    case 1: return "ToolCallError: " + std::get<1>(value_).display();
    default: return "MaxDepthError: (reached limit: " + std::to_string(std::get<2>(value_).max_depth) + ")";
  }
}

std::string PromptError::debug() const {
  switch (value_.index()) {
    case 0: return "CompletionError(" + std::get<0>(value_).debug() + ")";
    case 1: return "ToolError(" + std::get<1>(value_).debug() + ")";
    default: {
      const MaxDepth& error = std::get<2>(value_);
      return "MaxDepthError { max_depth: " + std::to_string(error.max_depth) +
             ", chat_history: " + quenlor::codec::debug_text(error.chat_history) +
             ", prompt: " + quenlor::codec::debug_text(error.prompt) + " }";
    }
  }
}

// The pointer refers into this error, so it must not outlive it; MaxDepth carries no underlying
// error.
const DynError* PromptError::source() const {
  switch (value_.index()) {
    case 0: return &std::get<0>(value_);
    case 1: return &std::get<1>(value_);
    default: return nullptr;
  }
}

namespace prompt_detail {

void log_depth(std::string_view what, std::size_t depth, std::size_t max_depth) {
  if (!quenlor::log::enabled(quenlor::log::Level::info)) return;
  std::string message(what);
  message.append(std::to_string(depth)).push_back('/');
  message.append(std::to_string(max_depth));
  quenlor::log::info(message, {{"target", "lorvic::agent::prompt_request"}});
}

std::string joined_texts(const OneOrMany<AssistantContent>& choice) {
  std::string out;
  // A flag, not out.empty(), decides on the separator, so an empty first text still counts: "" and
  // "a" give "\na".
  bool first = true;
  for (const AssistantContent& item : choice) {
    const std::string* text = item.text_of();
    if (text == nullptr) continue;
    if (!first) out.push_back('\n');
    first = false;
    out.append(*text);
  }
  return out;
}

boost::asio::awaitable<Result<Message, PromptError>> run_tool_calls(const ToolSet& tools,
                                                                     const OneOrMany<AssistantContent>& choice) {
  std::vector<UserContent> results;
  std::optional<ToolSetError> first_failure;
  for (const AssistantContent& item : choice) {
    const ToolCall* call = item.as_tool_call();
    if (call == nullptr) continue;
    // The choice is const and already copied into the history, so the call gets its own strings to
    // consume.
    std::string name = call->function.name;
    std::string args = compact_json(call->function.arguments);
    auto output = co_await tools.call(std::move(name), std::move(args));
    if (!output) {
      // Later failures are dropped, but the loop goes on so that the remaining calls still run.
      if (!first_failure) first_failure = std::move(output).error();
      continue;
    }
    results.push_back(UserContent::tool_result(
        call->id, OneOrMany<ToolResultContent>::one(ToolResultContent::text(std::move(output).value()))));
  }
  // One failure discards the results of the calls that succeeded.
  if (first_failure) co_return PromptError::completion(CompletionError::request(std::move(*first_failure)));
  // Results are non-empty here only if the choice held a call, which run checks first; without one
  // this would be fatal.
  co_return Message::user(
      OneOrMany<UserContent>::of_non_empty(std::move(results), "an answer with tool calls gives results"));
}

}  // namespace prompt_detail

}  // namespace llm
