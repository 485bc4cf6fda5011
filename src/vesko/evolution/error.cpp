/*
 * Renders the evolution errors as text in two forms. display() builds a readable message from a
 * fixed prefix and the error's own text, while debug() writes the variant's name around its
 * contents. An EvolutionError that holds a narrower error asks that error for the same form and
 * embeds the result, so prefixes and names nest from the outside in.
 */
#include "vesko/evolution/error.h"

#include "common/codec/debug_writer.h"
#include "common/overloaded.h"

namespace vesko::evolution::error {
namespace {

// Name("text"): a variant that carries one text.
std::string debug_tuple(std::string_view name, std::string_view text) {
  std::string out(name);
  out.push_back('(');
  quenlor::codec::append_debug_text(out, text);
  out.push_back(')');
  return out;
}

// The inner text is already in debug form and goes in unchanged; sending it through debug_tuple
// would quote it a second time. A Validation error over the text bad becomes
// Validation(Invalid("bad")).
std::string wrap(std::string_view name, const std::string& inner) {
  std::string out(name);
  out.push_back('(');
  out.append(inner);
  out.push_back(')');
  return out;
}

}  // namespace

std::string ValidationError::display() const { return "invalid content: " + text(); }
std::string ValidationError::debug() const { return debug_tuple("Invalid", text()); }

std::string PatchError::display() const {
  // EmptyPatch is a complete message without text(). Invalid leaves the switch for the final
  // return, which gives the function a result on every path.
  switch (kind()) {
    case Kind::EmptyPatch: return "patch contained no changes";
    case Kind::BlockNotFound: return "block not found: " + text();
    case Kind::Invalid: break;
  }
  return "invalid patch: " + text();
}

std::string PatchError::debug() const {
  switch (kind()) {
    case Kind::EmptyPatch: return "EmptyPatch";
    case Kind::BlockNotFound: return debug_tuple("BlockNotFound", text());
    case Kind::Invalid: break;
  }
  return debug_tuple("Invalid", text());
}

std::string ParseError::display() const {
  // There is one test for two wordings: whatever is not InvalidFormat is reported as a JSON error.
  // debug() below splits the kinds the same way, so the two must change together.
  return (kind() == Kind::InvalidFormat ? "invalid format: " : "invalid json: ") + text();
}
std::string ParseError::debug() const {
  return debug_tuple(kind() == Kind::InvalidFormat ? "InvalidFormat" : "InvalidJson", text());
}

std::string EvalError::display() const { return "evaluation failed: " + text(); }
std::string EvalError::debug() const { return debug_tuple("Failed", text()); }

std::string_view EvolutionError::kind_name() const noexcept {
  // Indexed by the variant's index, so the names must stay in the order of its alternatives, with
  // one entry for each. The views point at string literals, so a returned name stays valid after
  // the error is gone.
  static constexpr std::string_view kNames[] = {"NeedsUserInput", "EmptyDatabase", "Validation",
                                                "Patch",          "Evaluation",    "EvaluationWithContent",
                                                "Parse",          "MutationEngine", "MutationEngineJsonError"};
  return kNames[value_.index()];
}

std::string EvolutionError::display() const {
  // Every alternative needs a handler here or the visit does not compile, and all handlers must
  // return the same type, which is why the fixed text is wrapped in std::string. Nested prefixes
  // add up: a Validation error over the text bad reads "content validation failed: invalid
  // content: bad". The content of EvaluationWithContent and the raw output of
  // MutationEngineJsonError are left out; only debug() shows them.
  return std::visit(quenlor::Overloaded{
                        [](const NeedsUserInput& v) { return "user input required: " + v.question; },
                        [](const EmptyDatabase&) { return std::string("no programs available in database"); },
                        [](const Validation& v) { return "content validation failed: " + v.error.display(); },
                        [](const Patch& v) { return "patch application failed: " + v.error.display(); },
                        [](const Evaluation& v) { return "evaluation failed: " + v.error.display(); },
                        [](const EvaluationWithContent& v) { return "evaluation failed: " + v.error.display(); },
                        [](const Parse& v) { return "failed to parse mutation output: " + v.error.display(); },
                        [](const MutationEngine& v) { return "mutation engine failed: " + v.text; },
                        [](const MutationEngineJsonError& v) { return "mutation engine JSON error: " + v.error; },
                    },
                    value_);
}

std::string EvolutionError::debug() const {
  // Variants with a plain text go through debug_tuple, those with a nested error through wrap, and
  // the two with a pair of fields spell the fields out by name.
  return std::visit(quenlor::Overloaded{
                        [](const NeedsUserInput& v) { return debug_tuple("NeedsUserInput", v.question); },
                        [](const EmptyDatabase&) { return std::string("EmptyDatabase"); },
                        [](const Validation& v) { return wrap("Validation", v.error.debug()); },
                        [](const Patch& v) { return wrap("Patch", v.error.debug()); },
                        [](const Evaluation& v) { return wrap("Evaluation", v.error.debug()); },
                        [](const EvaluationWithContent& v) {
                          // The error brings its own debug form, while the content is plain text
                          // and still has to be quoted, giving EvaluationWithContent { error:
                          // Failed("e"), content: "c" }.
                          std::string out = "EvaluationWithContent { error: " + v.error.debug() + ", content: ";
                          quenlor::codec::append_debug_text(out, v.content);
                          return out + " }";
                        },
                        [](const Parse& v) { return wrap("Parse", v.error.debug()); },
                        [](const MutationEngine& v) { return debug_tuple("MutationEngine", v.text); },
                        [](const MutationEngineJsonError& v) {
                          // Both fields are plain text here, so each one passes through
                          // append_debug_text.
                          std::string out = "MutationEngineJsonError { raw_output: ";
                          quenlor::codec::append_debug_text(out, v.raw_output);
                          out.append(", error: ");
                          quenlor::codec::append_debug_text(out, v.error);
                          return out + " }";
                        },
                    },
                    value_);
}

}  // namespace vesko::evolution::error
