#pragma once
// The configuration checks: does the script pin down the backtest settings
// that otherwise fall back to engine defaults (initial equity, commissions,
// trade scenario and delays, sizing, position caps, same-bar exits, sizing
// equity, re-entry cooldown, directional caps, rotational ranking)? One
// warning per missing or unusable setting, each with a ready-to-paste fix.
#include <string_view>
#include <vector>

#include "zir/doctor/report.h"
#include "zir/parser/syntax_tree.h"

namespace zir::doctor::configuration {

// Findings of class "Configuration", all at the first Buy/Short assignment,
// in check order; none when the script never assigns Buy or Short.
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements);

// Whether the expression holds a BarsSince(...) whose first argument
// mentions Sell or Cover (a re-entry gate written in the script).
bool contains_reentry_gate(const Expression& expr);
// Whether the expression mentions the reserved variable Sell or Cover.
bool contains_exit_signal(const Expression& expr);

}  // namespace zir::doctor::configuration
