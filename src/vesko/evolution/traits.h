#pragma once
// The records that travel between the evolution controller and what it
// works on, and the interfaces it knows them through, as C++20 concepts: the
// controller is a template over its content, domain and mutation engine, so
// nothing is called through a table of functions and no implementation is
// chosen at run time.
//
//   EvolvableBlock    one marked block of the content
//   ContentPatch      a mutation reply: a full rewrite or new block bodies
//   AttemptRecord     one mutation attempt as later prompts see it
//   Evolvable         the content (EvolveBlockScript)
//   Evaluator         scores content, asynchronously
//   PromptBuilder     the prompts and the reading of a mutation reply
//   EvolutionDomain   supplies an evaluator, a prompt builder and seeds
//   controller::MutationEngine  runs one model turn under a JSON schema
//
// Asynchronous operations return an awaitable (boost::asio::awaitable<T>);
// the concepts ask only that it names its result as value_type, so that
// this header does not pull in Asio.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/metrics.h"

namespace vesko::evolution::traits {

struct EvolvableBlock {
  std::string name;
  std::string content;  // the lines between the two marker lines, with their line feeds
  std::size_t start = 0;  // byte offset of the body's first byte
  std::size_t end = 0;    // byte offset just past the body's last byte

  QUENLOR_RECORD(EvolvableBlock,
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(start, "start"),
                 QUENLOR_FIELD(end, "end"))
  bool operator==(const EvolvableBlock&) const = default;
};

// A mutation reply as the controller uses it. A full rewrite, when present,
// replaces the whole content and `blocks` is not looked at. JSON form:
// {"full_rewrite": text or null, "note": text or null, "blocks": {name:
// body}}; "blocks" may be left out (no blocks). The blocks are ordered by
// name, which is the order in which a patch looks for unknown names.
struct ContentPatch {
  std::optional<std::string> full_rewrite;
  std::optional<std::string> note;
  std::map<std::string, std::string> blocks;

  QUENLOR_RECORD(ContentPatch,
                 QUENLOR_FIELD(full_rewrite, "full_rewrite").null_when_absent(),
                 QUENLOR_FIELD(note, "note").null_when_absent(),
                 QUENLOR_FIELD(blocks, "blocks").with_default())
  bool operator==(const ContentPatch&) const = default;
};

inline constexpr std::string_view kNoNote = "(no note)";

// One mutation attempt: its note ("(no note)" when the mutation had none),
// what became of it and the controller's generation when it was made.
struct AttemptRecord {
  std::string note;
  std::string outcome;
  std::uint64_t generation = 0;

  // The record of an attempt whose mutation had `note` (an empty note is
  // kept as the empty text).
  static AttemptRecord of(const std::optional<std::string>& note, std::string outcome, std::uint64_t generation) {
    return AttemptRecord{note ? *note : std::string(kNoNote), std::move(outcome), generation};
  }

  QUENLOR_RECORD(AttemptRecord,
                 QUENLOR_FIELD(note, "note"),
                 QUENLOR_FIELD(outcome, "outcome"),
                 QUENLOR_FIELD(generation, "generation"))
  bool operator==(const AttemptRecord&) const = default;
};

using FeatureMap = std::map<std::string, double>;

// An awaitable whose result is T (boost::asio::awaitable<T> names it as
// value_type).
template <class A, class T>
concept AwaitableOf = requires { typename A::value_type; } && std::same_as<typename A::value_type, T>;

// The content. Copies are deep.
template <class C>
concept Evolvable = std::copyable<C> && requires(C& content, const C& view, const ContentPatch& patch) {
  { content.apply_patch(patch) } -> std::same_as<std::optional<error::PatchError>>;
  { view.evolvable_blocks() } -> std::same_as<std::vector<EvolvableBlock>>;
  { view.extract_features() } -> std::same_as<FeatureMap>;
  { view.validate() } -> std::same_as<std::optional<error::ValidationError>>;
};

// Scores content of type C. quick_validate is a cheap check before a full
// evaluation: yes, no, or an error; feature_dimensions names the features by
// which the program database bins programs.
template <class E, class C>
concept Evaluator = Evolvable<C> && requires(E& evaluator, const C& content) {
  { evaluator.quick_validate(content) } -> AwaitableOf<error::Result<bool, error::EvalError>>;
  { evaluator.evaluate(content) } -> AwaitableOf<error::Result<EvaluationMetrics, error::EvalError>>;
  { evaluator.feature_dimensions() } -> std::same_as<std::vector<std::string>>;
};

// A program shown to the model beside the parent.
template <class C>
using Inspiration = std::pair<C, EvaluationMetrics>;

template <class P, class C>
concept PromptBuilder = Evolvable<C> && requires(P& builder, const C& content, const EvaluationMetrics& metrics,
                                                 std::span<const Inspiration<C>> inspirations,
                                                 std::span<const std::string> improvement_areas,
                                                 std::span<const AttemptRecord> attempts, std::string_view text) {
  { builder.system_prompt() } -> std::same_as<std::string>;
  {
    builder.user_prompt(content, metrics, inspirations, improvement_areas, attempts)
  } -> std::same_as<std::string>;
  { builder.bug_fix_prompt(content, text) } -> std::same_as<std::string>;
  { builder.json_correction_prompt(text, text) } -> std::same_as<std::string>;
  { builder.parse_response(text) } -> std::same_as<error::Result<ContentPatch, error::ParseError>>;
};

// A domain: its content type, the evaluator and the prompt builder the
// controller holds, and the seed content made from an optional initial
// script when a run is created.
template <class D>
concept EvolutionDomain = requires(D& domain, const std::optional<std::string>& initial) {
  typename D::content_type;
  typename D::evaluator_type;
  typename D::prompt_builder_type;
  requires Evaluator<typename D::evaluator_type, typename D::content_type>;
  requires PromptBuilder<typename D::prompt_builder_type, typename D::content_type>;
  { domain.evaluator() } -> std::same_as<typename D::evaluator_type&>;
  { domain.prompt_builder() } -> std::same_as<typename D::prompt_builder_type&>;
  { domain.create_seed(initial) } -> std::same_as<typename D::content_type>;
};

}  // namespace vesko::evolution::traits

namespace vesko::evolution::controller {

// Runs one model turn: the system and user prompts and the JSON schema of
// the expected reply give the reply text, or MutationEngine (the engine
// failed) or MutationEngineJsonError (its reply is not JSON).
template <class M>
concept MutationEngine = requires(M& engine, std::string_view text, const quenlor::codec::JsonValue& schema) {
  {
    engine.generate_with_schema(text, text, schema)
  } -> traits::AwaitableOf<error::Result<std::string, error::EvolutionError>>;
};

}  // namespace vesko::evolution::controller
