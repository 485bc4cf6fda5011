#pragma once
// AgentOutput: what one agent turn produced, folded from its events as they
// arrive: the answer text, complete and streamed assistant messages, the
// tool calls with their arguments and results, reasoning texts, the last
// error, the token usage and whether the turn completed or was aborted.
//
// Every event is folded; the event list keeps the first kMaxTurnEvents of a
// turn (a long streamed answer is hundreds of thousands of deltas) and
// counts the rest in dropped_events, so memory stays bounded while the
// answer stays whole.
//
// get_text: the final message when set; else the last complete message;
// else the deltas joined and trimmed; else "".

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/records/event_msg.h"

namespace vesko {

inline constexpr std::size_t kMaxTurnEvents = 65536;

struct ToolCall {
  std::string id;
  std::string name;
  quenlor::codec::JsonData arguments;
  std::optional<std::string> result;  // JSON text, once the call ended
};

struct AgentOutput {
  std::vector<ordano::Event> events;
  std::size_t dropped_events = 0;
  std::vector<std::string> messages;
  std::vector<std::string> deltas;
  std::vector<ToolCall> tool_calls;
  std::vector<std::string> reasoning;
  std::optional<std::string> final_message;
  std::optional<std::string> error;
  std::map<std::string, quenlor::codec::JsonData> metadata;
  bool completed = false;
  bool aborted = false;

  void add_event(ordano::Event event);
  std::string get_text() const;
};

// The text without surrounding white space, or none when nothing is left.
std::optional<std::string> non_empty(std::string_view text);

}  // namespace vesko
