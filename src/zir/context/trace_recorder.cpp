/*
 * Gathers what a running script traces and turns a lane's value into numbers for each bar. Both
 * recording methods return at once while the recorder is disabled, so callers need no check of
 * their own. User lanes and signal operands are kept in two separate maps that share only the
 * enabled flag. The per-bar conversion uses none of that state; it works from a value and a bar
 * count alone.
 */
#include "zir/context/trace_recorder.h"

#include <algorithm>
#include <cmath>

#include "zir/error/array_error.h"

namespace zir {
namespace {

// For "  EMA " first is 2 and last is 4, so three characters are kept.
std::string trimmed_group(const std::optional<std::string>& group) {
  if (!group) return "Trace";
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const std::string_view text = *group;
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "Trace";
  const std::size_t last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void TraceRecorder::record(std::string name, std::optional<std::string> group, std::optional<std::string> color,
                           Value value) {
  if (!enabled_) return;
  std::string lane_group = trimmed_group(group);
  // The two names are copied here because the same strings are moved into the map key on the next
  // line.
  TraceLane lane{name, lane_group, std::nullopt, std::move(color), std::move(value), kTraceLaneUser, kTraceNoJoin};
  lanes_.insert_or_assign({std::move(lane_group), std::move(name)}, std::move(lane));
}

void TraceRecorder::record_signal(std::string signal, std::vector<TraceOperand> operands, bool append) {
  if (!enabled_) return;
  std::vector<TraceOperand>* list = signal_operands_.find(signal);
  if (list == nullptr) {
    const std::size_t position = signal_operands_.insert_or_assign(std::move(signal), {}).first;
    list = &signal_operands_.at_position(position).second;
  }
  if (!append) list->clear();
  // The list is searched as it grows, so of two equally named operands in one call the later takes
  // the earlier one's place.
  for (TraceOperand& operand : operands) {
    auto same = std::find_if(list->begin(), list->end(),
                             [&operand](const TraceOperand& listed) { return listed.name == operand.name; });
    if (same != list->end()) {
      *same = std::move(operand);
    } else {
      list->push_back(std::move(operand));
    }
  }
}

void TraceRecorder::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    lanes_.clear();
    signal_operands_.clear();
  }
}

std::optional<std::vector<std::optional<double>>> trace_lane_values(const Value& value, std::size_t bar_count) {
  using Values = std::vector<std::optional<double>>;
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) {
    return Values(bar_count, static_cast<double>(*integer));
  }
  if (const double* number = value.get_if<double>()) {
    // A non-finite scalar still gives bar_count entries, all empty; an empty outer result would
    // mean the value cannot be shown at all.
    return std::isfinite(*number) ? Values(bar_count, *number) : Values(bar_count);
  }
  if (const bool* flag = value.get_if<bool>()) return Values(bar_count, *flag ? 1.0 : 0.0);
  if (value.is_null()) return Values(bar_count);
  const Array* array = value.get_if<Array>();
  if (array == nullptr) return std::nullopt;
  std::vector<double> elements;
  try {
    elements = array->to_f64_vector();
  } catch (const ArrayError&) {
    return std::nullopt;
  }
  if (elements.size() != bar_count) return std::nullopt;
  Values out;
  out.reserve(bar_count);
  for (const double element : elements) {
    out.push_back(std::isfinite(element) ? std::optional<double>(element) : std::nullopt);
  }
  return out;
}

}  // namespace zir
