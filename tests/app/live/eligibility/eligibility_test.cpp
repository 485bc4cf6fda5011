// The eligibility rules and their options, the baseline of an exact
// backtest's metrics, the formula-run side of the evidence (which backtest a
// live request is proven by), and the provenance a Live start demands.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/live/eligibility/eligibility_rules.h"
#include "app/live/eligibility/provenance.h"
#include "app/live/eligibility/trusted_artifact.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/script_runs/run_settings.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace eligibility_test {

using codec::JsonValue;

// The defaults pass every rule: 40 trades against a minimum of 10, mean 0.01 above a bar of 0,
// drawdown 0.1 under a ceiling of 0.5. A case can therefore change one argument and expect one
// reason.
zir::StrategyBaseline baseline(std::uint64_t trades = 40, double mean = 0.01, double drawdown = 0.1) {
  zir::StrategyBaseline b;
  b.recent_window = "w";
  b.mean_return = mean;
  b.stddev_return = 0.02;
  b.win_rate = 0.5;
  b.max_drawdown = drawdown;
  b.n_trades = trades;
  return b;
}

std::vector<std::string> reasons(const JsonValue& cfg, const std::optional<zir::StrategyBaseline>& b) {
  return check_live_eligibility(cfg, b).reasons;
}

TEST(EligibilityRules, ReasonsInOrder) {
  using V = std::vector<std::string>;
  const JsonValue none = JsonValue::object();
  EXPECT_EQ(reasons(JsonValue::parse(R"({"eligibilityMinTrades":0})"), std::nullopt),
            V{"no backtest baseline for this script version (cannot validate)"})
      << "options are not read without a baseline";
  EXPECT_TRUE(check_live_eligibility(none, baseline()).eligible);
  // The table pins the boundaries. Trades may equal the minimum and drawdown may equal the ceiling
  // (0.5 against 50.0% passes), but expectancy must be strictly above its bar, so 0.02 against
  // 0.02 is refused. Several broken rules are reported together in a fixed order: trades,
  // expectancy, drawdown.
  const struct {
    // Options are read by type. The string "12" counts as a minimum of 12, but the float 12.0 is
    // passed over: alone it leaves the default of 10, so 11 trades pass, and next to
    // `eligibility_min_trades` 12 the second spelling decides. "-3" also falls back to 10. An
    // expectancy given as the string "0.5" is ignored, so 0.01 still passes the zero bar.
    const char* cfg;
    zir::StrategyBaseline b;
    // An option out of range adds its own reason, and the comparison still runs with that value. A
    // ceiling of -0.1 therefore gives two reasons for a drawdown of 0.0, while 1.5 gives only the
    // range reason, because 0.6 does not exceed it.
    V expected;
  } cases[] = {
      {"{}", baseline(8), {"only 8 backtest trades (need >= 10)"}},
      {"{}", baseline(40, 0.0), {"expectancy 0.0000 below bar (0.0000)"}},
      {"{}", baseline(40, 0.01, 0.62), {"max drawdown 62.0% exceeds ceiling 50.0%"}},
      {"{}", baseline(40, 0.01, 0.5), {}},
      {R"({"eligibilityMinTrades":"12"})", baseline(11), {"only 11 backtest trades (need >= 12)"}},
      {R"({"eligibilityMinTrades":12.0})", baseline(11), {}},
      {R"({"eligibilityMinTrades":12.0,"eligibility_min_trades":12})", baseline(11),
       {"only 11 backtest trades (need >= 12)"}},
      {R"({"eligibilityMinTrades":0})", baseline(0), {"eligibilityMinTrades must be greater than zero"}},
      {R"({"eligibilityMinTrades":"-3"})", baseline(9), {"only 9 backtest trades (need >= 10)"}},
      {R"({"eligibilityMinExpectancy":0.02})", baseline(40, 0.02), {"expectancy 0.0200 below bar (0.0200)"}},
      {R"({"eligibilityMinExpectancy":"0.5"})", baseline(40, 0.01), {}},
      {R"({"eligibilityMaxDrawdown":1.5})", baseline(40, 0.01, 0.6), {"eligibilityMaxDrawdown must be between 0 and 1"}},
      {R"({"eligibilityMaxDrawdown":-0.1})", baseline(40, 0.01, 0.0),
       {"eligibilityMaxDrawdown must be between 0 and 1", "max drawdown 0.0% exceeds ceiling -10.0%"}},
      {R"({"eligibilityMinTrades":50,"eligibilityMaxDrawdown":0.2})", baseline(3, -0.01, 0.3),
       {"only 3 backtest trades (need >= 50)", "expectancy -0.0100 below bar (0.0000)",
        "max drawdown 30.0% exceeds ceiling 20.0%"}},
  };
  for (const auto& c : cases) {
    const auto verdict = check_live_eligibility(JsonValue::parse(c.cfg), c.b);
    EXPECT_EQ(verdict.reasons, c.expected) << c.cfg << " trades " << c.b.n_trades;
    // The verdict is eligible exactly when the list of reasons is empty.
    EXPECT_EQ(verdict.eligible, c.expected.empty()) << c.cfg;
  }
  // NaN compares false with every number, so a rule written as "refuse if mean <= bar" would let
  // it through. This case requires a refusal, with the value printed as NaN.
  zir::StrategyBaseline nan = baseline();
  nan.mean_return = std::nan("");
  EXPECT_EQ(reasons(none, nan), V{"expectancy NaN below bar (0.0000)"});
}

