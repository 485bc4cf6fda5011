/*
 * Turns a request's context documents into one user message and gives CompletionError its
 * constructors and texts. Each document is rendered by display() and becomes one item of that
 * message, in list order. The error keeps its cause in a variant whose index selects the text and
 * the source, so factories, accessors and switches must agree on the numbering.
 */
#include "llm/core/request.h"

#include "common/codec/debug_writer.h"

namespace llm {

std::string ContextDocument::display() const {
  std::string out = "<file id: ";
  out.append(id).append(">\n");
  if (!additional_props.empty()) {
    // std::map orders its keys byte by byte (std::string compares as
    // unsigned bytes): a prefix first, upper case before lower case.
    out.append("<metadata ");
    bool first = true;
    for (const auto& [key, value] : additional_props) {
      if (!first) out.push_back(' ');
      first = false;
      out.append(key).append(": ");
      // Values are written in their debug form, while keys go in as they are.
      quenlor::codec::append_debug_text(out, value);
    }
    out.append(" />\n");
  }
  out.append(text).append("\n</file>\n");
  return out;
}

std::optional<Message> CompletionRequest::normalized_documents() const {
  // Returning here keeps the empty list away from of_non_empty below, which treats it as fatal.
  if (documents.empty()) return std::nullopt;
  std::vector<UserContent> items;
  items.reserve(documents.size());
  for (const ContextDocument& document : documents) {
    items.push_back(UserContent{Document{document.display(), ContentFormat::String, DocumentMediaType::TXT}});
  }
  return Message::user(OneOrMany<UserContent>::of_non_empty(std::move(items), "There will be atleast one document"));
}

// The factories build by index because alternatives 3 and 4 are both strings, so the type alone
// could not tell a response error from a provider error.
CompletionError CompletionError::http(quenlor::http::HttpError error) {
  return CompletionError(Value(std::in_place_index<0>, std::move(error)));
}
CompletionError CompletionError::json(JsonError error) {
  return CompletionError(Value(std::in_place_index<1>, std::move(error)));
}
CompletionError CompletionError::request(BoxedError error) {
  return CompletionError(Value(std::in_place_index<2>, std::move(error)));
}
CompletionError CompletionError::response(std::string text) {
  return CompletionError(Value(std::in_place_index<3>, std::move(text)));
}
CompletionError CompletionError::provider(std::string text) {
  return CompletionError(Value(std::in_place_index<4>, std::move(text)));
}

std::string_view CompletionError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::HttpError: return "HttpError";
    case Kind::JsonError: return "JsonError";
    case Kind::RequestError: return "RequestError";
    case Kind::ResponseError: return "ResponseError";
    case Kind::ProviderError: return "ProviderError";
  }
  return {};
}

// Null for the HTTP, JSON and request errors; display() and debug() dereference the result only
// for indexes 3 and 4.
const std::string* CompletionError::text() const noexcept {
  if (const auto* t = std::get_if<3>(&value_)) return t;
  return std::get_if<4>(&value_);
}

// A provider error with text "busy" gives "ProviderError: busy", which PromptError::display() then
// prefixes with "CompletionError: ".
std::string CompletionError::display() const {
  std::string out(kind_name());
  out.append(": ");
  switch (value_.index()) {
    case 0: out.append(std::get<0>(value_).message); break;
    case 1: out.append(std::get<1>(value_).display()); break;
    case 2: out.append(std::get<2>(value_).display()); break;
    default: out.append(*text()); break;
  }
  return out;
}

std::string CompletionError::debug() const {
  std::string out(kind_name());
  out.push_back('(');
  switch (value_.index()) {
    case 0: out.append(debug_quoted(std::get<0>(value_).message)); break;
    case 1: out.append(std::get<1>(value_).debug()); break;
    case 2: out.append(std::get<2>(value_).debug()); break;
    default: out.append(debug_quoted(*text())); break;
  }
  out.push_back(')');
  return out;
}

// A request error yields the error inside the box, not the box itself; HTTP and text errors have
// no source.
const DynError* CompletionError::source() const {
  if (const auto* json = std::get_if<1>(&value_)) return json;
  if (const auto* boxed = std::get_if<2>(&value_)) return boxed->held();
  return nullptr;
}

}  // namespace llm
