// The settings of a run request: where each lives, the readers' key and
// type rules, the date rule and its reasons, the ticker universe and the
// watchlist lookup.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/script_runs/run_settings.h"
#include "app/shell/app_error.h"

namespace quenlor::app {
namespace run_settings_test {

using codec::JsonValue;

// The parser throws on malformed text, so a typo in a test's JSON literal ends that test instead
// of quietly giving a null value.
JsonValue j(const char* text) { return JsonValue::parse(text); }

// Turns the outcome into text: the message of an AppError, or "no error" when the date was read.
// An exception of another type is not caught here and fails the calling test, so the error type is
// checked along with the words.
std::string failure_of(std::string_view text) {
  try {
    parse_run_date(text);
  } catch (const AppError& e) {
    return e.what();
  }
  return "no error";
}

// The list puts a custom watchlist first, so the default lookup has to choose by type and not by
// position: "main" is the first financial one, and "NO" in "other" would show up if a later one
// were used. The items hold their symbol in different places, at the top or inside "data", and
// include a duplicate and a blank.
const JsonValue kWatchlists = j(R"({"watchlists":[
  {"id":"tech","type":"custom","items":[{"symbol":"NVDA"},{"data":{"ticker":" SPY "}},{"data":7,"symbol":"X"}]},
  {"id":"main","type":"financial","items":[{"data":{"symbol":"QQQ"}},{"ticker":"IWM"},{"symbol":"QQQ"},{"symbol":" "}]},
  {"id":"other","type":"financial","items":[{"symbol":"NO"}]}]})");

TEST(RunSettings, ANullConfigurationTakesEveryDefaultAndTheFirstFinancialWatchlist) {
  const JsonValue params = j(R"({"dataSourceConfig":null,"provider":"tws"})");
  // The key is present but null, and that still counts as a configuration with nothing set: the
  // defaults apply, and the "tws" beside it is not read.
  const RunSettings s = read_run_settings(data_source_config(params), kWatchlists);
  EXPECT_EQ(s.start.text, "2000-01-01");
  EXPECT_EQ(s.end.text, "2024-12-31");
  EXPECT_EQ(s.start.at, zir::make_utc(2000, 1, 1));
  EXPECT_EQ(s.timeframe, "1d");
  EXPECT_EQ(s.bar_size, zir::BarSize(zir::BarSize::Kind::Daily));
  EXPECT_EQ(s.provider, "vesko") << "the params' own provider is not the configuration's";
  EXPECT_EQ(s.initial_capital, 100000.0);
  // QQQ comes from data.symbol and IWM from the top-level ticker. The second QQQ is dropped as a
  // duplicate and " " is empty once trimmed, so four items give two symbols in list order.
  EXPECT_EQ(s.tickers, (std::vector<std::string>{"QQQ", "IWM"}));
}

TEST(RunSettings, WithoutDataSourceConfigTheParamsAreTheConfiguration) {
  const JsonValue params = j(R"({"provider":"tws","timeframe":"1h","dateRange":{"start":"2021-03-04"}})");
  // With no dataSourceConfig key the whole params object is handed on, so its provider is now
  // read, unlike in the test above.
  const RunSettings s = read_run_settings(data_source_config(params), std::nullopt);
  EXPECT_EQ(s.provider, "tws");
  EXPECT_TRUE(s.bar_size.is_intraday());
  EXPECT_EQ(s.start.at, zir::make_utc(2021, 3, 4));
}

TEST(RunSettings, DatesReadAsInstantsOrPlainDates) {
  // The offset is applied: 10:00 at two hours ahead of UTC is 08:00 UTC. A plain date stands for
  // its midnight in UTC.
  EXPECT_EQ(parse_run_date("2021-03-04T10:00:00+02:00"), zir::make_utc(2021, 3, 4, 8));
  EXPECT_EQ(parse_run_date("2021-03-04"), zir::make_utc(2021, 3, 4));
  EXPECT_EQ(parse_run_date("2024-3-1"), zir::make_utc(2024, 3, 1)) << "one-digit months and days read";
}

TEST(RunSettings, TheDateReaderNamesItsReason) {
  // The rows pin where reading stops. In "20240-01-01" the fifth digit stands where a dash must
  // be, while in "2024-03-011" the day is complete after two digits and the third is left over.
  // The calendar is checked as well: 2023 has no 29 February and April no 31st. "1000-01-01" is a
  // real date but still lies outside the accepted range.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"03/04/2021", "input contains invalid characters"},
      {"", "premature end of input"},
      {"2024-03", "premature end of input"},
      {"2024-03-", "premature end of input"},
      {" 2024-03-01", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
      {"20240-01-01", "input contains invalid characters"},
      {"2024-03-01x", "trailing input"},
      {"2024-03-011", "trailing input"},
      {"2024-13-01", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"2024-04-31", "input is out of range"},
      {"1000-01-01", "input is out of range"},
      {"+99999999999999999999-01-01", "input is out of range"},
  };
  for (const auto& c : cases) {
    // The same reason is reached in two ways: parse_run_date throws it with the input quoted in
    // front, and read_ymd_date returns it bare. A change of wording must keep both in step.
    EXPECT_EQ(failure_of(c.text), std::string("Invalid date '") + c.text + "': " + c.reason) << c.text;
    EXPECT_EQ(read_ymd_date(c.text).reason, c.reason) << c.text;
  }
  // The counterpart of the refused 2023-02-29: 2024 is a leap year.
  EXPECT_TRUE(read_ymd_date("2024-02-29").date.has_value());
}

