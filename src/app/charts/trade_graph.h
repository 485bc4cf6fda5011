#pragma once
// The trades of a portfolio backtest as the portfolio chart draws them:
// an entry and an exit event per trade row, and a position graph of lanes
// (0 "Cash", then one per symbol in order of first appearance), nodes at
// the bars where positions open and close (one cash node per bar, shared
// by the trades that open or close there) and edges carrying money from
// cash into a position and back.
//
// A row is a trade table row (zir/runs/trades_table.h) as a JSON object;
// anything else adds nothing. Cells: "Symbol", "Date", "Ex. date" texts
// (else empty); "Trade" short for any text but "Long" (else long);
// "Price", "Ex. Price" numbers (else 0); "Shares" a JSON integer that fits
// 64 bits (else 0, a fraction too); "Profit" any number (else none);
// "Leverage" a finite number above 0 (else none); "Open" a boolean (else
// false). The position id is "{symbol}-{entry time text}-{L|S}"; events
// "{id}:open" / "{id}:close" (Buy and Sell for a long trade, Short and
// Cover for a short one, signed quantities, commission 0), nodes
// "node-{id}-open" / "node-{id}-close" and "cash-{bar}", edges from cash
// to the open node for |price x |shares|| and from the close node to cash
// for |exit price x shares|. A time text is placed on the run's bars by
// its exact millisecond, else the nearest bar (chart_data.h); a trade
// without an exit time closes on its entry bar.
//
// Nothing here fails: a trade table that cannot be read gives no rows.

#include <utility>
#include <vector>

#include "app/charts/portfolio_records.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/utc_time.h"

namespace zir {
class ZirInterpreter;
}

namespace quenlor::app {

struct PortfolioTrades {
  std::vector<TradeEventJson> events;
  PositionGraphJson graph;
};

PortfolioTrades build_portfolio_trades(const std::vector<codec::JsonValue>& rows,
                                       const std::vector<zir::UtcDateTime>& dates);

// The run's trade table rows as JSON objects; none when it cannot be read.
std::vector<codec::JsonValue> trade_table_rows(zir::ZirInterpreter& run);

}  // namespace quenlor::app
