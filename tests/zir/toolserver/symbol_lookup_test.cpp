// Symbols through the local symbol index: the cached map, tickers of the
// broker providers, and the alignment of loose spellings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "universe_test_support.h"
#include "zir/toolserver/symbol_lookup.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace {

using universe_testing::TemporaryHome;

// The odd records each serve a test: a second AAPL in another spelling, a blank symbol, a market
// with spaces around it, a blank primary exchange, and a market that does not exist. The many
// codes with a leading 1 give more matches than the suggestions may hold.
const char* kIndex = R"([
  {"symbol": "AAPL", "ib": {"conId": 265598, "secType": "STK", "primaryExchange": "NASDAQ"}},
  {"symbol": " aapl ", "ib": {"conId": 1}},
  {"symbol": "0700.HK", "futu": {"market": " hk ", "code": "00700", "name": "Tencent"},
   "ib": {"conId": 7, "secType": "stk", "currency": "HKD"}},
  {"symbol": "9880.HK"},
  {"symbol": "1211.HK"}, {"symbol": "0011.HK"}, {"symbol": "1810.HK"}, {"symbol": "1000.HK"},
  {"symbol": "10010.HK"}, {"symbol": "1299.HK"},
  {"symbol": "BRK-B"},
  {"symbol": "ESZ5", "ib": {"conId": 9, "secType": "FUT", "primaryExchange": "  ", "exchange": "CME"}},
  {"symbol": "NQZ5", "ib": {"conId": 10, "secType": "FUT"}},
  {"symbol": "BADFUTU", "futu": {"market": "HKG", "code": "1"}},
  {"symbol": "   "},
  {"symbol": "CAFÉ"}
])";

class SymbolLookup : public ::testing::Test {
 protected:
  // The home is constructed before this body runs, although it is declared further down. Each test
  // gets a fixture of its own and so starts with a freshly written index.
  SymbolLookup() { home.write_symbol_index(kIndex); }
  TemporaryHome home;
};

