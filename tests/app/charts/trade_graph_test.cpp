// The trade events and the position graph of a portfolio chart, from trade
// table rows written the way the trade table writes them.
#include "app/charts/trade_graph.h"

#include <gtest/gtest.h>

#include "common/codec/record.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Bars fall on consecutive UTC midnights from 2 January 2024, so bar index d is January 2 + d:
// days(5) runs from the 2nd to the 6th, and 3 January is index 1. Keep count at 30 or below, or 2
// + d runs past the end of January.
std::vector<zir::UtcDateTime> days(unsigned count) {
  std::vector<zir::UtcDateTime> out;
  for (unsigned d = 0; d < count; ++d) out.push_back(zir::make_utc(2024, 1, 2 + d));
  return out;
}

// Builds a closed long trade. Profit stays 20.0 whatever the prices are, so a test can tell a
// copied profit from a computed one. Shares is a JsonValue so that a case can put another JSON
// kind in the cell.
JsonValue row(const char* symbol, const char* entry, const char* exit, double price, double exit_price,
              JsonValue shares = 100) {
  JsonValue out = {{"Symbol", symbol}, {"Trade", "Long"}, {"Date", entry},   {"Ex. date", exit},
                   {"Price", price},   {"Ex. Price", exit_price}, {"Profit", 20.0}, {"Shares", shares},
                   {"Leverage", 1.0},  {"Open", false}};
  return out;
}

// Comparing the written text pins key order and number format as well as the values: 100.0 and 100
// would differ here.
std::string text(const JsonValue& value) { return codec::to_json_text(value); }

TEST(PortfolioTrades, NoRowsGiveTheCashLaneAlone) {
  const PortfolioTrades trades = build_portfolio_trades({}, days(3));
  EXPECT_TRUE(trades.events.empty());
  EXPECT_EQ(text(codec::to_json_value(trades.graph)), R"({"lanes":[{"lane":0,"symbol":"Cash"}],"nodes":[],"edges":[]})");
}

TEST(PortfolioTrades, OneLongTradeWrittenWhole) {
  // Entry on the 3rd lands on bar 1 and exit on the 5th on bar 3. The opening amount is 10 * 100 =
  // 1000 and the closing one 12 * 100 = 1200. The profit in both prices would be 200, yet the
  // event carries the row's own 20.0.
  const PortfolioTrades trades =
      build_portfolio_trades({row("AAPL", "2024-01-03T00:00:00+00:00", "2024-01-05T00:00:00+00:00", 10, 12)}, days(5));
  ASSERT_EQ(trades.events.size(), 2u);
  EXPECT_EQ(codec::to_json_text(trades.events[0]),
            R"({"id":"AAPL-2024-01-03T00:00:00+00:00-L:open","symbol":"AAPL","ts":"2024-01-03T00:00:00+00:00",)"
            R"("side":"Buy","price":10.0,"qty":100.0,"commission":0.0,"profit":20.0,"leverage":1.0,)"
            R"("positionId":"AAPL-2024-01-03T00:00:00+00:00-L","scaleType":"open"})");
  // The exit is an event of its own: the opposite side, the negated quantity and the exit cells
  // for price and time.
  EXPECT_EQ(trades.events[1].side, "Sell");
  EXPECT_EQ(trades.events[1].qty, -100.0);
  EXPECT_EQ(trades.events[1].price, 12.0);
  EXPECT_EQ(trades.events[1].ts, "2024-01-05T00:00:00+00:00");
  // The trade's two nodes come before its cash nodes. Money flows from cash to the open node and
  // from the close node back to cash, and the close node holds nothing afterwards.
  EXPECT_EQ(text(codec::to_json_value(trades.graph)),
            R"({"lanes":[{"lane":0,"symbol":"Cash"},{"lane":1,"symbol":"AAPL"}],"nodes":[)"
            R"({"node":"node-AAPL-2024-01-03T00:00:00+00:00-L-open","lane":1,"tsIndex":1,)"
            R"("position":"AAPL-2024-01-03T00:00:00+00:00-L","symbol":"AAPL","qtyAfter":100.0,"valueAfter":1000.0,"type":"open"},)"
            R"({"node":"node-AAPL-2024-01-03T00:00:00+00:00-L-close","lane":1,"tsIndex":3,)"
            R"("position":"AAPL-2024-01-03T00:00:00+00:00-L","symbol":"AAPL","qtyAfter":0.0,"valueAfter":0.0,"type":"close"},)"
            R"({"node":"cash-1","lane":0,"tsIndex":1,"type":"cash"},{"node":"cash-3","lane":0,"tsIndex":3,"type":"cash"}],)"
            R"("edges":[{"from":"cash-1","to":"node-AAPL-2024-01-03T00:00:00+00:00-L-open","amount":1000.0,"symbol":"AAPL"},)"
            R"({"from":"node-AAPL-2024-01-03T00:00:00+00:00-L-close","to":"cash-3","amount":1200.0,"symbol":"AAPL"}]})");
}

