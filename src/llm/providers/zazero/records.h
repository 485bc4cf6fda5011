#pragma once
// The ZazeRO chat-completions wire records: the messages of a request's
// "messages" and of every reply choice, the tool calls, media and tool
// definitions inside them, and the reply records. Written into request bodies
// and read from replies by the record codec; the other chat-completions
// vendors (OpenRouter, Groq) send and read the same forms.
//
// Reading ignores keys a record does not know, reads an optional field as
// absent when it is missing or null, and fails on a missing required key, a
// repeated key, an unknown tag or a value of the wrong kind, with the
// reader's message naming the key ("missing field `content`"), the accepted
// values ("unknown variant `image`, expected one of `text`, `image_url`,
// `input_audio`") or the record ("expected struct ToolCall").
//
// Messages: tagged by "role". "developer" reads as system and is written
// back "system"; an unknown role lists "developer", "system", "user",
// "assistant", "tool". "content" of system and user messages: a string (one
// text part), one part object or an array of at least one; of an assistant
// message: a string, an array (possibly empty) or null; of a tool message:
// only an array of at least one part. Written always as an array.
// "tool_calls": null or an array, written only when not empty.
//
// Tool calls: "arguments" travels as a JSON string holding the compact text
// of the value; "type" is "function" (absent reads as it); "extra_content"
// is carried opaque and written only when present.
//
// Replies: ApiResponse is a CompletionResponse when the body reads as one,
// else an ApiErrorResponse {"message"}, else "data did not match any variant
// of untagged enum ApiResponse". These are read only; the codec writes them
// for diagnostics (every field read).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/json_utils.h"
#include "llm/core/message.h"
#include "llm/core/one_or_many.h"
#include "llm/core/request.h"

namespace llm::zazero {

using quenlor::codec::JsonData;

enum class ToolType { Function };
constexpr auto enum_table(ToolType) {
  return quenlor::codec::enumeration<ToolType>("ToolType", {{ToolType::Function, "Function", "function"}});
}

struct Function {
  std::string name;
  StringifiedJson arguments;
  QUENLOR_RECORD(Function, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(arguments, "arguments"))
  bool operator==(const Function&) const = default;
};

struct ToolCall {
  std::string id;
  ToolType type = ToolType::Function;
  Function function;
  std::optional<JsonData> extra_content;
  QUENLOR_RECORD(ToolCall, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(type, "type").with_default(),
                 QUENLOR_FIELD(function, "function"), QUENLOR_FIELD(extra_content, "extra_content"))
  bool operator==(const ToolCall&) const = default;
};

// A tool offered to the model: the neutral definition under "function".
struct ToolDefinition {
  std::string type = "function";
  llm::ToolDefinition function;
  QUENLOR_RECORD(ToolDefinition, QUENLOR_FIELD(type, "type"), QUENLOR_FIELD(function, "function"))
};

struct ImageUrl {
  std::string url;
  ImageDetail detail = ImageDetail::Auto;
  QUENLOR_RECORD(ImageUrl, QUENLOR_FIELD(url, "url"), QUENLOR_FIELD(detail, "detail").with_default())
  bool operator==(const ImageUrl&) const = default;
};

struct InputAudio {
  std::string data;
  AudioMediaType format = AudioMediaType::MP3;
  QUENLOR_RECORD(InputAudio, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(format, "format"))
  bool operator==(const InputAudio&) const = default;
};

struct AudioAssistant {
  std::string id;
  QUENLOR_RECORD(AudioAssistant, QUENLOR_FIELD(id, "id"))
  bool operator==(const AudioAssistant&) const = default;
};

enum class TextType { Text };
constexpr auto enum_table(TextType) {
  return quenlor::codec::enumeration<TextType>("TextType", {{TextType::Text, "Text", "text"}});
}

struct SystemContent {
  TextType type = TextType::Text;
  std::string text;
  QUENLOR_RECORD(SystemContent, QUENLOR_FIELD(type, "type").with_default(), QUENLOR_FIELD(text, "text"))
  static SystemContent from_text(std::string text) { return SystemContent{TextType::Text, std::move(text)}; }
  bool operator==(const SystemContent&) const = default;
};

struct ToolResultContent {
  TextType type = TextType::Text;
  std::string text;
  QUENLOR_RECORD(ToolResultContent, QUENLOR_FIELD(type, "type").with_default(), QUENLOR_FIELD(text, "text"))
  bool operator==(const ToolResultContent&) const = default;
};

struct UserContent {
  struct Text {
    std::string text;
    QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"))
    bool operator==(const Text&) const = default;
  };
  struct Image {
    ImageUrl image_url;
    QUENLOR_RECORD(Image, QUENLOR_FIELD(image_url, "image_url"))
    bool operator==(const Image&) const = default;
  };
  struct Audio {
    InputAudio input_audio;
    QUENLOR_RECORD(Audio, QUENLOR_FIELD(input_audio, "input_audio"))
    bool operator==(const Audio&) const = default;
  };
  std::variant<Text, Image, Audio> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("UserContent", "type", {"text", "image_url", "input_audio"})
          .with_struct_variants();
  static UserContent from_text(std::string text) { return {Text{std::move(text)}}; }
  bool operator==(const UserContent&) const = default;
};

struct AssistantContent {
  struct Text {
    std::string text;
    QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"))
    bool operator==(const Text&) const = default;
  };
  struct Refusal {
    std::string refusal;
    QUENLOR_RECORD(Refusal, QUENLOR_FIELD(refusal, "refusal"))
    bool operator==(const Refusal&) const = default;
  };
  std::variant<Text, Refusal> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("AssistantContent", "type", {"text", "refusal"}).with_struct_variants();
  static AssistantContent from_text(std::string text) { return {Text{std::move(text)}}; }
  // The text of either kind.
  const std::string& text() const noexcept {
    if (const Text* t = std::get_if<Text>(&value)) return t->text;
    return std::get<Refusal>(value).refusal;
  }
  bool operator==(const AssistantContent&) const = default;
};

struct Message {
  struct System {
    OneOrMany<SystemContent> content;
    std::optional<std::string> name;
    QUENLOR_RECORD(System, QUENLOR_FIELD(content, "content").read_with(&read_string_or_one_or_many<SystemContent>),
                   QUENLOR_FIELD(name, "name"))
    bool operator==(const System&) const = default;
  };
  struct User {
    OneOrMany<UserContent> content;
    std::optional<std::string> name;
    QUENLOR_RECORD(User, QUENLOR_FIELD(content, "content").read_with(&read_string_or_one_or_many<UserContent>),
                   QUENLOR_FIELD(name, "name"))
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    std::vector<AssistantContent> content;
    std::optional<std::string> refusal;
    std::optional<AudioAssistant> audio;
    std::optional<std::string> name;
    std::vector<ToolCall> tool_calls;
    QUENLOR_RECORD(Assistant,
                   QUENLOR_FIELD(content, "content").with_default().read_with(&read_string_or_vec<AssistantContent>),
                   QUENLOR_FIELD(refusal, "refusal"), QUENLOR_FIELD(audio, "audio"), QUENLOR_FIELD(name, "name"),
                   QUENLOR_FIELD(tool_calls, "tool_calls").omitted_when_empty().read_with(&read_null_or_vec<ToolCall>))
    bool operator==(const Assistant&) const = default;
  };
  struct ToolResult {
    std::string tool_call_id;
    OneOrMany<ToolResultContent> content;
    QUENLOR_RECORD(ToolResult, QUENLOR_FIELD(tool_call_id, "tool_call_id"), QUENLOR_FIELD(content, "content"))
    bool operator==(const ToolResult&) const = default;
  };
  std::variant<System, User, Assistant, ToolResult> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Message", "role", {"system", "user", "assistant", "tool"})
          .with_struct_variants();
  bool operator==(const Message&) const = default;
};

// Reply records.
struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t total_tokens = 0;
  QUENLOR_RECORD(Usage, QUENLOR_FIELD(prompt_tokens, "prompt_tokens"), QUENLOR_FIELD(total_tokens, "total_tokens"))
  // "Prompt tokens: 12 Total tokens: 40"
  std::string display() const;
  bool operator==(const Usage&) const = default;
};

