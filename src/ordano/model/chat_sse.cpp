/*
 * Turns the reply of a Chat Completions endpoint, a server-sent event stream or one JSON body,
 * into ResponseEvents on a queue. spawn_chat_stream chooses the form from the content type and
 * runs its reader on a detached thread. Both readers drive a ChatReader, which keeps the open
 * assistant message, the open reasoning item and half-received tool calls until something closes
 * them. Its bool results mean "keep reading": false travels up the call chain and ends the reader,
 * after an error was sent or the consumer left. aggregate_stream can be placed behind such a
 * stream to swap text deltas for whole items.
 */
#include "ordano/model/chat_sse.h"

#include <cmath>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/http/sse_parser.h"
#include "common/log/log.h"

namespace ordano::api {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using K = ResponseEvent::Kind;


// A fixed ASCII set, so the result depends on no locale and bytes of multi-byte UTF-8 characters,
// which may be negative as char, are handled without the undefined input of std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result points into the caller's text, so that text must outlive it and stay unchanged.
std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Null means the key is absent or the value is no object. A key holding JSON null still gives a
// pointer, so callers check the type of what they get. The pointer lives only as long as the
// value.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Collects the text of a content value by recursion: a string is itself, an array joins its
// elements, an object is searched by key. For example [{"text":"Hel"},{"text":"lo"}] gives
// "Hello". Empty text comes back as nullopt, so that callers open no message for it.
std::optional<std::string> chat_content_text(const Json& value) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (value.is_array()) {
    std::string joined;
    for (const auto& element : value) {
      if (auto t = chat_content_text(element)) joined += *t;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
  }
  if (value.is_object()) {
    const Json* inner = member(value, "text");
    if (!inner) inner = member(value, "output_text");
    // A text field that yields nothing, such as null or "", does not end the search; "content" is
    // still tried.
    if (inner) {
      if (auto t = chat_content_text(*inner)) return t;
    }
    if (const Json* content = member(value, "content")) return chat_content_text(*content);
  }
  return std::nullopt;
}

// Accepts {"error":"x"}, {"error":{"message":"x"}} and {"error":{"error":"x"}}. An error that is
// null or whose text is blank gives nullopt, so the event is then handled as an ordinary one. The
// text is returned untrimmed.
std::optional<std::string> chat_error_message(const Json& value) {
  const Json* error = member(value, "error");
  if (!error) return std::nullopt;
  std::optional<std::string> candidate;
  if (error->is_string()) {
    candidate = error->get<std::string>();
  } else if (error->is_object()) {
    if (const Json* message = member(*error, "message")) {
      if (message->is_string()) candidate = message->get<std::string>();
    } else if (const Json* inner = member(*error, "error"); inner && inner->is_string()) {
      candidate = inner->get<std::string>();
    }
  }
  if (!candidate || trim_space(*candidate).empty()) return std::nullopt;
  return candidate;
}

// "reasoning", else (only when absent) "reasoning_content".
std::optional<std::string> reasoning_text(const Json& holder) {
  const Json* r = member(holder, "reasoning");
  if (!r) r = member(holder, "reasoning_content");
  if (!r) return std::nullopt;
  if (r->is_string()) return r->get<std::string>();
  if (const Json* t = member(*r, "text"); t && t->is_string()) return t->get<std::string>();
  if (const Json* c = member(*r, "content"); c && c->is_string()) return c->get<std::string>();
  return std::nullopt;
}

// A missing or unreadable item gives nullopt, which callers treat as an event to skip rather than
// as the end of the stream.
std::optional<ResponseItem> response_item_from_event(const Json& value) {
  const Json* item = member(value, "item");
  if (!item) return std::nullopt;
  try {
    return quenlor::codec::read_json_value<ResponseItem>(Json(*item));
  } catch (const std::exception& error) {
    quenlor::log::debug(std::string("failed to parse ResponseItem from Responses-style chat SSE event: ") + error.what());
    return std::nullopt;
  }
}

// dump throws on a string that is not valid UTF-8; empty text stands in, so the exception does not
// escape into the reader thread.
std::string compact_text(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return {};
  }
}

