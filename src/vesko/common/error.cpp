/*
 * Renders an error as text in two forms: the kind's number picks the prefix or name from a table,
 * and the alternative held in the payload decides how the rest is written. The factories pair kind
 * and payload, so neither renderer checks one against the other.
 */
#include "vesko/common/error.h"

namespace vesko {

namespace {

// The display prefix of each variant, in declaration order.
constexpr std::string_view kPrefixes[] = {
    "Embed error - ",   "Embedding error - ",         "LLM config error: ",          "LLM error - ",
    "Tool error: ",     "Missing Object on Builder: ", "Missing input variable: ",    "JSON error: ",
    "Database error: ", "Path error: ",               "Error in Kestrune: ",
};

// Indexed by the enum's value like kPrefixes, without a bounds check, so a new kind needs an entry
// at the same position in both tables.
constexpr std::string_view kNames[] = {
    "EmbedError", "EmbeddingError", "LLMConfigError", "LLMError",      "ToolError",  "MissingObject",
    "MissingInputVariable", "JsonError", "DatabaseError", "PathError", "OtherError",
};

bool carries_error(VeskoError::Kind kind) {
  using K = VeskoError::Kind;
  return kind == K::EmbedError || kind == K::EmbeddingError || kind == K::LLMError || kind == K::JsonError;
}

}  // namespace

std::string_view vesko_error_kind_name(VeskoError::Kind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

VeskoError VeskoError::text(Kind kind, std::string text) {
  // Keeps a boxed kind from holding a string: text(Kind::JsonError, "x") displays "Error in
  // Kestrune: x".
  if (carries_error(kind)) kind = Kind::OtherError;
  return VeskoError(kind, std::move(text));
}

std::string VeskoError::display() const {
  std::string out(kPrefixes[static_cast<std::size_t>(kind_)]);
  if (const auto* error = std::get_if<llm::BoxedError>(&payload_)) out += error->display();
  else out += std::get<std::string>(payload_);
  return out;
}

std::string VeskoError::debug() const {
  std::string out(vesko_error_kind_name(kind_));
  out += '(';
  if (const auto* error = std::get_if<llm::BoxedError>(&payload_)) out += error->debug();
  else out += llm::debug_quoted(std::get<std::string>(payload_));
  out += ')';
  return out;
}

}  // namespace vesko
