// Construction of a run's context and what it does across its parts:
// trimming bars together with the variables of their length.
#include "zir/context/zir_context.h"

#include <utility>

#include "zir/error/interpreter_error.h"

namespace zir {

ZirContext::ZirContext(Device device) : data_(nullptr, device) { data_.bind_options(&options_); }

ZirContext::ZirContext(std::shared_ptr<DataProvider> provider, Device device) : data_(std::move(provider), device) {
  data_.bind_options(&options_);
}

ZirContext::ZirContext(ZirContext&& other) noexcept
    : limits_(other.limits_),
      options_(std::move(other.options_)),
      status_(std::move(other.status_)),
      execution_mode_(other.execution_mode_),
      current_backtest_bar_(other.current_backtest_bar_),
      title_(std::move(other.title_)),
      shared_statements_(std::move(other.shared_statements_)),
      variables_(std::move(other.variables_)),
      chart_(std::move(other.chart_)),
      parameters_(std::move(other.parameters_)),
      data_(std::move(other.data_)),
      signals_(std::move(other.signals_)) {
  // Each context is bound to its own options_ again after the move, so that neither reads options
  // through an object that may be destroyed first.
  data_.bind_options(&options_);
  other.data_.bind_options(&other.options_);
}

ZirContext& ZirContext::operator=(ZirContext&& other) noexcept {
  limits_ = other.limits_;
  options_ = std::move(other.options_);
  status_ = std::move(other.status_);
  execution_mode_ = other.execution_mode_;
  current_backtest_bar_ = other.current_backtest_bar_;
  title_ = std::move(other.title_);
  shared_statements_ = std::move(other.shared_statements_);
  variables_ = std::move(other.variables_);
  chart_ = std::move(other.chart_);
  parameters_ = std::move(other.parameters_);
  data_ = std::move(other.data_);
  signals_ = std::move(other.signals_);
  // As in the move constructor, both sides are bound again once options_ and data_ have been
  // moved.
  data_.bind_options(&options_);
  other.data_.bind_options(&other.options_);
  return *this;
}

ZirContext::~ZirContext() = default;

// Works in two phases: every shortened value is computed into variable_cuts first, and only then
// are the variables and the bars replaced. An exception while planning therefore leaves the
// context unchanged.
void ZirContext::trim_accounting_before(UtcDateTime cutoff) {
  std::optional<DataSide::TrimBefore> trim = data_.plan_trim_before(cutoff);
  if (!trim) return;
  const std::size_t count = trim->count;

  // Variables of the bars' length lose the same bars; everything is worked
  // out before anything changes.
  std::vector<std::pair<Value*, Value>> variable_cuts;
  // Notes a variable's address with its shortened replacement. The addresses must hold until the
  // commit loop, so nothing may add or remove variables in between.
  auto plan = [&](Value& value) {
    if (const Array* array = value.get_if<Array>()) {
      // Bars run along the last dimension: with count 500 a 3 x 500 array is cut and a 500 x 3
      // array is left alone. The rank test comes first because a scalar array has no last
      // dimension.
      if (array->rank() >= 1 && array->shape().last_dim() == count) variable_cuts.emplace_back(&value, Value(trim->cut(*array)));
    } else if (const HotArray* hot = value.get_if<HotArray>()) {
      // The cut is made on a copy, and the two buffers are tested separately. With count 500 and
      // dropped 120, a full buffer keeps 380 entries, starting at the former index 120.
      HotArray shorter = *hot;
      bool changed = false;
      const auto dropped = static_cast<std::ptrdiff_t>(trim->dropped);
      if (shorter.values_f.size() == count) {
        shorter.values_f.erase(shorter.values_f.begin(), shorter.values_f.begin() + dropped);
        changed = true;
      }
      if (shorter.values_i.size() == count) {
        shorter.values_i.erase(shorter.values_i.begin(), shorter.values_i.begin() + dropped);
        changed = true;
      }
      if (changed) variable_cuts.emplace_back(&value, Value(std::move(shorter)));
    }
  };
  for (auto& [name, value] : variables_.globals_for_rewrite()) plan(value);
  // The records of every ticker are tested, not just those of the current one.
  for (auto& [name, by_ticker] : variables_.ticker_globals_for_rewrite()) {
    for (auto& [ticker, value] : by_ticker) plan(value);
  }

  for (auto& [slot, value] : variable_cuts) *slot = std::move(value);
  // This hands the plan over, so it must come after the last use of trim->cut.
  data_.apply_trim(std::move(*trim), cutoff);
}

}  // namespace zir
