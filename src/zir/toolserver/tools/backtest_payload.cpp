/*
 * Reshapes the metrics, trade rows and bar times of a finished run into JSON coverage and into the
 * typed input of the robustness protocol, and reads costs and script findings for the same
 * purpose. run_outcome is the joining point: it takes dates through utc_date, trades through
 * trades_lite and figures through metric_f64. resolve_cost_base works from the options of the
 * context, through the two option readers. No state is kept between calls, and unusable input ends
 * in a zero, a null, a fallback or a dropped row.
 */
#include "zir/toolserver/tools/backtest_payload.h"

#include <chrono>
#include <cmath>
#include <variant>

#include "zir/context/zir_context.h"
#include "zir/doctor/doctor.h"
#include "zir/runs/backtest_result.h"

namespace zir::toolserver {

robustness::Date utc_date(UtcDateTime time) {
  // Flooring keeps instants before 1970 on their own day: 1969-12-31T23:00Z is minus one hour,
  // which a truncating cast would turn into 1970-01-01.
  return robustness::Date{std::chrono::floor<std::chrono::days>(time)};
}

Json data_coverage(UtcDateTime requested_start, UtcDateTime requested_end, std::span<const UtcDateTime> bar_dates) {
  Json coverage = Json::object();
  coverage["basis"] = "portfolio_equity_timeline";
  coverage["requested_start"] = rfc3339_with_offset(requested_start);
  coverage["requested_end"] = rfc3339_with_offset(requested_end);
  // The ends are taken by position, not by comparison, so bar_dates must already be in ascending
  // order. An empty timeline gives null for both ends and a bar_count of 0.
  coverage["actual_first_bar"] = bar_dates.empty() ? Json(nullptr) : Json(rfc3339_with_offset(bar_dates.front()));
  coverage["actual_last_bar"] = bar_dates.empty() ? Json(nullptr) : Json(rfc3339_with_offset(bar_dates.back()));
  coverage["bar_count"] = bar_dates.size();
  coverage["limitation"] = std::string(kCoverageLimitation);
  return coverage;
}

double metric_f64(const Json& metrics, std::string_view key) {
  if (!metrics.is_object()) return 0;
  const auto found = metrics.find(std::string(key));
  // A number held as text also counts as missing, so a caller cannot tell a result of 0 from an
  // absent metric.
  if (found == metrics.end() || !found->is_number()) return 0;
  return found->get<double>();
}

std::vector<robustness::TradeLite> trades_lite(const Json& trade_rows) {
  std::vector<robustness::TradeLite> out;
  if (!trade_rows.is_array()) return out;
  for (const Json& row : trade_rows) {
    if (!row.is_object()) continue;
    const auto date = row.find("Date");
    const auto profit = row.find("Profit");
    // A row lacking a usable date or profit is dropped whole, so the result can be shorter than
    // the input and its indexes need not match the rows.
    if (date == row.end() || !date->is_string() || profit == row.end() || !profit->is_number()) continue;
    const std::optional<UtcDateTime> instant = parse_rfc3339(date->get_ref<const std::string&>());
    if (!instant) continue;
    out.push_back(robustness::TradeLite{utc_date(*instant), profit->get<double>()});
  }
  return out;
}

robustness::RunOutcome run_outcome(const Json& metrics, const Json& trade_rows, std::span<const UtcDateTime> bar_dates,
                                   std::vector<double> equity) {
  robustness::RunOutcome outcome;
  outcome.dates.reserve(bar_dates.size());
  for (const UtcDateTime time : bar_dates) outcome.dates.push_back(utc_date(time));
  outcome.equity = std::move(equity);
  outcome.trades = trades_lite(trade_rows);
  outcome.sharpe = metric_f64(metrics, "SharpeRatio");
  // The metrics hold percentages while the outcome holds fractions: 12.5 becomes 0.125. The
  // drawdown also loses its sign, so -20 and 20 both give 0.2.
  outcome.car = metric_f64(metrics, "CAR") / 100;
  outcome.max_dd = std::abs(metric_f64(metrics, "MaxSystemDrawdownPercent")) / 100;
  outcome.net_profit = metric_f64(metrics, "NetProfitPercent") / 100;
  // This counts the raw rows, including those trades_lite skipped, so it can exceed
  // outcome.trades.size().
  outcome.num_trades = trade_rows.is_array() ? trade_rows.size() : 0;
  return outcome;
}

double effective_option(const ZirContext& context, std::string_view name, double fallback) {
  const Value* value = context.get_option(name);
  if (value == nullptr) return fallback;
  if (const auto* i = value->get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* d = value->get_if<double>()) return *d;
  return fallback;
}

std::int64_t effective_integer_option(const ZirContext& context, std::string_view name, std::int64_t fallback) {
  const Value* value = context.get_option(name);
  if (value == nullptr) return fallback;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  return fallback;
}

CostBase resolve_cost_base(const ZirContext& context, bool explicit_costs, std::optional<double> commission_bps,
                           std::optional<double> slippage_bps) {
  if (explicit_costs) {
    // One basis point is 0.0001, so 5 commission and 2 slippage give a sum of 7 and an amount of
    // 0.0007. A missing side counts as 0.
    const double sum = commission_bps.value_or(0) + slippage_bps.value_or(0);
    return CostBase{1, sum * 0.0001, sum, "override"};
  }
  if (context.options().empty()) return CostBase{2, 0, 0, "default"};
  const std::int64_t mode = effective_integer_option(context, "CommissionMode", 2);
  const double amount = effective_option(context, "CommissionAmount", 0);
  // In mode 1 the amount is a fraction of trade value, which converts to basis points: 0.001 gives
  // 10. For the other modes base_bps stays 0 and only the raw amount is reported.
  if (mode == 1) return CostBase{1, amount, amount * 10000, "script"};
  if (amount != 0) return CostBase{mode, amount, 0, "script"};
  return CostBase{mode, 0, 0, "default"};
}

HygieneResult run_doctor_hygiene(std::string_view script) {
  doctor::DoctorOptions options;
  options.max_call_depth = 8;
  options.fail_on = doctor::DoctorSeverity::Error;
  options.unknown_as_error = false;
  options.check_missing_stop_loss = false;
  options.check_missing_backtest_config = false;
  HygieneResult out;
  doctor::DoctorResult result = doctor::run_doctor(std::string(script), "robustness hygiene", options);
  const auto* report = std::get_if<doctor::DoctorReport>(&result);
  // A result that holds no report gives the same empty value as a script without findings.
  if (report == nullptr) return out;
  for (const doctor::DoctorFinding& finding : report->findings) {
    if (finding.severity == doctor::DoctorSeverity::Error) {
      out.flags.push_back(finding.rule + " (line " + std::to_string(finding.sink.line) + ")");
    }
    if (finding.rule == "stop.loss.missing") out.missing_stop_loss = true;
  }
  return out;
}

}  // namespace zir::toolserver
