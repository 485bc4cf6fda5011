#pragma once
// Anthropic's messages records: what a request's "messages", "tools" and
// "tool_choice" hold, and the reply with its envelope. Content blocks and
// sources are shared by both directions.
//
//   Message            {"role": "user" | "assistant", "content": [Content, ...]} (never empty)
//   Content            tagged by "type": "text" {"text"}, "image" {"source"},
//                      "tool_use" {"id", "name", "input"}, "tool_result" {"tool_use_id",
//                      "content", "is_error"? (written only when set)}, "document" {"source"}
//   ToolResultContent  tagged by "type": "text" {"text"}, "image" {"source"}; a tool
//                      result's "content" reads from a bare string (one text item), one
//                      item or a non-empty array, and is written as an array
//   ImageSource        {"data", "media_type": "image/jpeg" | "image/png" | "image/gif" |
//                      "image/webp", "type": "base64"}
//   DocumentSource     {"data", "media_type": "application/pdf", "type": "base64"}
//   ToolDefinition     {"name", "description" (null when absent), "input_schema"}
//   ToolChoice         {"type": "auto"} | {"type": "any"} | {"type": "tool", "name"}
//   RequestBody        {"model", "messages", "max_tokens", "system", "temperature"?,
//                      "tools"?, "tool_choice"?}
//
//   ApiResponse        tagged by "type" (anywhere in the object): "message" a
//                      CompletionResponse, "error" an ApiErrorResponse {"message"}
//   CompletionResponse {"content" (may be empty), "id", "model", "role",
//                      "stop_reason"?, "stop_sequence"?, "usage"}
//   Usage              {"input_tokens", "cache_read_input_tokens"?,
//                      "cache_creation_input_tokens"?, "output_tokens"}
//
// Reading ignores unknown keys, reads an optional field as absent when it is
// missing or null, and fails on a missing required key, a repeated key, an
// unknown tag or media type and a value of the wrong kind, naming the key or
// the value ("unknown variant `thinking`, expected one of `text`, ...").

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/one_or_many.h"
#include "llm/core/request.h"

namespace llm::anthropic {

using quenlor::codec::JsonData;

enum class ImageFormat { JPEG, PNG, GIF, WEBP };
constexpr auto enum_table(ImageFormat) {
  using F = ImageFormat;
  return quenlor::codec::enumeration<F>("ImageFormat", {{F::JPEG, "JPEG", "image/jpeg"},
                                                       {F::PNG, "PNG", "image/png"},
                                                       {F::GIF, "GIF", "image/gif"},
                                                       {F::WEBP, "WEBP", "image/webp"}});
}
enum class DocumentFormat { PDF };
constexpr auto enum_table(DocumentFormat) {
  return quenlor::codec::enumeration<DocumentFormat>("DocumentFormat", {{DocumentFormat::PDF, "PDF", "application/pdf"}});
}
enum class SourceType { Base64 };
constexpr auto enum_table(SourceType) {
  return quenlor::codec::enumeration<SourceType>("SourceType", {{SourceType::Base64, "Base64", "base64"}});
}
enum class Role { User, Assistant };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role", {{Role::User, "User", "user"}, {Role::Assistant, "Assistant", "assistant"}});
}

