// Options, status values and the execution-settings snapshots.
#include <utility>

#include "zir/context/zir_context.h"

namespace zir {

const Value* ZirContext::get_option(std::string_view name) const {
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : &found->second;
}

const Value* ZirContext::get_option(const PrehashedName& name) const {
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : &found->second;
}

// Changes made through this pointer do not pass through set_option, so data_.on_option_set is not
// called for them.
Value* ZirContext::option_to_extend(std::string_view name) {
  auto found = options_.find(name);
  return found == options_.end() ? nullptr : &found->second;
}

void ZirContext::set_option(std::string name, Value value) {
  const auto stored = options_.insert_or_assign(std::move(name), std::move(value)).first;
  // Uses the key held in the map, since name has been moved from by now.
  data_.on_option_set(stored->first);
}

void ZirContext::restore_options_snapshot(OptionMap options) {
  options_ = std::move(options);
  // The whole map has changed, so the data side gets one notice for the replacement instead of one
  // per option.
  data_.on_options_replaced();
}

ExecutionSettingsSnapshot ZirContext::snapshot_execution_settings() const {
  return ExecutionSettingsSnapshot{signals_.stop_settings(), signals_.trade_delays(), signals_.trade_price_fields(),
                                   options_, status_};
}

// Copies from the snapshot, so the same one can be applied again. It restores the fields that
// snapshot_execution_settings collects; a setting added there must be put back here too.
void ZirContext::apply_execution_settings_snapshot(const ExecutionSettingsSnapshot& snapshot) {
  options_ = snapshot.options;
  // Follows the assignment, as in restore_options_snapshot, so that the new options are in place
  // when the data side is told.
  data_.on_options_replaced();
  signals_.stop_settings() = snapshot.stop_settings;
  signals_.set_trade_delays(snapshot.trade_delays);
  signals_.set_trade_price_fields(snapshot.trade_price_fields);
  status_ = snapshot.status;
}

const Value* ZirContext::get_status(std::string_view name) const {
  auto found = status_.find(name);
  return found == status_.end() ? nullptr : &found->second;
}

void ZirContext::set_status(std::string name, Value value) { status_.insert_or_assign(std::move(name), std::move(value)); }

// A stored status wins over the built-in names: after set_status("mode", ...) the execution mode
// no longer decides what "mode" gives. An unknown name gives nothing.
std::optional<Value> ZirContext::resolve_status(std::string_view name) const {
  if (const Value* value = get_status(name)) return *value;
  // Paper trading counts as live: in PaperLive both isLive and isPaper are true, in Live just
  // isLive, and in Backtest neither.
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