TEST(RunSettings, AnUnreadableRangeOrTimeframeStopsTheSettings) {
  // One bad end of the range is enough to throw; the missing start does not matter, as it would
  // take its default.
  EXPECT_THROW(read_run_settings(j(R"({"dateRange":{"end":"03/04/2021"}})"), std::nullopt), AppError);
  try {
    // An absent timeframe becomes "1d", but an empty string is a value of the right type and goes
    // on to the bar size parser, which refuses it.
    read_run_settings(j(R"({"timeframe":""})"), std::nullopt);
    FAIL() << "an empty timeframe is present and fails";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid timeframe ''"), std::string::npos) << e.what();
  }
}

TEST(RunSettings, InitialCapitalTakesTheFirstNumberAndFallsBackWhenNotPositive) {
  // Zero and negative amounts fall back to 100000. The string "25000" is passed over because it is
  // no JSON number, so the next key supplies 30000. The last row shows the rank of the keys:
  // initial_capital wins over initialEquity although it is written later.
  const struct {
    const char* cfg;
    double capital;
  } cases[] = {
      {R"({})", 100000},
      {R"({"initialCapital":0})", 100000},
      {R"({"initialCapital":-5})", 100000},
      {R"({"initialCapital":"25000","initial_capital":30000})", 30000},
      {R"({"initial_equity":1e-7})", 1e-7},
      {R"({"initialEquity":2500.5,"initial_capital":3})", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_capital_of(j(c.cfg)), c.capital) << c.cfg;
}

TEST(RunSettings, TheReadersTakeTheFirstKeyOfTheirType) {
  const JsonValue cfg = j(R"({"a":"+42","b":"-1","c":"4.2","d":7.0,"e":18446744073709551616,"f":"18446744073709551616",
                              "g":" 9 ","h":"+","i":-3,"t":true,"s":"x","n":5})");
  static constexpr std::string_view a[] = {"a"};
  // Each key before "g" must be passed over: a negative string, a decimal string, a floating-point
  // 7.0, a string one above the largest 64-bit value, a lone plus sign and a negative number. Then
  // " 9 " is trimmed and read as 9.
  static constexpr std::string_view skipped[] = {"b", "c", "d", "f", "h", "i", "g"};
  static constexpr std::string_view none[] = {"b", "c", "d", "h", "i"};
  EXPECT_EQ(cfg_u64(cfg, a), 42u);
  EXPECT_EQ(cfg_u64(cfg, skipped), 9u);
  EXPECT_EQ(cfg_u64(cfg, none), std::nullopt);
  // "n" exists but holds a number, so the search goes on to "s"; a key of the wrong type is
  // treated like a missing one.
  static constexpr std::string_view str_keys[] = {"n", "s"};
  EXPECT_EQ(cfg_str(cfg, str_keys), "x");
  // The fallback is false, so a true result can come from "t" alone.
  static constexpr std::string_view bool_keys[] = {"s", "t"};
  EXPECT_TRUE(cfg_bool(cfg, bool_keys, false));
  static constexpr std::string_view f_keys[] = {"s", "d"};
  EXPECT_EQ(cfg_f64(cfg, f_keys, 1.0), 7.0);
  EXPECT_EQ(cfg_optional_f64(j("[1]"), f_keys), std::nullopt) << "a value that is no object has no keys";
}

TEST(RunSettings, TickersAreTrimmedUndollaredAndUnique) {
  // The surrounding blanks and both dollar signs go, and the empty entry and the number 7 give
  // nothing. As symbols remain, the watchlist "tech" is not consulted.
  const JsonValue cfg = j(R"({"tickers":[" $AAPL ","AAPL","$$MSFT","",7],"watchlistId":"tech"})");
  EXPECT_EQ(ticker_symbols_from_ds_cfg(cfg, kWatchlists), (std::vector<std::string>{"AAPL", "MSFT"}));
  // This step cleans the symbols but keeps repeats; uniqueness is added by
  // ticker_symbols_from_ds_cfg.
  EXPECT_EQ(canonical_ticker_symbols(cfg["tickers"]), (std::vector<std::string>{"AAPL", "AAPL", "MSFT"}));
}

TEST(RunSettings, AnEmptyTickerListFallsToTheNamedWatchlist) {
  EXPECT_EQ(ticker_symbols_from_ds_cfg(j(R"({"tickers":[],"watchlistId":"tech"})"), kWatchlists),
            (std::vector<std::string>{"NVDA", "SPY"}))
      << "an item whose data is a number gives nothing, even with a symbol at its top";
  // An unknown watchlist id gives no symbols. It does not fall back to the first financial
  // watchlist, as a configuration without an id does.
  EXPECT_TRUE(ticker_symbols_from_ds_cfg(j(R"({"watchlistId":"none"})"), kWatchlists).empty());
  EXPECT_TRUE(ticker_symbols_from_ds_cfg(j(R"({})"), std::nullopt).empty()) << "no document: no symbols";
  EXPECT_TRUE(watchlist_symbols(j(R"({"watchlists":{}})"), std::nullopt).empty());
}

TEST(RunSettings, IntradayTimeframes) {
  EXPECT_TRUE(is_intraday_timeframe("1h"));
  EXPECT_FALSE(is_intraday_timeframe("1d"));
  // An unknown timeframe is simply not intraday here, whereas parse_bar_size throws for the same
  // text. Callers that need the error must parse.
  EXPECT_FALSE(is_intraday_timeframe("fortnight"));
  EXPECT_THROW(parse_bar_size("fortnight"), AppError);
}

}  // namespace run_settings_test
}  // namespace quenlor::app
