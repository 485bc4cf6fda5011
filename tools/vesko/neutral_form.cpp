#include "neutral_form.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/codec/record.h"
#include "llm/core/json_utils.h"

namespace vesko_tool {
namespace {

using quenlor::codec::JsonData;
using quenlor::codec::JsonValue;

struct ToolResultItem {
  std::variant<llm::Text, llm::Image> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("ToolResultItem", "type", {"text", "image"});
};

struct ToolResultForm {
  std::string id;
  std::vector<ToolResultItem> content;
  QUENLOR_RECORD(ToolResultForm, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(content, "content"))
};

struct Item {
  static constexpr std::size_t kText = 0, kReasoning = 1, kToolCall = 2, kToolResult = 3, kImage = 4, kAudio = 5,
                               kDocument = 6;
  std::variant<llm::Text, llm::Text, llm::ToolCall, ToolResultForm, llm::Image, llm::Audio, llm::Document> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged(
      "Item", "type", {"text", "reasoning", "tool_call", "tool_result", "image", "audio", "document"});
  static Item from_text(std::string text) { return Item{decltype(value)(std::in_place_index<kText>, llm::Text{std::move(text)})}; }
};

constexpr std::string_view kItemNames[] = {"text", "reasoning", "tool_call", "tool_result", "image", "audio", "document"};

enum class Role { User, Assistant };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role", {{Role::User, "User", "user"}, {Role::Assistant, "Assistant", "assistant"}});
}

struct MessageForm {
  Role role = Role::User;
  llm::OneOrMany<Item> content;
  QUENLOR_RECORD(MessageForm, QUENLOR_FIELD(role, "role"),
                 QUENLOR_FIELD(content, "content").read_with(&llm::read_string_or_one_or_many<Item>))
};

struct DocumentForm {
  std::string id;
  std::string text;
  std::map<std::string, std::string> additional_props;
  QUENLOR_RECORD(DocumentForm, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(text, "text"),
                 QUENLOR_FIELD(additional_props, "additional_props").with_default())
};

struct RequestForm {
  std::optional<std::string> preamble;
  llm::OneOrMany<MessageForm> chat_history;
  std::vector<DocumentForm> documents;
  std::vector<llm::ToolDefinition> tools;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<JsonData> additional_params;
  QUENLOR_RECORD(RequestForm, QUENLOR_FIELD(preamble, "preamble"), QUENLOR_FIELD(chat_history, "chat_history"),
                 QUENLOR_FIELD(documents, "documents").with_default(), QUENLOR_FIELD(tools, "tools").with_default(),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(max_tokens, "max_tokens"),
                 QUENLOR_FIELD(additional_params, "additional_params"))
};

[[noreturn]] void refuse(std::size_t index, Role role, std::size_t item) {
  throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                   "message " + std::to_string(index + 1) + ": " +
                                       (role == Role::User ? "a user" : "an assistant") +
                                       " message cannot hold a `" + std::string(kItemNames[item]) + "` item");
}

llm::Message to_neutral(MessageForm&& form, std::size_t index) {
  if (form.role == Role::User) {
    auto content = std::move(form.content).map([&](Item&& item) -> llm::UserContent {
      switch (item.value.index()) {
        case Item::kText: return {std::move(std::get<Item::kText>(item.value))};
        case Item::kToolResult: {
          ToolResultForm& result = std::get<Item::kToolResult>(item.value);
          std::vector<llm::ToolResultContent> parts;
          for (ToolResultItem& part : result.content) {
            if (auto* text = std::get_if<llm::Text>(&part.value)) {
              parts.push_back({std::move(*text)});
            } else {
              parts.push_back({std::move(std::get<llm::Image>(part.value))});
            }
          }
          auto list = llm::OneOrMany<llm::ToolResultContent>::many(std::move(parts));
          if (!list) {
            throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                             "message " + std::to_string(index + 1) + ": a tool result needs content");
          }
          return llm::UserContent::tool_result(std::move(result.id), std::move(list).value());
        }
        case Item::kImage: return {std::move(std::get<Item::kImage>(item.value))};
        case Item::kAudio: return {std::move(std::get<Item::kAudio>(item.value))};
        case Item::kDocument: return {std::move(std::get<Item::kDocument>(item.value))};
        default: refuse(index, Role::User, item.value.index());
      }
    });
    return llm::Message::user(std::move(content));
  }
  auto content = std::move(form.content).map([&](Item&& item) -> llm::AssistantContent {
    switch (item.value.index()) {
      case Item::kText: return llm::AssistantContent::text(std::move(std::get<Item::kText>(item.value).text));
      case Item::kReasoning: return llm::AssistantContent::reasoning(std::move(std::get<Item::kReasoning>(item.value).text));
      case Item::kToolCall: {
        llm::ToolCall& call = std::get<Item::kToolCall>(item.value);
        return llm::AssistantContent::tool_call_with_extra(std::move(call.id), std::move(call.function.name),
                                                           std::move(call.function.arguments), std::move(call.extra));
      }
      default: refuse(index, Role::Assistant, item.value.index());
    }
  });
  return llm::Message::assistant(std::move(content));
}

