/*
 * Finds the numbers that a script passes to particular SetOption calls by walking its syntax tree.
 * One walker visits statements in source order, records plain constants in the table as it passes
 * them and reports matching values through a callback, from which the collectors keep the largest.
 * The script_ functions parse the text, start with an empty table and turn a failed parse into 0.
 * Since the table fills during the walk, a constant helps only the calls that follow its
 * assignment.
 */
#include "zir/analysis/static_options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "common/ascii_case.h"
#include "zir/analysis/constant_statements.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

using quenlor::ascii_iequals;

constexpr std::string_view kIntradayLookbackOption = "IntradayLookbackDays";
constexpr std::string_view kMaxDailyLossOption = "MaxDailyLossPercent";

// Calls `found` with the static value of every statement-level
// SetOption(option, value) the collectors can see, threading the table.
template <class Found>
void visit_static_set_options(const StatementList& statements, ConstantTable& table, std::string_view option,
                              Found& found);

template <class Found>
void visit_static_set_options(const Statement& statement, ConstantTable& table, std::string_view option,
                              Found& found) {
  if (const auto* expression_statement = statement.as<Statement::ExpressionStatement>()) {
    const auto* call = expression_statement->expression.as<Expression::FunctionCall>();
    if (call == nullptr || !ascii_iequals(call->name, "SETOPTION") || call->arguments.size() < 2) return;
    const auto* name = call->arguments[0].as<Expression::Literal>();
    if (name == nullptr) return;
    const auto* text = std::get_if<std::string>(&name->value);
    if (text == nullptr || !ascii_iequals(*text, option)) return;
    // Resolved against the table as it stands at this point: after n = 5 a call passing n reports
    // 5, while the same call placed before the assignment reports nothing.
    const auto value = expression_static_number(call->arguments[1], table);
    // NaN and infinity stop here, so the callbacks compare finite numbers only.
    if (value && std::isfinite(*value)) found(*value);
  } else if (const auto* assignment = statement.as<Statement::Assignment>()) {
    analysis_detail::record_plain_constant(*assignment, table);
  } else if (const auto* block = statement.as<Statement::Block>()) {
    // A block shares the caller's table, so constants assigned inside it stay known after it,
    // unlike those of an if arm.
    visit_static_set_options(block->statements, table, option, found);
  } else if (const auto* branch = statement.as<Statement::If>()) {
    for (const StatementPtr* arm : {&branch->then_branch, &branch->else_branch}) {
      if (!*arm) continue;
      // The condition is not evaluated, so both arms are searched. The scope is made anew for each
      // arm, which keeps a constant set in one from being seen in the other or after the if.
      ConstantTable::Scope copy(table);
      visit_static_set_options(**arm, table, option, found);
    }
  }
}

template <class Found>
void visit_static_set_options(const StatementList& statements, ConstantTable& table, std::string_view option,
                              Found& found) {
  for (const Statement& statement : statements) visit_static_set_options(statement, table, option, found);
}

// floor(v) as a day count, saturated at the type's maximum.
std::uint32_t whole_days(double v) {
  const double days = std::floor(v);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  // Tested before the cast, because converting a double beyond the integer's range is undefined
  // behaviour. The maximum, 4294967295, is exact as a double. Below it, 2.7 gives 2 and 0.4 gives
  // 0.
  if (days >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return days > 0.0 ? static_cast<std::uint32_t>(days) : 0;
}

}  // namespace

std::uint32_t collect_intraday_lookback_days_from_statements(const StatementList& statements,
                                                             ConstantTable& table) {
  std::uint32_t largest = 0;
  auto found = [&](double v) {
    if (v > 0.0) largest = std::max(largest, whole_days(v));
  };
  visit_static_set_options(statements, table, kIntradayLookbackOption, found);
  return largest;
}

std::uint32_t collect_intraday_lookback_days(const StatementList& statements) {
  ConstantTable table;
  return collect_intraday_lookback_days_from_statements(statements, table);
}

std::optional<double> collect_static_set_option_number(const StatementList& statements, ConstantTable& table) {
  std::optional<double> largest;
  // The optional separates no call from a value of 0. A lone -2 is kept as -2, and -2 followed by
  // 0 gives 0.
  auto found = [&](double v) { largest = largest ? std::fmax(*largest, v) : v; };
  visit_static_set_options(statements, table, kMaxDailyLossOption, found);
  return largest;
}

std::uint32_t script_intraday_lookback_days(std::string_view script) {
  const ParseResult parsed = parse_statements(script);
  if (!parsed.ok()) return 0;
  return collect_intraday_lookback_days(parsed.statements);
}

std::uint32_t script_intraday_warmup_days(std::string_view script, BarSize bar_size) {
  const ParseResult parsed = parse_statements(script);
  if (!parsed.ok()) return 0;
  // An explicit setting always wins over the estimate.
  const std::uint32_t explicit_days = collect_intraday_lookback_days(parsed.statements);
  // A setting that rounds down to 0, such as 0.5, is indistinguishable from none here and falls
  // through to the estimate.
  if (explicit_days > 0) return explicit_days;
  return estimate_intraday_warmup_days(parsed.statements, bar_size);
}

double script_max_daily_loss_percent(std::string_view script) {
  const ParseResult parsed = parse_statements(script);
  if (!parsed.ok()) return 0.0;
  ConstantTable table;
  const auto value = collect_static_set_option_number(parsed.statements, table);
  // The sign is tested after the largest value is chosen, so settings of -3 and 2 give 2, while -3
  // alone gives 0.
  return value && *value > 0.0 ? *value : 0.0;
}

}  // namespace zir
