/*
 * Rebuilds the execution handler of a run from its stored record and reads the text arguments that
 * go with it. Loading turns the record into handler settings, creates the handler with the run's
 * capital as a risk limit, then restores the checkpoint and sets the waits from the environment.
 * The account check is a separate step for a caller that has both a loaded record and a broker.
 * The price readers share one comma splitter and give nothing for the whole text when one item is
 * bad, while loading, the waits and the account check report trouble by throwing.
 */
#include "live_stored_run.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "live_run_options.h"
#include "zir/error/interpreter_error.h"

namespace zir_tool {

zir::LiveExecutionConfig stored_run_config(const zir::LiveRunState& record) {
  zir::LiveExecutionConfig config;
  config.run_id = record.run_id;
  config.account = record.account;
  config.capital_currency = record.capital_currency;
  config.allocated_capital = record.allocated_capital;
  // The record may hold no bar size; the config then keeps the one it was constructed with.
  if (record.bar_size) config.bar_size = *record.bar_size;
  config.allow_live = record.allow_live;
  config.honor_script_trade_timing = record.honor_script_trade_timing;
  config.allow_estimated_same_day_moc = record.allow_estimated_same_day_moc;
  config.execution_mode = record.execution_mode;
  config.reconciliation_policy = record.reconciliation_policy;
  config.auction_realization = record.auction_realization;
  return config;
}

StoredRunHandler load_stored_run_handler(const zir::LiveRunStateStore& store, const std::string& run_id) {
  std::optional<zir::LiveRunState> record = store.read_run(run_id);
  if (!record) throw zir::InterpreterError::runtime("live run " + run_id + " is not in the runs file");
  // A record can exist without a checkpoint. Refusing here keeps the dereference below valid and
  // avoids handing out a handler with no restored state.
  if (!record->execution_runtime) {
    throw zir::InterpreterError::runtime("live run " + run_id + " has no execution checkpoint");
  }
  zir::RiskLimits limits;
  limits.allocated_capital = record->allocated_capital;
  zir::LiveExecutionHandler handler = zir::LiveExecutionHandler::create(stored_run_config(*record), limits);
  handler.restore_runtime_state(*record->execution_runtime);
  handler.timings = execution_timings_from_environment();
  // The moves come last because the config, the limits and the restore above still read from the
  // record.
  return StoredRunHandler{std::move(*record), std::move(handler)};
}

// Unset means the default waits, but a variable set to empty text is an error, since its one item
// is empty. "5,10,20" gives 5, 10 and 20 ms in that order.
zir::ExecutionTimings execution_timings_from_environment() {
  const char* text = std::getenv("QUENLOR_LIVE_WAITS_MS");
  if (text == nullptr) return {};
  std::vector<std::int64_t> values;
  std::string_view rest(text);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    // The end check refuses trailing characters: "10ms" parses as 10 but stops before "ms".
    // Clearing the list sends a bad item to the same error as a wrong count.
    if (item.empty() || error != std::errc() || end != item.data() + item.size() || value < 0) {
      values.clear();
      break;
    }
    values.push_back(value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (values.size() != 3) {
    throw zir::InterpreterError::runtime(
        "QUENLOR_LIVE_WAITS_MS takes three whole numbers of milliseconds separated by commas");
  }
  return zir::ExecutionTimings{std::chrono::milliseconds(values[0]), std::chrono::milliseconds(values[1]),
                               std::chrono::milliseconds(values[2])};
}

void check_run_account(const std::string& run_id, const std::optional<std::string>& run_account,
                       const std::optional<std::string>& broker_account) {
  if (!run_account || !broker_account || *run_account == *broker_account) return;
  throw zir::InterpreterError::runtime("live run " + run_id + " trades account " + *run_account +
                                       "; its broker answers for account " + *broker_account);
}

std::filesystem::path runs_file_or_default(const std::optional<std::string>& runs_file) {
  return runs_file ? std::filesystem::path(*runs_file) : zir::LiveRunStateStore::default_path();
}

namespace {

// The bound is <= so that a trailing comma still yields its empty item: "1," gives "1" and "", and
// empty text gives one empty item.
std::vector<std::string> comma_items(const std::string& text) {
  std::vector<std::string> items;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, double>>> parse_ticker_prices(const std::string& text) {
  std::vector<std::pair<std::string, double>> pairs;
  for (const std::string& item : comma_items(text)) {
    const std::size_t equals = item.rfind('=');  // a futures name holds "=" itself
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    const std::optional<double> price = option_number(item.substr(equals + 1));
    if (!price) return std::nullopt;
    // Pairs keep the order of the text, and a ticker named twice appears twice.
    pairs.emplace_back(item.substr(0, equals), *price);
  }
  return pairs;
}

std::optional<std::vector<double>> parse_price_list(const std::string& text) {
  std::vector<double> prices;
  for (const std::string& item : comma_items(text)) {
    const std::optional<double> price = option_number(item);
    if (!price) return std::nullopt;
    prices.push_back(*price);
  }
  return prices;
}

}  // namespace zir_tool
