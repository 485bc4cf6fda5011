// Turning the trace recording into lanes.
#include <algorithm>
#include <string_view>

#include "zir/context/zir_context.h"

namespace zir {

// Builds the list of trace lanes from one of two sources. When the recorder holds lanes, they are
// copied out group by group and nothing else is added. With none recorded, lanes are derived from
// the current bars for Buy, Sell, Short and Cover, in that order, with a signal's operands ahead
// of the signal itself. Disabled tracing, or no recorded lanes and no current bars, gives an empty
// list.
std::vector<TraceLane> ZirContext::trace_lanes() const {
  std::vector<TraceLane> out;
  if (!trace_.enabled()) return out;

  const TraceRecorder::LaneMap& lanes = trace_.lanes();
  if (!lanes.empty()) {
    // Grouped: groups in the order of their first lane, lanes in recording
    // order within a group.
    std::vector<std::string_view> groups;
    for (const auto& [key, lane] : lanes) {
      if (std::find(groups.begin(), groups.end(), key.first) == groups.end()) groups.push_back(key.first);
    }
    for (const std::string_view group : groups) {
      for (const auto& [key, lane] : lanes) {
        if (key.first == group) out.push_back(lane);
      }
    }
    return out;
  }

  if (!current_data_) return out;
  struct Signal {
    std::string_view name;
    const std::optional<Array> BarColumns::*column;
  };
  static constexpr Signal kSignals[] = {
      {"Buy", &BarColumns::buy}, {"Sell", &BarColumns::sell}, {"Short", &BarColumns::short_}, {"Cover", &BarColumns::cover}};
  for (const Signal& signal : kSignals) {
    const std::optional<Array>& column = (*current_data_).*signal.column;
    const std::vector<TraceOperand>* operands = trace_.signal_operands().find(std::string(signal.name));
    if (!column && operands == nullptr) continue;
    const std::string name(signal.name);
    if (operands != nullptr) {
      for (const TraceOperand& operand : *operands) {
        out.push_back(TraceLane{operand.name, name, name, std::nullopt, operand.value, kTraceLaneOperand, operand.join});
      }
    }
    // A signal that has operands but no column still gets its lane, with the integer 0 as value,
    // so its operand lanes are followed by a signal.
    out.push_back(TraceLane{name, name, name, std::nullopt, column ? Value(*column) : Value(std::int64_t{0}),
                            kTraceLaneSignal, kTraceNoJoin});
  }
  return out;
}

}  // namespace zir
