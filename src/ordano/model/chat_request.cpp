/*
 * Turns a conversation's items into a streaming chat request body and its headers. One scan finds
 * the last user message and the closing role; a second ties reasoning text to the index of a
 * neighbouring assistant message or call. The main pass then writes the messages in item order,
 * looking up that text by index, and a last pass moves tool calls next to their results. The scans
 * must finish before the main pass, since reasoning may belong to an item that stands before it.
 */
#include "ordano/model/chat_request.h"

#include <map>

#include "common/codec/json_value_codec.h"
#include "ordano/model/request_headers.h"

namespace ordano::api {

namespace {

using Json = ToolJson;
using Item = ResponseItem;

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text, so that text must outlive it. Text of blanks alone
// gives an empty view.
std::string_view trim_blank(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Null when the item is of another kind; otherwise the pointer lives as long as the item.
const Item::Message* message_of(const Item& item) { return std::get_if<Item::Message>(&item.value); }
bool is_assistant_message(const Item& item) {
  const auto* m = message_of(item);
  return m && m->role == "assistant";
}
// Decides which items count as calls for the closing role and for carrying reasoning that stands
// before them.
bool is_call(const Item& item) {
  return std::holds_alternative<Item::FunctionCall>(item.value) || std::holds_alternative<Item::LocalShellCall>(item.value);
}

// Joins input and output text parts with no separator and skips images: parts "ab" and "c" give
// "abc".
std::string message_text(const Item::Message& m) {
  std::string text;
  for (const ContentItem& part : m.content) {
    if (const auto* t = std::get_if<ContentItem::InputText>(&part.value)) text += t->text;
    if (const auto* t = std::get_if<ContentItem::OutputText>(&part.value)) text += t->text;
  }
  return text;
}

Json text_part(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }
Json image_part(const std::string& url) { return Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}}; }

// Keeps the arguments a valid JSON text. Blank or unparsable input, such as a cut-off {"a":,
// becomes "{}"; valid input is returned without its surrounding blanks. The third argument of
// parse turns off exceptions, so a failure shows as a discarded value.
std::string arguments_of(const std::string& text) {
  const std::string_view trimmed = trim_blank(text);
  if (trimmed.empty() || Json::parse(trimmed, nullptr, false).is_discarded()) return "{}";
  return std::string(trimmed);
}

}  // namespace

