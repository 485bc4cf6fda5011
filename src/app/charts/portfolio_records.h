#pragma once
// The records of the portfolio chart and of a dashboard's grid, as the web
// view reads them (camelCase keys for the portfolio chart, snake_case for
// the grid). Portfolio records leave an empty optional member out; a
// non-finite float is written as null. Written only, never read back.
//
// PositionMap keeps its items in insertion order (a repeated key replaces
// the item in its first place), so a dashboard's grid is written the same
// every time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {

// A list of named values written as a JSON object in list order.
template <class T>
class InsertionMap {
 public:
  void insert_or_assign(std::string key, T value) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  const T* find(std::string_view key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const InsertionMap&) const = default;

 private:
  std::vector<std::pair<std::string, T>> entries_;
};

struct PositionMeta {
    std::string chart_id;
    std::string slice_name;
    QUENLOR_RECORD(PositionMeta, QUENLOR_FIELD(chart_id, "chart_id"), QUENLOR_FIELD(slice_name, "slice_name"))
    bool operator==(const PositionMeta&) const = default;
};

struct PositionData {
    std::string id;
    std::string type = "CHART";
    PositionMeta meta;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    QUENLOR_RECORD(PositionData, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(type, "type"), QUENLOR_FIELD(meta, "meta"),
                   QUENLOR_FIELD(row, "row"), QUENLOR_FIELD(column, "column"), QUENLOR_FIELD(width, "width"),
                   QUENLOR_FIELD(height, "height"))
    bool operator==(const PositionData&) const = default;
};

using PositionMap = InsertionMap<PositionData>;

struct PortfolioTimeseriesJson {
    std::vector<std::string> dates;
    std::vector<double> equity_total;
    std::vector<double> equity_peak;
    std::vector<double> drawdown_pct;
    std::vector<double> cash;
    std::vector<double> borrowing;
    std::optional<std::vector<double>> margin_used;
    std::optional<std::vector<double>> leverage;
    std::optional<std::vector<codec::JsonValue>> per_ticker;
    QUENLOR_RECORD(PortfolioTimeseriesJson, QUENLOR_FIELD(dates, "dates"), QUENLOR_FIELD(equity_total, "equityTotal"),
                   QUENLOR_FIELD(equity_peak, "equityPeak"), QUENLOR_FIELD(drawdown_pct, "drawdownPct"),
                   QUENLOR_FIELD(cash, "cash"), QUENLOR_FIELD(borrowing, "borrowing"),
                   QUENLOR_FIELD(margin_used, "marginUsed"), QUENLOR_FIELD(leverage, "leverage"),
                   QUENLOR_FIELD(per_ticker, "perTicker"))
};

inline bool is_false(const bool& value) { return !value; }

struct TradeEventJson {
    std::string id;
    std::string symbol;
    std::string ts;
    std::string side;
    double price = 0;
    double qty = 0;
    double commission = 0;
    std::optional<double> profit;
    std::optional<double> leverage;
    bool is_open = false;
    std::string position_id;
    std::string scale_type;
    QUENLOR_RECORD(TradeEventJson, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(ts, "ts"),
                   QUENLOR_FIELD(side, "side"), QUENLOR_FIELD(price, "price"), QUENLOR_FIELD(qty, "qty"),
                   QUENLOR_FIELD(commission, "commission"), QUENLOR_FIELD(profit, "profit"),
                   QUENLOR_FIELD(leverage, "leverage"),
                   QUENLOR_FIELD(is_open, "isOpen").with_default().skipped_when(&is_false),
                   QUENLOR_FIELD(position_id, "positionId"), QUENLOR_FIELD(scale_type, "scaleType"))
};

struct PositionGraphJson {
    std::vector<codec::JsonValue> lanes;
    std::vector<codec::JsonValue> nodes;
    std::vector<codec::JsonValue> edges;
    QUENLOR_RECORD(PositionGraphJson, QUENLOR_FIELD(lanes, "lanes"), QUENLOR_FIELD(nodes, "nodes"),
                   QUENLOR_FIELD(edges, "edges"))
};

// Appends to `paths` the script path of each instance whose id, less its
// trailing digits, the display-name map knows (exact match), in order.
void collect_indicator_paths(const std::vector<std::string>& instance_ids,
                             const std::vector<std::pair<std::string, std::string>>& name_map,
                             std::vector<std::string>& paths);

}  // namespace quenlor::app

namespace quenlor::codec {

template <class T>
struct ValueCodec<app::InsertionMap<T>> {
    template <class W>
    static void write(W& w, const app::InsertionMap<T>& map) {
        w.begin_object();
        for (const auto& [name, value] : map) {
            w.key(name);
            ValueCodec<T>::write(w, value);
        }
        w.end_object();
    }
    static void read(Content&, app::InsertionMap<T>&, const ReadContext&) {
        throw CodecError(ErrorOrigin::Json, "an insertion map is written only");
    }
    static void debug(DebugWriter& d, const app::InsertionMap<T>& map) {
        d.begin_map();
        for (const auto& [name, value] : map) {
            d.entry(name);
            ValueCodec<T>::debug(d, value);
        }
        d.end_map();
    }
};

}  // namespace quenlor::codec