TEST(EligibilityRules, AllowedAge) {
  // Returns either the number of days or the error text, so accepted and refused options share one
  // form of assertion.
  const auto age = [](const char* cfg) -> std::string {
    try {
      return std::to_string(eligibility_max_age_days(JsonValue::parse(cfg)));
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(age("{}"), "30");
  // A negative number is treated as if the option were absent and gives the default of 30, whereas
  // an explicit zero is an error. A string with a leading plus sign is accepted.
  EXPECT_EQ(age(R"({"eligibilityMaxAgeDays":-5})"), "30");
  EXPECT_EQ(age(R"({"eligibility_max_age_days":"+7"})"), "7");
  EXPECT_EQ(age(R"({"eligibilityMaxAgeDays":0})"), "eligibilityMaxAgeDays must be greater than zero");
  // The largest unsigned 64-bit value draws the "greater than zero" message and not the upper
  // limit; the same bits read as a signed 64-bit number are -1.
  EXPECT_EQ(age(R"({"eligibilityMaxAgeDays":"18446744073709551615"})"),
            "eligibilityMaxAgeDays must be greater than zero");
  EXPECT_EQ(age(R"({"eligibilityMaxAgeDays":1000000})"), "eligibilityMaxAgeDays must be at most 36500");
}

// Rows go into an array in the order given, so a test can repeat a metric name; an object keyed by
// name could not hold both rows.
JsonValue metrics(std::initializer_list<std::pair<const char*, JsonValue>> rows) {
  JsonValue d = JsonValue::object();
  d["data"] = JsonValue::array();
  for (const auto& [name, value] : rows) {
    JsonValue row = JsonValue::object();
    row["Metric"] = name;
    row["Value"] = value;
    d["data"].push_back(row);
  }
  return d;
}

// Gives the error text, or "no error" when a baseline was produced, so an unexpected success shows
// up as a plain string mismatch.
std::string failure_of(const JsonValue& dashboard) {
  try {
    (void)baseline_from_dashboard_metrics(dashboard, "w");
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(EligibilityRules, TheBaselineOfExactBacktestMetrics) {
  // The rows mix integers, floats and a numeric string, all of which must be read as percentages
  // or counts.
  const JsonValue example = metrics({{"AllQty", 42},
                                     {"AllAvgProfitLossPercent", 1.2},
                                     {"WinnersPercent", "55"},
                                     {"MaxSystemDrawdownPercent", -18.5},
                                     {"WinnersAvgProfitPercent", 4},
                                     {"LosersAvgLossPercent", -2.5}});
  const auto b = baseline_from_dashboard_metrics(example, "2020-01-01..2024-12-31");
  EXPECT_EQ(b.n_trades, 42u);
  // Percentages become fractions, 1.2 to 0.012 and 55 to 0.55, and the drawdown loses its sign,
  // -18.5 to 0.185.
  EXPECT_DOUBLE_EQ(b.mean_return, 0.012);
  EXPECT_DOUBLE_EQ(b.win_rate, 0.55);
  // The spread is that of a two-point distribution around the mean. Winners at 0.04 lie 0.028 from
  // 0.012 and losers at -0.025 lie 0.037 from it, weighted 0.55 and 0.45. The variance is
  // 0.0004312 + 0.00061605 = 0.00104725, whose root is about 0.03236.
  EXPECT_NEAR(b.stddev_return, std::sqrt(0.55 * 0.028 * 0.028 + 0.45 * 0.037 * 0.037), 1e-15);
  EXPECT_NEAR(b.stddev_return, 0.03236, 1e-5);
  EXPECT_DOUBLE_EQ(b.max_drawdown, 0.185);
  EXPECT_EQ(b.recent_window, "2020-01-01..2024-12-31");

  EXPECT_EQ(failure_of(metrics({{"AllQty", "n/a"}, {"AllQty", 5}})),
            "exact backend backtest is missing required metric AllQty")
      << "the first row of a name decides";
  // Neither `MaxSystemDrawdownPercent` nor `MaxTradeDrawdownPercent` is present. One of them is
  // enough, so the message names drawdown metrics in general and not a single row.
  EXPECT_EQ(failure_of(metrics({{"AllQty", 5}, {"AllAvgProfitLossPercent", 1}, {"WinnersPercent", 50},
                                {"WinnersAvgProfitPercent", 1}, {"LosersAvgLossPercent", -1}})),
            "exact backend backtest is missing required drawdown metrics");
  // The trade drawdown satisfies the drawdown requirement here, which leaves the winners' average
  // as the first metric found missing.
  EXPECT_EQ(failure_of(metrics({{"AllQty", 5}, {"AllAvgProfitLossPercent", 1}, {"WinnersPercent", 50},
                                {"MaxTradeDrawdownPercent", 7}})),
            "exact backend backtest is missing required metric WinnersAvgProfitPercent");
  // The string "55" was accepted above, but a leading space makes the value unreadable, and an
  // unreadable value is reported as a missing metric. The drawdown rows are absent too, so this
  // also fixes that `WinnersPercent` is checked first.
  EXPECT_EQ(failure_of(metrics({{"AllQty", 5}, {"AllAvgProfitLossPercent", 1}, {"WinnersPercent", " 50"}})),
            "exact backend backtest is missing required metric WinnersPercent")
      << "no surrounding spaces";
  // With no system drawdown the trade drawdown is used, 7 to 0.07. Both averages and the mean are
  // zero, so the computed spread is zero and the result rests on the minimum of 0.0001.
  const auto trade_dd = baseline_from_dashboard_metrics(
      metrics({{"AllQty", 1}, {"AllAvgProfitLossPercent", 0}, {"WinnersPercent", 50}, {"MaxTradeDrawdownPercent", 7},
               {"WinnersAvgProfitPercent", 0}, {"LosersAvgLossPercent", 0}, {"StandardError", 2}}),
      "w");
  EXPECT_DOUBLE_EQ(trade_dd.max_drawdown, 0.07);
  EXPECT_DOUBLE_EQ(trade_dd.stddev_return, 0.0001) << "one trade has no standard-error term; the floor applies";
  // The win rate of 150% is capped at 1.0. The averages give no spread, so the standard error
  // decides: 2% times the root of the trade count, sqrt(3) * 0.02, or about 0.0346. The count used
  // is the rounded 3, not 2.5.
  const auto rounded = baseline_from_dashboard_metrics(
      metrics({{"AllQty", 2.5}, {"AllAvgProfitLossPercent", 0}, {"WinnersPercent", 150}, {"MaxSystemDrawdownPercent", 1},
               {"WinnersAvgProfitPercent", 0}, {"LosersAvgLossPercent", 0}, {"StandardError", 2}}),
      "w");
  EXPECT_EQ(rounded.n_trades, 3u) << "halves away from zero";
  EXPECT_DOUBLE_EQ(rounded.win_rate, 1.0);
  EXPECT_DOUBLE_EQ(rounded.stddev_return, std::sqrt(3.0) * 0.02);
}

// --- The formula-run side --------------------------------------------------------

std::string config_failure(const JsonValue& request) {
  try {
    (void)eligibility_backtest_config(request);
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(EligibilityEvidence, TheLiveRequestAgainstTheRecordedBacktest) {
  // The parser's own message is captured at run time, so the table checks that it reaches the
  // caller unchanged without repeating its wording here.
  std::string fortnight_text;
  try {
    (void)parse_bar_size("fortnight");
  } catch (const std::exception& e) {
    fortnight_text = e.what();
  }
  // If the parser accepted "fortnight", the text would be empty and the case below would compare
  // against nothing meaningful, so the test stops here.
  ASSERT_FALSE(fortnight_text.empty());
  // Each request carries the recorded backtest's settings in `backtest_arguments`, and the live
  // settings must agree with them. `eligibilityProvider` takes precedence over `provider`, so a
  // request may trade through "tws" and be proven by a "vesko" backtest. Timeframes are compared
  // by meaning: "daily" and " 1 DAY " both equal "1d".
  const struct {
    // Capital is compared only if the backtest recorded a value: null or absent passes, yet 0
    // against 0 is refused. Ticker lists are compared as normalized sets, so "$AAPL" and "msft"
    // match "AAPL", "MSFT", "aapl". Explicit tickers cannot match a backtest recorded by
    // watchlist, and " w" does not match "w" because watchlist names are not trimmed.
    const char* request;
    // For the remaining settings, the numbers 5 and 5.0 are equal, a setting present on the live
    // side only is a mismatch, and text is compared with case, so "a" differs from "A".
    std::string failure;
  } cases[] = {
      {R"({"provider":"tws","eligibilityProvider":"vesko","backtest_arguments":{"provider":"vesko"}})", "no error"},
      {R"({"provider":"vesko","eligibilityProvider":"tws","backtest_arguments":{"provider":" VESKO "}})",
       "Eligibility provider does not match the recorded backtest"},
      {R"({"timeframe":"fortnight","backtest_arguments":{"timeframe":"fortnight"}})", fortnight_text},
      {R"({"timeframe":"1d","backtest_arguments":{"timeframe":"daily"}})", "no error"},
      {R"({"timeframe":" 1 DAY ","backtest_arguments":{"timeframe":"1d"}})", "no error"},
      {R"({"timeframe":"5m","backtest_arguments":{"timeframe":"1d"}})",
       "Live timeframe does not match the recorded backtest"},
      {R"({"initialCapital":100000,"backtest_arguments":{"initial_capital":null}})", "no error"},
      {R"({"initialCapital":5,"backtest_arguments":{}})", "no error"},
      {R"({"initialCapital":0,"backtest_arguments":{"initial_capital":0}})",
       "Initial capital does not match the recorded backtest"},
      {R"({"tickers":["msft","$AAPL"],"backtest_arguments":{"tickers":["AAPL","MSFT","aapl"]}})", "no error"},
      {R"({"tickers":["msft","$AAPL"],"backtest_arguments":{"watchlist":"w"}})",
       "Explicit live tickers do not match the recorded backtest universe"},
      {R"({"tickers":["msft"],"backtest_arguments":{"tickers":["AAPL"]}})",
       "Live tickers do not match the recorded backtest universe"},
      {R"({"watchlistId":" w","backtest_arguments":{"watchlist":"w"}})",
       "Live universe does not match the recorded backtest"},
      {R"({"index":"SP500","backtest_arguments":{"index":"SP500"}})", "no error"},
      {R"({"max_positions":5,"backtest_arguments":{"max_positions":5.0}})", "no error"},
      {R"({"validation":{"a":1},"backtest_arguments":{}})", "validation does not match the recorded backtest"},
      {R"({"portfolio_mode":null,"backtest_arguments":{"portfolio_mode":null}})", "no error"},
      {R"({"trade_scenario":"a","backtest_arguments":{"trade_scenario":"A"}})",
       "trade_scenario does not match the recorded backtest"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_failure(JsonValue::parse(c.request)), c.failure) << c.request;

  // The derived config describes the backtest and not the live session: the provider becomes the
  // eligibility provider, the report fields are dropped, and the recorded start and end dates are
  // turned into a `dateRange`.
  const JsonValue derived = eligibility_backtest_config(JsonValue::parse(
      R"({"provider":"tws","eligibilityProvider":"vesko","report_id":"r","report_scope":"s",
          "backtest_arguments":{"start_date":"2020-01-01","end_date":"2024-12-31","tickers":["AAPL"]}})"));
  EXPECT_EQ(derived["provider"], "vesko");
  EXPECT_FALSE(derived.contains("report_id"));
  EXPECT_FALSE(derived.contains("report_scope"));
  EXPECT_EQ(derived["dateRange"]["start"], "2020-01-01");
}

TEST(EligibilityEvidence, ReferencesAndPublications) {
  const std::string script = "Buy = 1;";
  const JsonValue cfg = JsonValue::parse(
      R"({"provider":"VESKO","timeframe":"1d","dateRange":{"start":"2020-01-01","end":"2024-12-31"},"initialCapital":50000})");
  const EligibilityRef ref = eligibility_backtest_ref(script, cfg, {"msft", "AAPL"});
  // The identity is normalized before it is used: "VESKO" is lowered, and "msft", "AAPL" become
  // the sorted "AAPL", "MSFT". Differences in spelling or order therefore lead to the same
  // identity.
  EXPECT_EQ(ref.identity, runtime_identity("vesko", "1d", "2020-01-01", "2024-12-31", 50000, {"AAPL", "MSFT"}));
  EXPECT_EQ(ref.reference.substr(0, 3), "rt-");
  // The prefix takes 3 characters and the digest the other 64.
  EXPECT_EQ(ref.reference.size(), 67u);
  // An empty config is filled with defaults for the provider, timeframe, both dates and the
  // capital. Changing any of them changes the references of requests that leave those fields out.
  EXPECT_EQ(eligibility_backtest_ref(script, JsonValue::object(), {"AAPL"}).identity,
            runtime_identity("vesko", "1d", "2000-01-01", "2024-12-31", 100000, {"AAPL"}));

  const JsonValue a = JsonValue::parse(R"({"tickers":["AAPL"]})");
  const JsonValue failing = JsonValue::parse(R"({"timeframe":"5m","backtest_arguments":{"timeframe":"1d"}})");
  const JsonValue fallback = JsonValue::object();
  // Four requests yield two publications. The second `a` has the same reference as the first,
  // `failing` has conflicting timeframes and is skipped without an exception, and `fallback` names
  // no tickers, so it takes the list passed as the third argument.
  const auto pubs = canonical_evidence_publications(script, {a, a, failing, fallback}, {"MSFT"}, {});
  ASSERT_EQ(pubs.size(), 2u) << "a repeat and a failing request publish nothing";
  EXPECT_EQ(pubs[0].identity.tickers, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(pubs[1].identity.tickers, std::vector<std::string>{"MSFT"}) << "the fallback tickers";
  // The last argument holds references that are already published; a request that resolves to one
  // of them is left out.
  EXPECT_TRUE(canonical_evidence_publications(script, {a}, {}, {pubs[0].reference}).empty())
      << "already published";
}

TEST(EligibilityEvidence, WritersNeverFailTheirCaller) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("HOME", home.path().string());
  const auto key = trusted_baseline_key(*MasterKey::generate());
  const auto identity = runtime_identity("vesko", "1d", "2020-01-01", "2024-12-31", 100000, {"AAPL"});
  // Has the shape of a real reference, "rt-" and 64 characters. Both writes below use it, so the
  // file missing after the first and present after the second can be told apart.
  const std::string ref = "rt-" + std::string(64, 'a');
  // The call has to return normally although `AllQty` is absent, since an exception escaping here
  // would fail the test.
  persist_baseline_artifact_for_identity(key, ref, "s", identity, JsonValue::parse(R"({"data":[]})"));
  EXPECT_FALSE(std::filesystem::exists(trusted_backtest_path(ref))) << "a missing metric writes nothing";
  const JsonValue good = JsonValue::parse(R"({"data":[{"Metric":"AllQty","Value":12},
      {"Metric":"AllAvgProfitLossPercent","Value":1},{"Metric":"WinnersPercent","Value":50},
      {"Metric":"MaxSystemDrawdownPercent","Value":-10},{"Metric":"WinnersAvgProfitPercent","Value":3},
      {"Metric":"LosersAvgLossPercent","Value":-1}]})");
  // This writer builds the identity itself from the config, tickers and dates. The config names
  // only a provider, so the comparison below also depends on the default timeframe "1d" and
  // capital 100000.
  persist_strategy_baseline_artifact(key, ref, "s", JsonValue::parse(R"({"provider":"vesko"})"), {"AAPL"}, good,
                                     "2020-01-01", "2024-12-31");
  ASSERT_TRUE(std::filesystem::exists(trusted_backtest_path(ref)));
  std::ifstream in(trusted_backtest_path(ref));
  const JsonValue written = JsonValue::parse(in);
  EXPECT_EQ(written["identity"], codec::to_json_value(identity));
  // The window is composed from the two date arguments, joined by two dots.
  EXPECT_EQ(written["baseline"]["recent_window"], "2020-01-01..2024-12-31");
  EXPECT_EQ(written["baseline"]["n_trades"], 12);
}

// --- Provenance ---------------------------------------------------------------------

constexpr const char* kScript = "Buy = C > O; Sell = C < O;";

std::string today_minus(int days) {
  const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  return zir::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)).substr(0, 10);
}

// Holds a complete, valid piece of evidence that each test then damages in one respect. Members
// initialize in order, so HOME already points at the temporary folder when the constructor body
// writes the artifact.
struct Provenance : ::testing::Test {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  TrustedBaselineKey key = trusted_baseline_key(*MasterKey::generate());
  // The key is fetched through the fixture when validation asks for it, so the closure must not
  // outlive the fixture.
  TrustedBaselineKeySource source = [this] { return key; };
  JsonValue cfg = JsonValue::parse(R"({"provider":"vesko","timeframe":"1d","tickers":["AAPL","MSFT"]})");
  std::vector<std::string> tickers = {"AAPL", "MSFT"};
  std::string ref;
  std::filesystem::path artifact;

  Provenance() {
    // The date range has to be set before the reference is computed, because it is part of the
    // identity; setting it later would leave `ref` describing another backtest.
    cfg["dateRange"] = {{"start", "2024-01-01"}, {"end", today_minus(1)}};
    const EligibilityRef expected = eligibility_backtest_ref(kScript, eligibility_backtest_config(cfg), tickers);
    ref = expected.reference;
    artifact = persist_trusted_baseline_artifact(key, ref, kScript, baseline(), expected.identity);
    // The surrounding spaces are deliberate test input: the reference is trimmed before it is
    // compared, and the undamaged config must still pass.
    cfg["backtestRef"] = " " + ref + " ";
    cfg["confidenceBaselinePath"] = artifact.string();
  }

  // The script and the `tickers` argument stay fixed, so a case can fail only through what it
  // changed in the config.
  std::string failure(const JsonValue& c) {
    try {
      (void)validate_live_baseline_provenance(source, c, kScript, tickers);
      return "no error";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Works on a copy, so the cases cannot affect one another or the fixture's valid config.
  JsonValue with(const char* key_name, JsonValue value) const {
    JsonValue c = cfg;
    c[key_name] = std::move(value);
    return c;
  }
};

TEST_F(Provenance, OnlyTheApplicationsOwnArtifactOfThisBacktest) {
  EXPECT_EQ(failure(cfg), "no error");
  // The returned baseline equals the one the constructor stored, so it passes through the artifact
  // file without loss.
  EXPECT_EQ(validate_live_baseline_provenance(source, cfg, kScript, tickers), baseline());
  JsonValue no_ref = cfg;
  no_ref.erase("backtestRef");
  JsonValue no_path = cfg;
  no_path.erase("confidenceBaselinePath");
  const std::filesystem::path copy = home.path() / "copy.json";
  std::filesystem::copy_file(artifact, copy);
  const std::filesystem::path link = artifact.parent_path() / "link.json";
  std::filesystem::create_symlink(artifact, link);
  // The error text names the resolved directory. A temporary folder may itself be reached through
  // a symbolic link, and then the plain path would not match.
  const std::filesystem::path canonical_root = std::filesystem::canonical(trusted_backtest_root());
  // The cases also fix the order of the checks: the reference must be present, then match, and
  // only then is the path examined. The missing file lies outside the trusted folder, yet its
  // resolution error is what is reported, so the path is resolved before its location is judged.
  const struct {
    const char* name;
    JsonValue cfg;
    std::string failure;
  } cases[] = {
      {"no reference", no_ref, "Live requires a non-empty backtestRef"},
      {"blank reference", with("backtestRef", "  "), "Live requires a non-empty backtestRef"},
      {"another reference", with("backtestRef", "rt-1"),
       "backtestRef does not match this exact script, provider, timeframe, date range, universe, and initial capital"},
      {"another universe", with("tickers", JsonValue::array({"AAPL"})),
       "backtestRef does not match this exact script, provider, timeframe, date range, universe, and initial capital"},
      {"no artifact path", no_path,
       "Live requires a backend-owned baseline artifact; inline metrics are not authoritative"},
      {"a link inside the folder", with("strategyBaselinePath", link.string()), "no error"},
      {"a copy elsewhere", with("confidenceBaselinePath", copy.string()),
       "baseline artifact must be under the backend-owned directory " + canonical_root.string()},
      {"a missing file", with("confidenceBaselinePath", (home.path() / "none.json").string()),
       "failed to resolve baseline artifact " + (home.path() / "none.json").string() +
           ": No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.cfg), c.failure) << c.name;
  // The contents and the folder are right here and only the file name differs; the path must be
  // the one that belongs to the reference.
  const std::filesystem::path other = artifact.parent_path() / "other.json";
  std::filesystem::copy_file(artifact, other);
  EXPECT_EQ(failure(with("confidenceBaselinePath", other.string())), "baseline artifact path does not match backtestRef");
}

TEST_F(Provenance, AForgedOrStaleArtifactIsRefused) {
  std::ifstream in(artifact);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::string forged = text;
  // The search text is 14 characters long and relies on the artifact being written with a space
  // after the colon. If it were not found, `replace` would throw on the `npos` position, so the
  // test cannot go on with an unchanged file.
  forged.replace(forged.find("\"n_trades\": 40"), 14, "\"n_trades\": 90");
  // Only the artifact is rewritten, so its stored MAC no longer fits the contents. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the validation
  // reads it.
  std::ofstream(artifact, std::ios::trunc) << forged;
  EXPECT_EQ(failure(cfg), kArtifactNotAuthenticated);
  // The forged file is still in place, yet the key source's own error must come through and not
  // the authentication message.
  TrustedBaselineKeySource signed_out = []() -> TrustedBaselineKey {
    throw std::runtime_error("trusted baseline key unavailable: not authenticated");
  };
  try {
    (void)validate_live_baseline_provenance(signed_out, cfg, kScript, tickers);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "trusted baseline key unavailable: not authenticated");
  }
  // Putting back the exact bytes makes the artifact valid again, so authentication depends on the
  // contents and not on when the file was written.
  std::ofstream(artifact, std::ios::trunc) << text;
  EXPECT_EQ(failure(cfg), "no error");
  // A zero age is rejected as a bad option even though the artifact itself was only just created.
  EXPECT_EQ(failure(with("eligibilityMaxAgeDays", 0)), "eligibilityMaxAgeDays must be greater than zero");
}

TEST_F(Provenance, TheStartsSequence) {
  // Unlike `failure`, this goes through `prove_live_eligibility`, which checks the provenance and
  // then applies the rules; a refusal from either step carries the same "strategy is not
  // live-eligible" prefix.
  const auto refusal = [&](const JsonValue& c) -> std::string {
    try {
      (void)prove_live_eligibility(source, c, kScript, tickers);
      return "no error";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  JsonValue no_ref = cfg;
  no_ref.erase("backtestRef");
  EXPECT_EQ(refusal(no_ref), "strategy is not live-eligible: Live requires a non-empty backtestRef");
  EXPECT_EQ(refusal(cfg), "no error");
  // The weak baseline is stored under the same reference and identity, so `cfg` still passes the
  // provenance checks and the refusal comes from the rules alone: 3 trades are below 10 and -0.01
  // is not above 0, with the two reasons joined by "; ".
  const EligibilityRef expected = eligibility_backtest_ref(kScript, eligibility_backtest_config(cfg), tickers);
  (void)persist_trusted_baseline_artifact(key, ref, kScript, baseline(3, -0.01), expected.identity);
  EXPECT_EQ(refusal(cfg),
            "strategy is not live-eligible: only 3 backtest trades (need >= 10); expectancy -0.0100 below bar (0.0000)");
}

}  // namespace eligibility_test
}  // namespace quenlor::app
