// The chart requests' shared rules: history rows merged into a fresh
// exploration table, a live chart's history start, the selected symbol,
// and the canonical numbers of hashed JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/charts/request_helpers.h"
#include "support/captured_log.h"

namespace quenlor::app {
namespace request_helpers_test {

using codec::JsonValue;

// Pins down how chart requests are put into one common form: older rows joined to current ones, a
// start instant chosen, a symbol matched to a list and whole numbers normalised. Inputs are short
// JSON texts; an array of them becomes the vector that the merge edits in place, and the merged
// rows are read back as "date ticker" labels, so one comparison checks order, duplicates and rows
// without a key. The tests share constants but no mutable state, so their order does not matter.
JsonValue j(const char* text) { return JsonValue::parse(text); }

std::vector<JsonValue> rows_of(const char* text) {
  std::vector<JsonValue> out;
  // The range-for keeps the parsed temporary alive until the loop ends, and push_back copies each
  // row out of it.
  for (auto& row : j(text)) out.push_back(row);
  return out;
}

std::vector<std::string> keys(const std::vector<JsonValue>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    const auto key = explore_row_key(row);
    // A row without a key still yields an entry, so its place in the order can be checked.
    out.push_back(key ? key->first + " " + key->second : "-");
  }
  return out;
}

// A merged history row is rebuilt in this column order, which the dump comparison below depends
// on.
const std::vector<std::string> kColumns = {"Date", "Ticker", "Signal"};

TEST(RequestHelpers, RowKeysReadTextsOrFormattedCells) {
  EXPECT_EQ(explore_row_key(j(R"({"Date":{"data":"2024-05-01"},"Ticker":{"data":"A"}})")),
            std::make_pair(std::string("2024-05-01"), std::string("A")));
  // A ticker that is not text leaves an empty second half instead of voiding the key; the date
  // alone decides whether a key exists.
  EXPECT_EQ(explore_row_key(j(R"({"Date":"2024-05-01","Ticker":5})")),
            std::make_pair(std::string("2024-05-01"), std::string()));
  for (const char* none : {R"({"Date":20240501})", R"({"Date":""})", R"({"Date":{"data":1}})", R"([1])"}) {
    EXPECT_EQ(explore_row_key(j(none)), std::nullopt) << none;
  }
}

TEST(RequestHelpers, CurrentRowsWinAndTheTableSortsNewestFirst) {
  std::vector<JsonValue> rows = rows_of(R"([{"Date":"2024-05-03","Ticker":"MSFT","Signal":1},
                                            {"Date":"2024-05-02","Ticker":"AAPL","Signal":"now"},
                                            {"Ticker":"NODATE"}])");
  // Of these four history rows one survives. The first loses to the current AAPL row of
  // 2024-05-02, the third repeats the key of the second, and the last has a numeric date and so no
  // key.
  merge_history_into_rows(kColumns, rows, rows_of(R"([{"Date":"2024-05-02","Ticker":"AAPL","Signal":"old"},
      {"Date":"2024-05-03","Ticker":"AAPL","Close":5,"Volume":9},{"Date":"2024-05-03","Ticker":"AAPL","Signal":"dup"},
      {"Date":7,"Ticker":"SKIP"}])"));
  // Dates run newest first, tickers ascend within a date, and the row without a date stays, at the
  // end.
  EXPECT_EQ(keys(rows), (std::vector<std::string>{"2024-05-03 AAPL", "2024-05-03 MSFT", "2024-05-02 AAPL", "-"}));
  EXPECT_EQ(rows[0].dump(), R"({"Date":"2024-05-03","Ticker":"AAPL","Signal":null})")
      << "a history row takes the table's columns, the first of a key wins";
  EXPECT_EQ(rows[2]["Signal"], "now");
}

TEST(RequestHelpers, NoHistoryLeavesTheRowsUnsortedAndMatchedHistoryStillSorts) {
  std::vector<JsonValue> rows = rows_of(R"([{"Date":"2024-05-01","Ticker":"A"},{"Date":"2024-05-02","Ticker":"A"}])");
  merge_history_into_rows(kColumns, rows, {});
  EXPECT_EQ(keys(rows), (std::vector<std::string>{"2024-05-01 A", "2024-05-02 A"}));
  // This history row matches a current key and adds nothing, yet a non-empty history is enough to
  // trigger the sort.
  merge_history_into_rows(kColumns, rows, rows_of(R"([{"Date":"2024-05-01","Ticker":"A"}])"));
  EXPECT_EQ(keys(rows), (std::vector<std::string>{"2024-05-02 A", "2024-05-01 A"}));
}

const zir::UtcDateTime kEnd = zir::make_utc(2025, 3, 31, 20);

