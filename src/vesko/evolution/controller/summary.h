/*
 * Counts all records locally and asks the engine only for the wording. The figures in the prompt
 * come from that count, and the reply can fill just the summary text and three lists, so it cannot
 * alter the numbers. Missing tracking is an error, while having no records, or none to quote,
 * gives a summary without an engine call. Once the engine is called, a failed call or an
 * unreadable reply returns an error in place of the counted summary.
 */
#pragma once
// The model-written summary of what a run has learned: the tracker's
// records counted into a fresh summary, and, when some improved, one engine
// call over the improving records' lines, its reply read into the summary.
#include <string>
#include <utility>

#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/text.h"
#include "vesko/prompt_template_ref.h"

// g++ 12 takes the frame of an awaitable coroutine inlined into its caller
// for a mismatched allocation (a false positive of its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesko::evolution::controller {

// Reaches the system prompt as domain_name by way of the analyzer.
inline constexpr std::string_view kSummaryDomain = "zir_trading";

template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<experience::ExperienceSummary>>
EvolutionController<D, M>::generate_experience_summary() {
  using error::EvolutionError;
  if (!experience_) co_return EvolutionError(EvolutionError::MutationEngine{std::string(kNoTrackingText)});
  const std::vector<experience::ImprovementRecord> records = experience_->export_records();
  if (records.empty()) co_return experience::ExperienceSummary::make(clock_());
  experience::LlmExperienceAnalyzer<M> analyzer{std::string(kSummaryDomain), engine_, experience::ExperienceConfig{}};
  experience::ExperienceSummary summary = experience::ExperienceSummary::make(clock_());
  // Takes every record, improving or not, so the success rate below is measured against all steps
  // and not only the quoted ones.
  for (const experience::ImprovementRecord& record : records) summary.add_improvement(record);
  const experience::PromptExamples examples = analyzer.prompt_examples(records);
  // Nothing to quote, so the summary goes back with its counts and without text from the model.
  if (examples.count == 0) co_return summary;

  nlohmann::ordered_json system_vars = nlohmann::ordered_json::object();
  system_vars["domain_name"] = analyzer.domain;
  nlohmann::ordered_json user_vars = nlohmann::ordered_json::object();
  user_vars["improvement_count"] = examples.count;
  user_vars["improvements_text"] = examples.lines;
  user_vars["total_experiments"] = summary.total_steps;
  // Converted before dividing, as whole numbers would turn 3 / 8 into 0; here it gives 37.5
  // percent. The test for zero keeps 0 / 0, a NaN, out of the prompt.
  const double rate = summary.total_steps == 0 ? 0.0
                                               : static_cast<double>(summary.successful_improvements) /
                                                     static_cast<double>(summary.total_steps) * 100.0;
  user_vars["success_rate"] = text::fixed(rate, 1);
  user_vars["average_improvement"] = text::fixed(summary.avg_improvement, 4);
  const std::string system = prompt_template_ref("agent/experience_summary.system", std::move(system_vars));
  const std::string user = prompt_template_ref("agent/experience_summary.user", std::move(user_vars));

  error::Result<std::string> reply =
      co_await analyzer.engine.generate_with_schema(system, user, experience::experience_summary_schema());
  if (!reply) co_return std::move(reply).error();
  error::Result<experience::ParsedSummary, std::string> parsed = experience::parse_summary_response(reply.value());
  // The parser reports plain text, which is wrapped here so that callers meet the controller's own
  // error type.
  if (!parsed) co_return EvolutionError(error::ParseError::invalid_json(parsed.error()));
  experience::ParsedSummary& read = parsed.value();
  // An empty text leaves llm_summary as it was, whereas the three lists are replaced even when the
  // reply's are empty.
  if (!read.summary.empty()) summary.llm_summary = std::move(read.summary);
  summary.successful_patterns = std::move(read.successful_patterns);
  summary.insights = std::move(read.insights);
  summary.recommendations = std::move(read.recommendations);
  co_return summary;
}

}  // namespace vesko::evolution::controller

#pragma GCC diagnostic pop
