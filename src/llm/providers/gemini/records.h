#pragma once
// The generateContent records, shared by the Gemini and the Vertex AI
// clients (and read by the Vesko client as one of its reply forms).
//
//   Content            {"parts": [Part, ...] (never empty; reads from a bare
//                      string, one part object or an array), "role": "user" |
//                      "model" | null}
//   Part               exactly one key naming the alternative: "text",
//                      "inlineData" Blob, "functionCall" FunctionCall,
//                      "functionResponse" FunctionResponse, "fileData" FileData,
//                      "executableCode" ExecutableCode, "codeExecutionResult"
//                      CodeExecutionResult
//   GenerationConfig   read from the request's additional parameters; absent
//                      fields are left out
//   GenerateContentRequest {"contents", "tools", "toolConfig", "generationConfig",
//                      "safetySettings", "systemInstruction"}, every key written
//   GenerateContentResponse {"candidates", "promptFeedback"?, "usageMetadata"?,
//                      "modelVersion"?}
//
// A tool's parameters and a response schema travel as the JSON the schema
// conversion (conversion.h) makes, so that "properties" keep their order.
// A response schema in the additional parameters is read in the record's own
// form: an object, or an array of its ten values by position ("type",
// "format", "description", "nullable", "enum", "max_items", "min_items",
// "properties", "required", "items"; null for absent), nested alike.
//
// Reading ignores unknown keys (a part object excepted: it holds its one key
// and nothing else), reads an optional field as absent when it is missing or
// null, and fails on a missing required key, a repeated key, an unknown
// enumeration name and a value of the wrong kind.
// A record may come as an array of its values in order; every one must be
// there then (null for an absent one), or the read fails with "invalid
// length N, expected struct NAME with M elements".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "llm/core/one_or_many.h"

namespace llm::gemini {

using quenlor::codec::JsonData;

enum class Role { User, Model };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role", {{Role::User, "User", "user"}, {Role::Model, "Model", "model"}});
}

enum class ExecutionLanguage { LANGUAGE_UNSPECIFIED, PYTHON };
constexpr auto enum_table(ExecutionLanguage) {
  using L = ExecutionLanguage;
  return quenlor::codec::enumeration<L>("ExecutionLanguage", {{L::LANGUAGE_UNSPECIFIED, "LANGUAGE_UNSPECIFIED", "LANGUAGE_UNSPECIFIED"},
                                                              {L::PYTHON, "PYTHON", "PYTHON"}});
}

enum class CodeExecutionOutcome { OUTCOME_UNSPECIFIED, OUTCOME_OK, OUTCOME_FAILED, OUTCOME_DEADLINE_EXCEEDED };
constexpr auto enum_table(CodeExecutionOutcome) {
  using O = CodeExecutionOutcome;
  return quenlor::codec::enumeration<O>("CodeExecutionOutcome",
                                        {{O::OUTCOME_UNSPECIFIED, "OUTCOME_UNSPECIFIED", "OUTCOME_UNSPECIFIED"},
                                         {O::OUTCOME_OK, "OUTCOME_OK", "OUTCOME_OK"},
                                         {O::OUTCOME_FAILED, "OUTCOME_FAILED", "OUTCOME_FAILED"},
                                         {O::OUTCOME_DEADLINE_EXCEEDED, "OUTCOME_DEADLINE_EXCEEDED", "OUTCOME_DEADLINE_EXCEEDED"}});
}

struct Blob {
  std::string mime_type;
  std::string data;
  QUENLOR_RECORD(Blob, QUENLOR_FIELD(mime_type, "mimeType"), QUENLOR_FIELD(data, "data"))
  bool operator==(const Blob&) const = default;
};

struct FileData {
  std::optional<std::string> mime_type;
  std::string file_uri;
  QUENLOR_RECORD(FileData, QUENLOR_FIELD(mime_type, "mimeType").null_when_absent(), QUENLOR_FIELD(file_uri, "fileUri"))
  bool operator==(const FileData&) const = default;
};

struct FunctionCall {
  std::string name;
  JsonData args;
  QUENLOR_RECORD(FunctionCall, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(args, "args"))
  bool operator==(const FunctionCall&) const = default;
};

