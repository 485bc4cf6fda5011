/*
 * Builds the record of margin decisions for a run that reuses frozen ones, and checks it as JSON
 * text and as a JSON value. A futures ticker found in the snapshot map yields a broker preview
 * entry that carries its snapshot; one that is not found yields a full-notional entry. Tickers
 * that are not futures yield nothing.
 */
#include <gtest/gtest.h>

#include "common/codec/json_value_codec.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/instruments/frozen_margin_entries.h"

namespace zir {
namespace {

FuturesMarginSnapshot frozen_entry_snapshot(std::string ticker) {
  return FuturesMarginSnapshot{std::nullopt, 12000, 12000, 10000, 10000, "USD", "DU1", std::move(ticker), "c",
                               make_utc(2025, 1, 2), "preview", std::nullopt};
}

// AAPL is skipped, NQ=F has no snapshot and becomes full notional, and ES=F, listed twice, gives
// two equal entries. The output follows the run, not the map's keys.
TEST(FrozenFuturesMarginEntries, OnePerFuturesTickerInListOrder) {
  const FuturesMarginSnapshotMap snapshots = {{"ES=F", frozen_entry_snapshot("ES=F")}};
  const std::vector<Ticker> run = {Ticker::symbol("AAPL"), Ticker::symbol("NQ=F"), Ticker::symbol("ES=F"),
                                   Ticker::symbol("ES=F")};
  // The nested snapshot is written by the codec itself, so this test fixes only the members around
  // it.
  const std::string snapshot_json = quenlor::codec::to_json_text(frozen_entry_snapshot("ES=F"));
  const std::string preview = R"({"ticker":"ES=F","mode":"broker_preview","snapshot":)" + snapshot_json +
                              R"(,"reason":"reused frozen snapshot; no broker query"})";
  EXPECT_EQ(frozen_futures_margin_entries_json(frozen_futures_margin_entries(run, snapshots)),
            R"([{"ticker":"NQ=F","mode":"full_notional","basis":"price * point_value",)"
            R"("reason":"reused frozen full-notional decision; no broker query"},)" +
                preview + "," + preview + "]");
}

// With no futures the result is an empty array, not null, even when the snapshot map is empty too.
TEST(FrozenFuturesMarginEntries, NoFuturesNoEntries) {
  const std::vector<Ticker> stocks = {Ticker::symbol("AAPL"), Ticker(FutuSecurity{FutuMarket::HK, "00700", {}})};
  EXPECT_EQ(frozen_futures_margin_entries_json(frozen_futures_margin_entries(stocks, {})), "[]");
}

// Sorted members would read basis, mode, reason, ticker; the expected order shows that the JSON
// value keeps the order of writing.
TEST(FrozenFuturesMarginEntries, KeepTheirMemberOrderAsJsonValues) {
  const std::vector<Ticker> run = {Ticker(IbContract{"CL", 7, "FUT", "NYMEX", "USD", std::nullopt})};
  const quenlor::codec::JsonValue value = quenlor::codec::to_json_value(frozen_futures_margin_entries(run, {}));
  // Fatal on purpose: the lines below index element 0.
  ASSERT_EQ(value.size(), 1u);
  std::vector<std::string> members;
  for (const auto& [key, member] : value[0].items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"ticker", "mode", "basis", "reason"}));
  // A full-notional entry leaves the key out instead of writing a null.
  EXPECT_FALSE(value[0].contains("snapshot"));
}

}  // namespace
}  // namespace zir
