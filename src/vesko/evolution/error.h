#pragma once
// The errors of the evolution engine, plain values that own their texts.
// EvolutionError is what every fallible controller operation returns; the
// four narrow errors of the content, patch, parse and evaluation steps each
// become one of its variants. display() is the text shown to the model and
// to the user; debug() shows the variant and its payload
// (Patch(BlockNotFound("risk"))).
//
//   ValidationError  Invalid(text)        "invalid content: {}"
//   PatchError       EmptyPatch           "patch contained no changes"
//                    BlockNotFound(name)  "block not found: {}"
//                    Invalid(text)        "invalid patch: {}"
//   ParseError       InvalidFormat(text)  "invalid format: {}"
//                    InvalidJson(text)    "invalid json: {}"
//   EvalError        Failed(text)         "evaluation failed: {}"
//
//   EvolutionError, variants in order (the order is the variant number):
//   0 NeedsUserInput(question)            "user input required: {}"
//   1 EmptyDatabase                       "no programs available in database"
//   2 Validation(ValidationError)         "content validation failed: {}"
//   3 Patch(PatchError)                   "patch application failed: {}"
//   4 Evaluation(EvalError)               "evaluation failed: {}"
//   5 EvaluationWithContent{error, content}  "evaluation failed: {}" (content not shown)
//   6 Parse(ParseError)                   "failed to parse mutation output: {}"
//   7 MutationEngine(text)                "mutation engine failed: {}"
//   8 MutationEngineJsonError{raw_output, error}  "mutation engine JSON error: {}" (raw output not shown)
//
// The wrapped errors chain their texts, so an evaluation failure reads
// "evaluation failed: evaluation failed: " and then its message.
//
// Result<T, E>: a value or an error, the return of fallible operations;
// operations that return nothing on success return std::optional<E>.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.h"

namespace vesko::evolution::error {

// The shape the narrow errors share: a variant (Kind) and its text.
template <class Kind>
class KindedError {
 public:
  Kind kind() const noexcept { return kind_; }
  // The payload text; empty for a variant without one.
  const std::string& text() const noexcept { return text_; }
  bool operator==(const KindedError&) const = default;

 protected:
  KindedError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

 private:
  Kind kind_;
  std::string text_;
};

enum class ValidationErrorKind : std::uint8_t { Invalid };
enum class PatchErrorKind : std::uint8_t { EmptyPatch, BlockNotFound, Invalid };
enum class ParseErrorKind : std::uint8_t { InvalidFormat, InvalidJson };
enum class EvalErrorKind : std::uint8_t { Failed };

class ValidationError : public KindedError<ValidationErrorKind> {
 public:
  using Kind = ValidationErrorKind;
  static ValidationError invalid(std::string text) { return ValidationError(Kind::Invalid, std::move(text)); }
  std::string display() const;
  std::string debug() const;

 private:
  using KindedError::KindedError;
};

class PatchError : public KindedError<PatchErrorKind> {
 public:
  using Kind = PatchErrorKind;
  static PatchError empty_patch() { return PatchError(Kind::EmptyPatch, {}); }
  static PatchError block_not_found(std::string name) { return PatchError(Kind::BlockNotFound, std::move(name)); }
  static PatchError invalid(std::string text) { return PatchError(Kind::Invalid, std::move(text)); }
  std::string display() const;
  std::string debug() const;

 private:
  using KindedError::KindedError;
};

class ParseError : public KindedError<ParseErrorKind> {
 public:
  using Kind = ParseErrorKind;
  static ParseError invalid_format(std::string text) { return ParseError(Kind::InvalidFormat, std::move(text)); }
  static ParseError invalid_json(std::string text) { return ParseError(Kind::InvalidJson, std::move(text)); }
  std::string display() const;
  std::string debug() const;

 private:
  using KindedError::KindedError;
};

class EvalError : public KindedError<EvalErrorKind> {
 public:
  using Kind = EvalErrorKind;
  static EvalError failed(std::string text) { return EvalError(Kind::Failed, std::move(text)); }
  std::string display() const;
  std::string debug() const;

 private:
  using KindedError::KindedError;
};

class EvolutionError {
 public:
  struct NeedsUserInput {
    std::string question;
    bool operator==(const NeedsUserInput&) const = default;
  };
  struct EmptyDatabase {
    bool operator==(const EmptyDatabase&) const = default;
  };
  struct Validation {
    ValidationError error;
    bool operator==(const Validation&) const = default;
  };
  struct Patch {
    PatchError error;
    bool operator==(const Patch&) const = default;
  };
  struct Evaluation {
    EvalError error;
    bool operator==(const Evaluation&) const = default;
  };
  struct EvaluationWithContent {
    EvalError error;
    std::string content;
    bool operator==(const EvaluationWithContent&) const = default;
  };
  struct Parse {
    ParseError error;
    bool operator==(const Parse&) const = default;
  };
  struct MutationEngine {
    std::string text;
    bool operator==(const MutationEngine&) const = default;
  };
  struct MutationEngineJsonError {
    std::string raw_output;
    std::string error;
    bool operator==(const MutationEngineJsonError&) const = default;
  };
  using Variant = std::variant<NeedsUserInput, EmptyDatabase, Validation, Patch, Evaluation, EvaluationWithContent,
                               Parse, MutationEngine, MutationEngineJsonError>;

  // One constructor per variant; the narrow errors convert implicitly.
  EvolutionError(NeedsUserInput v) : value_(std::move(v)) {}            // NOLINT: implicit by design
  EvolutionError(EmptyDatabase v) : value_(v) {}                        // NOLINT
  EvolutionError(EvaluationWithContent v) : value_(std::move(v)) {}     // NOLINT
  EvolutionError(MutationEngine v) : value_(std::move(v)) {}            // NOLINT
  EvolutionError(MutationEngineJsonError v) : value_(std::move(v)) {}   // NOLINT
  EvolutionError(ValidationError e) : value_(Validation{std::move(e)}) {}  // NOLINT
  EvolutionError(PatchError e) : value_(Patch{std::move(e)}) {}            // NOLINT
  EvolutionError(EvalError e) : value_(Evaluation{std::move(e)}) {}        // NOLINT
  EvolutionError(ParseError e) : value_(Parse{std::move(e)}) {}            // NOLINT

  const Variant& value() const noexcept { return value_; }
  // The variant number of the table above.
  std::size_t index() const noexcept { return value_.index(); }
  // The variant's name: "Patch", "EmptyDatabase", ...
  std::string_view kind_name() const noexcept;
  std::string display() const;
  std::string debug() const;
  bool operator==(const EvolutionError&) const = default;

 private:
  Variant value_;
};

template <class T, class E = EvolutionError>
using Result = quenlor::Result<T, E>;

}  // namespace vesko::evolution::error
