/*
 * Estimates from a script's syntax tree how much history it needs, and moves start times back
 * accordingly. Statements and expressions are searched recursively for the largest look-back;
 * call_period judges a single built-in call, and a ConstantTable turns names into the numbers
 * known so far. The daily start and the intraday estimate both begin that search with an empty
 * table and convert bars into days, whereas the weekday shift works purely on a day count it is
 * given. Statements must be visited in source order, because assignments fill the table along the
 * way.
 */
#include "zir/analysis/warmup.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <variant>

#include "common/ascii_case.h"
#include "zir/analysis/constant_statements.h"
#include "zir/functions/library/function_library.h"
#include "zir/parser/constant_number.h"

namespace zir {
namespace {

using quenlor::ascii_iequals;

constexpr double kDefaultMacdPeriod = 105.0;  // 3 x the default slow period of 35

// The argument's static number when it is finite and positive.
std::optional<double> usable_argument(const ExpressionList& arguments, std::size_t index,
                                      const ConstantTable& table) {
  // A call with too few arguments yields no period instead of reading past the list.
  if (index >= arguments.size()) return std::nullopt;
  const auto value = expression_static_number(arguments[index], table);
  if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
  return value;
}

// The look-back of a call by the rule its built-in declares in the function
// catalogue.
double call_period(const Expression::FunctionCall& call, const ConstantTable& table) {
  const BuiltinSpec* spec = builtin_catalogue().find(call.name);
  // Functions outside the catalogue add nothing at the call; the body of one defined in the script
  // is searched where its definition stands.
  if (spec == nullptr) return 0.0;
  switch (spec->look_back) {
    case LookBack::None:
      return 0.0;
    case LookBack::SecondArgument:
      return usable_argument(call.arguments, 1, table).value_or(0.0);
    // A second argument of 14 gives 42 bars.
    case LookBack::ThreeTimesSecond: {
      const auto n = usable_argument(call.arguments, 1, table);
      return n ? 3.0 * *n : 0.0;
    }
    case LookBack::FirstArgument:
      return usable_argument(call.arguments, 0, table).value_or(0.0);
    // Only a negative offset reaches into the past: -5 needs 5 bars, while 0 or 5 needs none.
    case LookBack::NegativeOffset: {
      if (call.arguments.size() < 2) return 0.0;
      const auto offset = expression_static_number(call.arguments[1], table);
      if (!offset || !std::isfinite(*offset) || *offset >= 0.0) return 0.0;
      return std::fabs(*offset);
    }
    // Arguments without a static number are skipped and the largest of the rest is tripled: 12, 26
    // and 9 give 78. When no positive number is found, the default period stands in, so the call
    // still asks for history.
    case LookBack::LargestOfAll: {
      double largest = 0.0;
      for (const Expression& argument : call.arguments) {
        const auto value = expression_static_number(argument, table);
        if (value && std::isfinite(*value)) largest = std::fmax(largest, *value);
      }
      return largest > 0.0 ? 3.0 * largest : kDefaultMacdPeriod;
    }
  }
  return 0.0;
}

double largest_over(const ExpressionList& expressions, const ConstantTable& table) {
  double largest = 0.0;
  for (const Expression& e : expressions) largest = std::fmax(largest, max_indicator_period_in_expression(e, table));
  return largest;
}

double period_of_statement(const Statement& statement, ConstantTable& table);

double period_of_optional(const StatementPtr& statement, ConstantTable& table) {
  return statement ? period_of_statement(*statement, table) : 0.0;
}

// Constants recorded inside the statement are confined to the scope and do not reach the code
// after it. A null statement gives 0.
double period_with_copy(const StatementPtr& statement, ConstantTable& table) {
  ConstantTable::Scope copy(table);
  return period_of_optional(statement, table);
}

double period_of_statement(const Statement& statement, ConstantTable& table) {
  return std::visit(
      [&](const auto& s) -> double {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Statement::ExpressionStatement>) {
          return max_indicator_period_in_expression(s.expression, table);
        } else if constexpr (std::is_same_v<S, Statement::Assignment>) {
          // The value is searched before the assignment is recorded, because the right-hand side
          // still refers to the earlier value: with n at 20, an assignment to n whose value uses n
          // as a period is measured with 20.
          const double period = period_of_optional(s.value, table);
          analysis_detail::record_plain_constant(s, table);
          return period;
        } else if constexpr (std::is_same_v<S, Statement::Block>) {
          return collect_max_indicator_period_bars(s.statements, table);
        } else if constexpr (std::is_same_v<S, Statement::If>) {
          // The condition is not decided, so both arms count, and the longer period wins even if
          // that arm would not run.
          double period = max_indicator_period_in_expression(s.condition, table);
          period = std::fmax(period, period_with_copy(s.then_branch, table));
          period = std::fmax(period, period_with_copy(s.else_branch, table));
          return period;
        } else if constexpr (std::is_same_v<S, Statement::For>) {
          // The init and update parts work on the caller's table, so what they record remains
          // after the loop. Both are visited before the body, which therefore starts from the
          // table as they left it.
          double period = period_of_optional(s.init, table);
          period = std::fmax(period, max_indicator_period_in_expression(s.condition, table));
          period = std::fmax(period, period_of_optional(s.update, table));
          period = std::fmax(period, period_with_copy(s.body, table));
          return period;
        } else if constexpr (std::is_same_v<S, Statement::FunctionDefinition>) {
          // The body counts at its definition, whether or not the script calls the function.
          return period_with_copy(s.body, table);
        } else if constexpr (std::is_same_v<S, Statement::Return>) {
          return largest_over(s.values, table);
        } else if constexpr (std::is_same_v<S, Statement::MultiAssignment>) {
          return s.value ? max_indicator_period_in_expression(*s.value, table) : 0.0;
        } else {
          return 0.0;  // declarations, break, continue
        }
      },
      statement.kind);
}

double period_of(const ExpressionPtr& expression, const ConstantTable& table) {
  return expression ? max_indicator_period_in_expression(*expression, table) : 0.0;
}

// Weekday of a day count since 1970-01-01 (a Thursday): 0 Sunday .. 6 Saturday.
unsigned weekday_of(std::int64_t days) noexcept {
  // Adding 4 makes day 0 a Thursday: 0 gives 4, and day 3 gives 0, a Sunday. The remainder takes
  // the sign of a negative dividend, so day -5 yields -1, which is corrected to 6, a Saturday.
  const std::int64_t w = (days + 4) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool is_weekend(std::int64_t days) noexcept {
  const unsigned w = weekday_of(days);
  return w == 0 || w == 6;
}

// One step of the shift: a calendar day back, then past any weekend.
std::int64_t previous_weekday(std::int64_t days) noexcept {
  // Monday, Sunday and Saturday all step back to the Friday before them.
  --days;
  while (is_weekend(days)) --days;
  return days;
}

}  // namespace

std::optional<double> intraday_minutes_per_bar(BarSize bar_size) noexcept {
  switch (bar_size.kind()) {
    case BarSize::Kind::Minute1: return 1.0;
    case BarSize::Kind::Minute5: return 5.0;
    case BarSize::Kind::Minute15: return 15.0;
    case BarSize::Kind::Minute30: return 30.0;
    case BarSize::Kind::Minutes: return static_cast<double>(bar_size.count());
    case BarSize::Kind::Hour1: return 60.0;
    case BarSize::Kind::Hour4: return 240.0;
    case BarSize::Kind::Hours: return 60.0 * static_cast<double>(bar_size.count());
    case BarSize::Kind::Daily:
    case BarSize::Kind::Weekly:
    // The empty result is how the intraday functions below recognise bar sizes that they leave
    // alone.
    case BarSize::Kind::Monthly: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> expression_static_number(const Expression& expression, const ConstantTable& table) {
  // The callback resolves what is not a plain number: an identifier through the table, and Param
  // through its second argument. That argument is resolved by the same function, so a default may
  // itself be a recorded constant. A Param with fewer than two arguments has no static number.
  return fold_constant_number(expression, [&table](const Expression& leaf) -> std::optional<double> {
    if (const auto* identifier = leaf.as<Expression::Identifier>()) return table.find(identifier->name);
    if (const auto* call = leaf.as<Expression::FunctionCall>()) {
      if (ascii_iequals(call->name, "PARAM") && call->arguments.size() >= 2)
        return expression_static_number(call->arguments[1], table);
    }
    return std::nullopt;
  });
}

double max_indicator_period_in_expression(const Expression& expression, const ConstantTable& table) {
  return std::visit(
      [&](const auto& e) -> double {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Expression::FunctionCall>) {
          // Nested look-backs are compared, not added: a 10-bar call around a 30-bar call gives
          // 30.
          return std::fmax(call_period(e, table), largest_over(e.arguments, table));
        } else if constexpr (std::is_same_v<E, Expression::Binary>) {
          return std::fmax(period_of(e.left, table), period_of(e.right, table));
        } else if constexpr (std::is_same_v<E, Expression::Unary>) {
          return period_of(e.operand, table);
        } else if constexpr (std::is_same_v<E, Expression::ArrayAccess>) {
          return std::fmax(period_of(e.array, table), period_of(e.index, table));
        } else if constexpr (std::is_same_v<E, Expression::ObjectCreation>) {
          return largest_over(e.arguments, table);
        } else if constexpr (std::is_same_v<E, Expression::MethodCall>) {
          return std::fmax(period_of(e.object, table), largest_over(e.arguments, table));
        } else if constexpr (std::is_same_v<E, Expression::PropertyAccess>) {
          return period_of(e.object, table);
        } else {
          return 0.0;  // literals, identifiers, reserved variables, name lists
        }
      },
      expression.kind);
}

double collect_max_indicator_period_bars(const StatementList& statements, ConstantTable& table) {
  double largest = 0.0;
  // The same table passes from one statement to the next, so a period given as a name is found
  // once its assignment has been visited.
  for (const Statement& statement : statements) largest = std::fmax(largest, period_of_statement(statement, table));
  return largest;
}

UtcDateTime daily_warmup_start(const StatementList& statements, UtcDateTime start) {
  ConstantTable table;
  // The minimum of one bar gives a script without indicators some history as well: 2.8 days round
  // up to 3, plus 14, which makes 17.
  const double period = std::fmax(collect_max_indicator_period_bars(statements, table), 1.0);
  // Trading days to calendar days (7 / 5), twice the period, two weeks of slack.
  constexpr double kMaxDays = 7305.0;  // about 20 years
  // A period of 200 bars gives 560 calendar days, plus 14, so 574. The cap also keeps the
  // following cast in range when a huge period has grown to infinity.
  const double days = std::fmin(std::ceil(period * 2.0 * 7.0 / 5.0) + 14.0, kMaxDays);
  const std::chrono::days back{static_cast<std::int64_t>(days)};
  // Saturate at the earliest instant rather than wrap for starts near it.
  if (start < UtcDateTime::min() + back) return UtcDateTime::min();
  return start - back;
}

std::uint32_t estimate_intraday_warmup_days(const StatementList& statements, BarSize bar_size) {
  const auto minutes = intraday_minutes_per_bar(bar_size);
  if (!minutes) return 0;
  ConstantTable table;
  const double period = collect_max_indicator_period_bars(statements, table);
  if (!(period > 0.0)) return 0;
  constexpr double kMinutesPerTradingDay = 390.0;
  constexpr double kMaxDays = 10.0;
  // With 5-minute bars a period of 200 is 1000 minutes, or 2.56 trading days, rounded up to 3.
  // With hourly bars it comes to 31 days, which the cap reduces to 10.
  const double days = std::ceil(*minutes * period / kMinutesPerTradingDay);
  if (!(days > 0.0)) return 0;  // also a zero-minute bar size times an endless period
  return static_cast<std::uint32_t>(std::fmin(days, kMaxDays));
}

UtcDateTime shift_start_for_intraday_lookback(UtcDateTime start, BarSize bar_size, std::uint32_t days) {
  if (days == 0 || !intraday_minutes_per_bar(bar_size)) return start;
  // Day and time of day by integer division: chrono's floor to days is not
  // representable in nanoseconds during the first day of the range.
  constexpr std::int64_t kDay = std::chrono::nanoseconds(std::chrono::days{1}).count();
  const std::int64_t nanoseconds = start.time_since_epoch().count();
  std::int64_t day = nanoseconds / kDay;
  std::int64_t time_of_day = nanoseconds % kDay;
  // Integer division rounds towards zero, so an instant before 1970 leaves a negative remainder.
  // Borrowing one day corrects it: one nanosecond before 1970 becomes day -1 at the last
  // nanosecond of that day.
  if (time_of_day < 0) {
    time_of_day += kDay;
    --day;
  }
  // The first step lands on a weekday; from a weekday, every five further
  // steps are exactly one calendar week, so large counts cost no loop.
  day = previous_weekday(day);
  // One step is already used. Seven days back from a Wednesday: the first step reaches Tuesday,
  // the remaining six are one whole week plus one step, and the result is Monday of the week
  // before.
  const std::int64_t rest = static_cast<std::int64_t>(days) - 1;
  day -= 7 * (rest / 5);
  for (std::int64_t i = 0; i < rest % 5; ++i) day = previous_weekday(day);
  // The first day whose midnight is representable; the result never lies
  // after the start, so it cannot overflow upwards.
  const std::int64_t earliest_day = UtcDateTime::min().time_since_epoch().count() / kDay;
  // Compared as day numbers, before the multiplication below, which would overflow for a day this
  // early.
  if (day < earliest_day) return UtcDateTime::min();
  return UtcDateTime(std::chrono::nanoseconds(day * kDay + time_of_day));
}

}  // namespace zir