struct Choice {
  std::uint64_t index = 0;
  Message message;
  std::optional<JsonData> logprobs;
  std::string finish_reason;
  QUENLOR_RECORD(Choice, QUENLOR_FIELD(index, "index"), QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(logprobs, "logprobs"), QUENLOR_FIELD(finish_reason, "finish_reason"))
  bool operator==(const Choice&) const = default;
};

struct CompletionResponse {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::optional<std::string> system_fingerprint;
  std::vector<Choice> choices;
  std::optional<Usage> usage;
  QUENLOR_RECORD(CompletionResponse, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(object, "object"),
                 QUENLOR_FIELD(created, "created"), QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(system_fingerprint, "system_fingerprint"), QUENLOR_FIELD(choices, "choices"),
                 QUENLOR_FIELD(usage, "usage"))
  bool operator==(const CompletionResponse&) const = default;
};

struct ApiErrorResponse {
  std::string message;
  QUENLOR_RECORD(ApiErrorResponse, QUENLOR_FIELD(message, "message"))
  bool operator==(const ApiErrorResponse&) const = default;
};

// A completion or the vendor's error record, told apart by shape.
struct ApiResponse {
  std::variant<CompletionResponse, ApiErrorResponse> value;
  static constexpr auto union_table = quenlor::codec::untagged("ApiResponse", {"Ok", "Err"});
};

// A request body's own keys, in the order they are written (the caller's
// additional parameters are merged in after): "model", "messages", with
// tools "tools" and "tool_choice", "temperature" when set.
struct RequestBody {
  std::string model;
  std::vector<Message> messages;
  std::vector<ToolDefinition> tools;
  std::optional<std::string> tool_choice;
  std::optional<double> temperature;
  QUENLOR_RECORD(RequestBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(tools, "tools").omitted_when_empty(), QUENLOR_FIELD(tool_choice, "tool_choice"),
                 QUENLOR_FIELD(temperature, "temperature"))
};

// The body of the vendors whose messages are plain text (DeepSeek, Groq):
// "model", "messages" of their own form, "temperature" always (null when
// unset), then with tools ZazeRO's "tools" and "tool_choice".
template <class M>
struct ChatBody {
  std::string model;
  std::vector<M> messages;
  std::optional<double> temperature;
  std::vector<ToolDefinition> tools;
  std::optional<std::string> tool_choice;
  QUENLOR_RECORD(ChatBody, QUENLOR_FIELD(model, "model"), QUENLOR_FIELD(messages, "messages"),
                 QUENLOR_FIELD(temperature, "temperature").null_when_absent(),
                 QUENLOR_FIELD(tools, "tools").omitted_when_empty(), QUENLOR_FIELD(tool_choice, "tool_choice"))
};

}  // namespace llm::zazero

namespace quenlor::codec {

// A message reads "developer" as "system" and names every role it takes when
// one is unknown; it is written by its own table.
template <>
struct ValueCodec<llm::zazero::Message> {
  using Message = llm::zazero::Message;
  using Codec = UnionCodec<decltype(Message::value), Message>;
  template <class W>
  static void write(W& w, const Message& m) {
    Codec::write(w, m.value);
  }
  static void read(Content& c, Message& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const Message& m) { Codec::debug(d, m.value); }
};

}  // namespace quenlor::codec
