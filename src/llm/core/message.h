#pragma once
// The provider-neutral conversation: messages of the user (or the tool runner
// on the user's side) and of the assistant, the content items inside them and
// the descriptors of media data. Every vendor client converts a neutral
// conversation into its own wire records and the vendor's answer back into
// assistant content; the model as a whole has no JSON form of its own.
//
// Plain values: a message owns its items, copies are deep. Contents are
// OneOrMany lists, never empty. The diagnostic forms (debug_text of the
// record codec) print the names below: "User { content: OneOrMany { first:
// Text(Text { text: \"hi\" }), rest: [] } }", "Some(PNG)", "None".
//
// JSON forms, for what vendor records embed or a vendor may return in this
// shape: Text {"text"}, ToolFunction {"name", "arguments"} (written compact),
// ToolCall {"id", "function", "extra"}, AssistantContent (read untagged: a
// Text when it reads as one, otherwise a ToolCall, otherwise "data did not
// match any variant of untagged enum AssistantContent"; never Reasoning),
// ImageDetail and AudioMediaType (the lower-case names "low", "high", "auto"
// and "wav" ... "pcm24", also read from their position: 3 is "invalid value:
// integer `3`, expected variant index 0 <= i < 3"). The other enumerations
// carry lower-case names too, for developer forms.
//
// Errors: MessageError (one variant, ConversionError) for conversions
// between this model and vendor records; a completion turns it into
// CompletionError RequestError.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/llm.h"
#include "llm/core/one_or_many.h"

namespace llm {

using quenlor::codec::JsonData;

enum class ContentFormat { Base64, String };
enum class ImageMediaType { JPEG, PNG, GIF, WEBP, HEIC, HEIF, SVG };
enum class AudioMediaType { WAV, MP3, AIFF, AAC, OGG, FLAC, M4A, PCM16, PCM24 };
enum class DocumentMediaType { PDF, TXT, RTF, HTML, CSS, MARKDOWN, CSV, XML, Javascript, Python };
enum class ImageDetail { Low, High, Auto };

constexpr auto enum_table(ContentFormat) {
  return quenlor::codec::enumeration<ContentFormat>(
      "ContentFormat", {{ContentFormat::Base64, "Base64", "base64"}, {ContentFormat::String, "String", "string"}});
}
constexpr auto enum_table(ImageMediaType) {
  using M = ImageMediaType;
  return quenlor::codec::enumeration<M>("ImageMediaType", {{M::JPEG, "JPEG", "jpeg"},
                                                          {M::PNG, "PNG", "png"},
                                                          {M::GIF, "GIF", "gif"},
                                                          {M::WEBP, "WEBP", "webp"},
                                                          {M::HEIC, "HEIC", "heic"},
                                                          {M::HEIF, "HEIF", "heif"},
                                                          {M::SVG, "SVG", "svg"}});
}
constexpr auto enum_table(AudioMediaType) {
  using M = AudioMediaType;
  return quenlor::codec::enumeration<M>("AudioMediaType", {{M::WAV, "WAV", "wav"},
                                                          {M::MP3, "MP3", "mp3"},
                                                          {M::AIFF, "AIFF", "aiff"},
                                                          {M::AAC, "AAC", "aac"},
                                                          {M::OGG, "OGG", "ogg"},
                                                          {M::FLAC, "FLAC", "flac"},
                                                          {M::M4A, "M4A", "m4a"},
                                                          {M::PCM16, "PCM16", "pcm16"},
                                                          {M::PCM24, "PCM24", "pcm24"}});
}
constexpr auto enum_table(DocumentMediaType) {
  using M = DocumentMediaType;
  return quenlor::codec::enumeration<M>("DocumentMediaType", {{M::PDF, "PDF", "pdf"},
                                                             {M::TXT, "TXT", "txt"},
                                                             {M::RTF, "RTF", "rtf"},
                                                             {M::HTML, "HTML", "html"},
                                                             {M::CSS, "CSS", "css"},
                                                             {M::MARKDOWN, "MARKDOWN", "markdown"},
                                                             {M::CSV, "CSV", "csv"},
                                                             {M::XML, "XML", "xml"},
                                                             {M::Javascript, "Javascript", "javascript"},
                                                             {M::Python, "Python", "python"}});
}
constexpr auto enum_table(ImageDetail) {
  return quenlor::codec::enumeration<ImageDetail>(
      "ImageDetail",
      {{ImageDetail::Low, "Low", "low"}, {ImageDetail::High, "High", "high"}, {ImageDetail::Auto, "Auto", "auto"}});
}

// The variant's name ("PNG") and its lower-case JSON name ("png").
template <quenlor::codec::PlainEnum E>
constexpr std::string_view variant_name(E value) {
  for (const auto& entry : enum_table(value).entries) {
    if (entry.value == value) return entry.name;
  }
  return {};
}
template <quenlor::codec::PlainEnum E>
constexpr std::string_view wire_name(E value) {
  for (const auto& entry : enum_table(value).entries) {
    if (entry.value == value) return entry.wire;
  }
  return {};
}

struct Text {
  std::string text;
  QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"))
  bool operator==(const Text&) const = default;
};

struct ToolFunction {
  std::string name;
  JsonData arguments;  // normally an object; a JSON string stays a string
  QUENLOR_RECORD(ToolFunction, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(arguments, "arguments"))
  bool operator==(const ToolFunction&) const = default;
};

struct ToolCall {
  std::string id;  // repeated by the ToolResult that answers it
  ToolFunction function;
  std::optional<JsonData> extra;  // a vendor's opaque data that travels with the call
  QUENLOR_RECORD(ToolCall, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(function, "function"), QUENLOR_FIELD(extra, "extra"))
  bool operator==(const ToolCall&) const = default;
};

struct Image {
  std::string data;  // base64 text of the bytes, or a reference such as a URL, as `format` says
  std::optional<ContentFormat> format;
  std::optional<ImageMediaType> media_type;
  std::optional<ImageDetail> detail;
  QUENLOR_RECORD(Image, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(format, "format"),
                 QUENLOR_FIELD(media_type, "media_type"), QUENLOR_FIELD(detail, "detail"))
  bool operator==(const Image&) const = default;
};

struct Audio {
  std::string data;
  std::optional<ContentFormat> format;
  std::optional<AudioMediaType> media_type;
  QUENLOR_RECORD(Audio, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(format, "format"),
                 QUENLOR_FIELD(media_type, "media_type"))
  bool operator==(const Audio&) const = default;
};

// A document content item (not the context document of a request, which is
// ContextDocument).
struct Document {
  std::string data;
  std::optional<ContentFormat> format;
  std::optional<DocumentMediaType> media_type;
  QUENLOR_RECORD(Document, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(format, "format"),
                 QUENLOR_FIELD(media_type, "media_type"))
  bool operator==(const Document&) const = default;
};

struct ToolResultContent {
  std::variant<Text, Image> value;
  static constexpr auto union_table = quenlor::codec::externally_tagged("ToolResultContent", {"Text", "Image"});