ResponseItem function_call_item(std::string name, std::string arguments, std::string call_id, std::optional<Json> extra) {
  ResponseItem::FunctionCall call;
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  call.call_id = std::move(call_id);
  if (extra) call.extra = quenlor::codec::read_json_value<quenlor::codec::JsonData>(std::move(*extra));
  return ResponseItem{std::move(call)};
}

// Builds a finished call from the JSON body form, where nothing arrives in pieces. Without a
// function name there is no item. Arguments that are not a string are serialized, and blank ones
// become "{}". A call without a string id is named after its position, so the second one in the
// list gets "tool-call-1".
std::optional<ResponseItem> tool_call_item_from_chat_message(std::size_t position, const Json& call) {
  const Json* function = member(call, "function");
  if (!function) return std::nullopt;
  const Json* name = member(*function, "name");
  if (!name || !name->is_string()) return std::nullopt;
  std::string arguments;
  if (const Json* args = member(*function, "arguments")) arguments = args->is_string() ? args->get<std::string>() : compact_text(*args);
  if (trim_space(arguments).empty()) arguments = "{}";
  const Json* id = member(call, "id");
  std::string call_id = id && id->is_string() ? id->get<std::string>() : "tool-call-" + std::to_string(position);
  std::optional<Json> extra;
  if (const Json* e = member(call, "extra_content")) extra = *e;
  return function_call_item(name->get<std::string>(), std::move(arguments), std::move(call_id), std::move(extra));
}

ResponseItem assistant_message() {
  ResponseItem::Message m;
  m.role = "assistant";
  return ResponseItem{std::move(m)};
}

ResponseItem reasoning_item() {
  ResponseItem::Reasoning r;
  // The content must hold a vector, even an empty one, because append_reasoning_text and
  // aggregate_stream dereference it unchecked.
  r.content = std::vector<ReasoningItemContent>{};
  return ResponseItem{std::move(r)};
}

// One tool call while its pieces arrive. The id, name and extra data keep the first value
// received; the argument text grows with each string piece.
struct ToolCallState {
  std::string arguments;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<Json> extra;
};

// Per-reply state of the readers; every send reports whether the consumer is still there.
class ChatReader {
 public:
  explicit ChatReader(ResponseSender& sender) : sender_(sender) {}

  bool send(ResponseEvent event) { return sender_.send(std::move(event)); }
  // The result is false whether or not the error was delivered, so "return fail(...)" always stops
  // the reader.
  bool fail(ApiError error) {
    sender_.send(std::move(error));
    return false;
  }

  // The first text opens the message and announces it while it is still empty; the delta follows.
  // Consumers thus see the added event before any text that belongs to it. The text is also
  // gathered here for the done event.
  bool append_assistant_text(const std::string& text) {
    if (!assistant_) {
      assistant_ = assistant_message();
      if (!send(ResponseEvent::item_event(K::OutputItemAdded, *assistant_))) return false;
    }
    auto& content = std::get<ResponseItem::Message>(assistant_->value).content;
    // Text joins the last part when that is output text; otherwise a new part is started.
    if (!content.empty() && std::holds_alternative<ContentItem::OutputText>(content.back().value)) {
      std::get<ContentItem::OutputText>(content.back().value).text += text;
    } else {
      content.push_back(ContentItem{ContentItem::OutputText{text}});
    }
    return send(ResponseEvent::text_delta(K::OutputTextDelta, text));
  }

  bool append_reasoning_text(const std::string& text) {
    if (!reasoning_) {
      reasoning_ = reasoning_item();
      if (!send(ResponseEvent::item_event(K::OutputItemAdded, *reasoning_))) return false;
    }
    auto& parts = *std::get<ResponseItem::Reasoning>(reasoning_->value).content;
    if (parts.empty()) {
      parts.push_back(ReasoningItemContent{ReasoningItemContent::ReasoningText{text}});
    } else {
      // The visitor appends to whichever alternative the part holds, so each of them needs a text
      // member.
      std::visit([&](auto& part) { part.text += text; }, parts.back().value);
    }
    // The last argument is the index of the part just extended. The item starts empty and only its
    // last part ever grows, so this is 0.
    return send(ResponseEvent::text_delta(K::ReasoningContentDelta, text, static_cast<std::int64_t>(parts.size() - 1)));
  }

