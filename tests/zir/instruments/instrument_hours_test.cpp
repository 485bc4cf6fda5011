/*
 * Pins how a ticker's form, venue and suffix choose a time zone and session bounds, and how those
 * bounds turn epoch seconds into masks of 0 and 1. The zone and the open and close seconds
 * expected for a plain US symbol are the ones fed to the masks.
 */
#include <gtest/gtest.h>

#include "zir/instruments/instrument_hours.h"

namespace zir {
namespace {

Ticker ib(const char* symbol, const char* type, const char* exchange) {
  return IbContract{symbol, 1, type, exchange, "USD", std::nullopt};
}

TEST(ContractTimezone, ByVenue) {
  struct Case {
    Ticker ticker;
    std::optional<std::string> zone;
  };
  // Futures on one exchange split by root: MNQ is Eastern, ZN Central. The exchange is matched by
  // case, so "cme" finds nothing, and a dated symbol such as ES=H25 gets no zone although ES=F
  // does.
  const Case cases[] = {
      {FutuSecurity{FutuMarket::CNSZ, "000001", std::nullopt}, "Asia/Shanghai"},
      {ib("MNQ", "FUT", "CME"), "US/Eastern"},
      {ib("ZN", "FUT", "CME"), "US/Central"},
      {ib("ES", "OPT", "CME"), std::nullopt},
      {ib("ES", "FUT", "cme"), std::nullopt},
      {ib("AAPL", "STK", "SMART"), "US/Eastern"},
      {ib("SPY", "ETF", "SMART"), std::nullopt},
      {ib("QQQ", "ETF", "NASDAQ"), "US/Eastern"},
      {Ticker::symbol("ES=F"), "US/Eastern"},
      {Ticker::symbol("ZB=C1"), "US/Central"},
      {Ticker::symbol("HSImain.hk"), "Asia/Hong_Kong"},
      {Ticker::symbol("ES=H25"), std::nullopt},
      {Ticker::symbol("AAPL"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(get_contract_timezone(c.ticker), c.zone) << c.ticker.diagnostic();
}

TEST(FuturesRootTimezone, TwentyFourEasternRoots) {
  EXPECT_EQ(futures_root_timezone("mes"), "US/Eastern");
  EXPECT_EQ(futures_root_timezone("M2K"), "US/Eastern");
  // Roots are not trimmed: " ES" misses the Eastern list and gets the Central fallback, as the
  // empty root does.
  for (const char* root : {"ZB", "6E", "", " ES"}) EXPECT_EQ(futures_root_timezone(root), "US/Central") << root;
}

TEST(MarketHours, ZonesAndSessionsBySuffix) {
  struct Case {
    const char* symbol;
    const char* zone;
    std::int64_t open;
    std::int64_t close;
  };
  // Bounds are seconds after local midnight: 34200 is 09:30 and 57600 is 16:00. Suffixes are
  // matched by case, so "0700.hk" falls back to Eastern.
  const Case cases[] = {
      {"0700.HK", "Asia/Hong_Kong", 34200, 57600}, {"0700.hk", "US/Eastern", 34200, 57600},
      {"7203.T", "Asia/Tokyo", 32400, 54000},      {"600519.SS", "Asia/Shanghai", 34200, 57600},
      {"D05.SI", "Asia/Singapore", 32400, 54000},  {"AAPL", "US/Eastern", 34200, 57600},
  };
  for (const Case& c : cases) {
    const Ticker ticker = Ticker::symbol(c.symbol);
    EXPECT_EQ(infer_market_timezone(ticker, std::nullopt), c.zone) << c.symbol;
    EXPECT_EQ(infer_market_open_time(ticker), c.open) << c.symbol;
    EXPECT_EQ(infer_market_close_time(ticker), c.close) << c.symbol;
  }
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("ES=F"), "Europe/London"), "Europe/London");
  // An override that names no known zone is dropped in favour of the inferred one.
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("ES=F"), "Not/AZone"), "US/Eastern");
}

TEST(SessionMasks, LocalTimeOfDayAgainstTheSession) {
  // 2024-07-01: New York is UTC-4.
  const std::int64_t midnight = 1'719'792'000;
  const std::vector<std::int64_t> stamps = {0, midnight + 13 * 3600 + 25 * 60, midnight + 13 * 3600 + 30 * 60,
                                            midnight + 19 * 3600 + 55 * 60, midnight + 20 * 3600};
  // The open is inclusive and the close exclusive: 13:30 UTC is 09:30 local and counts, 20:00 UTC
  // is 16:00 and does not.
  EXPECT_EQ(rth_mask(stamps, "US/Eastern", 34200, 57600), (std::vector<double>{0, 0, 1, 1, 0}));
  // The threshold 57300 is 15:55 local, itself included. Stamp 0 must give 0 even though it falls
  // at 19:00 in New York, past the threshold.
  EXPECT_EQ(force_exit_mask(stamps, "US/Eastern", 300, 57600 - 300), (std::vector<double>{0, 0, 0, 1, 1}));
}

}  // namespace
}  // namespace zir
