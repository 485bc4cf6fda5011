/*
 * Takes a candidate script from text to fitness: a parse for the quick check, or the gates, one
 * backtest and the fitness rules for the full evaluation. The steps are ordered from cheap local
 * checks to the costly backtest, and each failure text ends the coroutine as an EvalError. The
 * free functions build the texts, settings and arguments without touching the evaluator, whose
 * configuration and client are read but not changed.
 */
#include "vesko/evolution/domains/zir_trading/evaluator.h"

#include <variant>

#include "common/codec/utf8.h"
#include "vesko/evolution/domains/zir_constraints.h"
#include "vesko/evolution/domains/zir_trading/fitness.h"
#include "zir/doctor/doctor.h"
#include "zir/parser/parser.h"

namespace vesko::evolution::domains::zir_trading {

using error::EvalError;

std::string syntax_error_text(std::string_view parser_message) {
  std::string text = "ZIR syntax error: ";
  text.append(quenlor::codec::utf8_prefix(parser_message, kSyntaxMessageBytes));
  // The test is on the full message, so one of exactly 400 bytes gets no ellipsis and one of 401
  // does, even where the cut at a whole character kept fewer than 400.
  if (parser_message.size() > kSyntaxMessageBytes) text.append("\xE2\x80\xA6");
  text.append(" \xE2\x80\x94 fix the ZIR syntax; do not change the strategy logic");
  return text;
}

std::optional<std::string> benchmark_gate(const ZirTradingConfig& config, std::string_view script) {
  if (!is_benchmark_relative(config.validation)) return std::nullopt;
  // This depends on the configuration alone, so under such settings every candidate fails here,
  // before its script is looked at.
  if (config.watchlist || config.tickers.empty()) return std::string(kFrozenTickersText);
  return zir_constraints::validate(script);
}

zir::doctor::DoctorOptions doctor_options() {
  zir::doctor::DoctorOptions options;
  options.max_call_depth = 8;
  options.fail_on = zir::doctor::DoctorSeverity::Error;
  // Its finding is information only, so the gate is the same with it; it
  // tells the model, through the metric, that the strategy has no stop.
  options.check_missing_stop_loss = true;
  options.check_missing_backtest_config = false;
  return options;
}

quenlor::Result<double, std::string> doctor_gate(const zir::doctor::DoctorReport& report) {
  if (!report.ok) {
    std::string text(kDoctorRejectionText);
    bool first = true;
    for (const zir::doctor::DoctorFinding& finding : report.findings) {
      if (finding.severity != zir::doctor::DoctorSeverity::Error) continue;
      if (!first) text.append("; ");
      first = false;
      text.append(finding.rule);
      text.append(" (line ");
      text.append(std::to_string(finding.sink.line));
      text.push_back(')');
    }
    return text;
  }
  for (const zir::doctor::DoctorFinding& finding : report.findings) {
    if (finding.rule == kMissingStopLossRule) return 1.0;
  }
  return 0.0;
}

JsonValue backtest_arguments(const ZirTradingConfig& config, std::string_view script) {
  JsonValue arguments = JsonValue::object();
  arguments["script"] = script;
  arguments["title"] = kCandidateTitle;
  arguments["start_date"] = config.start_date;
  arguments["end_date"] = config.end_date;
  arguments["timeframe"] = config.timeframe;
  arguments["provider"] = config.provider;
  arguments["initial_capital"] = config.initial_capital;
  // A path may hold arbitrary bytes, but JSON text must be UTF-8.
  if (config.data_dir) arguments["data_dir"] = quenlor::codec::lossy_utf8(config.data_dir->native());
  if (config.watchlist) {
    arguments["watchlist"] = *config.watchlist;
  } else {
    arguments["tickers"] = JsonValue::array();
    for (const std::string& ticker : config.tickers) arguments["tickers"].push_back(ticker);
  }
  // The pinned settings go in after the configured members, so they would win over one of the same
  // name. The value is an object here, so the call cannot take its early exit for other types.
  apply_benchmark_execution_constraints(arguments, config.validation);
  if (config.validation) arguments["validation"] = *config.validation;
  return arguments;
}

// The client is built from the member config_, because the parameter has already been moved from.
// This needs config_ to stay declared before client_, since members are initialized in declaration
// order.
ZirTradingEvaluator::ZirTradingEvaluator(ZirTradingConfig config) : config_(std::move(config)), client_(config_) {}

ZirTradingEvaluator::ZirTradingEvaluator(ZirTradingConfig config, InProcessZirMcpClient client)
    : config_(std::move(config)), client_(std::move(client)) {}

ZirTradingEvaluator ZirTradingEvaluator::with_credentials(ZirTradingConfig config,
                                                          std::shared_ptr<ZirMcpCredentials> provider) {
  // The client must be made first: the next line moves config away.
  InProcessZirMcpClient client = InProcessZirMcpClient::with_credentials(config, std::move(provider));
  return ZirTradingEvaluator(std::move(config), std::move(client));
}

boost::asio::awaitable<error::Result<bool, error::EvalError>> ZirTradingEvaluator::quick_validate(
    const content::EvolveBlockScript& candidate) const {
  // A blank script is a plain "no", while a parse failure is an error whose text tells the model
  // what to repair.
  if (candidate.validate()) co_return false;
  const zir::ParseResult parsed = zir::parse_statements(candidate.text());
  if (parsed.ok()) co_return true;
  co_return EvalError::failed(syntax_error_text(parsed.failure->text()));
}

boost::asio::awaitable<error::Result<traits::EvaluationMetrics, error::EvalError>> ZirTradingEvaluator::evaluate(
    const content::EvolveBlockScript& candidate) const {
  const std::string& script = candidate.text();
  if (std::optional<std::string> refused = benchmark_gate(config_, script)) {
    co_return EvalError::failed(std::move(*refused));
  }

  // Stays 0.0 when the doctor returns something other than a report, so 0.0 does not prove that a
  // stop was found.
  double missing_stop_loss = 0.0;
  const zir::doctor::DoctorResult doctor = zir::doctor::run_doctor(script, std::string(kDoctorTitle), doctor_options());
  if (const auto* report = std::get_if<zir::doctor::DoctorReport>(&doctor)) {
    quenlor::Result<double, std::string> gate = doctor_gate(*report);
    if (!gate) co_return EvalError::failed(std::move(gate).error());
    missing_stop_loss = gate.value();
  }

  quenlor::Result<JsonValue, std::string> result = co_await client_.backtest(backtest_arguments(config_, script));
  if (!result) co_return EvalError::failed(std::move(result).error());
  co_return fitness_metrics(result.value(), config_, candidate, missing_stop_loss);
}

std::vector<std::string> ZirTradingEvaluator::feature_dimensions() const {
  // The choice must follow the same condition as fitness_metrics, which writes the features under
  // these names.
  const auto& names = config_.validation ? kRobustDimensions : kInSampleDimensions;
  return {std::string(names[0]), std::string(names[1])};
}

}  // namespace vesko::evolution::domains::zir_trading