// These are rules on text alone, so the test needs no index. The cleaned spelling comes first and
// the alternative after it.
TEST(TickerCandidates, FollowTheSpellingRules) {
  // Numbers are brought to at least four digits for the .HK form: 700 becomes 0700.HK, 00700.HK
  // loses a zero, and 12345 stays as long as it is. A dot and a dash stand in for each other. An
  // exchange prefix, dollar signs and outer spaces are removed. Empty text still gives one
  // candidate, the empty one.
  const struct {
    const char* typed;
    std::vector<std::string> candidates;
  } cases[] = {
      {"700", {"700", "0700.HK"}},          {"00700.HK", {"00700.HK", "0700.HK"}},
      {"0700.HK", {"0700.HK"}},              {"12345", {"12345", "12345.HK"}},
      {"BRK.B", {"BRK.B", "BRK-B"}},         {"BRK-B", {"BRK-B", "BRK.B"}},
      {"NASDAQ:aapl", {"AAPL"}},             {" $$aapl ", {"AAPL"}},
      {"HKEX: 700", {"700", "0700.HK"}},     {"0", {"0", "0000.HK"}},
      {"09880.HK", {"09880.HK", "9880.HK"}}, {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ticker_candidates(c.typed), c.candidates) << c.typed;
}

// A difference in case alone still counts as "exact", as for aapl. Anything more, such as a
// prefix, padding or a dot for a dash, makes it "normalized".
TEST_F(SymbolLookup, AlignsLooseSpellingsWithTheirStatus) {
  const struct {
    const char* input;
    std::optional<std::string> symbol;
    const char* status;
  } cases[] = {
      {"aapl", "AAPL", "exact"},          {"$AAPL", "AAPL", "normalized"},  {"NASDAQ:AAPL", "AAPL", "normalized"},
      {"700", "0700.HK", "normalized"},   {"HKEX:700", "0700.HK", "normalized"}, {"0700.HK", "0700.HK", "exact"},
      {"BRK.B", "BRK-B", "normalized"},   {"brk-b", "BRK-B", "exact"},      {"09880.HK", "9880.HK", "normalized"},
      {"", std::nullopt, "unresolved"},
  };
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.push_back(c.input);
  const std::vector<AlignedTicker> aligned = align_symbols_to_index(inputs);
  // One result for each input, in the same order. The loop and the fixed positions below rely on
  // that.
  ASSERT_EQ(aligned.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(aligned[i].input, cases[i].input);
    EXPECT_EQ(aligned[i].symbol, cases[i].symbol) << cases[i].input;
    EXPECT_EQ(aligned[i].status, cases[i].status) << cases[i].input;
  }
  // Position 5 is 0700.HK, whose name comes from its futu entry. The AAPL record has none, so its
  // result has no name.
  EXPECT_EQ(aligned[5].name, "Tencent");
  EXPECT_FALSE(aligned[0].name);
  // Position 9 is the empty input. Each symbol begins with the empty text, so suggestions by
  // prefix would say nothing here.
  EXPECT_TRUE(aligned[9].suggestions.empty());
}

TEST_F(SymbolLookup, UnresolvedSymbolsGetAtMostFiveSortedSuggestions) {
  const std::vector<AlignedTicker> aligned = align_symbols_to_index({"1", "ZZZZZ", "100"});
  // Prefix "1" (from 0001.HK): 1211.HK, 0011.HK, 1810.HK, 1000.HK, 10010.HK, 1299.HK qualify; five are kept.
  ASSERT_EQ(aligned[0].suggestions.size(), 5u);
  EXPECT_TRUE(std::is_sorted(aligned[0].suggestions.begin(), aligned[0].suggestions.end()));
  // Which five of the matches are kept is left open; only their beginnings, their number and their
  // order are checked.
  for (const std::string& key : aligned[0].suggestions) {
    EXPECT_TRUE(key.starts_with("1") || key.starts_with("0")) << key;
  }
  EXPECT_EQ(aligned[1].status, "unresolved");
  EXPECT_TRUE(aligned[1].suggestions.empty());
  // Fewer matches than the limit are all given. The full text is compared for the order: 1000.HK
  // precedes 10010.HK because their fourth characters are 0 and 1.
  EXPECT_EQ(aligned[2].suggestions, (std::vector<std::string>{"1000.HK", "10010.HK"}));
}

TEST_F(SymbolLookup, TheMapKeysTrimmedUpperCasedSymbolsFirstRecordWinning) {
  const auto map = load_symbol_index_map(home.quenlor() / "symbol_search_index.json");
  // The second record, " aapl " with conId 1, comes to the same key once trimmed and upper-cased.
  // The first id shows that it did not replace the earlier record.
  EXPECT_EQ(map->at("AAPL").ib->con_id, 265598);
  // The record whose symbol is only spaces is left out and does not become an empty key.
  EXPECT_FALSE(map->contains(""));
  EXPECT_TRUE(map->contains("CAFÉ"));  // only ASCII letters change
}

TEST_F(SymbolLookup, TheMapIsReusedUntilTheFileChanges) {
  const std::filesystem::path path = home.quenlor() / "symbol_search_index.json";
  // Holding this map matters for the pointer comparisons. Had it been freed, a new map could get
  // the same address and look like the old one.
  const auto first = load_symbol_index_map(path);
  // The extra "." spells the same file differently, and the very same map comes back, so the
  // spelling of the path does not cause a second load.
  EXPECT_EQ(load_symbol_index_map(home.quenlor() / "." / "symbol_search_index.json"), first);
  home.write_symbol_index(R"([{"symbol": "MSFT"}])");
  // Moves the modification time five seconds ahead, since a rewrite this quick might otherwise
  // carry the same time as the first file. The access time is left as it is.
  const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  const auto second = load_symbol_index_map(path);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->contains("MSFT"));
  EXPECT_TRUE(first->contains("AAPL"));  // a holder keeps its map
}

TEST_F(SymbolLookup, LoadFailuresNameTheirCause) {
  const std::filesystem::path missing = home.root() / "none.json";
  try {
    load_symbol_index_map(missing);
    FAIL();
  } catch (const ToolError& error) {
    EXPECT_EQ(std::string(error.what()), "Symbol index not found: " + missing.string());
  }
  // An ib entry without a conId, stray text after the closing brace, and an object without the
  // symbols. All three give the same outer message, and the detail is in the causes.
  for (const char* text : {R"({"symbols": [{"symbol": "A", "ib": {"currency": "USD"}}]})", R"({"symbols": []} x)",
                           R"({"other": 1})"}) {
    home.write(home.root() / "bad.json", text);
    try {
      load_symbol_index_map(home.root() / "bad.json");
      ADD_FAILURE() << text;
    } catch (const ToolError& error) {
      EXPECT_STREQ(error.what(), "Invalid symbol index JSON") << text;
      EXPECT_FALSE(error.causes().empty());
    }
  }
}

