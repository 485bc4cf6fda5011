#pragma once
// The portfolio checks: how a script's position sizing, ranking score,
// entry signals and rotational setup will behave in a portfolio backtest
// (sizes that abort the run or produce no trades, unreachable position caps,
// constant or sign-ambiguous scores, always-true entries, rotations that
// cannot form a long-short book). Purely syntactic, with a little value
// reasoning over literals and the last assignment of each identifier.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/doctor/report.h"
#include "zir/parser/syntax_tree.h"

namespace zir::doctor::portfolio {

// The report keeps at most this many findings about single sizing and score
// declarations; the first one past the limit is replaced by one info finding
// "portfolio.analysis.truncated" that says so. The checks of the script as a
// whole are not counted.
inline constexpr std::size_t kMaxDeclarationFindings = 1000;

// Findings of class "Portfolio", in check order; none when the script never
// assigns Buy or Short.
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements);

// Identifier (upper case) -> the expression last assigned to it.
using Assignments = std::unordered_map<std::string, const Expression*>;

// Value utilities, exposed for tests.
std::optional<double> const_number(const Expression& expr);
const Expression& resolve(const Expression& expr, const Assignments& assignments);
std::optional<std::pair<double, double>> bounds(const Expression& expr, const Assignments& assignments, int depth);
bool may_be_negative_inner(const Expression& expr, const Assignments& assignments, int depth);
// Searches at most `depth` levels deep and visits at most kArraySearchVisits
// nodes in all (answering false once they are spent).
inline constexpr std::size_t kArraySearchVisits = 100'000;
bool contains_array_source_inner(const Expression& expr, const Assignments& assignments, int depth);
bool contains_scale_signal_value(const Expression& expr);
// Four decimals, trailing zeros and then a trailing point removed:
// 12.5 -> "12.5", 10 -> "10", 0.00001 -> "0".
std::string fmt_num(double value);

}  // namespace zir::doctor::portfolio
