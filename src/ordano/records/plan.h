#pragma once
// The plan the model publishes through its plan tool: an optional
// explanation (written as null when absent) and the ordered steps, each
// with its status. Unlike other records these refuse keys they do not name
// ("unknown field `extra`, expected `explanation` or `plan`"). The same
// record is the tool's arguments, the "plan_update" event's payload and
// what the web view is sent.
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/record_rules.h"

namespace ordano {

enum class StepStatus { Pending, InProgress, Completed };
constexpr auto enum_table(StepStatus) {
  using S = StepStatus;
  return quenlor::codec::enumeration<S>("StepStatus", {{S::Pending, "Pending", "pending"},
                                                       {S::InProgress, "InProgress", "in_progress"},
                                                       {S::Completed, "Completed", "completed"}})
      .with_empty_map_as_unit();
}

struct PlanItemArg {
  static constexpr bool deny_unknown_fields = true;
  std::string step;
  StepStatus status = StepStatus::Pending;
  QUENLOR_RECORD(PlanItemArg, QUENLOR_FIELD(step, "step"), QUENLOR_FIELD(status, "status"))
  bool operator==(const PlanItemArg&) const = default;
};

struct UpdatePlanArgs {
  static constexpr std::string_view event_tag = "plan_update";
  static constexpr bool deny_unknown_fields = true;
  std::optional<std::string> explanation;
  std::vector<PlanItemArg> plan;
  QUENLOR_RECORD(UpdatePlanArgs, QUENLOR_FIELD(explanation, "explanation").null_when_absent(),
                 QUENLOR_FIELD(plan, "plan"))
  bool operator==(const UpdatePlanArgs&) const = default;
};

// The plan tool's argument text, read straight from the text: exactly one
// value, only white space after it ("trailing characters" otherwise); a
// failure's message ends with " at line L column C".
UpdatePlanArgs parse_update_plan_arguments(std::string_view text);

}  // namespace ordano
