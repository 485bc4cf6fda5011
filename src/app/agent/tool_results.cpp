// The readers of tool results that feed the working context; they touch
// no shared state (agent_context.h).
#include <nlohmann/json.hpp>

#include "app/agent/agent_context.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace {

bool matches_tool(std::string_view name, std::string_view tool) {
  if (name == tool) return true;
  // Accepts a prefixed name such as srv__trigger_ui_action: its 22 characters exceed 17 + 2, and
  // the two at position 3 are "__". The size test demands a non-empty prefix and also keeps the
  // subtraction below from wrapping.
  return name.size() > tool.size() + 2 && name.ends_with(tool) &&
         name.substr(name.size() - tool.size() - 2, 2) == "__";
}

bool is_book_change_name(std::string_view name) {
  return matches_tool(name, "vesko_book_create_document") || matches_tool(name, "vesko_book_update_document");
}

const codec::JsonValue* member(const codec::JsonValue& object, std::string_view key) {
  // A non-object gives nullptr just like a missing key, so callers need no type check first. The
  // pointer refers into the given object and lives no longer than it does.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<codec::JsonValue> parse_tool_result_json(const codec::JsonValue& result) {
  const codec::JsonValue* structured = member(result, "structuredContent");
  // The second spelling is tried only when the first key is absent; a null under the first goes on
  // to the content blocks.
  if (structured == nullptr) structured = member(result, "structured_content");
  if (structured != nullptr && !structured->is_null() && !(structured->is_array() && structured->empty()) &&
      !(structured->is_object() && structured->empty())) {
    return *structured;
  }
  const codec::JsonValue* content = member(result, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const auto& block : *content) {
    const codec::JsonValue* text = member(block, "text");
    if (text == nullptr || !text->is_string()) continue;
    const std::string_view body = codec::trim_unicode_white_space(text->get_ref<const std::string&>());
    if (body.empty()) continue;
    // With exceptions turned off, malformed text yields a discarded value and the search moves to
    // the next block. The first block that parses wins, even if it holds a bare number.
    auto parsed = codec::JsonValue::parse(body, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return std::nullopt;
}

std::optional<CreatedDocumentContext> extract_created_document_context(const ordano::McpToolCallEndEvent& event) {
  const auto* result = std::get_if<ordano::mcp::CallToolResult>(&event.result.value);
  // An is_error that is unset passes as success.
  if (result == nullptr || result->is_error == true) return std::nullopt;
  const std::string& tool = event.invocation.tool;
  bool book_change = is_book_change_name(tool);
  // For this tool the change is named in the call's "name" argument, so that decides instead of
  // the tool name.
  if (!book_change && matches_tool(tool, "trigger_ui_action") && event.invocation.arguments) {
    const codec::JsonValue* name = member(event.invocation.arguments->value(), "name");
    book_change = name != nullptr && name->is_string() && is_book_change_name(name->get_ref<const std::string&>());
  }
  if (!book_change) return std::nullopt;
  // The pointers and views taken below refer into this value, so it has to stay in place until the
  // document id is copied at the end.
  auto read = parse_tool_result_json(codec::to_json_value(*result));
  if (!read) return std::nullopt;
  const codec::JsonValue* id = member(*read, "document_id");
  if (id == nullptr) id = member(*read, "documentId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string_view document_id = codec::trim_unicode_white_space(id->get_ref<const std::string&>());
  if (document_id.empty()) return std::nullopt;
  std::optional<std::string> title;
  const codec::JsonValue* given = member(*read, "title");
  // A string title in the result settles the matter even when blank, leaving no title; the call's
  // parameters are consulted only if it is missing or not a string.
  if (given != nullptr && given->is_string()) {
    if (auto t = codec::trim_unicode_white_space(given->get_ref<const std::string&>()); !t.empty()) title = std::string(t);
  } else if (event.invocation.arguments) {
    const codec::JsonValue* parameters = member(event.invocation.arguments->value(), "parameters");
    const codec::JsonValue* from_args = parameters != nullptr ? member(*parameters, "title") : nullptr;
    if (from_args != nullptr && from_args->is_string()) {
      if (auto t = codec::trim_unicode_white_space(from_args->get_ref<const std::string&>()); !t.empty()) title = std::string(t);
    }
  }
  return CreatedDocumentContext{tool, event.call_id, std::string(document_id), std::move(title),
                                std::chrono::system_clock::now()};
}

}  // namespace quenlor::app