  bool append_chat_content(const Json& value) {
    if (auto text = chat_content_text(value)) return append_assistant_text(*text);
    return true;
  }

  // Closes the open reasoning item, if there is one. It is taken out of the member before sending,
  // so a repeated call sends nothing and later reasoning text opens a new item.
  // send_assistant_done works the same way.
  bool send_reasoning_done() {
    if (!reasoning_) return true;
    ResponseItem item = std::move(*reasoning_);
    reasoning_.reset();
    return send(ResponseEvent::item_event(K::OutputItemDone, std::move(item)));
  }
  bool send_assistant_done() {
    if (!assistant_) return true;
    ResponseItem item = std::move(*assistant_);
    assistant_.reset();
    return send(ResponseEvent::item_event(K::OutputItemDone, std::move(item)));
  }
  bool send_completed(std::string id) {
    // A "stop" reason followed by "[DONE]" reaches this twice; the flag keeps the second completed
    // event back.
    if (completed_sent_) return true;
    completed_sent_ = true;
    return send(ResponseEvent::completed(std::move(id), std::nullopt));
  }

  // Adds one streamed piece to the call it belongs to. The call number comes from a known id
  // first, then from the index, then, with neither given, from the previous piece. For example
  // index 0 with id "a" and arguments {"x": followed by index 0 with 1} and no id ends as call 0
  // with {"x":1}.
  void assemble_tool_call(const Json& element) {
    std::optional<std::size_t> candidate;
    if (const Json* index = member(element, "index"); index && index->is_number_integer()) {
      // The unsigned test comes first because a very large unsigned index read as int64 could look
      // negative. A negative index counts as none given.
      if (!index->is_number_unsigned() && index->get<std::int64_t>() < 0) {
      } else {
        candidate = index->get<std::size_t>();
      }
    } else if (index && index->is_number_float()) {
      const double d = index->get<double>();
      // A whole number a call number can hold: converting one past 2^64
      // (or NaN) to an integer is undefined, so the range comes first.
      constexpr double kPastLargest = 18446744073709551616.0;  // 2^64
      // So 1.0 is taken as call 1, while 1.5 is ignored as if no index had been sent. NaN fails
      // the first comparison.
      if (d >= 0 && d < kPastLargest && d == std::floor(d)) candidate = static_cast<std::size_t>(d);
    }
    std::optional<std::string> id;
    if (const Json* i = member(element, "id"); i && i->is_string()) id = i->get<std::string>();
    std::size_t index = 0;
    // A known id outranks the index, so a piece that repeats the id under another index still
    // reaches its call.
    if (id && ids_.contains(*id)) {
      index = ids_.at(*id);
    } else if (candidate) {
      index = *candidate;
    } else if (!id && last_index_) {
      index = *last_index_;
    } else {
      while (calls_.contains(synthetic_)) ++synthetic_;
      // Made-up numbers skip those in use: with calls 0 and 1 open and the counter at 0, the loop
      // stops at 2, this call becomes 2 and the counter moves to 3.
      index = synthetic_++;
    }
    ToolCallState& state = calls_[index];
    // calls_ sorts by number, so the order in which calls first appeared is kept separately; seen_
    // stops a call from being listed once per piece.
    if (seen_.insert(index).second) order_.push_back(index);
    if (id) {
      // A second id arriving under the same index is mapped to the same call, but the call keeps
      // its first id.
      if (!state.id) state.id = id;
      ids_.emplace(*id, index);
    }
    if (!state.extra) {
      if (const Json* extra = member(element, "extra_content")) state.extra = *extra;
    }
    if (const Json* function = member(element, "function")) {
      // The first non-empty name wins. Names are not joined like arguments, so a server that
      // repeats the name in later pieces does no harm.
      if (const Json* name = member(*function, "name"); name && name->is_string() && !name->get_ref<const std::string&>().empty() && !state.name) {
        state.name = name->get<std::string>();
      }
      if (const Json* args = member(*function, "arguments")) {
        if (args->is_string()) {
          // Pieces can break anywhere inside the JSON, so they are joined as raw text and not
          // parsed here.
          state.arguments += args->get<std::string>();
        } else if (state.arguments.empty()) {
          state.arguments = compact_text(*args);
        }
      }
    }
    last_index_ = index;
  }

