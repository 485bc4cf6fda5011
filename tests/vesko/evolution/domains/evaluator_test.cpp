/*
 * Follows a candidate script through evaluation, first by the single steps and then as a whole. A
 * script has to parse, pass the benchmark gate and pass the doctor gate before backtest arguments
 * are sent through the client to the tool server, and the reply becomes metrics. The fixture runs
 * this path on sample market data and uses the client's next request id as a probe: it stays at 1
 * when a step stops the candidate early and grows by one for each request. Further tests cover
 * credentials, concurrent runs and the seeds of the domain.
 */
#include "vesko/evolution/domains/zir_trading/evaluator.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "common/async/run_blocking.h"
#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_trading/domain.h"
#include "zir/parser/parser.h"
#include "zir/toolserver/tools/tool_test_support.h"
#include "vesko/evolution/domains/zir_trading_fixtures.h"

namespace {

using zir_trading_testing::json;
using zir_trading_testing::keys_of;
namespace trading = vesko::evolution::domains::zir_trading;
using quenlor::async::run_blocking;
using trading::JsonValue;
using trading::ZirTradingConfig;
using trading::ZirTradingEvaluator;
using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::traits::EvaluationMetrics;

// Ends each syntax error text after the parser's message. The escaped bytes are one three-byte
// UTF-8 character.
const std::string kSyntaxAdvice = " \xE2\x80\x94 fix the ZIR syntax; do not change the strategy logic";
// Valid and free of look-ahead, but without a stop: the doctor flags it and still lets it run. It
// also assigns no prices.
constexpr const char* kNoStopScript =
    "Buy = Cross(MA(C, 10), MA(C, 30));\nSell = Cross(MA(C, 30), MA(C, 10));\nShort = 0;\nCover = 0;\n";
constexpr const char* kLookAheadScript = "Buy = Ref(C, 1) > C;\nSell = 0;\nx = Ref(H, 2);\nShort = x > Ref(L, 3);\n";

TEST(ZirTradingEvaluatorParts, SyntaxErrorsAreCutAtFourHundredBytes) {
  // The limit applies to the parser's message alone, not to the prefix or advice. With 401 bytes
  // the first 400 are kept and an ellipsis marks the cut; exactly 400 bytes pass whole and get no
  // ellipsis. In the last case 399 letters are followed by a three-byte character, so a cut at 400
  // would leave one stray byte of it and the text ends at 399 instead.
  EXPECT_EQ(trading::syntax_error_text(std::string(401, 'e')),
            "ZIR syntax error: " + std::string(400, 'e') + "\xE2\x80\xA6" + kSyntaxAdvice);
  EXPECT_EQ(trading::syntax_error_text(std::string(400, 'e')), "ZIR syntax error: " + std::string(400, 'e') + kSyntaxAdvice);
  // A character across byte 400 is dropped whole.
  EXPECT_EQ(trading::syntax_error_text(std::string(399, 'e') + "\xE2\x80\x94" + "x"),
            "ZIR syntax error: " + std::string(399, 'e') + "\xE2\x80\xA6" + kSyntaxAdvice);
}

TEST(ZirTradingEvaluatorParts, TheBenchmarkGate) {
  ZirTradingConfig config;
  // The gate returns an optional text, and empty means pass. Without validation settings even a
  // script that sets BuyPrice gets through.
  EXPECT_FALSE(trading::benchmark_gate(config, "BuyPrice = 1;"));
  // robust_score is not benchmark-relative: a watchlist is allowed and the checker does not run.
  config.validation = json(R"({"fitness_objective":"robust_score"})");
  config.watchlist = "tech";
  EXPECT_FALSE(trading::benchmark_gate(config, "BuyPrice = 1;"));
  config.validation = json(R"({"fitness_objective":"benchmark_relative"})");
  // The script is harmless here, so the refusal comes from the watchlist alone: a relative
  // comparison needs a fixed ticker list.
  EXPECT_EQ(trading::benchmark_gate(config, "Buy = 1;"), std::string(trading::kFrozenTickersText));
  config.watchlist.reset();
  EXPECT_FALSE(trading::benchmark_gate(config, "Buy = 1;"));
  // Only the start of the message is compared, up to the name of the offending setting.
  EXPECT_EQ(trading::benchmark_gate(config, "BuyPrice = 1;")->rfind(
                "Benchmark-relative evaluation owns execution settings: BuyPrice is not allowed", 0),
            0u);
  config.tickers.clear();
  // An empty ticker list is refused with the same text as a watchlist, since it fixes no universe
  // either.
  EXPECT_EQ(trading::benchmark_gate(config, "Buy = 1;"), std::string(trading::kFrozenTickersText));
}

// Fills in the three fields the gate cases vary and leaves the rest of the finding at its
// defaults.
zir::doctor::DoctorFinding finding(const char* rule, zir::doctor::DoctorSeverity severity, std::size_t line) {
  zir::doctor::DoctorFinding out;
  out.rule = rule;
  out.severity = severity;
  out.sink.line = line;
  return out;
}

TEST(ZirTradingEvaluatorParts, TheDoctorGate) {
  using zir::doctor::DoctorReport;
  using zir::doctor::DoctorSeverity;
  const zir::doctor::DoctorOptions options = trading::doctor_options();
  EXPECT_EQ(options.max_call_depth, 8u);
  EXPECT_EQ(options.fail_on, DoctorSeverity::Error);
  // The missing stop check has to be on, because the gate turns its finding into the metric
  // doctor_missing_stop_loss. The check for a missing backtest configuration is off.
  EXPECT_TRUE(options.check_missing_stop_loss);
  EXPECT_FALSE(options.check_missing_backtest_config);

  // Folds both outcomes into one string so a case fits on a line: "flag" with the number, which
  // std::to_string prints with six decimals, or the rejection text.
  const auto gate = [](std::vector<zir::doctor::DoctorFinding> findings) {
    const auto result = trading::doctor_gate(DoctorReport("t", std::move(findings), DoctorSeverity::Error));
    return result.ok() ? "flag " + std::to_string(result.value()) : result.error();
  };
  const std::string rejected(trading::kDoctorRejectionText);
  EXPECT_EQ(gate({}), "flag 0.000000");
  EXPECT_EQ(gate({finding("stop.loss.missing", DoctorSeverity::Warn, 3)}), "flag 1.000000");
  // A warning from another rule neither rejects nor sets the flag; the missing stop sets it even
  // at Info level.
  EXPECT_EQ(gate({finding("future.ref.dynamic_shift", DoctorSeverity::Warn, 1),
                  finding("stop.loss.missing", DoctorSeverity::Info, 3)}),
            "flag 1.000000");
  // Severity decides before the rule does: at Error level the missing stop rejects the script
  // instead of setting the flag.
  EXPECT_EQ(gate({finding("stop.loss.missing", DoctorSeverity::Error, 3)}), rejected + "stop.loss.missing (line 3)");
  // The rejection lists the Error findings in report order, joined by "; ". The Info finding
  // between them is left out.
  EXPECT_EQ(gate({finding("future.ref.positive_shift", DoctorSeverity::Error, 7),
                  finding("stop.loss.missing", DoctorSeverity::Info, 1),
                  finding("portfolio.rank", DoctorSeverity::Error, 9)}),
            rejected + "future.ref.positive_shift (line 7); portfolio.rank (line 9)");
}

TEST(ZirTradingEvaluatorParts, BacktestArgumentsInTheirOrder) {
  ZirTradingConfig config;
  config.tickers.clear();
  const JsonValue plain = trading::backtest_arguments(config, "Buy = 1;");
  // With no watchlist the tickers member is written even when empty, and unset data_dir and
  // validation add no member.
  EXPECT_EQ(quenlor::codec::to_json_text(plain),
            R"({"script":"Buy = 1;","title":"VazozIzuvir ZIR candidate","start_date":"2020-01-02",)"
            R"("end_date":"2020-06-30","timeframe":"daily","provider":"csv","initial_capital":10000.0,"tickers":[]})");

  // The byte FF is not valid UTF-8, so the path cannot go into JSON as it is. The expected text
  // below has the replacement character U+FFFD, bytes EF BF BD, in its place.
  config.data_dir = std::filesystem::path("data/m\xFF");
  config.watchlist = "tech";
  config.validation = json(R"({"fitness_objective":"benchmark_relative","wf_folds":3})");
  const JsonValue full = trading::backtest_arguments(config, "x");
  // The watchlist takes the place of tickers, the nine execution members follow the configured
  // ones, and validation comes last.
  EXPECT_EQ(keys_of(full),
            (std::vector<std::string>{"script", "title", "start_date", "end_date", "timeframe", "provider",
                                      "initial_capital", "data_dir", "watchlist", "portfolio_mode", "max_positions",
                                      "max_long_positions", "position_size_pct", "trade_scenario",
                                      "trade_delay_bars", "allow_same_bar_exit", "use_prev_bar_equity_for_pos_sizing",
                                      "same_symbol_reentry_delay_bars", "validation"}));
  EXPECT_EQ(full["data_dir"], "data/m\xEF\xBF\xBD");
  // The settings are passed on whole, including members such as wf_folds that the constraints do
  // not use.
  EXPECT_EQ(full["validation"], *config.validation);

  config.validation = json(R"({"fitness_objective":"robust_score"})");
  EXPECT_EQ(keys_of(trading::backtest_arguments(config, "x")).back(), "validation");
  // Seven fixed members plus data_dir, watchlist and validation make 10, so an objective that is
  // not relative adds no execution members.
  EXPECT_EQ(keys_of(trading::backtest_arguments(config, "x")).size(), 10u);
}

// The evaluator on the bundled sample data, run from the source folder
// (the tool server keeps data_dir under the working folder).
class ZirTradingEvaluation : public tool_testing::SampleDataTest {
 protected:
  static ZirTradingConfig sample_config() {
    ZirTradingConfig config;
    config.tickers = {"ACME", "BOLT"};
    config.start_date = "2018-01-02";
    config.end_date = "2019-12-31";
    config.data_dir = "data/market";
    return config;
  }
  // Later tests depend on two things in this strategy: its stop, which keeps the doctor flag at 0,
  // and its BuyPrice, which the benchmark gate refuses.
  static std::string sample_script() {
    std::ifstream file(tool_testing::source_dir() / "data/strategies/ma_crossover.zir");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static vesko::evolution::error::Result<EvaluationMetrics, vesko::evolution::error::EvalError> evaluate(
      const ZirTradingEvaluator& evaluator, const std::string& script) {
    // The script is a named local so that it outlives the coroutine, which has finished by the
    // time run_blocking returns its result.
    const EvolveBlockScript candidate(script);
    return run_blocking(evaluator.evaluate(candidate));
  }
  static std::string failure(const ZirTradingEvaluator& evaluator, const std::string& script) {
    const auto result = evaluate(evaluator, script);
    // An unexpected success is recorded here, and the empty string returned then also fails the
    // caller's comparison.
    EXPECT_FALSE(result.ok()) << script;
    return result.ok() ? std::string() : result.error().text();
  }
};

TEST_F(ZirTradingEvaluation, QuickValidation) {
  const ZirTradingEvaluator evaluator(sample_config());
  const auto quick = [&](const std::string& script) { return run_blocking(evaluator.quick_validate(EvolveBlockScript(script))); };
  // Quick validation has three outcomes: blank text is a successful false, a script that parses is
  // true, and a syntax error is an error result.
  for (const char* blank : {"", " \n\t"}) {
    const auto result = quick(blank);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value());
  }
  EXPECT_TRUE(quick(kNoStopScript).value());
  const auto broken = quick("Buy = ;");
  ASSERT_FALSE(broken.ok());
  // The expected text takes the message from the parser itself, so this checks the wrapping and
  // not the parser's wording. display() puts "evaluation failed: " in front, which text() in the
  // other tests does not show.
  EXPECT_EQ(broken.error().display(), "evaluation failed: ZIR syntax error: " +
                                          zir::parse_statements("Buy = ;").failure->text() + kSyntaxAdvice);
}

TEST_F(ZirTradingEvaluation, TheSampleStrategyIsScoredByItsSharpeRatio) {
  const ZirTradingEvaluator evaluator(sample_config());
  EXPECT_EQ(evaluator.feature_dimensions(), (std::vector<std::string>{"risk_adjusted", "drawdown"}));
  const auto result = evaluate(evaluator, sample_script());
  ASSERT_TRUE(result.ok()) << result.error().text();
  const EvaluationMetrics& m = result.value();
  EXPECT_TRUE(m.success);
  EXPECT_EQ(m.metrics.at("ticker_count"), 2.0);
  // The sample configuration has no validation settings, so the Sharpe ratio is the score. The
  // next check rules out that both are merely 0.
  EXPECT_EQ(m.primary_score, m.metrics.at("sharpe"));
  EXPECT_NE(m.primary_score, 0.0);
  EXPECT_GT(m.metrics.at("num_trades"), 0.0);
  EXPECT_EQ(m.metrics.at("doctor_missing_stop_loss"), 0.0);  // it has an ApplyStop
  EXPECT_EQ(keys_of(json(m.artifacts.at("closed_trades_by_symbol"))), (std::vector<std::string>{"ACME", "BOLT"}));
  EXPECT_EQ(m.features.at("risk_adjusted"), m.primary_score);
  // The request went through the client: one id used.
  EXPECT_EQ(evaluator.client().next_id(), 2u);

  // A missing stop is recorded in the metrics but does not keep the script from being scored.
  const auto unprotected = evaluate(evaluator, kNoStopScript);
  ASSERT_TRUE(unprotected.ok()) << unprotected.error().text();
  EXPECT_EQ(unprotected.value().metrics.at("doctor_missing_stop_loss"), 1.0);
}

TEST_F(ZirTradingEvaluation, GatesComeBeforeTheBacktest) {
  ZirTradingConfig config = sample_config();
  config.validation = json(R"({"fitness_objective":"benchmark_relative"})");
  const ZirTradingEvaluator relative(config);
  // The feature names depend on the objective: a relative one uses robustness figures instead of
  // risk_adjusted and drawdown.
  EXPECT_EQ(relative.feature_dimensions(),
            (std::vector<std::string>{"worst_regime_cv_test_sharpe", "walk_forward_efficiency"}));
  EXPECT_EQ(failure(relative, sample_script()),
            "Benchmark-relative evaluation owns execution settings: BuyPrice is not allowed; keep signal logic and let "
            "the evaluator set capital, costs, prices, and sizing");
  // A watchlist fails before the doctor would reject the look-ahead.
  config.watchlist = "tech";
  EXPECT_EQ(failure(ZirTradingEvaluator(config), kLookAheadScript), trading::kFrozenTickersText);
  // Still the first id, so the refused candidate never became a request.
  EXPECT_EQ(relative.client().next_id(), 1u);

  const ZirTradingEvaluator plain(sample_config());
  EXPECT_EQ(failure(plain, kLookAheadScript),
            std::string(trading::kDoctorRejectionText) +
                "future.ref.positive_shift (line 1); future.ref.positive_shift (line 4); "
                "future.ref.positive_shift (line 4)");
  EXPECT_EQ(plain.client().next_id(), 1u);
}

TEST_F(ZirTradingEvaluation, ToolAndCredentialFailuresArePassedOn) {
  ZirTradingConfig config = sample_config();
  config.tickers = {"NOSUCH"};
  const std::string unknown = failure(ZirTradingEvaluator(config), kNoStopScript);
  // The tool's error object arrives as JSON text. Its message is left open, so only the beginning
  // is compared.
  EXPECT_EQ(unknown.rfind(R"({"code":-32000,"message":)", 0), 0u) << unknown;

  // A source of credentials that fails. Returning a string from the coroutine yields the error
  // side of the Result, and that text must reach the caller unchanged.
  class Refusing final : public trading::ZirMcpCredentials {
   public:
    boost::asio::awaitable<quenlor::Result<trading::Credentials, std::string>> credentials() override {
      co_return std::string("not signed in");
    }
  };
  const auto refused = ZirTradingEvaluator::with_credentials(sample_config(), std::make_shared<Refusing>());
  EXPECT_EQ(failure(refused, kNoStopScript), "not signed in");
  // Credentials are asked for before a request id is taken, so a refusal leaves the counter at 1.
  EXPECT_EQ(refused.client().next_id(), 1u);
}

TEST_F(ZirTradingEvaluation, ConcurrentEvaluationsShareOneServer) {
  const ZirTradingEvaluator evaluator = ZirTradingEvaluator::with_credentials(
      sample_config(), std::make_shared<trading::FixedZirCredentials>(trading::Credentials{"a@b.c", "t"}));
  // Two scripts alternate, so runs 0 and 2 must agree, as must runs 1 and 3, whatever order they
  // finish in. The vector also keeps the scripts alive while the coroutines use them.
  const std::vector<EvolveBlockScript> candidates = {EvolveBlockScript(sample_script()), EvolveBlockScript(kNoStopScript),
                                                     EvolveBlockScript(sample_script()), EvolveBlockScript(kNoStopScript)};
  boost::asio::thread_pool pool(4);
  std::vector<std::future<vesko::evolution::error::Result<EvaluationMetrics, vesko::evolution::error::EvalError>>> runs;
  for (const EvolveBlockScript& candidate : candidates) {
    // Each evaluation starts on the pool at once and hands its result to a future, so up to four
    // can overlap on the one evaluator.
    runs.push_back(boost::asio::co_spawn(pool, evaluator.evaluate(candidate), boost::asio::use_future));
  }
  std::vector<double> scores;
  for (auto& run : runs) {
    // The futures are read in the order of the candidates, which keeps scores aligned with them.
    // get() would also rethrow an exception from the coroutine.
    const auto result = run.get();
    ASSERT_TRUE(result.ok()) << result.error().text();
    scores.push_back(result.value().primary_score);
  }
  pool.join();
  EXPECT_EQ(scores[0], scores[2]);
  EXPECT_EQ(scores[1], scores[3]);
  // Four requests use the ids 1 to 4 from one shared counter, leaving 5 as the next; a lost update
  // would show here.
  EXPECT_EQ(evaluator.client().next_id(), 5u);
}

TEST(ZirTradingDomain, SeedsAndParts) {
  trading::ZirTradingDomain domain(ZirTradingEvaluator(ZirTradingConfig{}), "seed text");
  // The stored seed is used only when no text is given. A given text is kept exactly, with its
  // spaces and line end, and an empty one counts as given.
  EXPECT_EQ(domain.create_seed(std::nullopt).text(), "seed text");
  EXPECT_EQ(domain.create_seed(std::string("  given\n")).text(), "  given\n");
  EXPECT_EQ(domain.create_seed(std::string()).text(), "");
  EXPECT_EQ(domain.seed_script(), "seed text");
  EXPECT_EQ(domain.evaluator().config(), ZirTradingConfig{});
  EXPECT_EQ(domain.prompt_builder().system_prompt(), "@@quenlor-template:agent/vazozizuvir_zir_system {}");
}

}  // namespace
