#pragma once
// A stored run's execution handler, as the commands that act on an existing
// run rebuild it: the settings the run record keeps, risk limits with its
// capital, and its checkpoint restored. Also the small argument readers
// those commands share.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"

namespace zir_tool {

struct StoredRunHandler {
  zir::LiveRunState record;
  zir::LiveExecutionHandler handler;
};

// The settings of a run record as handler settings (order types, limit
// offset and time in force keep their defaults: the record does not hold
// them).
zir::LiveExecutionConfig stored_run_config(const zir::LiveRunState& record);

// Errors (InterpreterError, Runtime):
//   "live run RUN is not in the runs file"
//   "live run RUN has no execution checkpoint"
StoredRunHandler load_stored_run_handler(const zir::LiveRunStateStore& store, const std::string& run_id);

// The waits of the handler's broker conversations: the defaults, or
// QUENLOR_LIVE_WAITS_MS="CONFIRM,ACK,WIND_DOWN" (three whole numbers of
// milliseconds), which test harnesses set to run against a local simulated
// broker quickly. Error (Runtime): "QUENLOR_LIVE_WAITS_MS takes three whole
// numbers of milliseconds separated by commas".
zir::ExecutionTimings execution_timings_from_environment();

// Refuses a broker that answers for another account than the run's, when
// both are known: the run's positions, orders and checkpoint are its own
// account's, and another account's book read as the run's would be traded
// on (cut, adopted, flattened). Error (Runtime): "live run RUN trades
// account A; its broker answers for account B".
void check_run_account(const std::string& run_id, const std::optional<std::string>& run_account,
                       const std::optional<std::string>& broker_account);

// --runs-file F, else the default runs file.
std::filesystem::path runs_file_or_default(const std::optional<std::string>& runs_file);

// "A=1.5,ES=H25=4010" → pairs (the price after the last "="); nothing when
// an item has no "=", an empty name or a value that is not a finite number.
std::optional<std::vector<std::pair<std::string, double>>> parse_ticker_prices(const std::string& text);
// "1.5,2" → numbers; nothing when an item is not a finite number.
std::optional<std::vector<double>> parse_price_list(const std::string& text);

}  // namespace zir_tool