  // Sends the gathered calls in order of first appearance and removes them, so a second flush
  // sends nothing again. With empty_as_object, blank arguments become "{}"; the end-of-stream path
  // passes false and leaves them as received.
  bool flush_tool_calls(bool empty_as_object) {
    // Moving from the vector leaves its contents unspecified, hence the explicit clear.
    std::vector<std::size_t> order = std::move(order_);
    order_.clear();
    for (std::size_t index : order) {
      seen_.erase(index);
      auto it = calls_.find(index);
      if (it == calls_.end()) continue;
      ToolCallState state = std::move(it->second);
      calls_.erase(it);
      // A call without a name could not be dispatched, so it is logged and dropped while the
      // others still go out.
      if (!state.name) {
        quenlor::log::debug("Skipping tool call at index " + std::to_string(index) + " because name is missing");
        continue;
      }
      std::string arguments = std::move(state.arguments);
      if (empty_as_object && trim_space(arguments).empty()) arguments = "{}";
      std::string call_id = state.id ? *state.id : "tool-call-" + std::to_string(index);
      if (!send(ResponseEvent::item_event(
              K::OutputItemDone, function_call_item(std::move(*state.name), std::move(arguments), std::move(call_id), std::move(state.extra))))) {
        return false;
      }
    }
    return true;
  }

  void discard_tool_calls() {
    calls_.clear();
    order_.clear();
    seen_.clear();
    ids_.clear();
    last_index_.reset();
  }

  // Closes whatever is open in a fixed order: calls, reasoning, message, completed. The && chain
  // stops at the first send that fails. After a "stop" reason the items are already closed and the
  // call sends nothing more unless further data opened some.
  bool finish() {
    return flush_tool_calls(false) && send_reasoning_done() && send_assistant_done() && send_completed("");
  }

  // One parsed event of the stream; false once the reader stops.
  bool handle_event(const Json& value, const std::string& event_name) {
    if (auto message = chat_error_message(value)) return fail(ApiError::stream(*message));
    const Json* type = member(value, "type");
    // The "type" in the data outranks the SSE event name, which is used only when the data has no
    // string type.
    const std::string kind = type && type->is_string() ? type->get<std::string>() : event_name;
    // "response." is 9 characters long, so the bare prefix with nothing after it is not routed
    // here.
    if (kind.size() > 9 && kind.starts_with("response.")) return handle_responses_style(kind, value);
    const Json* choices = member(value, "choices");
    // An event without choices is no error; the reader moves on to the next one.
    if (!choices || !choices->is_array()) return true;
    for (const Json& choice : *choices) {
      if (!handle_choice(choice)) return false;
    }
    return true;
  }

