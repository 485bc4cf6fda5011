// The evaluation settings of evolution sessions: the holdout split, the
// objective and validation rules, the settings fed back in, the
// evaluation contexts and the saved settings' record.
#include "app/evolution/evaluation_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec/codec_error.h"
#include "support/temp_folder.h"

namespace {

using namespace quenlor::app::evolution;
using Json = nlohmann::ordered_json;

// The starting point for the tests here. Only the provider is set; the rest are the defaults of
// ZirTradingConfig, which the expectations rely on: the window 2020-01-02 to 2020-06-30 and the
// tickers AAPL and MSFT. Changing those defaults shifts most of the dates below.
ZirTradingConfig base() {
  ZirTradingConfig config;
  config.provider = "vesko";
  return config;
}

// Builds saved settings through the same decoder the commands use, from a copy, so the caller's
// JSON stays usable. A record that does not read throws CodecError.
ZirEvaluationConfigDto saved(const Json& json) {
  return quenlor::codec::read_json_value<ZirEvaluationConfigDto>(Json(json));
}

TEST(EvaluationConfig, WithoutSavedSettingsTheDefaultsHoldBackTheLastFifth) {
  // The default window spans 180 days and a fifth of that is 36. Counting 36 back from 2020-06-30
  // gives 2020-05-25 as the last fit day, and the holdout starts on the day after.
  const ZirEvaluationSetup setup = configure_zir_evaluation(base(), std::nullopt, false);
  EXPECT_EQ(setup.evaluation_config.objective, "robust_score");
  EXPECT_EQ(setup.evaluation_config.final_holdout_fraction, 0.2);
  ASSERT_TRUE(setup.holdout);
  EXPECT_EQ(*setup.holdout, (HoldoutPlan{"2020-05-26", "2020-06-30"}));
  EXPECT_EQ(setup.config.start_date, "2020-01-02");
  EXPECT_EQ(setup.config.end_date, "2020-05-25");
  // The saved settings keep the whole window.
  EXPECT_EQ(setup.evaluation_config.start_date, "2020-01-02");
  EXPECT_EQ(setup.evaluation_config.end_date, "2020-06-30");
  // An assertion that stops the test, because the lines below dereference the value.
  ASSERT_TRUE(setup.config.validation);
  EXPECT_EQ((*setup.config.validation)["validation_mode"], "walk_forward");
  EXPECT_EQ((*setup.config.validation)["wf_folds"], 5);
  EXPECT_EQ((*setup.config.validation)["min_trades"], 30);
  // Unlike the dates, the validation rules are the same in the run's settings and in the saved
  // ones.
  EXPECT_EQ(setup.evaluation_config.validation, setup.config.validation);
  EXPECT_FALSE(setup.config.validation->contains("search_mode"));
}

// The objective is trimmed and lower-cased; an unknown or blank one becomes "robust_score".
// Choosing "sharpe" turns off both the holdout and the validation. A fraction of 1.0, 0 or below
// is saved as 0, meaning no holdout, whereas 0.95 is saved as given and capped only when the
// window is split.
TEST(EvaluationConfig, ObjectiveAndFractionDecideTheHoldout) {
  struct Case {
    const char* name;
    Json settings;
    std::string objective;
    // The fraction as saved, which can be positive although no holdout results: four days at 0.9
    // come to 3.6, rounded to 4, which would leave nothing to fit on. At 0.5 two days are held
    // back and the split stands.
    double saved_fraction;
    std::optional<HoldoutPlan> holdout;
    bool validation;
  };
  const Case cases[] = {
      {"sharpe, spaced and capitalised", {{"objective", " Sharpe "}}, "sharpe", 0.0, std::nullopt, false},
      {"another objective",
       {{"objective", "calmar"}},
       "robust_score",
       0.2,
       HoldoutPlan{"2020-05-26", "2020-06-30"},
       true},
      {"blank objective", {{"objective", "  "}}, "robust_score", 0.2, HoldoutPlan{"2020-05-26", "2020-06-30"}, true},
      {"fraction 1.0", {{"finalHoldoutFraction", 1.0}}, "robust_score", 0.0, std::nullopt, true},
      {"fraction 0", {{"finalHoldoutFraction", 0}}, "robust_score", 0.0, std::nullopt, true},
      {"fraction -0.1", {{"finalHoldoutFraction", -0.1}}, "robust_score", 0.0, std::nullopt, true},
      // 0.9 of 180 days is 162: the fit window keeps 18.
      {"fraction 0.95 split as 0.9",
       {{"finalHoldoutFraction", 0.95}},
       "robust_score",
       0.95,
       HoldoutPlan{"2020-01-21", "2020-06-30"},
       true},
      {"four days at 0.9",
       {{"startDate", "2021-03-01"}, {"endDate", "2021-03-05"}, {"finalHoldoutFraction", 0.9}},
       "robust_score",
       0.9,
       std::nullopt,
       true},
      {"four days at 0.5",
       {{"startDate", "2021-03-01"}, {"endDate", "2021-03-05"}, {"finalHoldoutFraction", 0.5}},
       "robust_score",
       0.5,
       HoldoutPlan{"2021-03-04", "2021-03-05"},
       true},
      {"three days", {{"startDate", "2021-03-01"}, {"endDate", "2021-03-04"}}, "robust_score", 0.2, std::nullopt, true},
      {"unreadable date", {{"startDate", "2021/03/01"}}, "robust_score", 0.2, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZirEvaluationSetup setup = configure_zir_evaluation(base(), saved(c.settings), false);
    EXPECT_EQ(setup.evaluation_config.objective, c.objective);
    EXPECT_EQ(setup.evaluation_config.final_holdout_fraction, c.saved_fraction);
    // A window too short to split, or a date that does not read, is not an error: the holdout is
    // simply absent and the validation stays.
    EXPECT_EQ(setup.holdout, c.holdout);
    EXPECT_EQ(setup.config.validation.has_value(), c.validation);
    EXPECT_EQ(setup.evaluation_config.validation.has_value(), c.validation);
  }
}

TEST(EvaluationConfig, HalfADayRoundsAwayFromZero) {
  // 5 days at 0.3: 1.5 days held out rounds to 2.
  const auto setup = configure_zir_evaluation(
      base(), saved({{"startDate", "2021-03-01"}, {"endDate", "2021-03-06"}, {"finalHoldoutFraction", 0.3}}), false);
  // Two days back from 2021-03-06 make 2021-03-04 the last fit day. Cutting 1.5 down to 1 would
  // have made it 2021-03-05.
  EXPECT_EQ(setup.holdout, (HoldoutPlan{"2021-03-05", "2021-03-06"}));
  EXPECT_EQ(setup.config.end_date, "2021-03-04");
}

// The saved wf_folds replaces the default, but validation_mode and holdout_fraction are overridden
// whatever was saved: "holdout" becomes "walk_forward" and 0.3 becomes 0.0.
TEST(EvaluationConfig, SavedValidationIsMergedButTheModeIsForced) {
  const auto setup = configure_zir_evaluation(base(),
                                              saved({{"validation",
                                                      {{"wf_folds", 3},
                                                       {"holdout_fraction", 0.3},
                                                       {"validation_mode", "holdout"},
                                                       {"search_mode", "wide_deep"}}}}),
                                              false);
  ASSERT_TRUE(setup.config.validation);
  const Json& v = *setup.config.validation;
  EXPECT_EQ(v["wf_folds"], 3);
  EXPECT_EQ(v["validation_mode"], "walk_forward");
  EXPECT_EQ(v["holdout_fraction"], 0.0);
  // "search_mode" is no robustness setting: kept, unchanged, as the last key.
  std::string last;
  // The JSON type keeps its keys in insertion order, so after the loop this holds the key that was
  // added last.
  for (const auto& [key, value] : v.items()) last = key;
  EXPECT_EQ(last, "search_mode");
  EXPECT_EQ(v["search_mode"], "wide_deep");
}

// An empty ticker list counts as not given and yields the defaults. Tickers and a watchlist can
// stand side by side, neither removing the other. A blank watchlist counts as none, in the run's
// settings and in the saved ones.
TEST(EvaluationConfig, TickersAndWatchlistRules) {
  auto empty = configure_zir_evaluation(base(), saved({{"tickers", Json::array()}}), false);
  EXPECT_EQ(empty.config.tickers, (std::vector<std::string>{"AAPL", "MSFT"}));
  auto both = configure_zir_evaluation(base(), saved({{"tickers", {"ACME"}}, {"watchlist", "Tech"}}), false);
  EXPECT_EQ(both.config.tickers, (std::vector<std::string>{"ACME"}));
  EXPECT_EQ(both.config.watchlist, "Tech");
  auto blank = configure_zir_evaluation(base(), saved({{"watchlist", "  "}}), false);
  EXPECT_FALSE(blank.config.watchlist);
  EXPECT_FALSE(blank.evaluation_config.watchlist);
}

// Saved settings are fed back in when a session is restored, so a second pass must change nothing.
// This depends on saving the whole window: if the shortened end 2020-05-25 were saved, the second
// pass would hold back a fifth of what was left and the fit window would shrink each time.
TEST(EvaluationConfig, TheEffectiveSettingsReproduceThemselves) {
  for (const Json& settings : {Json::object(), Json{{"objective", "sharpe"}, {"tickers", {"ACME", "BOLT"}}},
                               Json{{"finalHoldoutFraction", 0.35},
                                    {"validation", {{"min_trades", 5}, {"search_mode", "wide_deep"}}},
                                    {"initialCapital", 25000},
                                    {"timeframe", "1h"}}}) {
    SCOPED_TRACE(settings.dump());
    const auto first = configure_zir_evaluation(base(), saved(settings), true);
    // Starts from the same base again with the alignment off, so a match has to come from the
    // saved settings themselves.
    const auto again = configure_zir_evaluation(base(), first.evaluation_config, false);
    EXPECT_EQ(again.evaluation_config, first.evaluation_config);
    EXPECT_EQ(again.config, first.config);
    EXPECT_EQ(again.holdout, first.holdout);
  }
}

TEST(EvaluationConfig, ContextsMatchAcrossTrialCountsOnly) {
  const auto setup = configure_zir_evaluation(base(), std::nullopt, false);
  const Json expected = expected_evaluation_context(setup.config);
  // The context describes the fit window, so its end is the last day before the holdout and not
  // the end of the whole window.
  EXPECT_EQ(expected["fit_end"], "2020-05-25");
  EXPECT_FALSE(expected["validation"].contains("num_trials"));
  Json trials = expected;
  // Both keys depend on how many trials have been made, so the canonical form drops them and
  // results from different points of a search still compare as equal. A real rule such as
  // min_trades, 31 against 30, has to keep the contexts apart.
  trials["validation"]["num_trials"] = 40;
  trials["validation"]["trial_sharpes_per_observation"] = {0.1, 0.2};
  EXPECT_EQ(canonical_evaluation_context(trials), expected);
  Json trades = expected;
  trades["validation"]["min_trades"] = 31;
  EXPECT_NE(canonical_evaluation_context(trades), expected);
}

TEST(EvaluationConfig, TheSavedRecordReadsAndWritesAllTenKeys) {
  const ZirEvaluationConfigDto empty;
  // Unset fields are written as null instead of being left out, and the order of the keys is part
  // of what is compared. The array form below relies on position: the second element is the
  // watchlist and the seventh the initial capital.
  EXPECT_EQ(quenlor::codec::to_json_text(empty),
            R"({"tickers":null,"watchlist":null,"startDate":null,"endDate":null,"timeframe":null,"provider":null,)"
            R"("initialCapital":null,"objective":null,"finalHoldoutFraction":null,"validation":null})");
  EXPECT_EQ(
      quenlor::codec::read_json_text<ZirEvaluationConfigDto>(R"([null,"Tech",null,null,null,null,5000,null,null,null])")
          .initial_capital,
      5000.0);
  struct Case {
    const char* text;
    const char* message;
  };
  // These go through the text reader because a repeated key can be seen only there; a parsed JSON
  // object holds one value for each key.
  for (const Case& c : {Case{R"({"tickers":"ACME"})", "invalid type"}, Case{R"({"objective":1})", "invalid type"},
                        Case{R"({"objective":"a","objective":"b"})", "duplicate field `objective`"},
                        Case{R"([null,null])", "struct ZirEvaluationConfigDto with 10 elements"}}) {
    SCOPED_TRACE(c.text);
    try {
      (void)quenlor::codec::read_json_text<ZirEvaluationConfigDto>(c.text);
      // Reached only if the read did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "read";
    } catch (const quenlor::codec::CodecError& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
  }
  // The command arguments arrive as JSON values.
  try {
    (void)saved(Json::parse("[null,null,null,null,null,null,null,null,null,null,null]"));
    ADD_FAILURE() << "read";
  } catch (const quenlor::codec::CodecError& e) {
    EXPECT_NE(e.message().find("fewer elements in array"), std::string::npos) << e.message();
  }
}

TEST(EvaluationConfig, DayTradingWatchlistsAlignTheWindowToTheirSessions) {
  test_support::TempFolder folder;
  // The sections are out of order on purpose: the window must run from the earliest to the latest,
  // 2021-03-01 to 2021-03-04, and not from the first listed to the last. The entries also name
  // their symbol in two ways, as a ticker under "data" or as a plain "symbol".
  const auto store = folder.file("store.json", Json{{"watchlists",
                                                     {{{"id", "dt"},
                                                       {"type", "day_trading"},
                                                       {"items",
                                                        {{{"sectionId", "2021-03-04"}, {"data", {{"ticker", "ACME"}}}},
                                                         {{"sectionId", "2021-03-01"}, {"symbol", "BOLT"}},
                                                         {{"sectionId", "2021-03-02"}, {"symbol", "ACME"}}}}},
                                                      {{"id", "plain"}, {"items", {{{"symbol", "ACME"}}}}}}}}
                                                   .dump());
  ZirTradingConfig config = base();
  config.watchlist_store = store;
  // The last argument turns the alignment on. With "sharpe" there is no holdout, so the dates
  // checked below come from the alignment alone.
  const auto aligned = configure_zir_evaluation(config, saved({{"watchlist", "dt"}, {"objective", "sharpe"}}), true);
  ASSERT_TRUE(aligned.window_alignment);
  EXPECT_EQ(*aligned.window_alignment,
            Json::parse(R"({"reason":"day_trading_watchlist_session_alignment",)"
                        R"("requested":{"start_date":"2020-01-02","end_date":"2020-06-30"},)"
                        R"("effective":{"start_date":"2021-03-01","end_date":"2021-03-04"},"sessions":3})"));
  // The aligned dates are saved in place of the requested ones, so the next pass finds nothing
  // left to align and reports nothing.
  EXPECT_EQ(aligned.evaluation_config.start_date, "2021-03-01");
  EXPECT_EQ(aligned.evaluation_config.end_date, "2021-03-04");
  // Already aligned, a plain list, alignment off: nothing changes.
  const auto again = configure_zir_evaluation(config, aligned.evaluation_config, true);
  EXPECT_FALSE(again.window_alignment);
  EXPECT_FALSE(configure_zir_evaluation(config, saved({{"watchlist", "plain"}}), true).window_alignment);
  EXPECT_FALSE(configure_zir_evaluation(config, saved({{"watchlist", "dt"}}), false).window_alignment);
}

TEST(EvaluationConfig, SessionSettingsAndSnapshotNames) {
  // Two calls, to show that each session gets its own random seed while the other settings are
  // fixed.
  const auto a = build_evolution_config();
  const auto b = build_evolution_config();
  EXPECT_EQ(a.max_population, 100u);
  EXPECT_EQ(a.hall_of_fame_size, 10u);
  EXPECT_EQ(a.num_islands, 5u);
  EXPECT_NE(a.random_seed, b.random_seed);
  // Stops the test on a wrong count, before the lookups by name, which throw if the key is
  // missing.
  ASSERT_EQ(a.feature_bins.size(), 4u);
  EXPECT_EQ(a.feature_bins.at("drawdown").bins, 16u);
  EXPECT_EQ(a.feature_bins.at("drawdown").min, -0.8);
  // Characters other than those allowed in the name become underscores byte by byte: the hyphen
  // and the slash give one each, and é, two bytes in UTF-8, gives two, so "ab-1/é" ends in three.
  EXPECT_EQ(session_snapshot_name("ab-1/é"), "watchlists.zir.ab_1___.json");
}

}  // namespace
