// The optimisation grid: every combination of the ranges of the parameters
// marked by Optimize.
#include "zir/runs/optimize_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "zir/context/param_defaults.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

InterpreterError not_supported(const ParamType& type) {
  return InterpreterError::runtime("Parameter type " + debug_text(type) + " not supported for optimization");
}

InterpreterError step_error() { return InterpreterError::runtime("Optimize step must be positive and finite"); }

InterpreterError grid_too_large(std::size_t limit) {
  return InterpreterError::runtime("Optimization grid too large: more than " + std::to_string(limit) +
                                   " combinations");
}

// Appends one value in place (building the variant once, never moving it).
template <class Alternative, class Payload>
void append(std::vector<ParamValue>& values, Payload payload) {
  values.emplace_back().value.emplace<Alternative>(Alternative{std::move(payload)});
}

ParamValue grid_default(const ParamType& type) {
  if (const auto* number = std::get_if<ParamType::Number>(&type.value)) {
    return ParamValue{ParamValue::Number{number->default_value}};
  }
  if (const auto* integer = std::get_if<ParamType::Integer>(&type.value)) {
    return ParamValue{ParamValue::Integer{integer->default_value}};
  }
  if (const auto* toggle = std::get_if<ParamType::Toggle>(&type.value)) {
    return ParamValue{ParamValue::Boolean{toggle->default_value == 1}};
  }
  if (const auto* list = std::get_if<ParamType::List>(&type.value)) return list_default(*list);
  throw not_supported(type);
}

// A count of more values than the limit allows.
constexpr std::size_t kOverLimit = std::numeric_limits<std::size_t>::max();

// How many values one range holds, or kOverLimit when more than `limit`: a
// step too small to move the value, or a range too wide, shows as such a
// count without the values being walked to the end. A step that would never
// reach the end is refused.
std::size_t range_count(const ParamType& type, std::size_t limit) {
  if (const auto* number = std::get_if<ParamType::Number>(&type.value)) {
    if (!(number->step > 0.0) || !std::isfinite(number->step)) throw step_error();
    if (!(number->min <= number->max)) return 0;
    const double estimate = std::floor((number->max - number->min) / number->step) + 1.0;
    if (!(estimate <= static_cast<double>(limit))) return kOverLimit;
    // The values range_values makes, counted the same way.
    std::size_t count = 0;
    for (double v = number->min; v <= number->max; v += number->step) {
      if (count == limit) return kOverLimit;
      ++count;
    }
    return count;
  }
  if (const auto* integer = std::get_if<ParamType::Integer>(&type.value)) {
    if (integer->step <= 0) throw step_error();
    if (integer->min > integer->max) return 0;
    const std::uint64_t span = static_cast<std::uint64_t>(integer->max) - static_cast<std::uint64_t>(integer->min);
    const std::uint64_t steps = span / static_cast<std::uint64_t>(integer->step);
    return steps >= limit ? kOverLimit : static_cast<std::size_t>(steps) + 1;
  }
  if (std::holds_alternative<ParamType::Toggle>(type.value)) return 2;
  if (const auto* list = std::get_if<ParamType::List>(&type.value)) {
    return list->values.size() > limit ? kOverLimit : list->values.size();
  }
  throw not_supported(type);
}

// The `count` values of one range, as range_count counted them.
std::vector<ParamValue> range_values(const ParamType& type, std::size_t count) {
  std::vector<ParamValue> values;
  values.reserve(count);
  if (const auto* number = std::get_if<ParamType::Number>(&type.value)) {
    // Repeated addition, so the last value depends on the rounding of the
    // sums (0.1 to 0.3 by 0.1 gives 0.1 and 0.2).
    for (double v = number->min; v <= number->max && values.size() < count; v += number->step) {
      append<ParamValue::Number>(values, v);
    }
  } else if (const auto* integer = std::get_if<ParamType::Integer>(&type.value)) {
    for (std::int64_t v = integer->min; values.size() < count; v += integer->step) {
      append<ParamValue::Integer>(values, v);
      // Stop before the next step could pass max (or overflow).
      if (static_cast<std::uint64_t>(integer->max) - static_cast<std::uint64_t>(v) <
          static_cast<std::uint64_t>(integer->step)) {
        break;
      }
    }
  } else if (std::holds_alternative<ParamType::Toggle>(type.value)) {
    append<ParamValue::Boolean>(values, false);
    append<ParamValue::Boolean>(values, true);
  } else if (const auto* list = std::get_if<ParamType::List>(&type.value)) {
    for (const std::string& v : list->values) append<ParamValue::String>(values, v);
  }
  return values;
}

}  // namespace

