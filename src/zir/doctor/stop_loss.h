#pragma once
// The stop-loss checks: engine-level stops (ApplyStop with a loss or
// trailing type) and hand-rolled stop levels, i.e. variables built from the
// current bar's price or from their own previous value that feed an exit
// signal. A hand-rolled level reaching an exit is an error (it is recomputed
// from a still-forming bar in live trading); a script with no protection at
// all gets the info finding "stop.loss.missing", which backtest tools look
// for by that exact rule.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zir/doctor/report.h"
#include "zir/parser/syntax_tree.h"

namespace zir::doctor::stop_loss {

// The report keeps at most this many hand-rolled stop-level findings; the
// first one past the limit is replaced by one info finding
// "stop.analysis.truncated" that says so.
inline constexpr std::size_t kMaxManualLevelFindings = 1000;

// Findings of class "StopLoss": the hand-rolled stop levels in walk order,
// then at most one missing-stop finding (only when the check is asked for).
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements,
                                   bool check_missing_stop_loss);

// A Ref(name, -n) with constant n > 0 anywhere in the expression.
bool contains_self_ref(const Expression& expr, std::string_view name);
// Open, High, Low, Close or Average anywhere in the expression.
bool contains_price_var(const Expression& expr);
// Adds the upper-cased names of identifiers (and name lists) to `names`.
void collect_identifiers(const Expression& expr, std::set<std::string>& names);
bool is_identifier_named(const Expression& expr, std::string_view name);

}  // namespace zir::doctor::stop_loss