  static ToolResultContent text(std::string text) { return {Text{std::move(text)}}; }
  // The text of a Text item, null for an image.
  const std::string* text_of() const noexcept {
    const Text* t = std::get_if<Text>(&value);
    return t != nullptr ? &t->text : nullptr;
  }
  bool operator==(const ToolResultContent&) const = default;
};

struct ToolResult {
  std::string id;  // the id of the ToolCall answered
  OneOrMany<ToolResultContent> content;
  QUENLOR_RECORD(ToolResult, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(content, "content"))
  bool operator==(const ToolResult&) const = default;
};

struct UserContent {
  std::variant<Text, ToolResult, Image, Audio, Document> value;
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("UserContent", {"Text", "ToolResult", "Image", "Audio", "Document"});

  static UserContent text(std::string text) { return {Text{std::move(text)}}; }
  static UserContent tool_result(std::string id, OneOrMany<ToolResultContent> content) {
    return {ToolResult{std::move(id), std::move(content)}};
  }
  const std::string* text_of() const noexcept {
    const Text* t = std::get_if<Text>(&value);
    return t != nullptr ? &t->text : nullptr;
  }
  bool operator==(const UserContent&) const = default;
};

struct AssistantContent {
  static constexpr std::size_t kText = 0, kReasoning = 1, kToolCall = 2;
  std::variant<Text, Text, ToolCall> value;  // Text, Reasoning, ToolCall
  static constexpr auto union_table = quenlor::codec::untagged("AssistantContent", {"Text", "Reasoning", "ToolCall"});

