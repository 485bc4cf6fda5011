/*
 * Checks how the JSON text of a symbol index becomes the in-memory tables for lot sizes, tick
 * rules, currencies and futures. Most tests build a small index as text, read it into plain
 * records, and let those records be turned into tables under keys such as "symbol:", "ib-conid:",
 * "ib-symbol:" and "futu:". The reading step is strict and throws on a bad value, while the
 * loaders that take raw text answer the same input with empty tables. Much of the checking
 * concerns which record wins when several claim one key, and that rule differs from table to
 * table.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/codec/codec_error.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/reference_tables.h"

namespace zir {
namespace {

// An index text with the given records and tick rules.
std::string index_text(const std::string& records, const std::string& rules = "{}") {
  // The pieces are pasted in as raw text with no escaping, so a test can plant broken JSON on
  // purpose. Several records must bring their own commas. With the default rules of "{}" a
  // record's tick_rule names nothing.
  return R"({"last_updated":"2025-01-02T00:00:00Z","name_word_map":{},"symbol_prefix_map":{},"symbols":[)" +
         records + R"(],"tick_rules":)" + rules + "}";
}

// A CodecError from the read passes through here, so a test that uses this helper with a mistyped
// index fails with the exception and not with an empty table.
InstrumentTables tables_of(const std::string& text) {
  return InstrumentTables::from_index(read_local_symbol_index(text));
}

// Prices from 0 step by 0.001 and prices from 1 by 0.01. The good record below refers to this rule
// by its key "r", not by its name "two bands".
const std::string kTwoBandRule =
    R"({"r":{"name":"two bands","increments":[{"low_edge":0,"increment":0.001},{"low_edge":1,"increment":0.01}]}})";

// Reading is all or nothing: one bad record or rule costs the good ones beside it as well, so a
// caller can't end up with a partly filled table.
TEST(SymbolIndexReader, OneBadValueMakesTheWholeFileUnreadable) {
  // Complete by itself, with a lot size and a known tick rule. Any lot size or tick rule left in a
  // result below would therefore come from this record.
  const std::string good = R"({"symbol":"AAA","lot_size":100,"tick_rule":"r"})";
  // Numbers are taken strictly: 100.0 is refused as a lot size although it is whole, and "100" and
  // "12" are not converted from strings. An offset of 256 is one above the largest accepted value.
  // A null name is refused in a tick rule, while the next test shows it accepted in a symbol
  // record.
  const std::string cases[] = {
      index_text(good + R"(,{"symbol":"B","lot_size":-1})", kTwoBandRule),
      index_text(good + R"(,{"symbol":"B","lot_size":1.5})", kTwoBandRule),
      index_text(good + R"(,{"symbol":"B","lot_size":"100"})", kTwoBandRule),
      index_text(good + R"(,{"symbol":"B","lot_size":100.0})", kTwoBandRule),
      index_text(good, R"({"r":{"name":null,"increments":[{"low_edge":0,"increment":0.01}]}})"),
      index_text(good, R"({"r":{"increments":null}})"),
      index_text(good, R"({"r":{"increments":[{"low_edge":0}]}})"),
      index_text(good + R"(,{"lot_size":5})", kTwoBandRule),                        // no "symbol"
      index_text(good + R"(,{"symbol":"B","symbol":"C"})", kTwoBandRule),           // a key twice
      index_text(good + R"(,{"symbol":"B","futu":{"market":"HK"}})", kTwoBandRule),  // Futu without a code
      index_text(good + R"(,{"symbol":"B","future":{"offset":256}})", kTwoBandRule),
      index_text(good + R"(,{"symbol":"B","ib":{"conId":"12"}})", kTwoBandRule),
      index_text(good, kTwoBandRule) + " x",  // text after the object
      index_text(good, kTwoBandRule) + "{}",
      R"({"tick_rules":{}})",  // no "symbols"
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The reader reports the failure, and the four loaders after it hide the same failure behind
    // an empty result. Code that must tell a bad file from an empty one has to call the reader.
    EXPECT_THROW(read_local_symbol_index(text), quenlor::codec::CodecError);
    EXPECT_TRUE(load_lot_sizes_from_symbol_index(text).empty());
    EXPECT_TRUE(load_tick_rules_from_symbol_index(text).empty());
    EXPECT_TRUE(load_futures_meta_from_symbol_index(text).empty());
    EXPECT_TRUE(load_futures_entries_from_symbol_index(text).empty());
  }
  // The same file without the bad record reads, and white space after it is fine.
  const std::string text = index_text(good, kTwoBandRule) + " \n\t\r";
  // The control for the cases above: without it, a loader that returned nothing for every input
  // would pass the loop.
  EXPECT_EQ(load_lot_sizes_from_symbol_index(text).at("symbol:AAA"), 100u);
  EXPECT_EQ(load_tick_rules_from_symbol_index(text).size(), 1u);
}

// Null in an optional field counts as absent, and unknown keys are passed over whatever their
// value is, nested arrays and objects included. This lets an index gain new fields without making
// older readers fail.
TEST(SymbolIndexReader, SkipsUnknownKeysAndReadsWhatItKnows) {
  const std::string text = index_text(
      R"({"symbol":"X","name":null,"exchange":null,"category":"stock","lot_size":null,"tick_rule":null,"extra":[1,{}],
          "ib":{"conId":-5,"primaryExchange":"NYSE","secType":"STK","derivativeSecTypes":["OPT"],"multiplier":{"a":1}},
          "futu":{"market":"US","code":"X","id":7,"name":"x","list_time":"2000","delisting":false},
          "future":{"offset":255,"root":"X","unknown":true}})",
      R"({"r":{"name":"a","increments":[]},"r":{"increments":[{"low_edge":0,"increment":0.5}],"note":1}})");
  const LocalSymbolIndex index = read_local_symbol_index(text);
  // Stops the test here on a wrong count, because the next line takes a reference to the first
  // element.
  ASSERT_EQ(index.symbols.size(), 1u);
  const LocalSymbolRecord& record = index.symbols[0];
  EXPECT_FALSE(record.lot_size.has_value());
  // The id is signed, so a negative one reads, while a negative lot_size makes the file
  // unreadable.
  EXPECT_EQ(record.ib->con_id, -5);
  EXPECT_FALSE(record.ib->multiplier.has_value());  // an object says nothing
  // 255 is the top of the accepted range; the test above shows 256 failing.
  EXPECT_EQ(record.future->offset, 255);
  // A repeated rule name keeps the last value.
  ASSERT_EQ(index.tick_rules.size(), 1u);
  // The later value replaces the earlier one as a whole and isn't merged with it. The second "r"
  // has no name, so the name ends up empty and not "a".
  EXPECT_EQ(index.tick_rules.at("r"), (TickRule{"", {{0, 0.5}}}));
}

// A record with a lot size is entered under several keys, so that it can be found by symbol, IB
// id, IB symbol or Futu market and code. Key parts are trimmed and put in capitals: " aapl "
// becomes "symbol:AAPL" and the market " hk " becomes "futu:HK:".
TEST(LotSizes, KeysOfEachRecordInOrder) {
  const LotSizeTable table = tables_of(index_text(R"(
      {"symbol":" aapl ","lot_size":100,"ib":{"conId":265598,"symbol":" aapl "},"futu":{"market":"US","code":"aapl"}},
      {"symbol":"0700.HK","lot_size":100,"futu":{"market":" hk ","code":"00700"}},
      {"symbol":"Z.HK","lot_size":50,"futu":{"market":"HK","code":"000"}},
      {"symbol":"BLANK","lot_size":7,"ib":{"conId":42,"symbol":"  "}},
      {"symbol":"","lot_size":3},
      {"symbol":"NOLOT","ib":{"conId":1}})")).lot_sizes;
  // An HK code is entered as written and again without its leading zeros, so "00700" also gives
  // "futu:HK:700". For "000" nothing would be left after stripping, so just the written form
  // appears. A blank IB symbol gives no key, yet an empty record symbol still gives "symbol:".
  const LotSizeTable expected = {
      {"symbol:AAPL", 100},   {"ib-conid:265598", 100}, {"ib-symbol:AAPL", 100}, {"futu:US:AAPL", 100},
      {"symbol:0700.HK", 100}, {"futu:HK:00700", 100},  {"futu:HK:700", 100},    {"symbol:Z.HK", 50},
      {"futu:HK:000", 50},    {"symbol:BLANK", 7},      {"ib-conid:42", 7},      {"symbol:", 3},
  };
  // Comparing the whole table also proves what must be absent: NOLOT has an IB id but no lot size,
  // and so leaves no key behind.
  EXPECT_EQ(table, expected);
}

// For lot sizes the last usable value wins, which is the opposite of the tick rules below. Sharing
// one insert routine between the two tables would break one of them.
TEST(LotSizes, LaterRecordsReplaceEarlierOnes) {
  const LotSizeTable table = tables_of(index_text(R"(
      {"symbol":"A","lot_size":10},
      {"symbol":"A","lot_size":20},
      {"symbol":"B","lot_size":100},
      {"symbol":"B","lot_size":0},
      {"symbol":"B","lot_size":null})")).lot_sizes;
  // The 20 comes from the second record for A; keeping the first would give 10.
  EXPECT_EQ(table.at("symbol:A"), 20u);
  EXPECT_EQ(table.at("symbol:B"), 100u);  // 0 and null give nothing, so 100 stays
}

// Whether a record wins is settled key by key, not for the record as a whole. A record that loses
// its symbol key can still supply its IB id key.
TEST(TickRules, FirstRecordOfAKeyWinsAndOnlyUsableRulesCount) {
  const std::string rules =
      R"({"fine":{"name":"fine","increments":[{"low_edge":0,"increment":0.001}]},
          "coarse":{"increments":[{"low_edge":0,"increment":0.1}]},
          "empty":{"name":"none","increments":[]}})";
  // The second S record comes too late for "symbol:S" but still adds "ib-conid:10". The last four
  // records add nothing: "empty" has no increments, "missing" isn't defined, "Fine" differs from
  // "fine" in case, and null names no rule.
  const TickRuleTable table = tables_of(index_text(R"(
      {"symbol":"S","tick_rule":"fine","ib":{"conId":9}},
      {"symbol":"S","tick_rule":"coarse","ib":{"conId":10}},
      {"symbol":"E","tick_rule":"empty"},
      {"symbol":"M","tick_rule":"missing"},
      {"symbol":"C","tick_rule":"Fine"},
      {"symbol":"N","tick_rule":null})",
                                                  rules))
                                  .tick_rules;
  // Three keys remain from six records: "symbol:S", "ib-conid:9" and "ib-conid:10".
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("symbol:S")->name, "fine");
  EXPECT_EQ(table.at("ib-conid:9")->name, "fine");
  // The coarse rule has no name in the index, so it is recognised by its increment.
  EXPECT_EQ(table.at("ib-conid:10")->increments.front().increment, 0.1);
  EXPECT_EQ(table.at("symbol:S"), table.at("ib-conid:9"));  // one shared rule object per name
}

// The IB currency is asked first and the Futu market second. The fallback applies when the IB
// currency is absent or null, not when it is present but unusable: LOWER has "usd" and gets no
// entry, although its US market was there to fall back on.
TEST(Currencies, FirstSourceAndDisagreement) {
  const CurrencyTable table = tables_of(index_text(R"(
      {"symbol":"aapl","ib":{"currency":"USD"},"futu":{"market":"HK","code":"x"}},
      {"symbol":"LOWER","ib":{"currency":"usd"},"futu":{"market":"US","code":"x"}},
      {"symbol":"NULLCCY","ib":{"currency":null},"futu":{"market":"JP","code":"x"}},
      {"symbol":"SH","futu":{"market":"CNSH","code":"600000"}},
      {"symbol":"SG","futu":{"market":"SG","code":"D05"}},
      {"symbol":"LOWMKT","futu":{"market":"hk","code":"1"}},
      {"symbol":"DUO","ib":{"currency":"USD"}},
      {"symbol":"DUO","futu":{"market":"HK","code":"2"}},
      {"symbol":"DUO","ib":{"currency":"USD"}},
      {"symbol":"SAME","ib":{"currency":"EUR"}},
      {"symbol":"same","ib":{"currency":"EUR"}},
      {"symbol":" SP ","ib":{"currency":"GBP"}},
      {"symbol":"BAD","ib":{"currency":"EURO"}})")).currencies;
  // DUO is first USD and then gets a different currency from its HK market, so it is marked with
  // an empty string. The third DUO record says USD again and doesn't undo that mark. " SP " keeps
  // its spaces because these keys are put in capitals but not trimmed, unlike the lot size keys.
  const CurrencyTable expected = {
      {"AAPL", "USD"}, {"NULLCCY", "JPY"}, {"SH", "CNH"}, {"SG", "SGD"},
      {"DUO", ""},     {"SAME", "EUR"},    {" SP ", "GBP"},
  };
  // The full comparison also shows that LOWER, LOWMKT and BAD have no entry at all, which is
  // different from the empty string that stands for a disagreement.
  EXPECT_EQ(table, expected);
}

// The three kinds of key follow three rules. A symbol key goes to the later record, a local symbol
// key to the first, and an IB id key prefers a dated record whatever its position.
TEST(FuturesMetaTable, KeysAndWhoWinsThem) {
  const FuturesMetaTable table = tables_of(index_text(R"(
      {"symbol":"ES=F","future":{"kind":"continuous","root":"ES","current_contract":"ES=H25"},
       "ib":{"conId":100,"localSymbol":"ESH5"}},
      {"symbol":"ES=H25","future":{"kind":"dated","root":"ES","contract_month":"202503"},
       "ib":{"conId":100,"localSymbol":"ESH5"}},
      {"symbol":"ES=M25","future":{"kind":"continuous","root":"ES","contract_month":"202506"},"ib":{"conId":200}},
      {"symbol":"ES=U25","future":{"root":"ES","contract_month":"202509"},"ib":{"conId":200}},
      {"symbol":"NQ=H25","future":{"kind":"dated","contract_month":"A"},"ib":{"conId":300}},
      {"symbol":"NQ=H25","future":{"kind":"dated","contract_month":"B"},"ib":{"conId":300}},
      {"symbol":"STOCK","ib":{"conId":400}})")).futures;
  EXPECT_EQ(table.at("symbol:ES=F").current_contract, "ES=H25");
  EXPECT_EQ(table.at("ib-conid:100").contract_month, "202503");   // the dated record owns the id
  // This key comes from ES=F, while the id 100 beside it comes from ES=H25. The id and the local
  // symbol of one contract can therefore lead to different records.
  EXPECT_EQ(table.at("ib-symbol:ESH5").current_contract, "ES=H25");  // the first local symbol stays
  // ES=U25 has no kind and doesn't count as dated here, or it would have taken the id with 202509.
  // The entries list treats an absent kind differently and reports it as "dated".
  EXPECT_EQ(table.at("ib-conid:200").contract_month, "202506");   // neither dated: the first stays
  EXPECT_EQ(table.at("symbol:NQ=H25").contract_month, "B");       // the same symbol: the later
  EXPECT_EQ(table.at("ib-conid:300").contract_month, "B");        // two dated: the later
  // Without a "future" object a record gives no futures keys, even when it has an IB id.
  EXPECT_FALSE(table.contains("symbol:STOCK"));
  EXPECT_FALSE(table.contains("ib-conid:400"));

  // The dated record wins the id whichever comes first.
  const FuturesMetaTable reversed = tables_of(index_text(R"(
      {"symbol":"ES=H25","future":{"kind":"dated","contract_month":"202503"},"ib":{"conId":100}},
      {"symbol":"ES=F","future":{"kind":"continuous"},"ib":{"conId":100}})")).futures;
  EXPECT_EQ(reversed.at("ib-conid:100").contract_month, "202503");
}

// Each of the two values has its own fallback: the IB object is asked first, then the futures
// object. An unusable IB value counts as absent and doesn't make the file unreadable.
TEST(FuturesMetaTable, MultiplierAndTickSources) {
  struct Case {
    const char* ib;      // the IB object, or "" for none
    const char* future;  // the futures object's members
    std::optional<double> multiplier;
    std::optional<double> min_tick;
  };
  // An IB multiplier may be a number or a decimal string with spaces around it, so " 12.5 " gives
  // 12.5. "1e999" is written as a decimal but is too large for a double, so it falls back to 20
  // like the others that can't be used.
  const Case cases[] = {
      {R"({"multiplier":"50"})", R"("multiplier":20)", 50, std::nullopt},
      {R"({"multiplier":" 12.5 "})", R"("multiplier":20)", 12.5, std::nullopt},
      {R"({"multiplier":"abc"})", R"("multiplier":20)", 20, std::nullopt},
      // Not decimal numbers: a NaN or infinite point value would turn every
      // profit, notional and collateral of the contract into NaN or infinity.
      {R"({"multiplier":"nan"})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":" -NaN "})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":"inf"})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":"Infinity"})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":"1e999"})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":true})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":null})", R"("multiplier":20)", 20, std::nullopt},
      {R"({"multiplier":5})", R"("multiplier":20)", 5, std::nullopt},
      {"", R"("multiplier":20,"min_tick":0.5)", 20, 0.5},
      {R"({"minTick":0.25})", R"("min_tick":0.5)", std::nullopt, 0.25},
      {R"({"minTick":null})", R"("min_tick":0.5)", std::nullopt, 0.5},
      {"", R"("root":"ES")", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ib) + " " + c.future);
    std::string record = R"({"symbol":"F","future":{)" + std::string(c.future) + "}";
    // An empty string leaves the "ib" key out altogether, which is not the same input as an IB
    // object with nothing in it.
    if (*c.ib != '\0') record += R"(,"ib":)" + std::string(c.ib);
    record += "}";
    const InstrumentTables tables = tables_of(index_text(record));
    // A reference into the table, so the tables are held in a named variable; taken from a
    // temporary, it would dangle after this line.
    const FuturesMeta& meta = tables.futures.at("symbol:F");
    EXPECT_EQ(meta.multiplier, c.multiplier);
    EXPECT_EQ(meta.min_tick, c.min_tick);
  }
}

// The input gives competing values for the same idea in different objects, so a field read from
// the wrong place shows up as a wrong value.
TEST(FuturesMetaTable, FieldsComeFromTheirOwnObjects) {
  const InstrumentTables tables = tables_of(index_text(R"(
      {"symbol":"ES=H25","name":"E-mini","exchange":"CME","lot_size":1,"tick_rule":"x",
       "ib":{"conId":7,"symbol":"ES","currency":"EUR","exchange":"CME ","lastTradeDateOrContractMonth":"20250321",
             "tradingClass":"ES","localSymbol":"ESH5"},
       "future":{"kind":"dated","root":"ES","offset":0,"currency":"USD","last_trade_date":"20250320",
                 "timezone":"US/Central","contract_month":"202503","current_contract":"c"}})"));
  // Multiplier and minimum tick stay at their defaults, because neither source object gives them.
  FuturesMeta expected;
  expected.root = "ES";
  // Not the record's own symbol, which is "ES=H25".
  expected.symbol = "ES";
  expected.timezone = "US/Central";
  // The IB object's date. The futures object's last_trade_date is a day earlier and isn't used for
  // this field.
  expected.last_trade_date_or_contract_month = "20250321";
  expected.contract_month = "202503";
  expected.trading_class = "ES";
  expected.local_symbol = "ESH5";
  expected.exchange = "CME ";  // kept as stored
  expected.currency = "USD";   // the futures object's, not the IB one
  expected.current_contract = "c";
  EXPECT_EQ(tables.futures.at("symbol:ES=H25"), expected);
  EXPECT_EQ(tables.futures.at("ib-conid:7"), expected);
  EXPECT_EQ(tables.futures.at("ib-symbol:ESH5"), expected);
  // Exactly the three keys checked above; the IB symbol "ES" gets no key of its own in this table.
  EXPECT_EQ(tables.futures.size(), 3u);
}

// The list is sorted and doesn't follow the file: CL=F is sixth-last in no sense of the input
// order but comes first here.
TEST(FuturesEntries, OrderAndFields) {
  const FuturesIndexEntries entries = tables_of(index_text(R"(
      {"symbol":"es=x","future":{"root":"es"}},
      {"symbol":"ES=H25","name":"March","exchange":"CME","future":{"root":"ES","kind":"dated","contract_month":"202503",
       "offset":3,"currency":"USD","timezone":"US/Central","current_contract":"cc"},
       "ib":{"lastTradeDateOrContractMonth":"20250321","multiplier":"50","minTick":0.25}},
      {"symbol":"ES=F","future":{"root":"ES","kind":"continuous","last_trade_date":"20250320"}},
      {"symbol":"NOROOT","future":{"kind":"dated"}},
      {"symbol":"CL=F","future":{"root":"CL","kind":""}},
      {"symbol":"STOCK","lot_size":1})")).futures_entries;
  // NOROOT is dropped because it has no root to be listed under, and STOCK because it has no
  // futures object.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].symbol, "CL=F");
  EXPECT_EQ(entries[0].kind, "");  // an empty kind stays empty
  EXPECT_EQ(entries[1].symbol, "ES=F");
  EXPECT_EQ(entries[1].last_trade_date, "20250320");
  EXPECT_EQ(entries[2].symbol, "ES=H25");
  EXPECT_EQ(entries[3].symbol, "es=x");  // capitals sort first
  EXPECT_EQ(entries[3].kind, "dated");   // absent kind

  // Compared as a whole at the end, so a field that isn't set here must still have its default
  // value in the entry.
  FuturesIndexEntry march;
  march.multiplier = 50;
  march.min_tick = 0.25;
  march.symbol = "ES=H25";
  march.name = "March";
  // Taken from the record itself, whereas FuturesMeta takes its exchange from the IB object.
  march.exchange = "CME";
  march.root = "ES";
  march.kind = "dated";
  march.contract_month = "202503";
  march.last_trade_date = "20250321";  // from the IB object when the futures object has none
  march.current_contract = "cc";
  march.currency = "USD";
  march.offset = 3;
  EXPECT_EQ(entries[2], march);
}

TEST(FuturesEntries, AnIndexWithoutFuturesHasNone) {
  const InstrumentTables tables = tables_of(index_text(R"({"symbol":"A","lot_size":1,"ib":{"conId":1}})"));
  EXPECT_TRUE(tables.futures.empty());
  EXPECT_TRUE(tables.futures_entries.empty());
  // Counts the records read, so an index that gave no futures can be told from one that held no
  // records.
  EXPECT_EQ(tables.record_count, 1u);
}

// Root matching ignores case on both sides, but the kind is compared exactly. An entry with kind
// "Dated" therefore belongs to the root and still appears in neither selection.
TEST(FuturesEntries, SelectionsForARoot) {
  const FuturesIndexEntries entries = tables_of(index_text(R"(
      {"symbol":"ES=M25","future":{"root":"ES","kind":"dated","contract_month":"202506"}},
      {"symbol":"ES=Z25","future":{"root":"ES","kind":"dated"}},
      {"symbol":"ES=H25","future":{"root":"es","contract_month":"202503"}},
      {"symbol":"ES=U25","future":{"root":"ES","kind":"Dated","contract_month":"202509"}},
      {"symbol":"ES=F","future":{"root":"ES","kind":"continuous"}},
      {"symbol":"ES=C1","future":{"root":"ES","kind":"continuous","offset":1}},
      {"symbol":"NQ=F","future":{"root":"NQ","kind":"continuous"}})")).futures_entries;
  const FuturesIndexEntries es = futures_entries_for_root(entries, "Es");
  // All but NQ=F: asking for "Es" finds roots written "ES" as well as "es".
  ASSERT_EQ(es.size(), 6u);
  std::vector<std::string> dated;
  for (const FuturesIndexEntry& entry : dated_by_expiry(es)) dated.push_back(entry.symbol);
  EXPECT_EQ(dated, (std::vector<std::string>{"ES=Z25", "ES=H25", "ES=M25"}));  // no month first; "Dated" is not dated
  // Ordered by symbol and not by offset: C1 has offset 1 and still comes before F, which gives
  // none.
  EXPECT_EQ(continuous_symbols_for_root(entries, "es"), (std::vector<std::string>{"ES=C1", "ES=F"}));
  EXPECT_TRUE(futures_entries_for_root(entries, "CL").empty());
}

}  // namespace
}  // namespace zir
