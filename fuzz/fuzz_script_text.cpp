// Arbitrary bytes as ZIR script text, through everything that reads a
// script without running it: the parser (whole scripts and lone
// expressions), the syntax tree's JSON forms, a copy of the tree and the
// strategy doctor with every check on, the evaluator over a few bars
// with a small work budget and text limit, and the sharing plan of an
// optimisation with two evaluations of the script that share their values. Any crash, sanitizer report,
// stack overflow or hang is a bug; so is JSON that is not valid UTF-8 or a
// tree whose copy differs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/utf8.h"
#include "zir/doctor/doctor.h"
#include "zir/functions/library/function_library.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome_json.h"
#include "zir/interpreter/shared_statements.h"
#include "zir/interpreter/run_script.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

zir::EvaluationLimits small_limits() {
  zir::EvaluationLimits limits;
  limits.max_work = 200'000;
  limits.max_string_bytes = 4096;
  limits.max_call_depth = 64;
  limits.max_statement_nesting = 256;
  limits.max_optimize_combinations = 64;
  return limits;
}

std::shared_ptr<const zir::BarColumns> some_bars() {
  constexpr std::size_t kBars = 64;
  auto bars = std::make_shared<zir::BarColumns>();
  std::vector<double> open(kBars), high(kBars), low(kBars), close(kBars);
  std::vector<std::int64_t> volume(kBars), dates(kBars);
  for (std::size_t i = 0; i < kBars; ++i) {
    const double base = 100.0 + static_cast<double>((i * 7) % 13) - static_cast<double>(i % 5);
    open[i] = base;
    high[i] = base + 2.0;
    low[i] = base - 2.0;
    close[i] = base + (i % 2 == 0 ? 1.0 : -1.0);
    volume[i] = static_cast<std::int64_t>(1000 + i * 10);
    dates[i] = 1704153600 + static_cast<std::int64_t>(i) * 86400;
  }
  bars->open = zir::Array::from_vector(std::move(open));
  bars->high = zir::Array::from_vector(std::move(high));
  bars->low = zir::Array::from_vector(std::move(low));
  bars->close = zir::Array::from_vector(std::move(close));
  bars->volume = zir::Array::from_vector(std::move(volume));
  bars->dates = zir::Array::from_vector(std::move(dates));
  return bars;
}

void run_through_the_evaluator(std::string_view text) {
  static const std::shared_ptr<const zir::BarColumns> bars = some_bars();
  zir::ZirContext context;
  context.set_limits(small_limits());
  context.data().install_current_data(bars, std::string("FUZZ"));
  const zir::ScriptOutcome outcome = zir::run_script(zir::ScriptSource{std::string(text), "fuzz.zir"}, std::move(context));
  if (outcome.error) (void)outcome.error->text();
  require(quenlor::codec::is_valid_utf8(zir::run_json(outcome.context)));
}

// The plan of what an optimisation's combinations share, and two
// evaluations of the statements that share their values, as two
// combinations would (the second takes what the first kept).
void run_with_shared_values(const zir::StatementList& parsed) {
  static const std::shared_ptr<const zir::BarColumns> bars = some_bars();
  zir::StatementList statements = zir::clone(parsed);
  const zir::FunctionRegistry& functions = zir::function_registry();
  zir::bind_script(statements, functions);
  zir::SharedStatementValues values;
  const zir::StatementSharePlan* plan = values.plan_for(statements, functions);
  require(plan != nullptr);
  for (const std::size_t index : plan->statement_indices()) {
    require(index < statements.size() && statements[index].is<zir::Statement::Assignment>());
  }
  for (int evaluation = 0; evaluation < 2; ++evaluation) {
    zir::ZirContext context;
    context.set_limits(small_limits());
    context.data().install_current_data(bars, std::string("FUZZ"));
    zir::ZirInterpreter interpreter(std::move(context), zir::InterpreterServices{&functions});
    interpreter.share_statements(&values, statements, 0);
    for (const zir::Statement& statement : statements) {
      if (!interpreter.execute_statement(statement)) break;
    }
    interpreter.share_statements(nullptr, statements, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zir::install_function_library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const zir::ParseResult parsed = zir::parse_statements(text);
  if (parsed) {
    const std::string compact = zir::to_json(parsed.statements, zir::JsonLayout::Compact);
    require(quenlor::codec::is_valid_utf8(compact));
    require(zir::to_json(zir::clone(parsed.statements), zir::JsonLayout::Compact) == compact);
  } else {
    (void)zir::to_parser_error(*parsed.failure, text).text();
  }

  const zir::ExpressionParseResult expression = zir::parse_expression(text);
  if (expression) require(quenlor::codec::is_valid_utf8(zir::to_json(*expression.expression, zir::JsonLayout::Pretty)));

  zir::doctor::DoctorOptions options;
  options.check_missing_stop_loss = true;
  options.check_missing_backtest_config = true;
  const zir::doctor::DoctorResult report = zir::doctor::run_doctor(text, "fuzz", options);
  require(std::holds_alternative<zir::doctor::DoctorReport>(report) == parsed.ok());
  if (const auto* doctor_report = std::get_if<zir::doctor::DoctorReport>(&report)) {
    require(quenlor::codec::is_valid_utf8(zir::doctor::to_json(*doctor_report)));
  }

  run_through_the_evaluator(text);
  if (parsed) run_with_shared_values(parsed.statements);
  return 0;
}