std::vector<std::string> optimize_param_order(const ParamRegistry& params) {
  const std::unordered_set<std::string>& marked = params.optimize_keys;
  // The marked keys in declaration order, so that the grid is the same on
  // every run; keys without a declaration come last, in byte order.
  std::vector<std::string> keys;
  std::unordered_set<std::string> placed;
  for (const ParamConfig& config : params.params) {
    std::string key = param_key(config);
    if (marked.contains(key) && placed.insert(key).second) keys.push_back(std::move(key));
  }
  std::vector<std::string> undeclared;
  for (const std::string& key : marked) {
    if (!placed.contains(key)) undeclared.push_back(key);
  }
  std::sort(undeclared.begin(), undeclared.end());
  keys.insert(keys.end(), undeclared.begin(), undeclared.end());
  return keys;
}

OptimizeGrid::OptimizeGrid(const ParamRegistry& params, std::size_t limit) {
  if (params.optimize_keys.empty()) return;
  std::vector<std::string> keys = optimize_param_order(params);

  std::vector<ParamValue> defaults;
  std::vector<const ParamConfig*> configs;
  for (const std::string& key : keys) {
    const ParamConfig* config = params.get_param_config(key);
    if (config == nullptr) throw InterpreterError::runtime("Parameter " + key + " not found");
    defaults.push_back(grid_default(config->param_type));
    configs.push_back(config);
  }

  // The ranges are counted before any is built: each may hold up to `limit`
  // values, and many of them, each within the limit alone, would take a
  // great deal of memory for a grid that is then refused. An empty range
  // leaves no combination at all, whatever the others hold.
  std::vector<std::size_t> counts;
  counts.reserve(configs.size());
  for (const ParamConfig* config : configs) counts.push_back(range_count(config->param_type, limit));
  for (const std::size_t count : counts) {
    if (count == 0) return;
  }
  std::size_t total = 1;
  for (const std::size_t count : counts) {
    if (count == kOverLimit || total > limit / count) throw grid_too_large(limit);
    total *= count;
  }
  std::vector<std::vector<ParamValue>> ranges;
  ranges.reserve(configs.size());
  for (std::size_t k = 0; k < configs.size(); ++k) ranges.push_back(range_values(configs[k]->param_type, counts[k]));

  // The odometer (first key slowest, last fastest) meets the defaults'
  // combination first where each key is at the first place its range holds
  // its default.
  std::size_t defaults_at = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto found = std::find(ranges[k].begin(), ranges[k].end(), defaults[k]);
    if (found == ranges[k].end()) {
      defaults_at = 0;
      break;
    }
    defaults_at = defaults_at * ranges[k].size() + static_cast<std::size_t>(found - ranges[k].begin());
  }

  keys_ = std::move(keys);
  ranges_ = std::move(ranges);
  size_ = total;
  defaults_at_ = defaults_at;
}

std::vector<std::size_t> OptimizeGrid::positions(std::size_t i) const {
  // The script's defaults run first.
  std::size_t at = i == 0 ? defaults_at_ : i == defaults_at_ ? 0 : i;
  std::vector<std::size_t> position(ranges_.size());
  for (std::size_t k = ranges_.size(); k-- > 0;) {
    position[k] = at % ranges_[k].size();
    at /= ranges_[k].size();
  }
  return position;
}

ParamValues OptimizeGrid::combination(std::size_t i) const {
  const std::vector<std::size_t> position = positions(i);
  ParamValues combination;
  for (std::size_t k = 0; k < keys_.size(); ++k) combination.emplace(keys_[k], ranges_[k][position[k]]);
  return combination;
}

std::vector<std::pair<std::string, ParamValue>> OptimizeGrid::parameters(std::size_t i) const {
  const std::vector<std::size_t> position = positions(i);
  std::vector<std::pair<std::string, ParamValue>> values;
  values.reserve(keys_.size());
  for (std::size_t k = 0; k < keys_.size(); ++k) values.emplace_back(keys_[k], ranges_[k][position[k]]);
  return values;
}

std::vector<ParamValues> optimize_param_combinations(const ParamRegistry& params, std::size_t limit) {
  const OptimizeGrid grid(params, limit);
  std::vector<ParamValues> combinations;
  combinations.reserve(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) combinations.push_back(grid.combination(i));
  return combinations;
}

}  // namespace zir