TEST_F(SymbolLookup, BrokerProvidersTakeTheirIdentityFromTheIndex) {
  // The provider's name is matched without regard to case.
  const Ticker apple = resolve_ticker_for_provider("TWS", " aapl ");
  ASSERT_NE(apple.if_ib_contract(), nullptr);
  // The contract keeps the text as it was typed, spaces included. Only the lookup uses the cleaned
  // form.
  EXPECT_EQ(apple.if_ib_contract()->symbol, " aapl ");
  EXPECT_EQ(apple.if_ib_contract()->contract_id, 265598);
  // The stock's record names NASDAQ, but the contract is still given SMART.
  EXPECT_EQ(apple.if_ib_contract()->primary_exchange, "SMART");

  const Ticker tencent = resolve_ticker_for_provider("tws", "0700.HK");
  EXPECT_EQ(tencent.if_ib_contract()->security_type, "stk");
  EXPECT_EQ(tencent.if_ib_contract()->primary_exchange, "SMART");
  EXPECT_EQ(tencent.if_ib_contract()->currency, "HKD");
  // For this future the blank primary exchange is passed over and the exchange is used. NQZ5 below
  // names neither and gets SMART, with USD as its currency.
  EXPECT_EQ(resolve_ticker_for_provider("tws", "ESZ5").if_ib_contract()->primary_exchange, "CME");
  EXPECT_EQ(resolve_ticker_for_provider("tws", "NQZ5").if_ib_contract()->primary_exchange, "SMART");
  EXPECT_EQ(resolve_ticker_for_provider("tws", "NQZ5").if_ib_contract()->currency, "USD");

  const Ticker futu = resolve_ticker_for_provider("futu", "0700.hk");
  ASSERT_NE(futu.if_futu_security(), nullptr);
  // The index has this market as " hk ", so it is trimmed and upper-cased before it is matched.
  EXPECT_EQ(futu.if_futu_security()->market, FutuMarket::HK);
  EXPECT_EQ(futu.if_futu_security()->code, "00700");
  EXPECT_EQ(futu.if_futu_security()->name, "Tencent");

  // The messages show the symbol as it was looked up: " nope " appears as NOPE, and two spaces
  // appear as an empty name.
  const struct {
    const char* provider;
    const char* symbol;
    const char* message;
  } refusals[] = {
      {"futu", "AAPL", "Symbol 'AAPL' has no Futu mapping in index"},
      {"futu", "BADFUTU", "Unknown Futu market 'HKG' for symbol 'BADFUTU'"},
      {"tws", "9880.HK", "Symbol '9880.HK' has no IB mapping in index"},
      {"tws", " nope ", "Symbol 'NOPE' not found in index"},
      {"futu", "  ", "Symbol '' not found in index"},
  };
  for (const auto& r : refusals) {
    try {
      resolve_ticker_for_provider(r.provider, r.symbol);
      ADD_FAILURE() << r.symbol;
    } catch (const ToolError& error) {
      EXPECT_STREQ(error.what(), r.message);
    }
  }
}

TEST_F(SymbolLookup, OtherProvidersTakeTheTextAsItIsWithoutAnIndex) {
  // The index now points to a file that does not exist, so any attempt to read it would fail.
  home.env().set("QUENLOR_SYMBOL_INDEX_FILE", (home.root() / "missing.json").string());
  // The last name begins with a space. It is not trimmed, so it does not count as the broker
  // provider and needs no index.
  for (const char* provider : {"yahoo", "vesko", "csv", " tws"}) {
    EXPECT_EQ(resolve_ticker_for_provider(provider, " brk.b "), Ticker::symbol(" brk.b ")) << provider;
  }
  // Even an empty list throws for a broker provider, so the index is loaded before any ticker is
  // looked at.
  EXPECT_THROW(resolve_tickers_for_provider("tws", {}), ToolError);
  EXPECT_EQ(resolve_tickers_for_provider("yahoo", {"a", "B"}),
            (std::vector<Ticker>{Ticker::symbol("a"), Ticker::symbol("B")}));
}

TEST_F(SymbolLookup, PartitionSplitsKnownFromUnknownAndTrustsAMissingIndex) {
  // Both lists keep the input's order and spelling: aapl is found as AAPL but returned as typed,
  // and a blank entry counts as unknown.
  const KnownSymbols split = partition_known_symbols({"aapl", "XYZ", " ", "0700.HK"});
  EXPECT_EQ(split.known, (std::vector<std::string>{"aapl", "0700.HK"}));
  EXPECT_EQ(split.unknown, (std::vector<std::string>{"XYZ", " "}));
  home.env().set("QUENLOR_SYMBOL_INDEX_FILE", (home.root() / "missing.json").string());
  // XYZ was unknown a moment ago. Without an index there is nothing to check it against, and it is
  // passed on as known.
  EXPECT_EQ(partition_known_symbols({"XYZ"}).known, (std::vector<std::string>{"XYZ"}));
}

}  // namespace
}  // namespace zir::toolserver
