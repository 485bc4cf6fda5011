// Options, status values and the execution-settings snapshots.
#include <utility>

#include "zir/context/zir_context.h"

namespace zir {

const Value* ZirContext::get_option(std::string_view name) const {
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : &found->second;
}

void ZirContext::set_option(std::string name, Value value) {
  const bool segment_option = ta::is_segment_option(name);
  options_.insert_or_assign(std::move(name), std::move(value));
  if (segment_option) sync_segment_options();
  // The intraday session options take effect at once; a layout that cannot
  // be built keeps the old one (the option itself is stored).
  refresh_layout_quietly();
}

void ZirContext::restore_options_snapshot(OptionMap options) {
  options_ = std::move(options);
  // The layout in force stays until the next rebuild, which must then see
  // the restored options.
  sync_segment_options();
}

ExecutionSettingsSnapshot ZirContext::snapshot_execution_settings() const {
  return ExecutionSettingsSnapshot{stop_settings_, trade_delays_, trade_price_fields_, options_, status_};
}

void ZirContext::apply_execution_settings_snapshot(const ExecutionSettingsSnapshot& snapshot) {
  options_ = snapshot.options;
  sync_segment_options();
  stop_settings_ = snapshot.stop_settings;
  trade_delays_ = snapshot.trade_delays;
  trade_price_fields_ = snapshot.trade_price_fields;
  status_ = snapshot.status;
}

const Value* ZirContext::get_status(std::string_view name) const {
  auto found = status_.find(name);
  return found == status_.end() ? nullptr : &found->second;
}

void ZirContext::set_status(std::string name, Value value) { status_.insert_or_assign(std::move(name), std::move(value)); }

std::optional<Value> ZirContext::resolve_status(std::string_view name) const {
  if (const Value* value = get_status(name)) return *value;
  if (name == "isLive") return Value(execution_mode_ != ExecutionMode::Backtest);
  if (name == "isPaper") return Value(execution_mode_ == ExecutionMode::PaperLive);
  if (name == "mode") {
    switch (execution_mode_) {
      case ExecutionMode::Backtest: return Value("backtest");
      case ExecutionMode::PaperLive: return Value("paper");
      case ExecutionMode::Live: return Value("live");
    }
  }
  return std::nullopt;
}

}  // namespace zir

namespace zir {

bool ZirContext::use_rth_for(const std::optional<Ticker>& ticker, BarSize bar_size) const {
  if (ticker && ticker->is_futures()) return false;
  if (const Value* override_value = get_option("__use_rth_override")) {
    if (const bool* flag = override_value->get_if<bool>()) return *flag;
  }
  return !bar_size.is_intraday();
}

bool ZirContext::resolve_use_rth(BarSize bar_size) const { return use_rth_for(current_ticker_, bar_size); }

AdjustType ZirContext::backtest_adjust_type() const {
  const Value* option = get_option("__adjust_type_override");
  const std::int64_t* code = option == nullptr ? nullptr : option->get_if<std::int64_t>();
  if (code == nullptr) return AdjustType::Split;
  if (*code == 0) return AdjustType::None;
  if (*code == 2) return AdjustType::SplitAndDividend;
  return AdjustType::Split;
}

}  // namespace zir
