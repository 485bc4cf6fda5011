#pragma once
// Prompt template references: the application never holds the text of its
// own agent prompts. A prompt sent to the maker's model service names a
// template and carries the values to fill into it; the service expands it.
//
//   prompt_template_ref("agent/workspace_system", vars)
//     -> @@quenlor-template:agent/workspace_system {"workspace_id":"w",...}
//
// This is the one place that knows the syntax: every caller that needs a
// prompt goes through it. The name is put in verbatim (no quoting, no
// checks); the variables are written as compact JSON, members in the order
// the caller inserted them, strings quoted by the JSON writer in the usual
// way. A model named by alias is kModelRefPrefix + alias.
//
// Never fails: variables that cannot be written as JSON text (a string or
// key that is not valid UTF-8) are sent as the two characters "{}".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesko {

inline constexpr std::string_view kTemplateRefPrefix = "@@quenlor-template:";
inline constexpr std::string_view kModelRefPrefix = "@@quenlor-model:";

// kTemplateRefPrefix + name + one blank + the compact JSON text of `vars`.
std::string prompt_template_ref(std::string_view name, nlohmann::ordered_json vars);

// kModelRefPrefix + alias: a model the service resolves
// ("@@quenlor-model:workspace-agent").
std::string model_ref(std::string_view alias);

// The template names in use; each caller documents the variables it passes.
namespace templates {
inline constexpr std::string_view kWorkspaceSystem = "agent/workspace_system";
inline constexpr std::string_view kEvolutionSearchPhase = "agent/vazozizuvir_search_phase";
inline constexpr std::string_view kEvolutionDialogue = "agent/vazozizuvir_dialogue";
inline constexpr std::string_view kEvolutionMutationSystem = "agent/vazozizuvir_mutation_system";
inline constexpr std::string_view kEvolutionBlockifySystem = "agent/vazozizuvir_blockify_system";
inline constexpr std::string_view kEvolutionBlockifyUser = "agent/vazozizuvir_blockify_user";
inline constexpr std::string_view kEvolutionZirSystem = "agent/vazozizuvir_zir_system";
inline constexpr std::string_view kEvolutionZirUser = "agent/vazozizuvir_zir_user";
inline constexpr std::string_view kEvolutionBugFix = "agent/vazozizuvir_bug_fix";
inline constexpr std::string_view kEvolutionJsonCorrection = "agent/vazozizuvir_json_correction";
inline constexpr std::string_view kExperienceSummarySystem = "agent/experience_summary.system";
inline constexpr std::string_view kExperienceSummaryUser = "agent/experience_summary.user";
inline constexpr std::string_view kAppStateMetadata = "agent/app_state_metadata";
inline constexpr std::string_view kWatchlistMetadata = "agent/watchlist_metadata";
inline constexpr std::string_view kTickerMetadata = "agent/ticker_metadata";
inline constexpr std::string_view kSkillConfigContext = "agent/skill_config_context";
inline constexpr std::string_view kDayTradingTaskPrompt = "agent/day_trading_task_prompt";
inline constexpr std::string_view kAudioTranscription = "agent/audio_transcription";
}  // namespace templates

}  // namespace vesko