// "response" holds an object (checked on reading) kept in its order.
struct FunctionResponse {
  std::string name;
  std::optional<JsonData> response;
  QUENLOR_RECORD(FunctionResponse, QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(response, "response").null_when_absent().required_in_sequence().read_with(
                     &FunctionResponse::read_response))
  bool operator==(const FunctionResponse&) const = default;
  static void read_response(quenlor::codec::Content& c, std::optional<JsonData>& out,
                            const quenlor::codec::ReadContext& ctx);
};

struct ExecutableCode {
  ExecutionLanguage language = ExecutionLanguage::LANGUAGE_UNSPECIFIED;
  std::string code;
  QUENLOR_RECORD(ExecutableCode, QUENLOR_FIELD(language, "language"), QUENLOR_FIELD(code, "code"))
  bool operator==(const ExecutableCode&) const = default;
};

struct CodeExecutionResult {
  CodeExecutionOutcome outcome = CodeExecutionOutcome::OUTCOME_UNSPECIFIED;
  std::optional<std::string> output;
  QUENLOR_RECORD(CodeExecutionResult, QUENLOR_FIELD(outcome, "outcome"),
                 QUENLOR_FIELD(output, "output").required_in_sequence())
  bool operator==(const CodeExecutionResult&) const = default;
};

struct Part {
  std::variant<std::string, Blob, FunctionCall, FunctionResponse, FileData, ExecutableCode, CodeExecutionResult> value;
  static constexpr auto union_table = quenlor::codec::externally_tagged(
      "Part", {"text", "inlineData", "functionCall", "functionResponse", "fileData", "executableCode", "codeExecutionResult"});
  static Part from_text(std::string text) { return {std::move(text)}; }
  bool operator==(const Part&) const = default;
};

struct Content {
  OneOrMany<Part> parts;
  std::optional<Role> role;
  QUENLOR_RECORD(Content, QUENLOR_FIELD(parts, "parts").read_with(&read_string_or_one_or_many<Part>),
                 QUENLOR_FIELD(role, "role").null_when_absent().required_in_sequence())
  bool operator==(const Content&) const = default;
};

struct GenerationConfig {
  std::optional<std::vector<std::string>> stop_sequences;
  std::optional<std::string> response_mime_type;
  std::optional<JsonData> response_schema;
  std::optional<std::int32_t> candidate_count;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::optional<std::int32_t> top_k;
  std::optional<double> presence_penalty;
  std::optional<double> frequency_penalty;
  std::optional<bool> response_logprobs;
  std::optional<std::int32_t> logprobs;
  QUENLOR_RECORD(GenerationConfig, QUENLOR_FIELD(stop_sequences, "stopSequences"),
                 QUENLOR_FIELD(response_mime_type, "responseMimeType"),
                 QUENLOR_FIELD(response_schema, "responseSchema").read_with(&GenerationConfig::read_schema),
                 QUENLOR_FIELD(candidate_count, "candidateCount"), QUENLOR_FIELD(max_output_tokens, "maxOutputTokens"),
                 QUENLOR_FIELD(temperature, "temperature"), QUENLOR_FIELD(top_p, "topP"), QUENLOR_FIELD(top_k, "topK"),
                 QUENLOR_FIELD(presence_penalty, "presencePenalty"), QUENLOR_FIELD(frequency_penalty, "frequencyPenalty"),
                 QUENLOR_FIELD(response_logprobs, "responseLogprobs"), QUENLOR_FIELD(logprobs, "logprobs"))
  // By position all twelve, trailing absent ones as null.
  static constexpr std::size_t positional_minimum = 12;
  bool operator==(const GenerationConfig&) const = default;
  // A response schema in the schema record's own form: "type" required,
  // the known keys kept in their order, the others dropped.
  static void read_schema(quenlor::codec::Content& c, std::optional<JsonData>& out, const quenlor::codec::ReadContext& ctx);
};