BuiltRequest ChatRequestBuilder::build() const {
  // Matches anywhere in the name and in either case. It makes assistant messages carry a
  // "reasoning_content" field even when there is no reasoning to send.
  const bool deepseek = ascii_lowered(model_).find("deepseek") != std::string::npos;
  Json messages = Json::array();
  // The instructions go first, so the list holds at least this message even for an empty input.
  messages.push_back(Json{{"role", "system"}, {"content", instructions_}});

  // The role the last item would give, and the last user message.
  std::optional<std::string> last_role;
  std::optional<std::size_t> last_user;
  for (std::size_t i = 0; i < input_.size(); ++i) {
    const Item& item = input_[i];
    // Items of other kinds, reasoning among them, leave last_role as it was, so reasoning at the
    // very end does not hide the role before it.
    if (const auto* m = message_of(item)) {
      last_role = m->role;
      if (m->role == "user") last_user = i;
    } else if (is_call(item)) {
      last_role = "assistant";
    } else if (std::holds_alternative<Item::FunctionCallOutput>(item.value)) {
      last_role = "tool";
    }
  }
  std::map<std::size_t, std::string> attached;
  // When the conversation ends with the user's message, no reasoning is sent. An unset role also
  // differs from "user", so a list without messages or calls enters here too.
  if (last_role != "user") {
    // Only reasoning after the last user message is kept. With that message at index 4 the scan
    // starts at 5; with no user message it starts at 0.
    const std::size_t from = last_user ? *last_user + 1 : 0;
    for (std::size_t i = from; i < input_.size(); ++i) {
      const auto* r = std::get_if<Item::Reasoning>(&input_[i].value);
      if (!r || !r->content) continue;
      std::string text;
      for (const auto& part : *r->content) std::visit([&](const auto& p) { text += p.text; }, part.value);
      // Blank text is dropped, but other text is attached untrimmed.
      if (trim_blank(text).empty()) continue;
      // An assistant message just before takes the text; failing that, a call or assistant message
      // just after does. For user, reasoning, call the text goes to index 2; for user, assistant,
      // reasoning, call it goes to index 1. With neither neighbour it is dropped. Appending lets
      // two reasoning items share one target.
      if (i > 0 && is_assistant_message(input_[i - 1])) {
        attached[i - 1] += text;
      } else if (i + 1 < input_.size() && (is_call(input_[i + 1]) || is_assistant_message(input_[i + 1]))) {
        attached[i + 1] += text;
      }
    }
  }
  const auto attachment = [&](std::size_t i) -> std::optional<std::string> {
    // Looks up with find because operator[] would add an empty entry, which would then pass for
    // attached text.
    const auto it = attached.find(i);
    if (it == attached.end()) return std::nullopt;
    return it->second;
  };
  const auto add_reasoning = [&](Json& message, std::size_t i) {
    const auto text = attachment(i);
    if (text) message["reasoning"] = *text;
    // Written even as an empty string for these models, whereas "reasoning" above appears only
    // when there is text.
    if (deepseek) message["reasoning_content"] = text.value_or("");
  };

  std::optional<std::string> last_assistant_text;
  for (std::size_t i = 0; i < input_.size(); ++i) {
    const Item& item = input_[i];
    // Each item is handled by its kind at compile time. Kinds without a branch give no message;
    // reasoning is one of them, its text having been tied to a neighbour already. A return inside
    // leaves the lambda only, so the loop goes on with the next item.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Item::Message>) {
            const std::string text = message_text(v);
            Json parts = Json::array();
            bool image = false;
            for (const ContentItem& part : v.content) {
              if (const auto* t = std::get_if<ContentItem::InputText>(&part.value)) parts.push_back(text_part(t->text));
              if (const auto* t = std::get_if<ContentItem::OutputText>(&part.value)) parts.push_back(text_part(t->text));
              if (const auto* im = std::get_if<ContentItem::InputImage>(&part.value)) {
                parts.push_back(image_part(im->image_url));
                image = true;
              }
            }
            if (v.role == "assistant") {
              // An assistant text equal to the most recent one is not sent twice. Other items in
              // between do not clear the remembered text.
              if (last_assistant_text == text) return;
              last_assistant_text = text;
              Json message{{"role", v.role}, {"content", text}};
              add_reasoning(message, i);
              messages.push_back(std::move(message));
            } else {
              // Text alone is sent as one plain string. Once there is an image, the content
              // becomes the list of parts, which keeps text and images in their order.
              messages.push_back(Json{{"role", v.role}, {"content", image ? parts : Json(text)}});
            }
          } else if constexpr (std::is_same_v<T, Item::FunctionCall>) {
            Json call{{"id", v.call_id},
                      {"type", "function"},
                      {"function", Json{{"name", v.name}, {"arguments", arguments_of(v.arguments)}}}};
            if (v.extra) call["extra_content"] = quenlor::codec::to_json_value(*v.extra);
            if (!messages.empty()) {
              Json& last = messages.back();
              // Consecutive calls share one assistant message: call a, call b, result a, result b
              // give one message with two tool_calls and then two tool messages. The contains test
              // comes before the index because operator[] on a mutable object would insert a null
              // "tool_calls".
              if (last["role"] == "assistant" && last.contains("tool_calls") && last["tool_calls"].is_array()) {
                last["tool_calls"].push_back(std::move(call));
                if (const auto text = attachment(i)) {
                  // The shared message may already hold reasoning from an earlier call, so new
                  // text is appended to it and does not replace it.
                  if (!last.contains("reasoning")) {
                    last["reasoning"] = *text;
                  } else if (last["reasoning"].is_string()) {
                    last["reasoning"] = last["reasoning"].template get<std::string>() + *text;
                  }
                }
                if (deepseek && !last.contains("reasoning_content")) last["reasoning_content"] = "";
                return;
              }
            }
            // The call is wrapped in an array even when single, since the merge above tests for an
            // array and pushes later calls onto it. Content is null because the message consists
            // of the call.
            Json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({std::move(call)})}};
            add_reasoning(message, i);
            messages.push_back(std::move(message));
          } else if constexpr (std::is_same_v<T, Item::LocalShellCall>) {
            // A shell call starts a message of its own and is not merged into the one before. A
            // missing id is sent as an empty string, while a custom call below sends null.
            Json call{{"id", v.id.value_or("")},
                      {"type", "local_shell_call"},
                      {"status", quenlor::codec::to_json_value(v.status)},
                      {"action", quenlor::codec::to_json_value(v.action)}};
            Json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({std::move(call)})}};
            add_reasoning(message, i);
            messages.push_back(std::move(message));
          } else if constexpr (std::is_same_v<T, Item::FunctionCallOutput>) {
            Json content;
            // Structured parts take precedence over the plain text. If they are present but empty,
            // the content is an empty array, not the text.
            if (v.output.content_items) {
              content = Json::array();
              for (const auto& part : *v.output.content_items) {
                if (const auto* t = std::get_if<ContentItem::InputText>(&part.value)) content.push_back(text_part(t->text));
                if (const auto* im = std::get_if<ContentItem::InputImage>(&part.value)) content.push_back(image_part(im->image_url));
              }
            } else {
              content = v.output.content;
            }
            // The call id ties this result to the entry in tool_calls with the same id.
            messages.push_back(Json{{"role", "tool"}, {"tool_call_id", v.call_id}, {"content", std::move(content)}});
          } else if constexpr (std::is_same_v<T, Item::CustomToolCall>) {
            Json call{{"id", v.id ? Json(*v.id) : Json(nullptr)},
                      {"type", "custom"},
                      {"custom", Json{{"name", v.name}, {"input", v.input}}}};
            Json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({std::move(call)})}};
            if (deepseek) message["reasoning_content"] = attachment(i).value_or("");
            messages.push_back(std::move(message));
          } else if constexpr (std::is_same_v<T, Item::CustomToolCallOutput>) {
            messages.push_back(Json{{"role", "tool"}, {"tool_call_id", v.call_id}, {"content", v.output}});
          }
        },
        item.value);
  }

  if (messages.size() > 2) {
    // Writing the bound as i + 2 < size avoids a subtraction that could wrap around on an unsigned
    // size.
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) {
      Json& a = messages[i];
      Json& b = messages[i + 1];
      // Indexing a const object requires the key to exist; this holds because each message above
      // is made with a "role".
      const Json& c = messages[i + 2];
      const bool a_calls = a["role"] == "assistant" && a.contains("tool_calls") && a["tool_calls"].is_array() && !a["tool_calls"].empty();
      // Moves an assistant text that fell between a call and its result: call, text, result
      // becomes text, call, result. Only this exact run of three is changed, and the call then
      // directly precedes its result.
      if (a_calls && b["role"] == "assistant" && !b.contains("tool_calls") && c["role"] == "tool") std::swap(a, b);
    }
  }

  Json body = Json::object();
  body["model"] = model_;
  body["messages"] = std::move(messages);
  body["stream"] = true;
  body["tools"] = Json(tools_);
  // The response format is present only when a schema was given, and then asks for strict
  // adherence to it.
  if (schema_) {
    body["response_format"] =
        Json{{"type", "json_schema"}, {"json_schema", Json{{"name", "structured_output"}, {"strict", true}, {"schema", *schema_}}}};
  }
  // Works on a copy, as build() is const and leaves the builder's own headers unchanged. The
  // subagent header is added last, and only if the source yields a value.
  HeaderList headers = headers_;
  merge_headers(headers, build_conversation_headers(conversation_));
  if (const auto sub = subagent_header(source_)) insert_header(headers, "x-zazero-subagent", *sub);
  return BuiltRequest{std::move(body), std::move(headers)};
}

}  // namespace ordano::api