struct ImageSource {
  std::string data;
  ImageFormat media_type = ImageFormat::PNG;
  SourceType type = SourceType::Base64;
  QUENLOR_RECORD(ImageSource, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(media_type, "media_type"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const ImageSource&) const = default;
};

struct DocumentSource {
  std::string data;
  DocumentFormat media_type = DocumentFormat::PDF;
  SourceType type = SourceType::Base64;
  QUENLOR_RECORD(DocumentSource, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(media_type, "media_type"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const DocumentSource&) const = default;
};

// A text, as a content block and as a tool-result item.
struct TextBlock {
  std::string text;
  QUENLOR_RECORD(TextBlock, QUENLOR_FIELD(text, "text"))
  bool operator==(const TextBlock&) const = default;
};

// An image, as a content block and as a tool-result item: the source under
// its own key, so that its "type" and the item's tag do not fall on one key.
struct ImageBlock {
  ImageSource source;
  QUENLOR_RECORD(ImageBlock, QUENLOR_FIELD(source, "source"))
  bool operator==(const ImageBlock&) const = default;
};

struct ToolResultContent {
  using Text = TextBlock;
  using Image = ImageBlock;
  std::variant<Text, Image> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ToolResultContent", "type", {"text", "image"}).with_struct_variants();
  static ToolResultContent from_text(std::string text) { return {Text{std::move(text)}}; }
  bool operator==(const ToolResultContent&) const = default;
};

struct Content {
  using Text = TextBlock;
  using Image = ImageBlock;
  struct ToolUse {
    std::string id;
    std::string name;
    JsonData input;
    QUENLOR_RECORD(ToolUse, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(input, "input"))
    bool operator==(const ToolUse&) const = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    OneOrMany<ToolResultContent> content;
    std::optional<bool> is_error;
    QUENLOR_RECORD(ToolResult, QUENLOR_FIELD(tool_use_id, "tool_use_id"),
                   QUENLOR_FIELD(content, "content").read_with(&read_string_or_one_or_many<ToolResultContent>),
                   QUENLOR_FIELD(is_error, "is_error"))
    bool operator==(const ToolResult&) const = default;
  };
  struct Document {
    DocumentSource source;
    QUENLOR_RECORD(Document, QUENLOR_FIELD(source, "source"))
    bool operator==(const Document&) const = default;
  };
  std::variant<Text, Image, ToolUse, ToolResult, Document> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Content", "type", {"text", "image", "tool_use", "tool_result", "document"})
          .with_struct_variants();
  bool operator==(const Content&) const = default;
};

struct Message {
  Role role = Role::User;
  OneOrMany<Content> content;
  QUENLOR_RECORD(Message, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(content, "content"))
  bool operator==(const Message&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::optional<std::string> description;
  JsonData input_schema;
  QUENLOR_RECORD(ToolDefinition, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description").null_when_absent(),
                 QUENLOR_FIELD(input_schema, "input_schema"))
  bool operator==(const ToolDefinition&) const = default;
};

struct ToolChoice {
  struct Auto {
    QUENLOR_RECORD(Auto)
    bool operator==(const Auto&) const = default;
  };
  struct Any {
    QUENLOR_RECORD(Any)
    bool operator==(const Any&) const = default;
  };
  struct Tool {
    std::string name;
    QUENLOR_RECORD(Tool, QUENLOR_FIELD(name, "name"))
    bool operator==(const Tool&) const = default;
  };
  std::variant<Auto, Any, Tool> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ToolChoice", "type", {"auto", "any", "tool"}).with_struct_variants();
  bool operator==(const ToolChoice&) const = default;
};

// A request body's own keys, in the order they are written (the caller's
// additional parameters are merged in after); the optional ones only when
// set.
struct RequestBody {
  std::string model;
  std::vector<Message> messages;
  std::uint64_t max_tokens = 0;
  std::string system;
  std::optional<double> temperature;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<ToolChoice> tool_choice;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(max_tokens, "max_tokens"), QUENLOR_FIELD(system, "system"),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(tools, "tools"),
                 QUENLOR_FIELD(tool_choice, "tool_choice"))
};

// Reply records.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::uint64_t output_tokens = 0;
  QUENLOR_RECORD(Usage, QUENLOR_FIELD(input_tokens, "input_tokens"),
                 QUENLOR_FIELD(cache_read_input_tokens, "cache_read_input_tokens"),
                 QUENLOR_FIELD(cache_creation_input_tokens, "cache_creation_input_tokens"),
                 QUENLOR_FIELD(output_tokens, "output_tokens"))
  // "Input tokens: 10\nCache read input tokens: n/a\nCache creation input
  // tokens: n/a\nOutput tokens: 5" (a count where one is given).
  std::string display() const;
  bool operator==(const Usage&) const = default;
};

struct CompletionResponse {
  std::vector<Content> content;
  std::string id;
  std::string model;
  std::string role;
  std::optional<std::string> stop_reason;
  std::optional<std::string> stop_sequence;
  Usage usage;
  QUENLOR_RECORD(CompletionResponse, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(stop_reason, "stop_reason"),
                 QUENLOR_FIELD(stop_sequence, "stop_sequence"), QUENLOR_FIELD(usage, "usage"))
  bool operator==(const CompletionResponse&) const = default;
};

struct ApiErrorResponse {
  std::string message;
  QUENLOR_RECORD(ApiErrorResponse, QUENLOR_FIELD(message, "message"))
  bool operator==(const ApiErrorResponse&) const = default;
};

struct ApiResponse {
  std::variant<CompletionResponse, ApiErrorResponse> value;
  static constexpr auto union_table = quenlor::codec::internally_tagged("ApiResponse", "type", {"message", "error"});
};

}  // namespace llm::anthropic
