#pragma once
// VeskoError: the error of the agent library's services that are not agent
// runs (completions through the LLM library, the recall memory and its
// store, paths, JSON). Callers that report to the interface take its text.
//
//   EmbedError            "Embed error - " + the embedder's error
//   EmbeddingError        "Embedding error - " + the embedding error
//   LLMConfigError        "LLM config error: " + text
//   LLMError              "LLM error - " + the prompt error
//   ToolError             "Tool error: " + text
//   MissingObject         "Missing Object on Builder: " + text
//   MissingInputVariable  "Missing input variable: " + text
//   JsonError             "JSON error: " + the JSON error
//   DatabaseError         "Database error: " + text
//   PathError             "Path error: " + text
//   OtherError            "Error in Kestrune: " + text
//
// The debug form is the variant's name and its payload's debug form in
// parentheses: DatabaseError("locked").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "llm/core/llm.h"
#include "llm/core/prompt_request.h"
#include "llm/core/vector_store.h"

namespace vesko {

class VeskoError {
 public:
  enum class Kind : std::uint8_t {
    EmbedError,
    EmbeddingError,
    LLMConfigError,
    LLMError,
    ToolError,
    MissingObject,
    MissingInputVariable,
    JsonError,
    DatabaseError,
    PathError,
    OtherError,
  };

  static VeskoError embed(llm::EmbedError error) { return VeskoError(Kind::EmbedError, llm::BoxedError::of(std::move(error))); }
  static VeskoError embedding(llm::EmbeddingError error) {
    return VeskoError(Kind::EmbeddingError, llm::BoxedError::of(std::move(error)));
  }
  static VeskoError llm(llm::PromptError error) { return VeskoError(Kind::LLMError, llm::BoxedError::of(std::move(error))); }
  static VeskoError json(llm::JsonError error) { return VeskoError(Kind::JsonError, llm::BoxedError::of(std::move(error))); }
  // A variant whose payload is a text (LLMConfigError, ToolError,
  // MissingObject, MissingInputVariable, DatabaseError, PathError,
  // OtherError); any other kind is taken as OtherError.
  static VeskoError text(Kind kind, std::string text);

  Kind kind() const noexcept { return kind_; }
  std::string display() const;
  std::string debug() const;
  // The display text; the error is used up.
  std::string into_text() && { return display(); }

 private:
  VeskoError(Kind kind, std::variant<llm::BoxedError, std::string> payload)
      : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::variant<llm::BoxedError, std::string> payload_;
};

// The variant's name ("DatabaseError").
std::string_view vesko_error_kind_name(VeskoError::Kind kind) noexcept;

}  // namespace vesko