  // Handles Responses-style events arriving on a chat stream. Unknown kinds and deltas that are
  // not strings are ignored and reading goes on.
  bool handle_responses_style(const std::string& kind, const Json& value) {
    if (kind == "response.created") return send(ResponseEvent::created());
    if (kind == "response.output_item.added") {
      if (auto item = response_item_from_event(value)) return send(ResponseEvent::item_event(K::OutputItemAdded, std::move(*item)));
      return true;
    }
    if (kind == "response.output_item.done") {
      if (auto item = response_item_from_event(value)) {
        // The server has sent the finished message itself. Dropping the copy gathered from deltas
        // keeps send_assistant_done from sending it again.
        if (std::holds_alternative<ResponseItem::Message>(item->value)) assistant_.reset();
        return send(ResponseEvent::item_event(K::OutputItemDone, std::move(*item)));
      }
      return true;
    }
    if (kind == "response.output_text.delta") {
      if (const Json* d = member(value, "delta"); d && d->is_string()) return append_assistant_text(d->get<std::string>());
      return true;
    }
    if (kind == "response.reasoning_text.delta") {
      if (const Json* d = member(value, "delta"); d && d->is_string()) return append_reasoning_text(d->get<std::string>());
      return true;
    }
    if (kind == "response.completed") {
      // Open items must go out before the completed event, which marks the end of the reply for
      // consumers.
      if (!flush_tool_calls(false) || !send_reasoning_done() || !send_assistant_done()) return false;
      std::string id;
      if (const Json* response = member(value, "response")) {
        if (const Json* i = member(*response, "id"); i && i->is_string()) id = i->get<std::string>();
      }
      return send_completed(std::move(id));
    }
    if (kind == "response.failed") {
      // The general text stays in place when the event carries no readable error message.
      std::string message = "response.failed event received";
      if (const Json* response = member(value, "response")) {
        if (const Json* error = member(*response, "error")) {
          if (const Json* m = member(*error, "message")) {
            if (m->is_string()) message = m->get<std::string>();
          } else if (const Json* e = member(*error, "error"); e && e->is_string()) {
            message = e->get<std::string>();
          }
        }
      }
      return fail(ApiError::stream(message));
    }
    return true;
  }

  // Applies one choice: a "delta" and a full "message" feed the same open items, reasoning ahead
  // of content. The finish reason is read last, so text arriving in the same chunk is included
  // before the items are closed.
  bool handle_choice(const Json& choice) {
    if (const Json* delta = member(choice, "delta")) {
      if (auto r = reasoning_text(*delta)) {
        if (!append_reasoning_text(*r)) return false;
      }
      if (const Json* content = member(*delta, "content")) {
        if (!append_chat_content(*content)) return false;
      }
      if (const Json* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
        for (const Json& element : *calls) assemble_tool_call(element);
      }
    }
    if (const Json* message = member(choice, "message")) {
      if (auto r = reasoning_text(*message)) {
        if (!append_reasoning_text(*r)) return false;
      }
      if (const Json* content = member(*message, "content")) {
        if (!append_chat_content(*content)) return false;
      }
    }
    const Json* finish = member(choice, "finish_reason");
    // A null or missing finish reason means the choice is still running.
    if (!finish || !finish->is_string()) return true;
    const std::string& reason = finish->get_ref<const std::string&>();
    if (reason == "stop") {
      discard_tool_calls();
      return send_reasoning_done() && send_assistant_done() && send_completed("");
    }
    if (reason == "length") {
      ApiError e;
      e.kind = ApiError::Kind::ContextWindowExceeded;
      // The false result ends the reader, so the open items get no done event and no completed
      // event follows.
      return fail(std::move(e));
    }
    // Only reasoning and calls go out here. An open assistant message and the completed event wait
    // for finish, at "[DONE]" or the end of the stream.
    if (reason == "tool_calls") return send_reasoning_done() && flush_tool_calls(true);
    return true;
  }

