#pragma once
// ZirTradingPromptBuilder: the prompts of the formula trading domain and the
// reading of the model's mutation reply (traits::PromptBuilder). Every
// prompt is a template reference (vesko/prompt_template_ref.h); what is
// fixed here is the template names, their variables (keys in order, every
// value a JSON string) and the texts the builder writes into them:
//
//   system_prompt           "agent/vazozizuvir_zir_system" {}
//   user_prompt             "agent/vazozizuvir_zir_user" {"evaluation_context",
//                           "qualified_objective", "qualification_failures",
//                           "closed_trades_by_symbol", "sharpe", "total_return",
//                           "max_drawdown", "calmar", "num_trades", "robust_kpis",
//                           "hints", "history", "hof", "inspirations", "code"}
//   bug_fix_prompt          "agent/vazozizuvir_bug_fix" {"error_message", "buggy_content"}
//   json_correction_prompt  "agent/vazozizuvir_json_correction" {"parse_error",
//                           "malformed_response"}
//
// Numbers are fixed-point texts rounded to the nearest, ties to even, on
// the exact binary value (text::fixed); texts are cut at whole characters.
//
// parse_response reads a reply that is exactly one JSON value: a string
// "full_rewrite", else a string "code", is a full rewrite; else an object
// "blocks" of strings is a block patch; a string "note" is kept. Failures
// (ParseError): InvalidJson with the reader's message; InvalidFormat
// "blocks.NAME must be a string", or
//   expected {"blocks": {...}} or {"code": "..."}
// The prompts cannot fail. No state; any number of calls may run at once.

#include <span>
#include <string>
#include <string_view>

#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/traits.h"

namespace vesko::evolution::domains::zir_trading {

inline constexpr std::string_view kSystemTemplate = "agent/vazozizuvir_zir_system";
inline constexpr std::string_view kUserTemplate = "agent/vazozizuvir_zir_user";
inline constexpr std::string_view kBugFixTemplate = "agent/vazozizuvir_bug_fix";
inline constexpr std::string_view kJsonCorrectionTemplate = "agent/vazozizuvir_json_correction";

// How much of an inspiration's script a prompt shows, in bytes.
inline constexpr std::size_t kInspirationScriptBytes = 1500;

class ZirTradingPromptBuilder {
 public:
  using Inspiration = traits::Inspiration<content::EvolveBlockScript>;

  std::string system_prompt() const;
  // The mutation prompt for `parent`: its scores and artifacts, the hints,
  // the session's attempts, the top programs (the first three inspirations,
  // numbered from #0) and up to two better programs (numbered from #1).
  std::string user_prompt(const content::EvolveBlockScript& parent, const traits::EvaluationMetrics& metrics,
                          std::span<const Inspiration> inspirations, std::span<const std::string> improvement_areas,
                          std::span<const traits::AttemptRecord> attempts) const;
  std::string bug_fix_prompt(const content::EvolveBlockScript& program, std::string_view error) const;
  std::string json_correction_prompt(std::string_view reply, std::string_view parse_error) const;
  error::Result<traits::ContentPatch, error::ParseError> parse_response(std::string_view reply) const;
};

}  // namespace vesko::evolution::domains::zir_trading
