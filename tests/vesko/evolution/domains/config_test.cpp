/*
 * Pins how the trading configuration is read from and written to JSON, and how its optional
 * validation settings steer a run. The first tests send texts through the record codec in both
 * directions and check defaults, omitted members and refused input. The later ones feed validation
 * objects to the functions that derive a relative fitness version and that rewrite backtest
 * arguments in place. Exact JSON texts and key lists are compared, so member order and number form
 * are part of what is fixed here.
 */
#include "vesko/evolution/domains/zir_trading/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_trading_fixtures.h"

namespace {

using zir_trading_testing::json;
using zir_trading_testing::keys_of;
namespace trading = vesko::evolution::domains::zir_trading;
using trading::JsonValue;
using trading::ZirTradingConfig;

TEST(ZirTradingConfig, DefaultsAndTheirJsonForm) {
  const ZirTradingConfig config;
  EXPECT_EQ(config.tickers, (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_EQ(config.start_date, "2020-01-02");
  EXPECT_EQ(config.end_date, "2020-06-30");
  EXPECT_EQ(config.timeframe, "daily");
  EXPECT_EQ(config.provider, "csv");
  EXPECT_EQ(config.initial_capital, 10000.0);
  // These four optionals start unset, which is why the JSON text below has no member for them: an
  // unset optional is left out, not written as null.
  EXPECT_FALSE(config.watchlist || config.data_dir || config.validation || config.watchlist_store);
  EXPECT_EQ(config.cache_dir, "~/.quenlor/zir_data");
  EXPECT_EQ(quenlor::codec::to_json_text(config),
            R"({"tickers":["AAPL","MSFT"],"start_date":"2020-01-02","end_date":"2020-06-30","timeframe":"daily",)"
            R"("provider":"csv","cache_dir":"~/.quenlor/zir_data","initial_capital":10000.0})");
  // Each member missing from the text falls back to its default, so an empty object reads as a
  // default configuration.
  EXPECT_EQ(quenlor::codec::read_json_text<ZirTradingConfig>("{}"), config);
}

TEST(ZirTradingConfig, KeysAreTheFieldNamesAndUnknownOnesAreRefused) {
  // The dates, timeframe, provider and cache_dir are left out on purpose; a partial object is
  // accepted. The capital 5e4 must read as 50000.0.
  const auto config = quenlor::codec::read_json_text<ZirTradingConfig>(
      R"({"tickers":[],"watchlist":"tech","data_dir":"data/market","validation":{"fitness_objective":"robust_score"},)"
      R"("watchlist_store":"~/w.json","initial_capital":5e4})");
  EXPECT_TRUE(config.tickers.empty());
  EXPECT_EQ(config.watchlist, "tech");
  EXPECT_EQ(config.data_dir, std::filesystem::path("data/market"));
  EXPECT_EQ(config.validation, json(R"({"fitness_objective":"robust_score"})"));
  // The tilde stays in the stored path; reading does not expand it to a home folder.
  EXPECT_EQ(config.watchlist_store, std::filesystem::path("~/w.json"));
  EXPECT_EQ(config.initial_capital, 50000.0);
  // A copy is deep and reads back equal.
  ZirTradingConfig copy = config;
  (*copy.validation)["fitness_objective"] = "other";
  EXPECT_EQ(config.validation, json(R"({"fitness_objective":"robust_score"})"));
  // Writing and reading again must lose nothing, including the nested validation object and the
  // empty ticker list.
  EXPECT_EQ(quenlor::codec::read_json_text<ZirTradingConfig>(quenlor::codec::to_json_text(config)), config);

  // Gives the codec's message when the text is refused and an empty string when it is read, so
  // comparing with "" below tells refusal from acceptance.
  const auto failure = [](const std::string& text) {
    try {
      quenlor::codec::read_json_text<ZirTradingConfig>(text);
    } catch (const quenlor::codec::CodecError& error) {
      return error.message();
    }
    return std::string();
  };
  // rfind with position 0 matches at the start or not at all, so this is a prefix test: the
  // message must name the unknown key and begin the list of accepted ones, while the rest of that
  // list is left open.
  EXPECT_EQ(failure(R"({"ticker":["A"]})").rfind("unknown field `ticker`, expected one of `tickers`", 0), 0u)
      << failure(R"({"ticker":["A"]})");
  // Values are not coerced: a lone string is no one-element ticker list, and a string is no
  // number.
  EXPECT_NE(failure(R"({"tickers":"A"})"), "");
  EXPECT_NE(failure(R"({"initial_capital":"big"})"), "");
}

TEST(ZirTradingConfig, TheObjectiveAndItsRelativeFitnessVersion) {
  struct Case {
    const char* validation;  // nullptr: no settings
    std::optional<double> version;
  };
  // Exactly two objective names give a version, 2 and 3. The match is case-sensitive, and a number
  // as objective or an array in place of the settings object counts as not relative instead of
  // raising an error.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"{}", std::nullopt},
      {R"({"fitness_objective":"robust_score"})", std::nullopt},
      {R"({"fitness_objective":"benchmark_relative"})", 2.0},
      {R"({"fitness_objective":"benchmark_relative_v2"})", 3.0},
      {R"({"fitness_objective":"Benchmark_Relative"})", std::nullopt},
      {R"({"fitness_objective":3})", std::nullopt},
      {R"(["benchmark_relative"])", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<JsonValue> validation;
    // A null pointer leaves the optional unset, which keeps "no settings at all" apart from the
    // empty object in the second row.
    if (c.validation != nullptr) validation = json(c.validation);
    EXPECT_EQ(trading::relative_fitness_version(validation), c.version) << (c.validation ? c.validation : "none");
    // The yes/no question must agree with the version lookup in each row: relative exactly when a
    // version exists.
    EXPECT_EQ(trading::is_benchmark_relative(validation), c.version.has_value());
  }
}

// The order matters: members that the arguments lack are appended in this sequence, and the tests
// below build their expected key lists from it.
constexpr const char* kBenchmarkMembers[] = {"portfolio_mode",      "max_positions",
                                             "max_long_positions",  "position_size_pct",
                                             "trade_scenario",      "trade_delay_bars",
                                             "allow_same_bar_exit", "use_prev_bar_equity_for_pos_sizing",
                                             "same_symbol_reentry_delay_bars"};

TEST(BenchmarkExecutionConstraints, OtherObjectivesLeaveTheArgumentsAlone) {
  const JsonValue original = json(R"({"script":"x","max_positions":5,"max_short_positions":2})");
  for (const char* validation : {"", R"({"fitness_objective":"robust_score"})", "{}",
                                 R"({"fitness_objective":"BENCHMARK_RELATIVE"})", R"({"fitness_objective":null})"}) {
    JsonValue arguments = original;
    std::optional<JsonValue> settings;
    // An empty text skips parsing and leaves the settings unset, so the loop covers absent
    // settings as well as other objectives, a wrong-case name and a null objective.
    if (*validation != '\0') settings = json(validation);
    trading::apply_benchmark_execution_constraints(arguments, settings);
    EXPECT_EQ(arguments, original) << validation;
  }
}

TEST(BenchmarkExecutionConstraints, BenchmarkRelativeRunsTradeOnePositionFullyInvested) {
  const std::optional<JsonValue> v2 = json(R"({"fitness_objective":"benchmark_relative_v2"})");
  JsonValue arguments = json(R"({"script":"x","max_positions":5,"max_short_positions":2,"tickers":["A"]})");
  // Of the members given, max_positions changes from 5 to 1 in its place, max_short_positions is
  // removed, and script and tickers stay untouched.
  trading::apply_benchmark_execution_constraints(arguments, v2);
  // Existing members keep their place, new ones follow in table order.
  std::vector<std::string> expected_keys = {"script", "max_positions", "tickers"};
  for (const char* key : kBenchmarkMembers) {
    // max_positions is skipped because it already stands second in the list, where the input had
    // it.
    if (std::string(key) != "max_positions") expected_keys.push_back(key);
  }
  EXPECT_EQ(keys_of(arguments), expected_keys);
  EXPECT_EQ(quenlor::codec::to_json_text(arguments),
            R"({"script":"x","max_positions":1,"tickers":["A"],"portfolio_mode":"portfolio","max_long_positions":1,)"
            R"("position_size_pct":100.0,"trade_scenario":"next_bar_open_stops_intraday","trade_delay_bars":1,)"
            R"("allow_same_bar_exit":false,"use_prev_bar_equity_for_pos_sizing":true,"same_symbol_reentry_delay_bars":1})");
  // The kind of number is part of the contract: the size is a floating-point 100.0 while the
  // position limit is an integer 1.
  EXPECT_TRUE(arguments["position_size_pct"].is_number_float());
  EXPECT_TRUE(arguments["max_long_positions"].is_number_integer());

  JsonValue twice = arguments;
  // Applying the constraints a second time must change nothing, not even the member order.
  trading::apply_benchmark_execution_constraints(twice, v2);
  EXPECT_EQ(quenlor::codec::to_json_text(twice), quenlor::codec::to_json_text(arguments));

  // A default JsonValue is null. It is turned into an object that holds just the nine table
  // members, in table order.
  JsonValue null_arguments;
  trading::apply_benchmark_execution_constraints(null_arguments, json(R"({"fitness_objective":"benchmark_relative"})"));
  EXPECT_EQ(keys_of(null_arguments), std::vector<std::string>(std::begin(kBenchmarkMembers), std::end(kBenchmarkMembers)));
  // Other values that are not objects cannot take members and must come back unchanged.
  for (const char* other : {"5", R"("text")", "[1]", "true"}) {
    JsonValue value = json(other);
    trading::apply_benchmark_execution_constraints(value, v2);
    EXPECT_EQ(value, json(other)) << other;
  }
}

}  // namespace
