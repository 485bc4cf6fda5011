/*
 * Turns a line-based script into a list of replies and plays them back in order. Reading stops at
 * the first bad line and returns its message instead of a partial list. Playback keeps its
 * position in a state shared by copies of the engine, so a call on one copy moves the script on
 * for the others. A call refused by the budget leaves that position where it was.
 */
#include "vesko/evolution/engines/scripted_engine.h"

#include <utility>

namespace vesko::evolution::engines {
namespace {

using quenlor::codec::JsonValue;

// A missing member and one of another type both give nullopt, so {"reply": 5} matches no branch of
// the reader and ends in its "expected one of" error.
std::optional<std::string> string_member(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

quenlor::Result<std::vector<ScriptedReply>, std::string> read_scripted_replies(std::string_view text) {
  std::vector<ScriptedReply> replies;
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Steps over the line feed. For a last line without one this is size + 1, which also ends the
    // loop.
    at = end + 1;
    // Counted before the blank-line test, so the number in an error matches the line in the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test turns into a numbered error.
    const JsonValue value = JsonValue::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object() || value.size() != 1) {
      return where + "expected one of {\"reply\"}, {\"reply_json\"}, {\"error\"}, {\"not_json\"}";
    }
    ScriptedReply reply;
    if (value.contains("reply_json")) {
      // Indent -1 keeps the text on one line, and the replace handler substitutes invalid UTF-8
      // where dump would otherwise throw.
      reply.text = value["reply_json"].dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    } else if (auto plain = string_member(value, "reply")) {
      reply.text = std::move(*plain);
    } else if (auto failure = string_member(value, "error")) {
      reply.kind = ScriptedReply::Kind::Error;
      reply.text = std::move(*failure);
    } else if (value.contains("not_json") && value["not_json"].is_object()) {
      auto raw = string_member(value["not_json"], "raw_output");
      auto why = string_member(value["not_json"], "error");
      if (!raw || !why) return where + "\"not_json\" holds the texts \"raw_output\" and \"error\"";
      reply.kind = ScriptedReply::Kind::NotJson;
      reply.text = std::move(*raw);
      reply.error = std::move(*why);
    } else {
      return where + "expected one of {\"reply\"}, {\"reply_json\"}, {\"error\"}, {\"not_json\"}";
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

ScriptedMutationEngine::ScriptedMutationEngine(std::vector<ScriptedReply> replies,
                                               std::shared_ptr<ModelTurnBudget> budget, EngineCallLog log)
    : state_(std::make_shared<State>()) {
  state_->replies = std::move(replies);
  state_->budget = std::move(budget);
  state_->log = std::move(log);
}

boost::asio::awaitable<error::Result<std::string>> ScriptedMutationEngine::generate_with_schema(
    std::string_view system, std::string_view user, const quenlor::codec::JsonValue& schema) {
  using error::EvolutionError;
  State& state = *state_;
  ++state.calls;
  if (state.budget) {
    // Runs before the log and the script lookup, so a refused call is counted in `calls` but is
    // neither logged nor uses up a reply.
    if (auto refused = state.budget->take()) co_return std::move(*refused);
  }
  if (state.log) state.log(system, user, schema);
  if (state.next >= state.replies.size()) {
    co_return EvolutionError(EvolutionError::MutationEngine{std::string(kNoReplyLeftText)});
  }
  // The position moves on whatever the reply's kind, so a scripted error is used up by one call
  // and a retry gets the next entry.
  const ScriptedReply& reply = state.replies[state.next++];
  switch (reply.kind) {
    case ScriptedReply::Kind::Error:
      co_return EvolutionError(EvolutionError::MutationEngine{reply.text});
    case ScriptedReply::Kind::NotJson:
      co_return EvolutionError(EvolutionError::MutationEngineJsonError{reply.text, reply.error});
    case ScriptedReply::Kind::Reply:
      break;
  }
  co_return reply.text;
}

}  // namespace vesko::evolution::engines
