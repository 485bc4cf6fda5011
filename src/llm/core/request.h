#pragma once
// One model call, provider-neutral: the request a vendor client turns into
// its wire body, the response it turns the reply back into, the context
// documents and tool definitions a request carries, and the error of one
// call. The builder and the model interface are in completion_model.h.
//
// ContextDocument's text form:
//   "<file id: ID>\n" [ "<metadata K: \"V\" K2: \"V2\" />\n" ] TEXT "\n</file>\n"
// with the properties sorted by key, byte by byte, each value quoted with
// backslash escapes (quote, backslash, \t \r \n \0, other non-printable
// characters as \u{hex}).
//
// ToolDefinition's JSON form: {"name", "description", "parameters"} in this
// order, the parameters unchanged. Vendor bodies embed it.
//
// CompletionError: see llm.h for its texts. A MessageError becomes
// RequestError holding it ("RequestError: Message conversion error: ...").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "common/codec/record.h"
#include "common/http/http_client.h"
#include "llm/core/llm.h"
#include "llm/core/message.h"
#include "llm/core/one_or_many.h"

namespace llm {

// A context document of a request.
struct ContextDocument {
  std::string id;
  std::string text;
  std::map<std::string, std::string> additional_props;  // shown sorted by key

  // The text form (see the top of this file).
  std::string display() const;
  bool operator==(const ContextDocument&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  JsonData parameters;  // the JSON schema of the argument object
  QUENLOR_RECORD(ToolDefinition, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"))
  bool operator==(const ToolDefinition&) const = default;
};

struct CompletionRequest {
  std::optional<std::string> preamble;
  OneOrMany<Message> chat_history;  // the conversation, its last message the prompt
  std::vector<ContextDocument> documents;
  std::vector<ToolDefinition> tools;
  std::optional<double> temperature;
  std::optional<std::uint64_t> max_tokens;
  std::optional<JsonData> additional_params;

  // Nothing without documents; otherwise one user message holding each
  // document's text form as a TXT document item marked String, in order.
  std::optional<Message> normalized_documents() const;
};

// The answer of one call: the items of the answer in the vendor's order and
// the vendor's own reply record, kept whole.
template <class R>
struct CompletionResponse {
  OneOrMany<AssistantContent> choice;
  R raw_response;
};

class CompletionError final : public DynError {
 public:
  enum class Kind { HttpError, JsonError, RequestError, ResponseError, ProviderError };

  // Sending the request or receiving the reply failed (also reading or
  // decoding its body).
  static CompletionError http(quenlor::http::HttpError error);
  // Writing a body or reading a reply failed.
  static CompletionError json(JsonError error);
  static CompletionError json(std::string message) { return json(JsonError(std::move(message))); }
  // The request was refused before or while it was built.
  static CompletionError request(BoxedError error);
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, DynError>
  static CompletionError request(E&& error) {
    return request(BoxedError::of(std::forward<E>(error)));
  }
  // The reply was read but holds no usable answer.
  static CompletionError response(std::string text);
  // The vendor answered with an error of its own.
  static CompletionError provider(std::string text);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  // "HttpError", "JsonError", ...
  std::string_view kind_name() const noexcept;
  const quenlor::http::HttpError* http_error() const noexcept { return std::get_if<0>(&value_); }
  const JsonError* json_error() const noexcept { return std::get_if<1>(&value_); }
  const BoxedError* request_error() const noexcept { return std::get_if<2>(&value_); }
  // The text of a ResponseError or ProviderError.
  const std::string* text() const noexcept;

  std::string display() const override;
  std::string debug() const override;
  const DynError* source() const override;

 private:
  using Value = std::variant<quenlor::http::HttpError, JsonError, BoxedError, std::string, std::string>;
  explicit CompletionError(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace llm
