#pragma once
// The pieces of zir_backtest's result that are computed rather than copied,
// and the inputs the robustness protocol takes from a finished run:
//
//   data_coverage      the observed extent of the portfolio timeline
//   metric_f64         one number of the metrics object (0 when missing)
//   trades_lite        trade rows reduced to (UTC calendar date, profit)
//   run_outcome        a finished run in the protocol's terms
//   resolve_cost_base  the cost basis the robustness runner reports
//   run_doctor_hygiene the doctor's error findings and the stop-loss flag
//   effective_option   a numeric option after the run, with its default
//
// Nothing here fails: malformed inputs give the neutral values above.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/market/utc_time.h"
#include "zir/toolserver/robustness/run_records.h"

namespace zir {
class ZirContext;
}

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

inline constexpr std::string_view kCoverageLimitation =
    "Portfolio timeline only; does not prove per-symbol coverage or gap-free source data.";

Json data_coverage(UtcDateTime requested_start, UtcDateTime requested_end, std::span<const UtcDateTime> bar_dates);

double metric_f64(const Json& metrics, std::string_view key);

std::vector<robustness::TradeLite> trades_lite(const Json& trade_rows);

robustness::RunOutcome run_outcome(const Json& metrics, const Json& trade_rows, std::span<const UtcDateTime> bar_dates,
                                   std::vector<double> equity);

struct CostBase {
  std::int64_t commission_mode = 2;
  double commission_amount = 0;
  double base_bps = 0;
  std::string source = "default";
};

CostBase resolve_cost_base(const ZirContext& context, bool explicit_costs, std::optional<double> commission_bps,
                           std::optional<double> slippage_bps);

struct HygieneResult {
  std::vector<std::string> flags;  // "{rule} (line {n})" per error-level finding
  bool missing_stop_loss = false;
};

HygieneResult run_doctor_hygiene(std::string_view script);

// An Integer or Double option as a double, else `fallback`.
double effective_option(const ZirContext& context, std::string_view name, double fallback);
// An Integer option, else `fallback`.
std::int64_t effective_integer_option(const ZirContext& context, std::string_view name, std::int64_t fallback);

// The UTC calendar date of an instant.
robustness::Date utc_date(UtcDateTime time);

}  // namespace zir::toolserver
