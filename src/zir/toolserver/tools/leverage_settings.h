#pragma once
// How a backtest request's financing numbers reach the backtester: four
// optional numbers (leverage, margin rate, long and short maintenance
// margin), checked and then appended to the script as SetOption calls after
// everything the script and its generated settings block set.
//
// With a leverage the leverage block of zir/runs/leverage.h is appended (25
// and 130 standing in for missing maintenance margins). Without one, each
// given one of margin rate, long and short maintenance margin adds "\n" +
// SetOption("<Name>", value); + "\n", in that order; with none of them the
// script comes back unchanged.
//
// Errors: ToolError, the first failing check in this order:
//   "leverage must be positive and finite"
//   "margin_rate must be nonnegative and finite"
//   "long_maintenance_margin must be finite and between 0 and 100"
//   "short_maintenance_margin must be finite and either zero or greater than 100"
#include <optional>
#include <string>
#include <string_view>

namespace zir::toolserver {

void validate_leverage_args(std::optional<double> leverage, std::optional<double> margin_rate);
void validate_maintenance_args(std::optional<double> long_maintenance_margin,
                               std::optional<double> short_maintenance_margin);

std::string apply_leverage_settings(std::string_view script, std::optional<double> leverage,
                                    std::optional<double> margin_rate, std::optional<double> long_maintenance_margin,
                                    std::optional<double> short_maintenance_margin);

}  // namespace zir::toolserver
