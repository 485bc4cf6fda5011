/*
 * Folds a turn's events into one AgentOutput. add_event picks a branch by the event's type,
 * updates the fields it concerns and then keeps the event itself; get_text later chooses the
 * answer from what has gathered. Tool calls are joined by id: a begin event adds the call and the
 * end event fills in its result, so they must arrive in that order.
 */
#include "vesko/agents/output.h"

#include <algorithm>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"

namespace vesko {
namespace {

namespace codec = quenlor::codec;

// Works for any char value, whereas std::isspace is undefined for the negative ones that UTF-8
// bytes can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The pointer goes into the vector and is valid only until the next add_call, so use it at once.
ToolCall* find_call(std::vector<ToolCall>& calls, const std::string& id) {
  auto it = std::find_if(calls.begin(), calls.end(), [&](const ToolCall& c) { return c.id == id; });
  return it == calls.end() ? nullptr : &*it;
}

// The first report of an id wins. A call already added as "shell" keeps that name and its
// arguments when a raw item with the same id follows.
void add_call(std::vector<ToolCall>& calls, std::string id, std::string name, codec::JsonData arguments) {
  if (find_call(calls, id) != nullptr) return;
  calls.push_back(ToolCall{std::move(id), std::move(name), std::move(arguments), std::nullopt});
}

}  // namespace

// Trims both ends: "  ok\n" gives "ok", while blank or empty text gives none.
std::optional<std::string> non_empty(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return std::string(text.substr(begin, end - begin));
}

void AgentOutput::add_event(ordano::Event event) {
  // Blank text is ignored, so it can't replace an earlier answer. The text is copied into messages
  // before it is moved into final_message; the order matters.
  auto complete_message = [this](std::string joined) {
    if (auto text = non_empty(joined)) {
      messages.push_back(*text);
      final_message = std::move(*text);
    }
  };
  // Types without a branch change no field but are still kept in events below.
  std::visit(
      [&](const auto& msg) {
        using T = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<T, ordano::ErrorEvent>) {
          error = msg.message;
        } else if constexpr (std::is_same_v<T, ordano::TaskCompleteEvent>) {
          completed = true;
          // Without a last message, the final_message gathered earlier stays.
          if (msg.last_agent_message) final_message = *msg.last_agent_message;
        } else if constexpr (std::is_same_v<T, ordano::TokenCountEvent>) {
          // Each report replaces the one before, as it carries a running total.
          if (msg.info) metadata["token_usage"] = codec::JsonData(codec::to_json_value(msg.info->total_token_usage));
        } else if constexpr (std::is_same_v<T, ordano::AgentMessageEvent>) {
          messages.push_back(msg.message);
        } else if constexpr (std::is_same_v<T, ordano::AgentMessageDeltaEvent> ||
                             std::is_same_v<T, ordano::AgentMessageContentDeltaEvent>) {
          deltas.push_back(msg.delta);
        } else if constexpr (std::is_same_v<T, ordano::AgentReasoningEvent>) {
          reasoning.push_back(msg.text);
        } else if constexpr (std::is_same_v<T, ordano::McpToolCallBeginEvent>) {
          add_call(tool_calls, msg.call_id, "mcp__" + msg.invocation.server + "__" + msg.invocation.tool,
                   msg.invocation.arguments.value_or(codec::JsonData()));
        } else if constexpr (std::is_same_v<T, ordano::McpToolCallEndEvent>) {
          // A result whose call was never added is dropped.
          if (auto* call = find_call(tool_calls, msg.call_id)) call->result = codec::to_json_text(msg.result);
        } else if constexpr (std::is_same_v<T, ordano::ExecCommandBeginEvent>) {
          codec::JsonValue args = codec::JsonValue::object();
          args["command"] = msg.command;
          // A folder name that is not UTF-8 is shown with replacement characters.
          args["cwd"] = codec::lossy_utf8(msg.cwd.native());
          add_call(tool_calls, msg.call_id, "shell", codec::JsonData(std::move(args)));
        } else if constexpr (std::is_same_v<T, ordano::ExecCommandEndEvent>) {
          if (auto* call = find_call(tool_calls, msg.call_id)) call->result = codec::to_json_text(msg);
        } else if constexpr (std::is_same_v<T, ordano::TurnAbortedEvent>) {
          aborted = true;
        } else if constexpr (std::is_same_v<T, ordano::RawResponseItemEvent>) {
          const auto& item = msg.item.value;
          if (const auto* call = std::get_if<ordano::ResponseItem::FunctionCall>(&item)) {
            codec::JsonData arguments;
            try {
              // Arguments arrive as text: {"a":1} becomes an object, while text that does not
              // parse, such as ls -l, is kept as a JSON string.
              arguments = codec::JsonData::parse(call->arguments);
            } catch (const std::exception&) {
              arguments = codec::JsonData(codec::JsonValue(call->arguments));
            }
            add_call(tool_calls, call->call_id, call->name, std::move(arguments));
          } else if (const auto* out = std::get_if<ordano::ResponseItem::FunctionCallOutput>(&item)) {
            if (auto* c = find_call(tool_calls, out->call_id)) c->result = codec::to_json_text(out->output);
          } else if (const auto* message = std::get_if<ordano::ResponseItem::Message>(&item)) {
            if (message->role == "assistant") {
              std::string joined;
              for (const auto& part : message->content) {
                // Other kinds of content are skipped, and the parts are joined without a
                // separator.
                if (const auto* text = std::get_if<ordano::ContentItem::OutputText>(&part.value)) joined += text->text;
              }
              complete_message(std::move(joined));
            }
          }
        } else if constexpr (std::is_same_v<T, ordano::ItemCompletedEvent>) {
          if (const auto* agent = std::get_if<ordano::AgentMessageItem>(&msg.item.value)) {
            std::string joined;
            for (const auto& part : agent->content) {
              std::visit([&](const auto& p) { joined += p.text; }, part.value);
            }
            complete_message(std::move(joined));
          }
        }
      },
      event.msg.value);
  // The cap limits only the kept events. The branches above have already used this one, so text
  // and tool calls stay complete beyond it.
  if (events.size() < kMaxTurnEvents) {
    events.push_back(std::move(event));
  } else {
    ++dropped_events;
  }
}

// Takes the final message, else the last message, else the joined deltas, trimmed: "Hi" and "
// there " give "Hi there". With none of these the result is empty.
std::string AgentOutput::get_text() const {
  if (final_message) return *final_message;
  if (!messages.empty()) return messages.back();
  std::string joined;
  for (const auto& d : deltas) joined += d;
  return non_empty(joined).value_or(std::string());
}

}  // namespace vesko