  static AssistantContent text(std::string text) {
    return {std::variant<Text, Text, ToolCall>(std::in_place_index<kText>, Text{std::move(text)})};
  }
  static AssistantContent reasoning(std::string text) {
    return {std::variant<Text, Text, ToolCall>(std::in_place_index<kReasoning>, Text{std::move(text)})};
  }
  static AssistantContent tool_call(std::string id, std::string name, JsonData arguments) {
    return tool_call_with_extra(std::move(id), std::move(name), std::move(arguments), std::nullopt);
  }
  static AssistantContent tool_call_with_extra(std::string id, std::string name, JsonData arguments,
                                               std::optional<JsonData> extra) {
    return {std::variant<Text, Text, ToolCall>(
        std::in_place_index<kToolCall>,
        ToolCall{std::move(id), ToolFunction{std::move(name), std::move(arguments)}, std::move(extra)})};
  }

  bool is_text() const noexcept { return value.index() == kText; }
  bool is_reasoning() const noexcept { return value.index() == kReasoning; }
  bool is_tool_call() const noexcept { return value.index() == kToolCall; }
  // The text of a Text or Reasoning item; null for a tool call.
  const std::string* text_of() const noexcept {
    if (value.index() == kText) return &std::get<kText>(value).text;
    if (value.index() == kReasoning) return &std::get<kReasoning>(value).text;
    return nullptr;
  }
  const ToolCall* as_tool_call() const noexcept { return std::get_if<kToolCall>(&value); }
  bool operator==(const AssistantContent&) const = default;
};

struct Message {
  struct User {
    OneOrMany<UserContent> content;
    QUENLOR_RECORD(User, QUENLOR_FIELD(content, "content"))
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    OneOrMany<AssistantContent> content;
    QUENLOR_RECORD(Assistant, QUENLOR_FIELD(content, "content"))
    bool operator==(const Assistant&) const = default;
  };
  std::variant<User, Assistant> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Message", "role", {"user", "assistant"}).with_struct_variants();

  // A user message of exactly one Text item holding `text` (the empty text too).
  static Message from_text(std::string text) {
    return user(OneOrMany<UserContent>::one(UserContent::text(std::move(text))));
  }
  static Message user(OneOrMany<UserContent> content) { return {User{std::move(content)}}; }
  static Message assistant(OneOrMany<AssistantContent> content) { return {Assistant{std::move(content)}}; }

  bool is_user() const noexcept { return value.index() == 0; }
  const User* as_user() const noexcept { return std::get_if<User>(&value); }
  const Assistant* as_assistant() const noexcept { return std::get_if<Assistant>(&value); }

  // A user message's first Text item's text; none for a user message
  // without one and for every assistant message.
  std::optional<std::string> rag_text() const;

  bool operator==(const Message&) const = default;
};

// The lists one after another, copied into one list sized once.
std::vector<Message> concat_messages(std::initializer_list<std::span<const Message>> lists);

// The failure of converting between this model and a vendor's records.
class MessageError final : public DynError {
 public:
  static MessageError conversion(std::string message) { return MessageError(std::move(message)); }
  const std::string& message() const noexcept { return message_; }
  // "Message conversion error: " + the message.
  std::string display() const override;
  // ConversionError("...")
  std::string debug() const override;

 private:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

}  // namespace llm

namespace quenlor::codec {

// ImageDetail and AudioMediaType: the name (string or bytes) as any
// enumeration, and also the position as a JSON integer.
template <class E>
struct PositionalEnumCodec : PlainEnumCodec<E> {
  static void read(Content& c, E& out, const ReadContext& ctx) {
    constexpr std::size_t kSize = PlainEnumCodec<E>::kSize;
    if (c.kind() != Content::Kind::U64) {
      PlainEnumCodec<E>::read(c, out, ctx);
    } else if (c.as_u64() < kSize) {
      out = PlainEnumCodec<E>::kTable.entries[static_cast<std::size_t>(c.as_u64())].value;
    } else {
      throw_invalid_value(ctx, describe_found(c, ctx.source), "variant index 0 <= i < " + std::to_string(kSize));
    }
  }
};

template <>
struct ValueCodec<llm::ImageDetail> : PositionalEnumCodec<llm::ImageDetail> {};
template <>
struct ValueCodec<llm::AudioMediaType> : PositionalEnumCodec<llm::AudioMediaType> {};

}  // namespace quenlor::codec