struct FunctionDeclaration {
  std::string name;
  std::string description;
  std::optional<JsonData> parameters;
  QUENLOR_RECORD(FunctionDeclaration, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"))
  bool operator==(const FunctionDeclaration&) const = default;
};

struct CodeExecution {
  QUENLOR_RECORD(CodeExecution)
  bool operator==(const CodeExecution&) const = default;
};

struct Tool {
  FunctionDeclaration function_declarations;
  std::optional<CodeExecution> code_execution;
  QUENLOR_RECORD(Tool, QUENLOR_FIELD(function_declarations, "functionDeclarations"),
                 QUENLOR_FIELD(code_execution, "codeExecution").null_when_absent())
  bool operator==(const Tool&) const = default;
};

// Nothing here fills the tool configuration or the safety settings: they
// are written as null.
struct GenerateContentRequest {
  std::vector<Content> contents;
  std::vector<Tool> tools;
  std::optional<JsonData> tool_config;
  GenerationConfig generation_config;
  std::optional<JsonData> safety_settings;
  std::optional<Content> system_instruction;
  QUENLOR_RECORD(GenerateContentRequest, QUENLOR_FIELD(contents, "contents"), QUENLOR_FIELD(tools, "tools"),
                 QUENLOR_FIELD(tool_config, "toolConfig").null_when_absent(),
                 QUENLOR_FIELD(generation_config, "generationConfig"),
                 QUENLOR_FIELD(safety_settings, "safetySettings").null_when_absent(),
                 QUENLOR_FIELD(system_instruction, "systemInstruction").null_when_absent())
  bool operator==(const GenerateContentRequest&) const = default;
};

// ---- the reply

enum class FinishReason {
  FINISH_REASON_UNSPECIFIED, STOP, MAX_TOKENS, SAFETY, RECITATION, LANGUAGE, OTHER, BLOCKLIST, PROHIBITED_CONTENT, SPII,
  MALFORMED_FUNCTION_CALL
};
constexpr auto enum_table(FinishReason) {
  using F = FinishReason;
  return quenlor::codec::enumeration<F>(
      "FinishReason", {{F::FINISH_REASON_UNSPECIFIED, "FINISH_REASON_UNSPECIFIED", "FINISH_REASON_UNSPECIFIED"},
                       {F::STOP, "STOP", "STOP"},
                       {F::MAX_TOKENS, "MAX_TOKENS", "MAX_TOKENS"},
                       {F::SAFETY, "SAFETY", "SAFETY"},
                       {F::RECITATION, "RECITATION", "RECITATION"},
                       {F::LANGUAGE, "LANGUAGE", "LANGUAGE"},
                       {F::OTHER, "OTHER", "OTHER"},
                       {F::BLOCKLIST, "BLOCKLIST", "BLOCKLIST"},
                       {F::PROHIBITED_CONTENT, "PROHIBITED_CONTENT", "PROHIBITED_CONTENT"},
                       {F::SPII, "SPII", "SPII"},
                       {F::MALFORMED_FUNCTION_CALL, "MALFORMED_FUNCTION_CALL", "MALFORMED_FUNCTION_CALL"}});
}

enum class HarmCategory {
  HARM_CATEGORY_UNSPECIFIED, HARM_CATEGORY_DEROGATORY, HARM_CATEGORY_TOXICITY, HARM_CATEGORY_VIOLENCE,
  HARM_CATEGORY_SEXUALLY, HARM_CATEGORY_MEDICAL, HARM_CATEGORY_DANGEROUS, HARM_CATEGORY_HARASSMENT,
  HARM_CATEGORY_HATE_SPEECH, HARM_CATEGORY_SEXUALLY_EXPLICIT, HARM_CATEGORY_DANGEROUS_CONTENT,
  HARM_CATEGORY_CIVIC_INTEGRITY
};
constexpr auto enum_table(HarmCategory) {
  using H = HarmCategory;
#define QUENLOR_GEMINI_NAME(v) {H::v, #v, #v}
  return quenlor::codec::enumeration<H>(
      "HarmCategory",
      {QUENLOR_GEMINI_NAME(HARM_CATEGORY_UNSPECIFIED), QUENLOR_GEMINI_NAME(HARM_CATEGORY_DEROGATORY),
       QUENLOR_GEMINI_NAME(HARM_CATEGORY_TOXICITY), QUENLOR_GEMINI_NAME(HARM_CATEGORY_VIOLENCE),
       QUENLOR_GEMINI_NAME(HARM_CATEGORY_SEXUALLY), QUENLOR_GEMINI_NAME(HARM_CATEGORY_MEDICAL),
       QUENLOR_GEMINI_NAME(HARM_CATEGORY_DANGEROUS), QUENLOR_GEMINI_NAME(HARM_CATEGORY_HARASSMENT),
       QUENLOR_GEMINI_NAME(HARM_CATEGORY_HATE_SPEECH), QUENLOR_GEMINI_NAME(HARM_CATEGORY_SEXUALLY_EXPLICIT),
       QUENLOR_GEMINI_NAME(HARM_CATEGORY_DANGEROUS_CONTENT), QUENLOR_GEMINI_NAME(HARM_CATEGORY_CIVIC_INTEGRITY)});
#undef QUENLOR_GEMINI_NAME
}

enum class HarmProbability { HARM_PROBABILITY_UNSPECIFIED, NEGLIGIBLE, LOW, MEDIUM, HIGH };
constexpr auto enum_table(HarmProbability) {
  using H = HarmProbability;
  return quenlor::codec::enumeration<H>("HarmProbability",
                                        {{H::HARM_PROBABILITY_UNSPECIFIED, "HARM_PROBABILITY_UNSPECIFIED", "HARM_PROBABILITY_UNSPECIFIED"},
                                         {H::NEGLIGIBLE, "NEGLIGIBLE", "NEGLIGIBLE"},
                                         {H::LOW, "LOW", "LOW"},
                                         {H::MEDIUM, "MEDIUM", "MEDIUM"},
                                         {H::HIGH, "HIGH", "HIGH"}});
}

enum class BlockReason { BLOCK_REASON_UNSPECIFIED, SAFETY, OTHER, BLOCKLIST, PROHIBITED_CONTENT };
constexpr auto enum_table(BlockReason) {
  using B = BlockReason;
  return quenlor::codec::enumeration<B>("BlockReason",
                                        {{B::BLOCK_REASON_UNSPECIFIED, "BLOCK_REASON_UNSPECIFIED", "BLOCK_REASON_UNSPECIFIED"},
                                         {B::SAFETY, "SAFETY", "SAFETY"},
                                         {B::OTHER, "OTHER", "OTHER"},
                                         {B::BLOCKLIST, "BLOCKLIST", "BLOCKLIST"},
                                         {B::PROHIBITED_CONTENT, "PROHIBITED_CONTENT", "PROHIBITED_CONTENT"}});
}

struct SafetyRating {
  HarmCategory category = HarmCategory::HARM_CATEGORY_UNSPECIFIED;
  HarmProbability probability = HarmProbability::HARM_PROBABILITY_UNSPECIFIED;
  QUENLOR_RECORD(SafetyRating, QUENLOR_FIELD(category, "category"), QUENLOR_FIELD(probability, "probability"))
  bool operator==(const SafetyRating&) const = default;
};

struct PromptFeedback {
  std::optional<BlockReason> block_reason;
  std::optional<std::vector<SafetyRating>> safety_ratings;
  QUENLOR_RECORD(PromptFeedback, QUENLOR_FIELD(block_reason, "blockReason"), QUENLOR_FIELD(safety_ratings, "safetyRatings"))
  bool operator==(const PromptFeedback&) const = default;
};

struct CitationSource {
  std::optional<std::string> uri;
  std::optional<std::int32_t> start_index;
  std::optional<std::int32_t> end_index;
  std::optional<std::string> license;
  QUENLOR_RECORD(CitationSource, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(start_index, "startIndex"),
                 QUENLOR_FIELD(end_index, "endIndex"), QUENLOR_FIELD(license, "license"))
  bool operator==(const CitationSource&) const = default;
};

struct CitationMetadata {
  std::vector<CitationSource> citations;
  QUENLOR_RECORD(CitationMetadata, QUENLOR_FIELD(citations, "citations"))
  bool operator==(const CitationMetadata&) const = default;
};

struct LogProbCandidate {
  std::string token;
  std::string token_id;
  double log_probability = 0;
  QUENLOR_RECORD(LogProbCandidate, QUENLOR_FIELD(token, "token"), QUENLOR_FIELD(token_id, "tokenId"),
                 QUENLOR_FIELD(log_probability, "logProbability"))
  bool operator==(const LogProbCandidate&) const = default;
};

struct TopCandidate {
  std::vector<LogProbCandidate> candidates;
  QUENLOR_RECORD(TopCandidate, QUENLOR_FIELD(candidates, "candidates"))
  bool operator==(const TopCandidate&) const = default;
};

struct LogprobsResult {
  std::vector<TopCandidate> top_candidate;
  std::vector<LogProbCandidate> chosen_candidate;
  QUENLOR_RECORD(LogprobsResult, QUENLOR_FIELD(top_candidate, "topCandidate"), QUENLOR_FIELD(chosen_candidate, "chosenCandidate"))
  bool operator==(const LogprobsResult&) const = default;
};

struct ContentCandidate {
  Content content;
  std::optional<FinishReason> finish_reason;
  std::optional<std::vector<SafetyRating>> safety_ratings;
  std::optional<CitationMetadata> citation_metadata;
  std::optional<std::int32_t> token_count;
  std::optional<double> avg_logprobs;
  std::optional<LogprobsResult> logprobs_result;
  std::optional<std::int32_t> index;
  QUENLOR_RECORD(ContentCandidate, QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(finish_reason, "finishReason"),
                 QUENLOR_FIELD(safety_ratings, "safetyRatings"), QUENLOR_FIELD(citation_metadata, "citationMetadata"),
                 QUENLOR_FIELD(token_count, "tokenCount"), QUENLOR_FIELD(avg_logprobs, "avgLogprobs"),
                 QUENLOR_FIELD(logprobs_result, "logprobsResult"), QUENLOR_FIELD(index, "index"))
  bool operator==(const ContentCandidate&) const = default;
};

struct UsageMetadata {
  std::int32_t prompt_token_count = 0;
  std::optional<std::int32_t> cached_content_token_count;
  std::int32_t candidates_token_count = 0;
  std::int32_t total_token_count = 0;
  QUENLOR_RECORD(UsageMetadata, QUENLOR_FIELD(prompt_token_count, "promptTokenCount"),
                 QUENLOR_FIELD(cached_content_token_count, "cachedContentTokenCount"),
                 QUENLOR_FIELD(candidates_token_count, "candidatesTokenCount"),
                 QUENLOR_FIELD(total_token_count, "totalTokenCount"))
  bool operator==(const UsageMetadata&) const = default;
  // Four lines: the prompt, cached ("n/a" without), candidates and total counts.
  std::string display() const;
};

struct GenerateContentResponse {
  std::vector<ContentCandidate> candidates;
  std::optional<PromptFeedback> prompt_feedback;
  std::optional<UsageMetadata> usage_metadata;
  std::optional<std::string> model_version;
  QUENLOR_RECORD(GenerateContentResponse, QUENLOR_FIELD(candidates, "candidates"),
                 QUENLOR_FIELD(prompt_feedback, "promptFeedback"), QUENLOR_FIELD(usage_metadata, "usageMetadata"),
                 QUENLOR_FIELD(model_version, "modelVersion"))
  bool operator==(const GenerateContentResponse&) const = default;
};

// The schema record on its own, in its own form (what a response schema
// reads as): its JSON as read_schema keeps it.
struct Schema {
  JsonData value;
  bool operator==(const Schema&) const = default;
};

}  // namespace llm::gemini

template <>
struct quenlor::codec::ValueCodec<llm::gemini::Schema> {
  template <class W>
  static void write(W& w, const llm::gemini::Schema& schema) {
    ValueCodec<JsonData>::write(w, schema.value);
  }
  static void read(Content& c, llm::gemini::Schema& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const llm::gemini::Schema& schema) { ValueCodec<JsonData>::debug(d, schema.value); }
};
