/*
 * Checks a ticker as a value: its two text forms, equality and hash, its classification, the
 * defaults of the instrument lookups, and copying. The short text drops fields, so different
 * tickers can share it; equality and hash take in the fields it leaves out, and the diagnostic
 * form spells them out. Each test builds its own tickers, the contracts mostly through contract().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/symbol_index.h"
#include "zir/market/ticker.h"

namespace zir {
namespace {

// Fixes exchange, currency and the absent description, so cases built with it differ just in what
// they pass. Two calls with the same arguments give equal contracts, which the hash checks rely
// on.
IbContract contract(std::string symbol, std::string security_type, std::int64_t id = 1) {
  return IbContract{std::move(symbol), id, std::move(security_type), "CME", "USD", std::nullopt};
}

// A contract shows its symbol alone. A Futu security shows market and code joined by a dot, with
// or without a name, so this text cannot serve as a key.
TEST(Ticker, TextForms) {
  EXPECT_EQ(Ticker::symbol("AAPL").to_string(), "AAPL");
  EXPECT_EQ(Ticker::custom("my id").to_string(), "my id");
  EXPECT_EQ(Ticker(contract("ES", "FUT")).to_string(), "ES");
  EXPECT_EQ(Ticker(FutuSecurity{FutuMarket::HK, "00700", "Tencent"}).to_string(), "HK.00700");
  EXPECT_EQ(Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}).to_string(), "HK.00700");
  EXPECT_EQ(Ticker::symbol(" aapl ").to_string(), " aapl ");  // kept as given
}

// Names the alternative and its fields, escapes quotes inside texts, and tells a present text,
// Some("..."), from an absent one, None.
TEST(Ticker, DiagnosticForms) {
  EXPECT_EQ(Ticker::symbol("AAPL").diagnostic(), R"(Symbol("AAPL"))");
  EXPECT_EQ(Ticker::custom("a\"b").diagnostic(), R"(Custom("a\"b"))");
  IbContract c = contract("ES", "FUT", 42);
  c.description = "E-mini";
  EXPECT_EQ(Ticker(c).diagnostic(),
            R"(IbContract { symbol: "ES", contract_id: 42, security_type: "FUT", primary_exchange: "CME", )"
            R"(currency: "USD", description: Some("E-mini") })");
  EXPECT_EQ(Ticker(FutuSecurity{FutuMarket::US, "AAPL", std::nullopt}).diagnostic(),
            R"(FutuSecurity { market: US, code: "AAPL", name: None })");
}

TEST(Ticker, IdentityIsEveryField) {
  const Ticker symbol = Ticker::symbol("AAPL");
  const Ticker custom = Ticker::custom("AAPL");
  EXPECT_EQ(symbol.to_string(), custom.to_string());
  EXPECT_NE(symbol, custom);
  // Needs both the hash and equality of Ticker. If they looked at the short text alone, the second
  // assignment would overwrite the first, leaving one entry with the value 2.
  std::unordered_map<Ticker, int> table;
  table[symbol] = 1;
  table[custom] = 2;
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(symbol), 1);

  IbContract base = contract("ES", "FUT");
  IbContract described = base;
  described.description = "front month";
  IbContract other_exchange = base;
  other_exchange.primary_exchange = "GLOBEX";
  // Both variants differ from base in one field that to_string() does not show.
  for (const IbContract& variant : {described, other_exchange}) {
    EXPECT_NE(Ticker(base), Ticker(variant));
    // Hash tables do not require unequal values to hash differently; this check makes sure that
    // the field goes into the hash at all.
    EXPECT_NE(Ticker(base).hash(), Ticker(variant).hash());
    EXPECT_EQ(Ticker(base).to_string(), Ticker(variant).to_string());
  }
  EXPECT_EQ(Ticker(base), Ticker(contract("ES", "FUT")));
  // Equal tickers built separately must hash alike, or lookups in unordered containers would miss
  // them.
  EXPECT_EQ(Ticker(base).hash(), Ticker(contract("ES", "FUT")).hash());
  // A present empty description is not an absent one.
  IbContract empty_description = base;
  empty_description.description = "";
  EXPECT_NE(Ticker(base), Ticker(empty_description));
  // Adjacent texts cannot run together.
  EXPECT_NE(Ticker(IbContract{"AB", 1, "C", "", "", std::nullopt}).hash(),
            Ticker(IbContract{"A", 1, "BC", "", "", std::nullopt}).hash());
}

TEST(Ticker, Classification) {
  struct Case {
    Ticker ticker;
    bool futures;
    bool options;
    bool stock;
  };
  // For contracts the security type decides, in either case but without trimming: "fut" is
  // futures, " FUT" is nothing, and CASH falls in no class. Symbol and custom texts are futures
  // when they look like one, as es=h25 does, and otherwise stock. A Futu security stays stock even
  // with the code ES=F.
  const Case cases[] = {
      {Ticker(contract("ES", "fut")), true, false, false},
      {Ticker(contract("ES", " FUT")), false, false, false},
      {Ticker(contract("ES", "FUTURE")), false, false, false},
      {Ticker(contract("X", "OPT")), false, true, false},
      {Ticker(contract("X", "STK")), false, false, true},
      {Ticker(contract("X", "\xC5\xBFtk")), false, false, true},  // long s upper-cases to S
      {Ticker(contract("X", "\xEF\xAC\x86k")), false, false, true},  // the ligature st upper-cases to ST
      {Ticker(contract("X", "CASH")), false, false, false},
      {Ticker(FutuSecurity{FutuMarket::HK, "ES=F", std::nullopt}), false, false, true},
      {Ticker::symbol("ES=F"), true, false, false},
      {Ticker::symbol("es=h25"), true, false, false},
      {Ticker::custom("HSImain.hk"), true, false, false},
      {Ticker::symbol("ES"), false, false, true},
      {Ticker::custom("AAPL"), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticker.diagnostic());
    // Checking the three answers together also shows that no ticker in the table falls into two
    // classes.
    EXPECT_EQ(c.ticker.is_futures(), c.futures);
    EXPECT_EQ(c.ticker.is_options(), c.options);
    EXPECT_EQ(c.ticker.is_stock(), c.stock);
  }
}

TEST(Ticker, PropertiesWithoutReferenceData) {
  for (const Ticker& t : {Ticker::symbol("AAPL"), Ticker::symbol("ES=H25"), Ticker(contract("ES", "FUT")),
                          Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt})}) {
    SCOPED_TRACE(t.diagnostic());
    // Without reference data the lot size falls back to 1, so it can still be multiplied by. The
    // other lookups report absence, and callers must test for it before use.
    EXPECT_EQ(lot_size(t), 1u);
    EXPECT_FALSE(point_value(t).has_value());
    EXPECT_FALSE(tick_size(t).has_value());
    EXPECT_FALSE(tick_size_at(t, 100.0).has_value());
    EXPECT_EQ(tick_rule(t), nullptr);
  }
}

TEST(Ticker, CopiesAreDeepAndEqual) {
  Ticker original(FutuSecurity{FutuMarket::SG, "D05", "DBS"});
  const Ticker copy = original;
  // Switches the original to another alternative. A copy that shared its storage would now read
  // "other" instead of "SG.D05".
  original = Ticker::symbol("other");
  EXPECT_EQ(copy.to_string(), "SG.D05");
  EXPECT_EQ(copy.if_futu_security()->name, std::optional<std::string>("DBS"));
}

}  // namespace
}  // namespace zir