  // The JSON body form; sends its events and the final item.
  void handle_body(const Json& body) {
    if (auto message = chat_error_message(body)) {
      fail(ApiError::stream(*message));
      return;
    }
    bool content_seen = false;
    if (const Json* text = member(body, "output_text"); text && text->is_string()) {
      if (!append_assistant_text(text->get<std::string>())) return;
    }
    if (const Json* output = member(body, "output"); output && output->is_array()) {
      for (const Json& element : *output) {
        std::optional<ResponseItem> item;
        try {
          item = quenlor::codec::read_json_value<ResponseItem>(Json(element));
        } catch (const std::exception&) {
          // An output element that cannot be read as an item is skipped and the rest of the array
          // is still used.
          continue;
        }
        if (std::holds_alternative<ResponseItem::Message>(item->value)) content_seen = true;
        if (!send(ResponseEvent::item_event(K::OutputItemDone, std::move(*item)))) return;
      }
    }
    if (const Json* choices = member(body, "choices"); choices && choices->is_array()) {
      for (const Json& choice : *choices) {
        // A cut-off reply is reported as an error before this choice's message is read, so none of
        // its content is sent.
        if (const Json* finish = member(choice, "finish_reason"); finish && finish->is_string() && *finish == "length") {
          assistant_.reset();
          reasoning_.reset();
          ApiError e;
          e.kind = ApiError::Kind::ContextWindowExceeded;
          fail(std::move(e));
          return;
        }
        const Json* message = member(choice, "message");
        if (!message) continue;
        if (auto r = reasoning_text(*message)) {
          if (!append_reasoning_text(*r)) return;
        }
        if (const Json* content = member(*message, "content")) {
          if (!append_chat_content(*content)) return;
        }
        if (const Json* calls = member(*message, "tool_calls"); calls && calls->is_array()) {
          std::size_t position = 0;
          for (const Json& call : *calls) {
            if (auto item = tool_call_item_from_chat_message(position, call)) {
              if (!send(ResponseEvent::item_event(K::OutputItemDone, std::move(*item)))) return;
            }
            // Skipped calls count too, so a made-up id reflects the place in the server's list.
            ++position;
          }
        }
      }
    }
    // Text from all choices collects in one reasoning item and one message, so these are closed
    // only after the loop.
    if (!send_reasoning_done()) return;
    if (assistant_) {
      content_seen = true;
      if (!send_assistant_done()) return;
    }
    if (content_seen) {
      const Json* id = member(body, "id");
      send(ResponseEvent::completed(id && id->is_string() ? id->get<std::string>() : std::string(), std::nullopt));
    } else {
      fail(ApiError::stream("ChatCompletions JSON response contained no assistant content"));
    }
  }

 private:
  // Held by reference, so the sender must outlive the reader.
  ResponseSender& sender_;
  std::optional<ResponseItem> assistant_;
  std::optional<ResponseItem> reasoning_;
  std::map<std::size_t, ToolCallState> calls_;
  std::vector<std::size_t> order_;
  std::set<std::size_t> seen_;
  std::map<std::string, std::size_t> ids_;
  // Next candidate for a made-up call number; discard_tool_calls leaves it as it is.
  std::size_t synthetic_ = 0;
  // Number of the call the latest piece went to, for pieces carrying neither id nor index.
  std::optional<std::size_t> last_index_;
  bool completed_sent_ = false;
};

}  // namespace

// Decides between the two readers. A missing header, or one with bytes outside tab and printable
// ASCII, counts as an event stream. "Text/Event-Stream; charset=utf-8" is cut to its first part
// and matches regardless of case; "application/json" gives false.
bool is_event_stream_response(const HeaderList& headers) {
  const std::string* type = find_header(headers, "content-type");
  if (!type) return true;
  for (unsigned char c : *type) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return true;
  }
  // Without a ';' find returns npos, and substr then takes the whole value.
  std::string_view essence = trim_space(std::string_view(*type).substr(0, type->find(';')));
  constexpr std::string_view kEventStream = "text/event-stream";
  if (essence.size() != kEventStream.size()) return false;
  for (std::size_t i = 0; i < essence.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(essence[i])) != kEventStream[i]) return false;
  }
  return true;
}

