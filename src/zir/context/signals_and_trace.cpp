// The signals part of a run's context: stops and the trace lanes.
#include "zir/context/signals_and_trace.h"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/error/interpreter_error.h"

namespace zir {

// Records stops for later execution and assembles the trace lanes for output; the two jobs share
// no state. Adding a stop settles its amounts first, going through a small ring of recent number
// series, and appends to the stop list last, so a throw leaves that list as it was. Building lanes
// changes nothing: it reads the recorder and the given bars, and user lanes, when present, replace
// the signal lanes entirely.
void SignalsAndTrace::apply_stop(const BarColumns* bars, StopType stop_type, StopMode mode, const Value& amount,
                                 ExitAtStop exit_at_stop, bool volatile_, std::int64_t reentry_delay,
                                 std::int64_t valid_from, std::int64_t valid_to) {
  Array amounts;
  if (const Array* array = amount.get_if<Array>()) {
    amounts = *array;
  } else {
    double value = 0.0;
    if (const std::int64_t* integer = amount.get_if<std::int64_t>()) {
      value = static_cast<double>(*integer);
    } else if (const double* number = amount.get_if<double>()) {
      value = *number;
    } else {
      throw context_detail::type_error("Invalid amount type");
    }
    // Checked only for number amounts, after the type, so an Array amount works without bars.
    if (bars == nullptr) throw InterpreterError::runtime("No current ticker data");
    const std::size_t count = bars->bar_count();
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // Comparing bits lets a NaN find its own series and keeps 0.0 apart from -0.0. An unfilled
    // slot has bits 0, just like 0.0, so the shape must match too.
    const auto kept = std::find_if(number_series_.begin(), number_series_.end(), [&](const NumberSeries& made) {
      return made.bits == bits && made.series.rank() == 1 && made.series.element_count() == count;
    });
    if (kept != number_series_.end()) {
      amounts = kept->series;
    } else {
      amounts = context_detail::array_op([&] { return Array::full(Shape::vector(count), value, DType::F64); });
      number_series_[next_number_series_] = NumberSeries{bits, amounts};
      // The slots are replaced in turn, and a hit does not move the position: after four new
      // series, the fifth overwrites slot 0 even if that one was just reused.
      next_number_series_ = (next_number_series_ + 1) % kNumberSeries;
    }
  }
  stop_settings_.push_back(StopSettings{stop_type, mode, std::move(amounts), exit_at_stop, volatile_, reentry_delay,
                                        valid_from, valid_to});
}

std::vector<TraceLane> SignalsAndTrace::trace_lanes(const BarColumns* bars) const {
  std::vector<TraceLane> out;
  if (!trace_.enabled()) return out;

  const TraceRecorder::LaneMap& lanes = trace_.lanes();
  if (!lanes.empty()) {
    // Grouped: groups in the order of their first lane, lanes in recording
    // order within a group.
    std::vector<std::string_view> groups;
    // Lanes recorded for groups A, B, A come out as A, A, B. The views borrow the map's keys, so
    // the map must not change meanwhile.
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

  if (bars == nullptr) return out;
  struct Signal {
    std::string_view name;
    const std::optional<Array> BarColumns::*column;
  };
  static constexpr Signal kSignals[] = {
      {"Buy", &BarColumns::buy}, {"Sell", &BarColumns::sell}, {"Short", &BarColumns::short_}, {"Cover", &BarColumns::cover}};
  for (const Signal& signal : kSignals) {
    const std::optional<Array>& column = (*bars).*signal.column;
    const std::vector<TraceOperand>* operands = trace_.signal_operands().find(std::string(signal.name));
    if (!column && operands == nullptr) continue;
    const std::string name(signal.name);
    if (operands != nullptr) {
      for (const TraceOperand& operand : *operands) {
        out.push_back(TraceLane{operand.name, name, name, std::nullopt, operand.value, kTraceLaneOperand, operand.join});
      }
    }
    // The signal's own lane follows its operands. With operands but no column, it carries the
    // Integer 0 instead of an array.
    out.push_back(TraceLane{name, name, name, std::nullopt, column ? Value(*column) : Value(std::int64_t{0}),
                            kTraceLaneSignal, kTraceNoJoin});
  }
  return out;
}

}  // namespace zir
