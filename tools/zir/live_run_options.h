#pragma once
// The arguments `zir live plan` shares with the commands that run a live
// strategy: the script and bars of `zir live paper`, the run's id, broker
// side, account, reconciliation policy, order types, limit offset, time in
// force, session flags and auction realization, turned into the execution
// handler's settings and risk limits.
//
// Modes: paper (execution mode PaperLive), sim (Live with live orders
// allowed: the durable simulated broker, from which no real order can
// leave), tws (Live; refused with "live orders need --live" unless --live).
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "zir/accounting/confidence.h"
#include "zir/accounting/risk_records.h"
#include "zir/live/slice_records.h"
#include "zir/live_state/execution_settings.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"

namespace zir_tool {

struct LiveRunOptions {
  std::optional<std::string> file, text, data_dir, tickers_text, from, to, capital_text, currency_text,
      max_loss_text, daily_text, baseline_file, account, policy_text, order_type_text, override_text,
      exit_type_text, bps_text, tif, auction_text;
  std::string bar_size_text = "1_day";
  std::string mode = "paper";
  bool live = false, outside_rth = false, honor_timing = false, same_day_moc = false;
  std::string run_id = "zir-live";

  // Filled by finish_live_run_options.
  std::string script;
  std::vector<zir::Ticker> tickers;
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  zir::UtcDateTime start{}, end{};
  double capital = 100000;
  std::string currency = "USD";
  double max_loss = 20000;
  double max_daily_loss_pct = 0;
  std::optional<zir::StrategyBaseline> baseline;
  zir::ReconciliationPolicy policy = zir::ReconciliationPolicy::NetToTarget;
  zir::BrokerOrderType order_type = zir::BrokerOrderType::Market;
  std::optional<zir::BrokerOrderType> order_type_override, exit_order_type;
  std::optional<double> limit_offset_bps;
  zir::AuctionRealization auction = zir::AuctionRealization::Disabled;

  zir::ExecutionMode execution_mode() const noexcept {
    return mode == "paper" ? zir::ExecutionMode::PaperLive : zir::ExecutionMode::Live;
  }
  zir::LiveExecutionConfig execution_config() const;
  zir::RiskLimits risk_limits() const;
  std::shared_ptr<zir::DataProvider> provider() const;
};

// A further option with a value that one command takes.
struct ExtraOption {
  const char* name;
  std::optional<std::string>* value;
};

// Reads the arguments; the usage problem, or nothing.
std::optional<std::string> parse_live_run_options(const std::vector<std::string>& args, LiveRunOptions& options,
                                                  const std::vector<ExtraOption>& extra);
// What is wrong with the values read: a usage problem (exit 2) or a failure.
struct OptionProblem {
  std::string message;
  bool usage = false;
};
// Checks and converts the values read (the script read and parsed, the
// baseline read); the problem, or nothing.
std::optional<OptionProblem> finish_live_run_options(LiveRunOptions& options);
// Every stored bar of the options' tickers from their start to `end`, by
// bar time, then by ticker; the provider's errors pass on.
std::map<zir::UtcDateTime, std::unordered_map<zir::Ticker, zir::Bar>> stored_bars_by_time(const LiveRunOptions& options,
                                                                                          zir::UtcDateTime end);
// The metadata a stored daily bar carries as a session's canonical close:
// the session of the first ticker's venue on the bar's date, the next
// weekday as the next session, the realization, final data with the
// opening bar seen.
zir::LiveSliceMetadata daily_frontier_metadata(const zir::Ticker& first, zir::UtcDateTime bar_time,
                                               zir::AuctionRealization realization);

// A finite number written whole (no white space, no trailing text).
std::optional<double> option_number(const std::string& text);
// Prints the usage problem of `command` ("live plan") and returns 2.
int live_run_usage(const std::string& command, const std::string& problem);

}  // namespace zir_tool