// Reads frames until the stream ends, an error occurs, "[DONE]" arrives or the reader returns
// false. A frame that is blank, too deeply nested or not JSON is skipped, while invalid UTF-8 ends
// the stream with an error.
void process_chat_sse(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout,
                      SseTelemetry* telemetry) {
  // One chunk of bytes can complete several frames; they wait here and each pass of the loop takes
  // one.
  std::deque<quenlor::http::SseEvent> frames;
  quenlor::http::SseParser parser(
      [&](quenlor::http::SseEvent& event) {
        frames.push_back(std::move(event));  // the parser drops it after this call
        return true;
      },
      kMaxSseEventBytes);
  ChatReader reader(sender);
  for (;;) {
    // A consumer that left stops the reader at once.
    if (sender.receiver_gone()) return;
    const auto start = Clock::now();
    // The deadline is renewed on each pass, so the timeout limits each wait and not the length of
    // the whole reply.
    const auto deadline = idle_deadline(idle_timeout);
    SsePoll poll = feed_until_frame(bytes, parser, deadline, [&] { return !frames.empty(); });
    std::string event_name = "message";
    if (poll.outcome == SsePoll::Outcome::Event) {
      poll.text = std::move(frames.front().data);
      // The type is copied here before the next statement moves it away.
      event_name = frames.front().type;
      poll.kind = std::move(frames.front().type);
      frames.pop_front();
      // Replacing the poll before telemetry is called makes telemetry see the error too and sends
      // the switch to its error case.
      if (!quenlor::codec::is_valid_utf8(poll.text)) poll = {SsePoll::Outcome::Error, "UTF8 error: invalid utf-8 sequence in an event"};
    }
    if (telemetry) telemetry->on_sse_poll(poll, Clock::now() - start);
    switch (poll.outcome) {
      case SsePoll::Outcome::Error:
        sender.send(ApiError::stream(poll.text));
        return;
      case SsePoll::Outcome::Timeout:
        sender.send(ApiError::stream("idle timeout waiting for SSE"));
        return;
      case SsePoll::Outcome::End:
        reader.finish();
        return;
      case SsePoll::Outcome::Event: break;
    }
    // The level is tested first so that the message text is built only when tracing is on.
    if (quenlor::log::enabled(quenlor::log::Level::trace)) quenlor::log::trace("SSE event: " + poll.text);
    const std::string_view trimmed = trim_space(poll.text);
    if (trimmed.empty()) continue;
    if (trimmed == "[DONE]") {
      reader.finish();
      return;
    }
    // Depth is checked on the raw text before parsing because chat_content_text and dump recurse
    // into the value.
    if (!nests_within(poll.text, kMaxSseEventDepth)) {
      quenlor::log::debug("Failed to parse ChatCompletions SSE event: " + too_deep_event_text() + ", data: " + poll.text);
      continue;
    }
    // Parsing without exceptions yields a discarded value for bad JSON, which the next check turns
    // into a skipped frame.
    const Json value = Json::parse(poll.text, nullptr, false);
    if (value.is_discarded()) {
      quenlor::log::debug("Failed to parse ChatCompletions SSE event: invalid JSON, data: " + poll.text);
      continue;
    }
    // No finish here: either the error has been sent already or nobody is listening.
    if (!reader.handle_event(value, event_name)) return;
  }
}

// Gathers the whole body before parsing it. Unlike a bad frame in the event stream, a body that
// cannot be parsed ends the reply, since nothing comes after it. Each failure sends one error and
// returns.
void process_chat_json(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout) {
  std::string buffer;
  for (;;) {
    ByteItem item = bytes.next(idle_deadline(idle_timeout));
    if (item.kind == ByteItem::Kind::End) break;
    if (item.kind == ByteItem::Kind::Timeout) {
      sender.send(ApiError::stream("idle timeout waiting for ChatCompletions JSON body"));
      return;
    }
    if (item.kind == ByteItem::Kind::Error) {
      sender.send(ApiError::stream(item.error->what()));
      return;
    }
    // Tested before appending, so the buffer never grows past the limit. The message spells the
    // limit out by hand and must be changed together with the constant.
    if (buffer.size() + item.chunk.size() > kMaxChatJsonBodyBytes) {
      sender.send(ApiError::stream("ChatCompletions JSON body exceeds 32 MiB"));
      return;
    }
    buffer += item.chunk;
  }
  if (!quenlor::codec::is_valid_utf8(buffer)) {
    sender.send(ApiError::stream("ChatCompletions JSON body is not UTF-8: invalid utf-8 sequence"));
    return;
  }
  // A view into buffer, which must stay unchanged until parsing is done.
  const std::string_view trimmed = trim_space(buffer);
  if (trimmed.empty()) {
    sender.send(ApiError::stream("ChatCompletions JSON body was empty"));
    return;
  }
  if (!nests_within(trimmed, kMaxSseEventDepth)) {
    sender.send(ApiError::stream("failed to parse ChatCompletions JSON body: " + too_deep_event_text()));
    return;
  }
  Json body;
  try {
    // The throwing form of parse is used here because its message is passed on to the consumer.
    body = Json::parse(trimmed);
  } catch (const std::exception& error) {
    sender.send(ApiError::stream(std::string("failed to parse ChatCompletions JSON body: ") + error.what()));
    return;
  }
  ChatReader reader(sender);
  reader.handle_body(body);
}

