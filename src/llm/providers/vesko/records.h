#pragma once
// The maker's Vesko service: its chat request and the forms its reply comes in.
//
//   CompletionRequest  {"email", "model", "prompt": "", "system_prompt"?,
//                      "temperature"? (null when not finite), "max_tokens"? (u32),
//                      "messages", "prompt_args"? (text values, in input order),
//                      "tools"? (the neutral tool definitions)}
//   Message            {"role": "user" | "assistant", "content": a string or
//                      [ContentPart, ...]}
//   ContentPart        tagged by "type": "text" {"text"}, "input_audio"
//                      {"input_audio": {"data", "format"}}
//   CompletionResponse one of: Enhanced {"content", "usage"?, "model"}, Gemini
//                      (a generateContent reply), ZazeRO (a chat completion),
//                      Raw (the reply's compact JSON text), tried in that order
//                      (read_completion_response)
//   Usage              {"prompt_tokens", "completion_tokens", "total_tokens",
//                      "cost"? {"input_cost", "output_cost", "total_cost", "currency"}}

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/request.h"
#include "llm/providers/gemini/records.h"
#include "llm/providers/zazero/records.h"

namespace llm::vesko {

using quenlor::codec::JsonData;

struct TextPart {
  std::string text;
  QUENLOR_RECORD(TextPart, QUENLOR_FIELD(text, "text"))
  bool operator==(const TextPart&) const = default;
};

struct AudioInput {
  std::string data;
  std::string format;
  QUENLOR_RECORD(AudioInput, QUENLOR_FIELD(data, "data"), QUENLOR_FIELD(format, "format"))
  bool operator==(const AudioInput&) const = default;
};

struct AudioPart {
  AudioInput input_audio;
  QUENLOR_RECORD(AudioPart, QUENLOR_FIELD(input_audio, "input_audio"))
  bool operator==(const AudioPart&) const = default;
};

struct ContentPart {
  std::variant<TextPart, AudioPart> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ContentPart", "type", {"text", "input_audio"}).with_struct_variants();
  bool operator==(const ContentPart&) const = default;
};

struct Content {
  std::variant<std::string, std::vector<ContentPart>> value;
  static constexpr auto union_table = quenlor::codec::untagged("VeskoContent", {"Text", "Parts"});
  bool operator==(const Content&) const = default;
};

struct Message {
  std::string role;
  Content content;
  QUENLOR_RECORD(Message, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(content, "content"))
  bool operator==(const Message&) const = default;
};

struct CompletionRequest {
  std::string email;
  std::string model;
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<JsonData> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::vector<Message> messages;
  std::optional<JsonData> prompt_args;
  std::optional<std::vector<ToolDefinition>> tools;
  QUENLOR_RECORD(CompletionRequest, QUENLOR_FIELD(email, "email"), QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(prompt, "prompt"), QUENLOR_FIELD(system_prompt, "system_prompt"),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(max_tokens, "max_tokens"),
                 QUENLOR_FIELD(messages, "messages"), QUENLOR_FIELD(prompt_args, "prompt_args"),
                 QUENLOR_FIELD(tools, "tools"))
  bool operator==(const CompletionRequest&) const = default;
};

struct Cost {
  double input_cost = 0;
  double output_cost = 0;
  double total_cost = 0;
  std::string currency;
  QUENLOR_RECORD(Cost, QUENLOR_FIELD(input_cost, "input_cost"), QUENLOR_FIELD(output_cost, "output_cost"),
                 QUENLOR_FIELD(total_cost, "total_cost"), QUENLOR_FIELD(currency, "currency"))
  bool operator==(const Cost&) const = default;
};

struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::optional<Cost> cost;
  QUENLOR_RECORD(Usage, QUENLOR_FIELD(prompt_tokens, "prompt_tokens"), QUENLOR_FIELD(completion_tokens, "completion_tokens"),
                 QUENLOR_FIELD(total_tokens, "total_tokens"), QUENLOR_FIELD(cost, "cost"))
  bool operator==(const Usage&) const = default;
  // "Prompt tokens: P, Completion tokens: C, Total tokens: T[, Total cost: $X.XXXXXX]"
  std::string display() const;
};

struct EnhancedResponse {
  JsonData content;
  std::optional<Usage> usage;
  std::string model;
  QUENLOR_RECORD(EnhancedResponse, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(usage, "usage"),
                 QUENLOR_FIELD(model, "model"))
  bool operator==(const EnhancedResponse&) const = default;
};

struct CompletionResponse {
  std::variant<EnhancedResponse, gemini::GenerateContentResponse, zazero::CompletionResponse, std::string> value;
  static constexpr auto union_table =
      quenlor::codec::externally_tagged("VeskoCompletionResponse", {"Enhanced", "Gemini", "ZazeRO", "Raw"});
};

// The reply text in the first form it reads as; throws CodecError only when
// it is not one JSON value.
CompletionResponse read_completion_response(std::string_view text);

}  // namespace llm::vesko