TEST(PortfolioTrades, SidesQuantitiesAndCellDefaults) {
  struct Case {
    const char* what;
    // Cells to overwrite in the standard row; a null value removes the cell instead, which is how
    // the missing Trade cell is made.
    JsonValue changes;
    const char* entry_side;
    double entry_qty;
    const char* exit_side;
  } cases[] = {
      {"Short", {{"Trade", "Short"}}, "Short", -100, "Cover"},
      {"lower-case long is short", {{"Trade", "long"}}, "Short", -100, "Cover"},
      {"no Trade cell is long", {{"Trade", nullptr}}, "Buy", 100, "Sell"},
      {"fractional shares count 0", {{"Shares", 10.5}}, "Buy", 0, "Sell"},
      {"shares as a text count 0", {{"Shares", "100"}}, "Buy", 0, "Sell"},
  };
  for (const Case& c : cases) {
    JsonValue r = row("AAPL", "2024-01-02", "2024-01-03", 10, 11);
    for (const auto& [key, value] : c.changes.items()) {
      if (value.is_null()) r.erase(key); else r[key] = value;
    }
    const PortfolioTrades trades = build_portfolio_trades({r}, days(3));
    ASSERT_EQ(trades.events.size(), 2u) << c.what;
    EXPECT_EQ(trades.events[0].side, c.entry_side) << c.what;
    EXPECT_EQ(trades.events[0].qty, c.entry_qty) << c.what;
    EXPECT_EQ(trades.events[1].side, c.exit_side) << c.what;
    // For the zero cases this compares 0 with -0.0, which are equal as doubles.
    EXPECT_EQ(trades.events[1].qty, -c.entry_qty) << c.what;
    // A quantity that counts as 0 still gives the trade its nodes and both edges, with zero
    // amounts, rather than dropping the row.
    if (c.entry_qty == 0) {
      EXPECT_EQ(trades.graph.nodes[0]["valueAfter"], 0.0);
      EXPECT_EQ(trades.graph.edges[0]["amount"], 0.0);
      EXPECT_EQ(trades.graph.edges[1]["amount"], 0.0);
    }
  }
}

TEST(PortfolioTrades, LeverageProfitAndOpenCells) {
  // Zero, negative, text and null leverage are all treated as no leverage.
  for (const JsonValue& leverage : {JsonValue(0.0), JsonValue(-1.0), JsonValue("2"), JsonValue(nullptr)}) {
    JsonValue r = row("AAPL", "2024-01-02", "2024-01-03", 10, 11);
    r["Leverage"] = leverage;
    // An integer 0, to show that a zero profit is not taken for a missing one.
    r["Profit"] = 0;
    r["Open"] = true;
    const PortfolioTrades trades = build_portfolio_trades({r}, days(3));
    for (const TradeEventJson& event : trades.events) {
      EXPECT_FALSE(event.leverage) << leverage.dump();
      EXPECT_EQ(event.profit, 0.0) << "a profit of 0 is kept";
      EXPECT_TRUE(event.is_open);
    }
    // The isOpen key is written for an open trade; the text expected for the closed trade above
    // has no such key.
    EXPECT_EQ(codec::to_json_value(trades.events[0])["isOpen"], true);
  }
}

TEST(PortfolioTrades, LanesCashNodesAndUnplacedExits) {
  const std::vector<JsonValue> rows = {
      row("AAPL", "2024-01-02", "2024-01-04", 10, 11),
      row("MSFT", "2024-01-02", "", 20, 0),                   // no exit time: closes on its entry bar
      row("AAPL", "2024-01-03T12:00:00", "2024-01-05", 10, 9),  // the nearer bar, the earlier on a tie
      JsonValue::array({"AAPL", "Long"}),                      // not an object: nothing
  };
  const PortfolioTrades trades = build_portfolio_trades(rows, days(5));
  // Lanes are numbered by first appearance after Cash, and the second AAPL row reuses lane 1.
  EXPECT_EQ(text(JsonValue(trades.graph.lanes)),
            R"([{"lane":0,"symbol":"Cash"},{"lane":1,"symbol":"AAPL"},{"lane":2,"symbol":"MSFT"}])");
  std::vector<std::string> cash;
  for (const JsonValue& node : trades.graph.nodes) {
    if (node["type"] == "cash") cash.push_back(node["node"]);
  }
  // The order shows when each bar first needed cash: row one makes 0 and 2, MSFT finds 0 already
  // there, and the last trade makes 1 and 3. Its entry at noon on the 3rd is equally far from bars
  // 1 and 2 and takes bar 1.
  EXPECT_EQ(cash, (std::vector<std::string>{"cash-0", "cash-2", "cash-1", "cash-3"})) << "one per bar";
  // Two edges for each of the three trades; the array row adds none. Edges 2 and 3 are MSFT's.
  ASSERT_EQ(trades.graph.edges.size(), 6u);
  EXPECT_EQ(trades.graph.edges[0]["from"], "cash-0");
  EXPECT_EQ(trades.graph.edges[2]["from"], "cash-0") << "two entries on one bar leave one cash node";
  EXPECT_EQ(trades.graph.edges[3]["to"], "cash-0");
  // The event keeps the empty exit time from the row, even though its node is placed on a bar.
  EXPECT_EQ(trades.events[3].ts, "");
  // Index 5 holds because nodes are grouped by row: AAPL's open and close, cash-0 and cash-2, then
  // MSFT's open and close.
  EXPECT_EQ(trades.graph.nodes[5]["tsIndex"], 0) << "MSFT's close node on its entry bar";
  EXPECT_EQ(trades.events.size(), 6u);
  // The id is built from the entry cell as written, not from the bar the entry was moved to.
  EXPECT_EQ(trades.events[4].id, "AAPL-2024-01-03T12:00:00-L:open");
}

}  // namespace
}  // namespace quenlor::app