JsonValue tagged(std::string_view type, JsonValue fields) {
  JsonValue out = JsonValue::object();
  out["type"] = std::string(type);
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  return out;
}

JsonValue user_item(const llm::UserContent& item) {
  struct Visit {
    JsonValue operator()(const llm::Text& text) const { return tagged("text", quenlor::codec::to_json_value(text)); }
    JsonValue operator()(const llm::ToolResult& result) const {
      JsonValue content = JsonValue::array();
      for (const llm::ToolResultContent& part : result.content) {
        if (const auto* text = std::get_if<llm::Text>(&part.value)) {
          content.push_back(tagged("text", quenlor::codec::to_json_value(*text)));
        } else {
          content.push_back(tagged("image", quenlor::codec::to_json_value(std::get<llm::Image>(part.value))));
        }
      }
      JsonValue fields = JsonValue::object();
      fields["id"] = result.id;
      fields["content"] = std::move(content);
      return tagged("tool_result", std::move(fields));
    }
    JsonValue operator()(const llm::Image& image) const { return tagged("image", quenlor::codec::to_json_value(image)); }
    JsonValue operator()(const llm::Audio& audio) const { return tagged("audio", quenlor::codec::to_json_value(audio)); }
    JsonValue operator()(const llm::Document& document) const {
      return tagged("document", quenlor::codec::to_json_value(document));
    }
  };
  return std::visit(Visit{}, item.value);
}

JsonValue assistant_item(const llm::AssistantContent& item) {
  if (const llm::ToolCall* call = item.as_tool_call()) return tagged("tool_call", quenlor::codec::to_json_value(*call));
  JsonValue fields = JsonValue::object();
  fields["text"] = *item.text_of();
  return tagged(item.is_reasoning() ? "reasoning" : "text", std::move(fields));
}

}  // namespace

llm::CompletionRequest read_request(std::string_view json_text) {
  RequestForm form = quenlor::codec::read_json_text<RequestForm>(json_text);
  std::size_t index = 0;
  auto history = std::move(form.chat_history).map([&](MessageForm&& m) { return to_neutral(std::move(m), index++); });
  std::vector<llm::ContextDocument> documents;
  for (DocumentForm& d : form.documents) {
    documents.push_back({std::move(d.id), std::move(d.text), std::move(d.additional_props)});
  }
  return llm::CompletionRequest{std::move(form.preamble), std::move(history),   std::move(documents),
                                std::move(form.tools),    form.temperature,     form.max_tokens,
                                std::move(form.additional_params)};
}

std::vector<llm::Message> read_history(std::string_view json_text) {
  std::vector<MessageForm> forms = quenlor::codec::read_json_text<std::vector<MessageForm>>(json_text);
  std::vector<llm::Message> out;
  out.reserve(forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) out.push_back(to_neutral(std::move(forms[i]), i));
  return out;
}

JsonValue message_json(const llm::Message& message) {
  JsonValue out = JsonValue::object();
  JsonValue content = JsonValue::array();
  if (const auto* user = message.as_user()) {
    out["role"] = "user";
    for (const llm::UserContent& item : user->content) content.push_back(user_item(item));
  } else {
    out["role"] = "assistant";
    for (const llm::AssistantContent& item : message.as_assistant()->content) content.push_back(assistant_item(item));
  }
  out["content"] = std::move(content);
  return out;
}

JsonValue messages_json(const std::vector<llm::Message>& messages) {
  JsonValue out = JsonValue::array();
  for (const llm::Message& message : messages) out.push_back(message_json(message));
  return out;
}

JsonValue items_json(const llm::OneOrMany<llm::AssistantContent>& items) {
  JsonValue out = JsonValue::array();
  for (const llm::AssistantContent& item : items) out.push_back(assistant_item(item));
  return out;
}

}  // namespace vesko_tool
