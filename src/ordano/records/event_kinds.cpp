// The kinds of the event set and the recording: whole tagged events, lists
// of them, the driver's output line, recording lines (read through the JSON
// tree as a recorder reads them), recorded items, the session-configured
// payload, turn items and the plan tool's arguments.
#include <variant>

#include "ordano/records/event_msg.h"
#include "ordano/records/record_kind_canon.h"
#include "ordano/records/rollout.h"

namespace ordano::records {
namespace {

std::string untagged_event(std::string_view input, CanonSource from) {
  const EventMsg event = read_for_canon<EventMsg>(input, from);
  return std::visit(
      [](const auto& payload) { return quenlor::codec::to_json_text(quenlor::codec::to_json_value(payload)); },
      event.value);
}

// JSON text goes through the recorder's two steps.
std::string canon_rollout_line(std::string_view input, CanonSource from, CanonForm to) {
  const RolloutLine line =
      from == CanonSource::Json ? read_rollout_line(input) : read_for_canon<RolloutLine>(input, from);
  return written_in(line, to);
}

// JSON text is read straight, as the plan tool reads the model's arguments.
std::string canon_plan_args(std::string_view input, CanonSource from, CanonForm to) {
  const UpdatePlanArgs args =
      from == CanonSource::Json ? parse_update_plan_arguments(input) : read_for_canon<UpdatePlanArgs>(input, from);
  return written_in(args, to);
}

}  // namespace

std::span<const RecordKind> event_record_kinds() {
  static constexpr RecordKind kKinds[] = {
      RecordKind{"event", "EventMsg", &canon_of<EventMsg>, &untagged_event},
      record_kind<std::vector<EventMsg>>("events", "list of EventMsg"),
      record_kind<Event>("event-line", "Event"),
      RecordKind{"rollout-line", "RolloutLine", &canon_rollout_line},
      record_kind<RolloutItem>("rollout-item", "RolloutItem"),
      record_kind<CompactedItem>("compacted-item", "CompactedItem"),
      record_kind<SessionConfiguredEvent>("session-configured", "SessionConfiguredEvent"),
      record_kind<OrdanoErrorInfo>("ordano-error-info", "OrdanoErrorInfo"),
      record_kind<TurnItem>("turn-item", "TurnItem"),
      RecordKind{"plan-args", "UpdatePlanArgs", &canon_plan_args},
  };
  return kKinds;
}

}  // namespace ordano::records
