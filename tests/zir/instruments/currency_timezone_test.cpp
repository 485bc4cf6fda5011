/*
 * Runs two look-ups over tables of tickers: the timezone a contract trades in and the currency it
 * is quoted in. Each row pairs a ticker with the expected optional, where an empty optional means
 * the look-up has no answer. The timezone rows need only what the ticker itself says. The currency
 * rows also depend on a small symbol index, which has to be installed before the first look-up and
 * stay installed until the last.
 */
#include <gtest/gtest.h>

#include "index_fixture.h"
#include "zir/instruments/currency_timezone.h"

namespace zir {
namespace {

Ticker ib(std::string symbol, std::string type, std::string exchange, std::string currency = "") {
  return Ticker(IbContract{std::move(symbol), 0, std::move(type), std::move(exchange), std::move(currency),
                           std::nullopt});
}

// The timezone and currency rows vary only the market and share one code, so their results rest on
// the market alone.
Ticker futu(FutuMarket market, std::string code = "1") {
  return Ticker(FutuSecurity{market, std::move(code), std::nullopt});
}

// Eastern roots form a fixed list and Central is the fallback, so an unknown or empty root gets a
// zone rather than an error.
TEST(FuturesRootTimezone, EasternRootsElseCentral) {
  // The last two roots are in lower and mixed case: the list is matched without regard to case.
  for (const char* root : {"ES", "NQ", "YM", "RTY", "MES", "MNQ", "MYM", "M2K", "GC", "SI", "HG", "PL",
                           "PA", "MGC", "SIL", "MHG", "CL", "NG", "HO", "RB", "QM", "QG", "BZ", "MCL",
                           "mes", "M2k"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(futures_root_timezone(root), "US/Eastern");
  }
  // Blanks are not trimmed at this level, so " ES" misses the list and falls back to Central. The
  // contract look-up trims first, which is why " es " on CME comes out as Eastern further down.
  for (const char* root : {"ZB", "6E", "", " ES", "ES ", "ZN", "HSI"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(futures_root_timezone(root), "US/Central");
  }
}

// For IB contracts the exchange and the type decide together, both matched in exact case: ES on
// CME has a zone as "FUT" but none as "OPT" or "fut". CME futures then go by root. "ES=H25" as an
// IB contract is an unlisted root and gets Central, while the same text as a plain symbol gets no
// zone. A symbol's market suffix, as in "HSI=F.HK", outranks the root and works in lower case too.
TEST(ContractTimezone, ByTickerForm) {
  struct Case {
    Ticker ticker;
    std::optional<std::string> zone;
  };
  const Case cases[] = {
      {futu(FutuMarket::HK), "Asia/Hong_Kong"},
      {futu(FutuMarket::US), "US/Eastern"},
      {futu(FutuMarket::CNSH), "Asia/Shanghai"},
      {futu(FutuMarket::CNSZ), "Asia/Shanghai"},
      {futu(FutuMarket::SG), "Asia/Singapore"},
      {futu(FutuMarket::JP), "Asia/Tokyo"},
      {ib("MNQ", "FUT", "CME"), "US/Eastern"},
      {ib("ZN", "FUT", "CME"), "US/Central"},
      {ib("ES=C1", "FUT", "CME"), "US/Eastern"},   // the continuous root
      {ib(" es ", "FUT", "CME"), "US/Eastern"},    // trimmed, any case
      {ib("ES=H25", "FUT", "CME"), "US/Central"},  // a dated symbol is not reduced to its root
      {ib("ES", "OPT", "CME"), std::nullopt},
      {ib("ES", "FUT", "cme"), std::nullopt},
      {ib("ES", "fut", "CME"), std::nullopt},
      {ib("D05", "STK", "SGX"), "Asia/Singapore"},
      {ib("SPY", "ETF", "ARCA"), "US/Eastern"},
      {ib("IBM", "STK", "NYSE"), "US/Eastern"},
      {ib("QQQ", "ANY", "NASDAQ"), "US/Eastern"},
      {ib("AAPL", "STK", "SMART"), "US/Eastern"},
      {ib("AAPL", "ETF", "SMART"), std::nullopt},
      {ib("GC", "FUT", "COMEX"), "US/Eastern"},
      {ib("GC", "OPT", "COMEX"), std::nullopt},
      {ib("CL", "FUT", "NYMEX"), "US/Eastern"},
      {ib("CL", "STK", "NYMEX"), std::nullopt},
      {ib("VIX", "IND", "CBOE"), "US/Central"},
      {ib("ZB", "FUT", "CBOT"), "US/Central"},
      {ib("ZB", "OPT", "CBOT"), std::nullopt},
      {ib("HSI", "FUT", "HKFE"), "Asia/Hong_Kong"},
      {ib("700", "STK", "HKSE"), "Asia/Hong_Kong"},
      {ib("NK225", "FUT", "OSE.JPN"), "Asia/Tokyo"},
      {ib("X", "STK", "LSE"), std::nullopt},
      {ib("X", "STK", ""), std::nullopt},
      {Ticker::symbol("ES=F"), "US/Eastern"},
      {Ticker::symbol("ZB=F"), "US/Central"},
      {Ticker::symbol("HSI=F.HK"), "Asia/Hong_Kong"},
      {Ticker::symbol("NK=C1.jp"), "Asia/Tokyo"},
      {Ticker::symbol("IF=F.CN"), "Asia/Shanghai"},
      {Ticker::custom("SGXmain.SG"), "Asia/Singapore"},
      {Ticker::symbol("AAPL"), std::nullopt},
      {Ticker::symbol("ES=H25"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the ticker in a failure, as the rows share one assertion.
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_EQ(get_contract_timezone(c.ticker), c.zone);
  }
}

// Entries differ in where a currency can be found: padded futures terms, futures terms that hold
// no valid code beside a good "ib" one, a continuous root only, a futures entry with no currency
// but a Futu market, and an "ib" currency alone.
const char* const kCurrencyIndex = R"({"symbols":[
  {"symbol":"ESU=F","future":{"root":"ESU","currency":" usd "}},
  {"symbol":"EUROFUT","future":{"root":"EUROFUT","currency":"EURO"},"ib":{"currency":"USD"}},
  {"symbol":"NKJ=F","future":{"root":"NKJ","kind":"continuous","currency":"JPY"}},
  {"symbol":"NOCCY=F","future":{"root":"NOCCY"},"futu":{"market":"SG","code":"x"}},
  {"symbol":"TSX","ib":{"currency":"CAD"}}
]})";

// A Futu ticker takes its market's currency. An IB contract uses its own currency if that is a
// valid code after trimming and upper-casing, else the index's. "EURO" on TSX therefore gives CAD,
// and on NONE, which the index does not list, nothing. For a symbol the futures terms come before
// the listed currency, and an invalid value there ends the search: EUROFUT gets no currency
// although its "ib" part says USD.
TEST(InstrumentCurrency, BySourceInOrder) {
  // A named local, so that it lives until the loop below has finished its look-ups.
  const testing_support::InstalledSymbolIndex index(kCurrencyIndex);
  struct Case {
    Ticker ticker;
    std::optional<std::string> currency;
  };
  const Case cases[] = {
      {futu(FutuMarket::CNSZ), "CNH"},
      {futu(FutuMarket::JP), "JPY"},
      {futu(FutuMarket::US), "USD"},
      {ib("X", "STK", "SMART", " usd "), "USD"},
      {ib("TSX", "STK", "SMART", "US$"), "CAD"},  // not a code: the symbol index's
      {ib("TSX", "STK", "SMART", ""), "CAD"},
      {ib("TSX", "STK", "SMART", "EURO"), "CAD"},
      {ib("NONE", "STK", "SMART", "EURO"), std::nullopt},
      {Ticker::symbol("ESU=F"), "USD"},            // the futures terms, trimmed and upper-cased
      {Ticker::symbol("EUROFUT"), std::nullopt},   // a bad first candidate does not fall through
      {Ticker::symbol("NKJ=H25"), "JPY"},          // synthesised from the root's entry
      {Ticker::symbol("NOCCY=F"), "SGD"},          // no futures currency: the listed one
      {Ticker::symbol("tsx"), "CAD"},
      {Ticker::custom("TSX"), "CAD"},
      {Ticker::symbol("AAPL"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_EQ(instrument_currency(c.ticker), c.currency);
  }
}

}  // namespace
}  // namespace zir
