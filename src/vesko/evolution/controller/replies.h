#pragma once
// The rules of the evolve step that need neither the domain nor the engine:
// the model's question to the user, the user-dialogue reference that ends
// every engine prompt, the retry prompt after a duplicate mutation, the
// stagnation window, the mutation reply schema and the run statistics.
// Pure functions; none fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/error.h"

namespace vesko::evolution::controller {

inline constexpr std::size_t kMaxQuestionChars = 2000;
inline constexpr std::string_view kQuestionFormatText =
    "question must be null or a nonempty string of at most 2000 characters";
inline constexpr std::string_view kDialogueTemplate = "agent/vazozizuvir_dialogue";
inline constexpr std::string_view kSearchPhaseTemplate = "agent/vazozizuvir_search_phase";

// The reply's "question" (the whole text read as JSON, else the JSON object
// found in it): none when there is no JSON, no key or null; NeedsUserInput
// with the trimmed text when it is a string of 1 to 2000 characters (code
// points); Parse(InvalidFormat) with kQuestionFormatText otherwise.
std::optional<error::EvolutionError> check_mutation_question(std::string_view reply);

// The text without white space at both ends.
std::string trim_white_space(std::string_view text);

// The number of characters (UTF-8 code points) of `text`.
std::size_t character_count(std::string_view text);

// "@@quenlor-template:agent/vazozizuvir_dialogue {"user_guidance":...}",
// null when there is no guidance.
std::string dialogue_reference(const std::optional<std::string>& user_guidance);

// The user prompt, two line feeds and the request for a meaningfully
// different mutation quoting the rejected patch's note ("" when it had none).
std::string duplicate_retry_prompt(std::string_view user_prompt, const std::optional<std::string>& note);

// The search phase of generation g: wide for (g - 1) mod 5 in 0..2 (and for
// g = 0), deep for 3 and 4.
bool is_wide_phase(std::uint64_t generation) noexcept;

// The stagnation window after a new child of `score`: the last three scores
// are kept; three whose spread (NaN passed over) lies within max(|lo|, |hi|,
// 1) x 1e-6 make `count` grow by one, else (and with fewer) it becomes 0.
void push_child_score(std::vector<double>& recent, std::uint64_t& count, double score);

// The JSON schema of a mutation reply for content whose blocks are `names`
// (repeats dropped, ascending byte order): "blocks", "full_rewrite",
// "question", "note", all four required, no other member.
quenlor::codec::JsonValue content_patch_schema(std::vector<std::string> names);

// The run statistics; JSON keys in field order, a value that is not finite
// written as null.
struct EvolutionStats {
  std::uint64_t total_generations = 0;
  std::uint64_t population_size = 0;
  std::uint64_t distinct_hypotheses = 0;
  std::uint64_t total_steps = 0;
  std::uint64_t successful_improvements = 0;
  std::uint64_t regressions = 0;
  double avg_improvement = 0.0;
  double success_rate = 0.0;
  double best_score = 0.0;

  QUENLOR_RECORD(EvolutionStats,
                 QUENLOR_FIELD(total_generations, "total_generations"),
                 QUENLOR_FIELD(population_size, "population_size"),
                 QUENLOR_FIELD(distinct_hypotheses, "distinct_hypotheses"),
                 QUENLOR_FIELD(total_steps, "total_steps"),
                 QUENLOR_FIELD(successful_improvements, "successful_improvements"),
                 QUENLOR_FIELD(regressions, "regressions"),
                 QUENLOR_FIELD(avg_improvement, "avg_improvement"),
                 QUENLOR_FIELD(success_rate, "success_rate"),
                 QUENLOR_FIELD(best_score, "best_score"))
  bool operator==(const EvolutionStats&) const = default;
};

}  // namespace vesko::evolution::controller
