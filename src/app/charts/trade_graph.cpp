/*
 * Walks the trade rows once and grows two outputs side by side: a flat list of entry and exit
 * events, and a graph whose money runs between a shared cash lane and the lanes of the symbols.
 * The cell helpers read leniently, so a missing or mistyped cell falls back to a default instead
 * of dropping the row. Lane numbers and cash nodes are remembered in local maps across rows, which
 * lets later trades reuse them. trade_table_rows supplies rows in the shape build_portfolio_trades
 * reads.
 */
#include "app/charts/trade_graph.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

#include "app/charts/chart_data.h"
#include "common/codec/record.h"
#include "zir/runs/trades_table.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

// JSON has no NaN or infinity. Finite cells can still overflow when multiplied, as 1e300 x 1e10
// does, and such a product becomes null.
JsonValue graph_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The pointer leads into the row and is good only while the row lives unchanged. An absent key
// gives nullptr, but a key holding JSON null gives a pointer to that null, so callers test the
// type as well.
const JsonValue* cell(const JsonValue& row, const char* key) {
  const auto found = row.find(key);
  return found == row.end() ? nullptr : &*found;
}

std::string text_cell(const JsonValue& row, const char* key) {
  const JsonValue* value = cell(row, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

double number_cell(const JsonValue& row, const char* key) {
  const JsonValue* value = cell(row, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

std::optional<double> optional_number_cell(const JsonValue& row, const char* key) {
  const JsonValue* value = cell(row, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::int64_t shares_cell(const JsonValue& row) {
  const JsonValue* value = cell(row, "Shares");
  if (value == nullptr) return 0;
  // is_number_integer is also true for unsigned values, so those are kept out here and get the
  // range check below. Signed -5 stays -5, unsigned 100 gives 100, 2.5 gives 0, and
  // 9223372036854775808, one above the signed maximum, gives 0 instead of wrapping.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return 0;
}

}  // namespace

PortfolioTrades build_portfolio_trades(const std::vector<JsonValue>& rows, const std::vector<zir::UtcDateTime>& dates) {
  std::unordered_map<std::int64_t, std::size_t> exact;
  exact.reserve(dates.size());
  // When two bars fall on the same millisecond the later index wins: equal dates at 3 and 4 map to
  // 4.
  for (std::size_t i = 0; i < dates.size(); ++i) exact.insert_or_assign(unix_millis(dates[i]), i);
  const BarIndex bars(dates);

  PortfolioTrades out;
  // Cash goes in first and numbering starts at 1, so a lane's number is also its position in
  // graph.lanes. Keep the two in step when adding lanes.
  out.graph.lanes.push_back(JsonValue{{"lane", 0}, {"symbol", "Cash"}});
  std::unordered_map<std::string, std::uint32_t> lanes;
  std::uint32_t next_lane = 1;
  std::unordered_map<std::size_t, std::string> cash_nodes;

  for (const JsonValue& row : rows) {
    if (!row.is_object()) continue;
    const std::string symbol = text_cell(row, "Symbol");
    const JsonValue* trade = cell(row, "Trade");
    const bool is_short = trade != nullptr && trade->is_string() && trade->get_ref<const std::string&>() != "Long";
    const std::string entry_time = text_cell(row, "Date");
    const std::string exit_time = text_cell(row, "Ex. date");
    const double price = number_cell(row, "Price");
    const double exit_price = number_cell(row, "Ex. Price");
    const double shares = static_cast<double>(shares_cell(row));
    const std::optional<double> profit = optional_number_cell(row, "Profit");
    std::optional<double> leverage = optional_number_cell(row, "Leverage");
    if (leverage && !(std::isfinite(*leverage) && *leverage > 0)) leverage.reset();
    const JsonValue* open_cell = cell(row, "Open");
    const bool is_open = open_cell != nullptr && open_cell->is_boolean() && open_cell->get<bool>();

    const std::string position = symbol + "-" + entry_time + "-" + (is_short ? "S" : "L");
    std::uint32_t lane = 0;
    if (const auto found = lanes.find(symbol); found != lanes.end()) {
      lane = found->second;
    } else {
      lane = next_lane++;
      lanes.emplace(symbol, lane);
      out.graph.lanes.push_back(JsonValue{{"lane", lane}, {"symbol", symbol}});
    }
    const std::size_t entry_index = bars.index_of(entry_time, exact);
    const std::size_t exit_index = exit_time.empty() ? entry_index : bars.index_of(exit_time, exact);

    TradeEventJson entry;
    entry.id = position + ":open";
    entry.symbol = symbol;
    entry.ts = entry_time;
    entry.side = is_short ? "Short" : "Buy";
    entry.price = price;
    // Quantities are signed by direction and cancel over the trade: a long row of 100 shares gives
    // +100 then -100, a short one -100 then +100.
    entry.qty = is_short ? -shares : shares;
    entry.profit = profit;
    entry.leverage = leverage;
    entry.is_open = is_open;
    entry.position_id = position;
    entry.scale_type = "open";
    // The copy carries over symbol, profit, leverage, open flag and position id, and must come
    // before entry is moved away. A shared field set on entry after this line would not reach
    // exit.
    TradeEventJson exit = entry;
    exit.id = position + ":close";
    exit.ts = exit_time;
    exit.side = is_short ? "Cover" : "Sell";
    exit.price = exit_price;
    exit.qty = is_short ? shares : -shares;
    exit.scale_type = "close";
    out.events.push_back(std::move(entry));
    out.events.push_back(std::move(exit));

    const std::string open_node = "node-" + position + "-open";
    const std::string close_node = "node-" + position + "-close";
    JsonValue opened = JsonValue::object();
    opened["node"] = open_node;
    opened["lane"] = lane;
    opened["tsIndex"] = entry_index;
    opened["position"] = position;
    opened["symbol"] = symbol;
    // The row's own share count, without the minus sign that the entry event of a short trade
    // carries.
    opened["qtyAfter"] = graph_number(shares);
    opened["valueAfter"] = graph_number(price * shares);
    opened["type"] = "open";
    out.graph.nodes.push_back(std::move(opened));
    JsonValue closed = JsonValue::object();
    closed["node"] = close_node;
    closed["lane"] = lane;
    closed["tsIndex"] = exit_index;
    closed["position"] = position;
    closed["symbol"] = symbol;
    closed["qtyAfter"] = 0.0;
    closed["valueAfter"] = 0.0;
    closed["type"] = "close";
    out.graph.nodes.push_back(std::move(closed));

    // Makes sure both bars have a cash node before the edges below look them up with at(), which
    // throws on a missing key. Trades over bars 5 to 9 and 9 to 12 create cash-5, cash-9 and
    // cash-12; when entry and exit share a bar, the second pass finds the node just made.
    for (const std::size_t index : {entry_index, exit_index}) {
      if (cash_nodes.contains(index)) continue;
      std::string id = "cash-" + std::to_string(index);
      out.graph.nodes.push_back(JsonValue{{"node", id}, {"lane", 0}, {"tsIndex", index}, {"type", "cash"}});
      cash_nodes.emplace(index, std::move(id));
    }
    JsonValue in = JsonValue::object();
    in["from"] = cash_nodes.at(entry_index);
    in["to"] = open_node;
    // Amounts carry no sign, and short trades run in the same direction as long ones. Buying 100
    // at 10 sends 1000 out, and an exit at 12 brings 1200 back.
    in["amount"] = graph_number(std::abs(price * std::abs(shares)));
    in["symbol"] = symbol;
    out.graph.edges.push_back(std::move(in));
    JsonValue back = JsonValue::object();
    back["from"] = close_node;
    back["to"] = cash_nodes.at(exit_index);
    back["amount"] = graph_number(std::abs(exit_price * shares));
    back["symbol"] = symbol;
    out.graph.edges.push_back(std::move(back));
  }
  return out;
}

std::vector<JsonValue> trade_table_rows(zir::ZirInterpreter& run) {
  auto rows = zir::get_trades_table_rows(run);
  if (!rows.ok()) return {};
  // The round trip through JSON text gives the cells the types a parser assigns, so whole numbers
  // from zero up arrive unsigned, a case shares_cell handles.
  JsonValue parsed = codec::read_json_text<JsonValue>(zir::trade_rows_json(rows.value()));
  std::vector<JsonValue> out;
  out.reserve(parsed.size());
  for (JsonValue& row : parsed) out.push_back(std::move(row));
  return out;
}

}  // namespace quenlor::app
