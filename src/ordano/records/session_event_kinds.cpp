// The kinds of the session's event payloads: reviews, token usage and rate
// limits, skills, message history and custom prompts. Each reads the
// payload without its event's "type" and writes it untagged.
#include "ordano/records/history_prompts.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/review.h"
#include "ordano/records/skills.h"
#include "ordano/records/usage.h"

namespace ordano::records {

// Hands out a fixed table whose rows tie a C++ record type, given as the template argument of
// record_kind, to two text names. Some parts of larger records have rows of their own, as
// ReviewTarget does beside ReviewRequest, while ReviewFinding is covered only within
// ReviewOutputEvent.
std::span<const RecordKind> session_event_record_kinds() {
  // Being constexpr, the table is built at compile time, so a row that needs run-time work does
  // not compile. The names are written by hand, not derived from the type: RateLimitPlanType goes
  // by "plan-type" and "PlanType".
  static constexpr RecordKind kKinds[] = {
      record_kind<ReviewRequest>("review-request", "ReviewRequest"),
      record_kind<ReviewTarget>("review-target", "ReviewTarget"),
      record_kind<ReviewOutputEvent>("review-output", "ReviewOutputEvent"),
      record_kind<ExitedReviewModeEvent>("exited-review-mode", "ExitedReviewModeEvent"),
      record_kind<TokenCountEvent>("token-count", "TokenCountEvent"),
      record_kind<TokenUsageInfo>("token-usage-info", "TokenUsageInfo"),
      record_kind<TokenUsage>("token-usage", "TokenUsage"),
      record_kind<RateLimitSnapshot>("rate-limit-snapshot", "RateLimitSnapshot"),
      record_kind<RateLimitWindow>("rate-limit-window", "RateLimitWindow"),
      record_kind<CreditsSnapshot>("credits-snapshot", "CreditsSnapshot"),
      record_kind<RateLimitPlanType>("plan-type", "PlanType"),
      record_kind<SkillMetadata>("skill-metadata", "SkillMetadata"),
      record_kind<SkillsListEntry>("skills-list-entry", "SkillsListEntry"),
      record_kind<ListSkillsResponseEvent>("list-skills-response", "ListSkillsResponseEvent"),
      record_kind<HistoryEntry>("history-entry", "HistoryEntry"),
      record_kind<GetHistoryEntryResponseEvent>("get-history-entry-response", "GetHistoryEntryResponseEvent"),
      record_kind<CustomPrompt>("custom-prompt", "CustomPrompt"),
      record_kind<ListCustomPromptsResponseEvent>("list-custom-prompts-response", "ListCustomPromptsResponseEvent"),
  };
  // The span takes its length from the array, so a new row needs no count changed. It owns nothing
  // and stays valid after the return only because kKinds is static.
  return kKinds;
}

}  // namespace ordano::records
