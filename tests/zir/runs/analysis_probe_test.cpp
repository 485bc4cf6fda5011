// Chart analysis runs and the sizing probe: what the provider is asked, the
// action the script sees, where a failing run stops, and the probe's report
// and its all-failed error.
#include <gtest/gtest.h>

#include "run_fixtures.h"
#include "zir/runs/analysis_run.h"
#include "zir/runs/sizing_probe_run.h"

namespace zir::testing {
namespace {

// Gives each named ticker the same series, starting on 1 January 2024. Any other ticker has no
// data, which is how the tests provoke a failed read; an empty list makes every read fail.
std::shared_ptr<RecordingProvider> daily(std::initializer_list<const char*> names) {
  auto provider = std::make_shared<RecordingProvider>();
  for (const char* name : names) provider->add(name, zigzag_bars(60, 50, 1, make_utc(2024, 1, 1, 14, 30)));
  return provider;
}

// The defaults suit tests that are not about dates: ticker AAA, daily bars, from 10 January to the
// end of 2024.
AnalysisSettings analysis(std::string source, BarSize bar_size = BarSize::Kind::Daily,
                          UtcDateTime start = make_utc(2024, 1, 10)) {
  return AnalysisSettings{std::move(source), Ticker::symbol("AAA"), bar_size, start, make_utc(2024, 12, 31)};
}

TEST(Analysis, ASyntaxErrorReadsNothing) {
  auto provider = daily({"AAA"});
  auto interpreter = interpreter_over(provider);
  const auto error = run_analysis(*interpreter, analysis("x = (C > ;"));
  // The error is dereferenced below, so the test must stop here if there is none.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), ZirErrorKind::Parser);
  EXPECT_TRUE(error->annotation()->message.starts_with("Failed to parse script: ")) << error->annotation()->message;
  // Parsing comes before any read, so a broken script costs the provider no request.
  EXPECT_TRUE(provider->requests().empty());
}

TEST(Analysis, IntradayLookBackStartsTheReadWeekdaysEarlier) {
  struct Case {
    const char* name;
    const char* script;
    BarSize bar_size;
    UtcDateTime start;
    UtcDateTime expected;
  };
  const UtcDateTime wednesday = make_utc(2024, 3, 6, 14, 30);  // 09:30 in New York
  // Expected starts are counted in weekdays back from the requested one. For the cap, 5000 / 390
  // rounds up to 13 and is cut to 10, which leads from Wednesday 6 March to Wednesday 21 February.
  // For the script's own days, 2.7 counts as 2, giving Monday 4 March; neither the later 1 nor the
  // estimate of 3 changes that.
  const Case cases[] = {
      // ceil(5 x 200 / 390) = 3 weekdays: Tuesday, Monday, Friday.
      {"five-minute estimate", "x = MA(C, 200);", BarSize::Kind::Minute5, wednesday, make_utc(2024, 3, 1, 14, 30)},
      {"capped at ten days", "x = MA(C, 5000);", BarSize::Kind::Minute1, wednesday, make_utc(2024, 2, 21, 14, 30)},
      {"the script's own days win", "SetOption(\"IntradayLookbackDays\", 2.7); SetOption(\"IntradayLookbackDays\", 1);"
                                    "x = MA(C, 200);",
       BarSize::Kind::Minute5, wednesday, make_utc(2024, 3, 4, 14, 30)},
      {"monday back to friday", "SetOption(\"IntradayLookbackDays\", 1);", BarSize::Kind::Minute5,
       make_utc(2024, 3, 4, 14, 30), make_utc(2024, 3, 1, 14, 30)},
      {"daily bars never move", "x = MA(C, 200); SetOption(\"IntradayLookbackDays\", 5);", BarSize::Kind::Daily,
       wednesday, wednesday},
  };
  // A fresh provider for each case keeps its request log to that case. The run's own result is
  // discarded, since only the start date asked for matters.
  for (const Case& c : cases) {
    auto provider = std::make_shared<RecordingProvider>();
    provider->add("AAA", zigzag_bars(4000, 50, 1, make_utc(2024, 2, 1, 14, 30), std::chrono::minutes(5)), c.bar_size);
    auto interpreter = interpreter_over(provider);
    (void)run_analysis(*interpreter, analysis(c.script, c.bar_size, c.start));
    const std::vector<DataRequest> requests = provider->requests();
    // There must be exactly one read: the look-back widens the request instead of adding a second
    // one.
    ASSERT_EQ(requests.size(), 1U) << c.name;
    // The comparison is on the full time, so the 14:30 time of day must survive the move.
    EXPECT_EQ(requests.front().start_date, c.expected) << c.name;
  }
}

TEST(Analysis, RunsAsAnIndicatorAndStopsAtTheFailingStatement) {
  auto interpreter = interpreter_over(daily({"AAA"}));
  // The third statement fails. What ran before it stays in the context, so a and b exist
  // afterwards while d was never assigned.
  const auto error = run_analysis(*interpreter, analysis("a = Status(\"action\");\nb = 2;\nc = NoSuchFunction(1);\nd = 4;"));
  ASSERT_TRUE(error.has_value());
  const ZirContext& context = interpreter->context();
  ASSERT_NE(context.get_variable("a"), nullptr);
  // The script sees 1 as its action, the value for an indicator run.
  EXPECT_EQ(*context.get_variable("a")->get_if<std::int64_t>(), 1);
  EXPECT_NE(context.get_variable("b"), nullptr);
  EXPECT_EQ(context.get_variable("d"), nullptr);
  EXPECT_EQ(error->annotation()->location.line, 3U) << error->text();
}

TEST(Analysis, TheBarsAreReadWhereTheSettingsSay) {
  // On the I/O pool unless the caller reads them itself; a failed read is
  // the same error either way.
  std::optional<std::string> missing_error;
  // The first round reads on the pool and the second on the calling thread. The first round's
  // error text is kept in missing_error and compared in the second.
  for (const bool here : {false, true}) {
    auto provider = daily({"AAA"});
    auto interpreter = interpreter_over(provider);
    AnalysisSettings settings = analysis("x = C + 1;");
    settings.read_on_calling_thread = here;
    EXPECT_FALSE(run_analysis(*interpreter, settings).has_value()) << here;
    EXPECT_NE(interpreter->context().get_variable("x"), nullptr) << here;
    // The same interpreter runs again with a ticker that has no data, so each round has one good
    // and one failed read.
    settings.ticker = Ticker::symbol("ZZZ");
    const auto error = run_analysis(*interpreter, settings);
    ASSERT_TRUE(error.has_value()) << here;
    if (missing_error) {
      EXPECT_EQ(error->text(), *missing_error);
    }
    missing_error = error->text();
    const std::vector<std::thread::id> readers = provider->readers();
    // Two runs make two reads, and the failed one is recorded too. Both must have happened on this
    // thread exactly when the setting asks for it.
    ASSERT_EQ(readers.size(), 2U) << here;
    for (const std::thread::id reader : readers) EXPECT_EQ(reader == std::this_thread::get_id(), here);
  }
  EXPECT_NE(missing_error->find("No data for ZZZ"), std::string::npos) << *missing_error;
}

SizingProbeSettings probe(std::string source, std::vector<Ticker> tickers) {
  return SizingProbeSettings{std::move(source), std::move(tickers), BarSize::Kind::Daily, make_utc(2024, 1, 1),
                             make_utc(2024, 12, 31)};
}

TEST(SizingProbe, FailedTickersAreListedAndSettingsComeFromTheFirstProbed) {
  // Only BBB has data, so AAA fails first and the probe has to go on to the next ticker.
  auto interpreter = interpreter_over(daily({"BBB"}));
  // The size is set only under the portfolio action, so a probed size of 3 shows that the script
  // ran under that action and not as an indicator.
  const auto report = probe_position_sizing(*interpreter, probe("Plot(C, \"c\", colorDefault);\n"
                                                    "SetOption(\"InitialEquity\", 5000);\n"
                                                    "if (Status(\"action\") == actionPortfolio) { SetPositionSize(3, spsShares); }\n"
                                                    "Buy = C > O; Sell = C < O;",
                                                    symbols({"AAA", "BBB"})));
  // One failing ticker does not fail the report as long as another one could be probed.
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_EQ(report.value().probes.size(), 1U);
  EXPECT_EQ(report.value().probes[0].ticker, Ticker::symbol("BBB"));
  EXPECT_EQ(report.value().probes[0].position_size, 3);
  // AAA comes first in the list but gave nothing, so the equity of 5000 is taken from the run of
  // BBB.
  EXPECT_EQ(report.value().settings.initial_equity, 5000);
  ASSERT_EQ(report.value().failures.size(), 1U);
  // A failure pairs the ticker's name with its error text.
  EXPECT_EQ(report.value().failures[0].first, "AAA");
  EXPECT_NE(report.value().failures[0].second.find("No data for AAA"), std::string::npos);
}

TEST(SizingProbe, EveryTickerFailing) {
  auto interpreter = interpreter_over(daily({}));
  const auto report = probe_position_sizing(*interpreter, probe("Buy = C > O; Sell = C < O;", symbols({"T1", "T2"})));
  ASSERT_FALSE(report.ok());
  // The message joins the failures in ticker order with a semicolon between them, each as the
  // ticker followed by its full error text.
  EXPECT_EQ(report.error().annotation()->message,
            "Sizing probe failed for every instrument: T1: Runtime error: No data for T1; T2: Runtime error: No "
            "data for T2");
  // An empty list is an error of its own; it must not pass as a report without probes.
  const auto empty = probe_position_sizing(*interpreter, probe("Buy = C > O;", {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().text().find("Empty ticker list"), std::string::npos);
}

}  // namespace
}  // namespace zir::testing
