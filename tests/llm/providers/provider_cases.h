#pragma once
// What the vendor clients' tests build and compare: neutral requests and
// messages in a line each, a request's body as text, and a reply (or a
// failure) as one line of text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "llm/core/dyn_model.h"
#include "llm/core/json_utils.h"
#include "llm/core/request.h"

namespace provider_cases {

using llm::AssistantContent;
using llm::CompletionRequest;
using llm::Message;
using llm::OneOrMany;
using llm::UserContent;

inline llm::JsonData json_of(std::string_view text) { return llm::JsonData::parse(text); }

inline CompletionRequest request(std::vector<Message> history, std::optional<std::string> preamble = std::nullopt) {
  return CompletionRequest{std::move(preamble), OneOrMany<Message>::many(std::move(history)).value(), {}, {}, {}, {}, {}};
}
inline CompletionRequest prompt(std::string text, std::optional<std::string> preamble = std::nullopt) {
  return request({Message::from_text(std::move(text))}, std::move(preamble));
}

inline Message user(std::vector<UserContent> items) {
  return Message::user(OneOrMany<UserContent>::many(std::move(items)).value());
}
inline Message assistant(std::vector<AssistantContent> items) {
  return Message::assistant(OneOrMany<AssistantContent>::many(std::move(items)).value());
}
inline UserContent text(std::string t) { return UserContent::text(std::move(t)); }
inline llm::ToolResultContent result_text(std::string t) { return llm::ToolResultContent::text(std::move(t)); }
inline UserContent result(std::string id, std::vector<llm::ToolResultContent> content) {
  return UserContent::tool_result(std::move(id), OneOrMany<llm::ToolResultContent>::many(std::move(content)).value());
}
inline llm::Image image(std::optional<llm::ContentFormat> format, std::optional<llm::ImageMediaType> type) {
  return llm::Image{"aGVsbG8=", format, type, std::nullopt};
}
inline AssistantContent call(std::string id, std::string name, std::string_view arguments = "{}") {
  return AssistantContent::tool_call(std::move(id), std::move(name), json_of(arguments));
}
inline llm::ToolDefinition tool(std::string name) {
  return llm::ToolDefinition{std::move(name), "adds", json_of(R"({"type":"object"})")};
}

// A body built by the model (its create_completion_request) as compact JSON
// text, or "error: " and the failure.
template <class M>
std::string body_of(const M& model, CompletionRequest r) {
  auto body = model.create_completion_request(std::move(r));
  return body ? llm::compact_json(body.value()) : "error: " + body.error().display();
}

// The answer's items, "text T" and "call ID NAME ARGS", joined by " | ", or
// "error: " and the failure.
template <class R>
std::string answer_of(const llm::Result<llm::CompletionResponse<R>, llm::CompletionError>& reply) {
  if (!reply) return "error: " + reply.error().display();
  std::string out;
  for (const AssistantContent& item : reply.value().choice) {
    if (!out.empty()) out += " | ";
    if (const llm::ToolCall* c = item.as_tool_call()) {
      out += "call " + c->id + " " + c->function.name + " " + llm::compact_json(c->function.arguments);
    } else {
      out += (item.is_text() ? "text " : "reasoning ") + *item.text_of();
    }
  }
  return out;
}

// The header names and values of a request, "Name: value" in order.
inline std::vector<std::string> headers_of(const llm::WireRequest& wire) {
  std::vector<std::string> out;
  for (const llm::WireHeader& h : wire.headers) out.push_back(h.name + ": " + h.value);
  return out;
}

}  // namespace provider_cases