// Returns at once; the events come from the detached thread. That thread can outlive the caller,
// so it owns the byte stream and the sending end and shares ownership of the telemetry object,
// which only the event stream path uses.
ResponseStream spawn_chat_stream(StreamResponse response, std::chrono::milliseconds idle_timeout,
                                 std::shared_ptr<SseTelemetry> telemetry) {
  auto [tx, rx] = make_event_queue<ApiResult>(kEventQueueCapacity);
  const bool event_stream = is_event_stream_response(response.headers);
  std::thread([bytes = std::move(response.bytes), tx = std::move(tx), idle_timeout, telemetry = std::move(telemetry),
               event_stream]() mutable {
    if (event_stream) {
      process_chat_sse(*bytes, tx, idle_timeout, telemetry.get());
    } else {
      process_chat_json(*bytes, tx, idle_timeout);
    }
  }).detach();
  // rx is a structured binding, which a return statement does not move from by itself, hence the
  // explicit move.
  return std::move(rx);
}

// Replaces deltas with whole items sent just before the completed event: deltas "Hel" and "lo"
// become one message "Hello", then completed follows. In the switch, "continue" swallows an event
// and "break" passes it on at the end of the loop.
ResponseStream aggregate_stream(ResponseStream source) {
  auto [tx, rx] = make_event_queue<ApiResult>(kEventQueueCapacity);
  std::thread([source = std::move(source), tx = std::move(tx)]() mutable {
    std::string text;
    std::string reasoning;
    while (auto item = source.recv()) {
      auto* event = std::get_if<ResponseEvent>(&*item);
      if (!event) {
        // Errors are passed on unchanged, and reading goes on until the source ends.
        if (!tx.send(std::move(*item))) return;
        continue;
      }
      switch (event->kind) {
        case K::Created:
        case K::ReasoningSummaryDelta:
        case K::ReasoningSummaryPartAdded: continue;
        case K::OutputTextDelta: text += event->delta; continue;
        case K::ReasoningContentDelta: reasoning += event->delta; continue;
        case K::OutputItemDone:
          if (const auto* m = std::get_if<ResponseItem::Message>(&event->item->value); m && m->role == "assistant") {
            // The finished message serves only as a fallback when no text was gathered, and then
            // its first output text part is taken. The event itself is swallowed, because the
            // message is rebuilt at completion.
            if (text.empty()) {
              for (const ContentItem& part : m->content) {
                if (const auto* t = std::get_if<ContentItem::OutputText>(&part.value)) {
                  text = t->text;
                  break;
                }
              }
            }
            continue;
          }
          break;
        case K::Completed: {
          bool added = false;
          if (!reasoning.empty()) {
            ResponseItem r = reasoning_item();
            // std::exchange empties the gathered text as it is taken, so another completed event
            // would not send it again.
            std::get<ResponseItem::Reasoning>(r.value).content->push_back(
                ReasoningItemContent{ReasoningItemContent::ReasoningText{std::exchange(reasoning, {})}});
            if (!tx.send(ResponseEvent::item_event(K::OutputItemDone, std::move(r)))) return;
            added = true;
          }
          // The message comes after the reasoning and before the completed event; with no text
          // gathered, no message is sent.
          if (!text.empty()) {
            ResponseItem m = assistant_message();
            std::get<ResponseItem::Message>(m.value).content.push_back(ContentItem{ContentItem::OutputText{std::exchange(text, {})}});
            if (!tx.send(ResponseEvent::item_event(K::OutputItemDone, std::move(m)))) return;
            added = true;
          }
          (void)added;
          break;
        }
        case K::OutputItemAdded:
        case K::RateLimits: break;
      }
      if (!tx.send(std::move(*item))) return;
    }
  }).detach();
  return std::move(rx);
}

}  // namespace ordano::api