TEST(RequestHelpers, HistoryStartOfALiveChart) {
  using zir::BarSize;
  using Kind = BarSize::Kind;
  // With no recorded start or lookback, the bar size sets how far back the chart reaches from the
  // end: 14 days for 5 minutes, 30 for 12 minutes, 90 for 45 minutes, 365 for 2 hours. A later
  // fallback wins, a readable recorded start replaces that default, and a start past the end
  // becomes the end.
  const struct {
    const char* request;
    std::int64_t lookback;
    BarSize bar;
    zir::UtcDateTime fallback;
    zir::UtcDateTime end;
    zir::UtcDateTime start;
  } cases[] = {
      {"{}", 30, Kind::Daily, zir::make_utc(2000, 1, 1), kEnd, zir::make_utc(2000, 1, 1)},
      {"{}", 0, Kind::Minute5, zir::make_utc(2000, 1, 1), kEnd, zir::make_utc(2025, 3, 17, 20)},
      {"{}", 0, Kind::Minute5, zir::make_utc(2025, 3, 25), kEnd, zir::make_utc(2025, 3, 25)},
      {R"({"backtest_arguments":{"start_date":"2025-01-02"}})", 0, Kind::Minute1, zir::make_utc(2000, 1, 1),
       zir::make_utc(2025, 3, 31), zir::make_utc(2025, 1, 2)},
      {R"({"backtest_arguments":{"start_date":"2026-01-02T00:00:00Z"}})", 0, Kind::Minute1, zir::make_utc(2000, 1, 1),
       kEnd, kEnd},
      {R"({"backtest_arguments":{"start_date":"soon"}})", 20, Kind::Minute5, zir::make_utc(2000, 1, 1), kEnd,
       zir::make_utc(2025, 2, 14, 20)},
      {"{}", 0, BarSize::minutes(12), zir::make_utc(2000, 1, 1), kEnd, zir::make_utc(2025, 3, 1, 20)},
      {"{}", 0, BarSize::minutes(45), zir::make_utc(2000, 1, 1), kEnd, zir::make_utc(2024, 12, 31, 20)},
      {"{}", 0, BarSize::hours(2), zir::make_utc(2000, 1, 1), kEnd, zir::make_utc(2024, 3, 31, 20)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grafyn_history_start_with_lookback(j(c.request), c.lookback, c.bar, c.fallback, c.end), c.start)
        << c.request << " " << c.bar.diagnostic() << " lookback " << c.lookback;
  }
}

TEST(RequestHelpers, ARecordedWindowBeyondTheFloorIsCappedWithAWarning) {
  CapturedLog log;
  // The recorded start lies two years back, but an hourly chart stops 400 days before the end:
  // 2025-03-31 20:00 less 400 days is 2024-02-25 20:00.
  const auto start = grafyn_history_start_with_lookback(j(R"({"backtest_arguments":{"start_date":"2023-03-31"}})"), 0,
                                                        zir::BarSize::Kind::Hour1, zir::make_utc(2000, 1, 1), kEnd);
  EXPECT_EQ(start, zir::make_utc(2024, 2, 25, 20));
  EXPECT_TRUE(log.has(kGrafynHistoryCappedText));
  EXPECT_TRUE(log.has("floor=2024-02-25T20:00:00Z"));
  EXPECT_TRUE(log.has("requested=2023-03-31T00:00:00Z"));
  EXPECT_EQ(grafyn_history_start_with_lookback(j("{}"), 4'000'000'000'000LL, zir::BarSize::Kind::Hour1,
                                               zir::make_utc(2000, 1, 1), kEnd),
            zir::make_utc(2024, 2, 25, 20))
      << "a warm-up beyond the instants' range is capped, not wrapped";
}

TEST(RequestHelpers, TheSelectedSymbol) {
  const std::vector<std::string> symbols = {"MSFT", "AAPL", "TSLA"};
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"activeSymbol":"aapl"})"), symbols), "AAPL");
  // A selectedSymbol of the wrong type ends the search; the valid activeSymbol beside it is not
  // tried.
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"selectedSymbol":3,"activeSymbol":"AAPL"})"), symbols), std::nullopt);
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"dataSourceConfig":{"selected_symbol":" tsla "}})"), symbols), "TSLA");
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"activeSymbol":"  "})"), symbols), std::nullopt);
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"activeSymbol":"NVDA"})"), symbols), std::nullopt);
  EXPECT_EQ(selected_grafyn_symbol(j(R"({"activeSymbol":"AAPL"})"), {}), std::nullopt);
}

TEST(RequestHelpers, WholeFloatsBecomeIntegers) {
  // 1e15 and 1e16 sit on either side of the size limit for conversion, and -0.0 must lose its
  // sign, or equal requests would hash differently.
  JsonValue value = j(R"({"a":3.0,"b":[-2.0,2.5,1e15,1e16,-0.0],"c":"3.0","d":7})");
  canonicalize_json_numbers(value);
  EXPECT_EQ(value.dump(), R"({"a":3,"b":[-2,2.5,1000000000000000,1e+16,0],"c":"3.0","d":7})");
  EXPECT_TRUE(value["a"].is_number_unsigned());
  // is_number_integer also holds for unsigned values, so the second check is what proves that -2
  // is stored as signed.
  EXPECT_TRUE(value["b"][0].is_number_integer() && !value["b"][0].is_number_unsigned());
  EXPECT_TRUE(value["b"][3].is_number_float());
}

}  // namespace request_helpers_test
}  // namespace quenlor::app
