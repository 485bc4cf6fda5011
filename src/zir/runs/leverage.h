#pragma once
// Stock and ETF leverage as script text: the margin options a leverage and
// its maintenance margins mean for the backtester, appended to a script as
// SetOption calls. The leverage sizes entries (the account margin falls and
// positions are scaled at entry); nothing rebalances it day by day.
//
//   apply_leverage_with_maintenance(script, 3, std::nullopt, 25, 130) ==
//     script + "\n\n// Quenlor stock/ETF leverage (entry sizing; not daily rebalancing).\n"
//              "SetOption(\"AccountMargin\", 33.333333333333336);\n"
//              "SetOption(\"PositionSizeMultiplier\", 3);\n"
//              "SetOption(\"ShortMargin\", 133.33333333333334);\n"
//              "SetOption(\"LongMaintenanceMargin\", 25);\n"
//              "SetOption(\"ShortMaintenanceMargin\", 130);\n"
//
// A margin rate adds a last line, SetOption("MarginRate", rate);. Numbers are
// the shortest text that reads back to the same double, never in exponent
// form and without a fraction when whole.
//
// Errors: throws InterpreterError (Runtime), checked in this order:
//   "Invalid long/short maintenance margin"   long not finite in [0, 100], or
//                                             short not finite and (0 or > 100)
//   "Leverage must be positive and finite"
//   "Margin rate must be nonnegative and finite"
#include <optional>
#include <string>
#include <string_view>

namespace zir {

std::string apply_leverage_with_maintenance(std::string_view script, double leverage, std::optional<double> margin_rate,
                                            double long_maintenance_margin, double short_maintenance_margin);

}  // namespace zir
