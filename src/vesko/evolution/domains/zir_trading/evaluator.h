#pragma once
// ZirTradingEvaluator: the evaluator of the formula trading domain
// (traits::Evaluator). quick_validate is a cheap syntax check before any
// backtest; evaluate runs the gates, one full portfolio backtest through
// the in-process tool client and the fitness rules (fitness.h);
// feature_dimensions names what the program database bins by.
//
// evaluate, in this order, each failure ending it (no backtest runs for a
// candidate that fails a gate):
//   1. benchmark-relative objectives only: a watchlist or no tickers fails
//      with kFrozenTickersText; then the constraint checker
//      (zir_constraints.h), whose text is passed on unchanged;
//   2. the strategy doctor (recursion depth 8, failing on errors, the
//      stop-loss check on, the configuration check off): error findings fail
//      with kDoctorRejectionText + "rule (line N)" joined by "; "; a
//      "stop.loss.missing" finding of any severity sets the metric
//      "doctor_missing_stop_loss" to 1.0; a script the doctor cannot analyse
//      goes on (the backtest then reports its fault);
//   3. the backtest arguments (backtest_arguments) through the client: its
//      text fails unchanged;
//   4. the fitness rules.
// quick_validate: a script that fails its evolve-block validation (blank)
// is "no"; one that does not parse fails with "ZIR syntax error: " + the
// parser's message (at most 400 bytes, cut at a whole character, then "…")
// + " — fix the ZIR syntax; do not change the strategy logic".
//
// Errors are values: EvalError Failed with the texts above. Nothing is kept
// between calls. Concurrent evaluations share the evaluator, which they do
// not change, and its client's server (see mcp_client.h); the candidate
// passed by reference must outlive the call's awaitable.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/domains/zir_trading/mcp_client.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/metrics.h"
#include "zir/doctor/report.h"

namespace vesko::evolution::domains::zir_trading {

inline constexpr std::string_view kCandidateTitle = "VazozIzuvir ZIR candidate";
inline constexpr std::string_view kDoctorTitle = "VazozIzuvir candidate";
inline constexpr std::size_t kSyntaxMessageBytes = 400;
inline constexpr std::string_view kFrozenTickersText =
    "Benchmark-relative evolution requires a frozen explicit ticker list; resolve the watchlist before creating "
    "the experiment.";
inline constexpr std::string_view kDoctorRejectionText =
    "ZIR doctor rejected candidate (fix the flagged rules: use ApplyStop instead of forming-bar stop levels, remove "
    "look-ahead shifts, and keep one effective SetPositionSize/PositionScore declaration): ";
inline constexpr std::string_view kMissingStopLossRule = "stop.loss.missing";

class ZirTradingEvaluator {
 public:
  // An evaluator whose client asks no one for credentials.
  explicit ZirTradingEvaluator(ZirTradingConfig config);
  static ZirTradingEvaluator with_credentials(ZirTradingConfig config, std::shared_ptr<ZirMcpCredentials> provider);
  // An evaluator over a client of the caller's (tests, benchmarks).
  ZirTradingEvaluator(ZirTradingConfig config, InProcessZirMcpClient client);

  boost::asio::awaitable<error::Result<bool, error::EvalError>> quick_validate(
      const content::EvolveBlockScript& candidate) const;
  boost::asio::awaitable<error::Result<traits::EvaluationMetrics, error::EvalError>> evaluate(
      const content::EvolveBlockScript& candidate) const;
  std::vector<std::string> feature_dimensions() const;

  const ZirTradingConfig& config() const { return config_; }
  const InProcessZirMcpClient& client() const { return client_; }

 private:
  ZirTradingConfig config_;
  InProcessZirMcpClient client_;
};

// The parts of evaluate, each on its own.

// "ZIR syntax error: " + `parser_message` cut to 400 bytes + the advice.
std::string syntax_error_text(std::string_view parser_message);

// The benchmark-relative gate of `script` under `config`: its failure text.
std::optional<std::string> benchmark_gate(const ZirTradingConfig& config, std::string_view script);

// The doctor's settings of an evaluation.
zir::doctor::DoctorOptions doctor_options();

// The doctor gate over a report: the stop-loss flag (0.0 or 1.0), or the
// rejection text.
quenlor::Result<double, std::string> doctor_gate(const zir::doctor::DoctorReport& report);

// The zir_backtest arguments of `script`: "script", "title", "start_date",
// "end_date", "timeframe", "provider", "initial_capital", "data_dir" when
// set (bytes that are not UTF-8 as U+FFFD), "tickers" without a watchlist
// (an empty list gives []) or "watchlist", the benchmark execution
// settings, and "validation" when set, in this order.
JsonValue backtest_arguments(const ZirTradingConfig& config, std::string_view script);

}  // namespace vesko::evolution::domains::zir_trading
