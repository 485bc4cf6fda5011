#include "zir/runs/trades_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "common/codec/json_text_writer.h"
#include "common/float_text.h"
#include "common/utc_text.h"
#include "zir/backtest/backtester.h"
#include "zir/context/bar_columns.h"
#include "zir/context/zir_context.h"
#include "zir/market/ticker_data.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/runs/backtest_result.h"
#include "zir/runs/run_errors.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

using RowsOutcome = Outcome<std::vector<TradeRow>>;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

ZirError row_error(const ZirInterpreter& interpreter, const char* message) {
  return interpreter.convert_error(InterpreterError::runtime(message), Location{});
}

std::optional<double> futures_point_value(const Ticker& ticker) {
  if (const FuturesMeta* meta = futures_meta(ticker); meta != nullptr && meta->multiplier) return *meta->multiplier;
  if (const std::optional<FuturesMeta> meta = synthesized_futures_meta(ticker); meta && meta->multiplier) {
    return *meta->multiplier;
  }
  return std::nullopt;
}

// The time of the last bar when the run keeps open positions; else nothing.
std::optional<UtcDateTime> kept_open_bar_time(const ZirContext& context) {
  const Value* keep = context.get_option("__keep_open_positions");
  if (keep == nullptr || keep->get_if<bool>() == nullptr || !*keep->get_if<bool>()) return std::nullopt;
  try {
    const std::vector<UtcDateTime> last = context.data().get_last_dates();
    if (last.empty()) return std::nullopt;
    return *std::max_element(last.begin(), last.end());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Outcome<std::vector<TradeRow>> get_trades_table_rows(ZirInterpreter& interpreter) {
  ZirContext& context = interpreter.context();
  const ObjectHandle handle = context.variables().get_object("*Backtester");
  if (!handle) return RowsOutcome::failure(row_error(interpreter, "Backtester object not found"));
  const SharedObject::Guard guard = handle->lock();
  const Backtester* backtester = (*guard).as_any<Backtester>();
  if (backtester == nullptr) return RowsOutcome::failure(row_error(interpreter, "Expected *Backtester object"));

  // Closed trades by ticker index, each ticker's in opening order, then
  // stably by entry time.
  std::vector<std::size_t> indices;
  indices.reserve(backtester->book.trades.size());
  for (const auto& [index, list] : backtester->book.trades) indices.push_back(index);
  std::sort(indices.begin(), indices.end());
  std::vector<std::pair<std::size_t, const Trade*>> closed;
  for (const std::size_t index : indices) {
    for (const Trade& trade : backtester->book.trades.at(index)) {
      if (!trade.is_open) closed.emplace_back(index, &trade);
    }
  }
  std::stable_sort(closed.begin(), closed.end(), [](const auto& a, const auto& b) {
    return a.second->entry_datetime < b.second->entry_datetime;
  });

  const std::optional<UtcDateTime> last_bar = kept_open_bar_time(context);
  // The bar times, once for every row's excursions; each ticker's kind,
  // once for all its trades.
  std::optional<std::vector<UtcDateTime>> dates;
  enum class Kind : std::uint8_t { Unknown, Futures, Equity, Other };
  std::vector<Kind> kinds(backtester->ticker_signals.size(), Kind::Unknown);
  std::vector<TradeRow> rows;
  rows.reserve(closed.size());
  for (const auto& [index, trade_pointer] : closed) {
    const Trade& trade = *trade_pointer;
    if (index >= backtester->ticker_signals.size()) {
      return RowsOutcome::failure(row_error(interpreter, "Invalid ticker type"));
    }
    const Ticker& ticker = backtester->ticker_signals[index].ticker;
    const double shares = static_cast<double>(trade.shares);
    const double entry = trade.entry_price;
    const double exit = trade.exit_price;
    double gross = 0;
    double leverage = 1;
    Kind& kind = kinds[index];
    if (kind == Kind::Unknown) {
      kind = ticker.is_futures()                       ? Kind::Futures
             : ticker.is_stock() || ticker.is_options() ? Kind::Equity
                                                        : Kind::Other;
    }
    if (kind == Kind::Futures) {
      const std::optional<double> point_value = futures_point_value(ticker);
      if (!point_value) {
        return RowsOutcome::failure(row_error(interpreter, "Point value not specified for futures contract"));
      }
      gross = trade.is_long ? *point_value * (exit - entry) * shares : *point_value * (entry - exit) * shares;
      if (trade.margin_deposit > 0) leverage = trade.point_value * (std::abs(entry) * shares) / trade.margin_deposit;
    } else if (kind == Kind::Equity) {
      gross = trade.is_long ? exit * shares - entry * shares : entry * shares - exit * shares;
    } else {
      return RowsOutcome::failure(row_error(interpreter, "Invalid ticker type"));
    }

    TradeRow row;
    row.symbol = trade.symbol;
    row.is_long = trade.is_long;
    row.entry_time = trade.entry_datetime;
    row.exit_time = trade.exit_datetime;
    row.entry_price = entry;
    row.exit_price = exit;
    row.change_percent = trade.is_long ? (exit - entry) / entry * 100 : (entry - exit) / entry * 100;
    row.profit = gross + trade.realized_pnl - trade.commission;
    row.profit_percent = row.profit / std::max(std::abs(trade.entered_cost) * trade.point_value, kEpsilon) * 100;
    row.shares = trade.entered_shares;
    try {
      if (!dates) {
        const std::shared_ptr<const BarColumns>& data = context.data().current_data();
        if (!data) throw InterpreterError::runtime("No current ticker selected");
        dates = tensor_to_utc_dates(data->dates);
      }
      const auto [mae, mfe] = backtester->trade_mae_mfe(*dates, index, trade);
      row.mae_percent = mae;
      row.mfe_percent = mfe;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return RowsOutcome::failure(unlocated_error(interpreter, std::current_exception()));
    }
    row.bars = trade.bars_in_trade;
    row.leverage = leverage;
    row.open = last_bar.has_value() && trade.exit_datetime == *last_bar;
    rows.push_back(std::move(row));
  }
  return RowsOutcome::success(std::move(rows));
}

// Written straight into the text, the keys as they stand (none needs
// escaping): the rows of a long backtest are many.
std::string trade_rows_json(std::span<const TradeRow> rows) {
  std::string text;
  text.reserve(2 + rows.size() * 320);
  const auto number = [&text](std::string_view key, double value) {
    text.append(key);
    if (std::isfinite(value)) {
      quenlor::append_float_text(text, value);
    } else {
      text.append("null");
    }
  };
  const auto count = [&text](std::string_view key, std::uint64_t value) {
    text.append(key);
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  text.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TradeRow& row = rows[i];
    text.append(i == 0 ? R"({"Symbol":)" : R"(,{"Symbol":)");
    quenlor::codec::append_json_string(text, row.symbol);
    text.append(row.is_long ? R"(,"Trade":"Long","Date":")" : R"(,"Trade":"Short","Date":")");
    quenlor::append_rfc3339_with_offset(text, row.entry_time);
    text.append(R"(","Ex. date":")");
    quenlor::append_rfc3339_with_offset(text, row.exit_time);
    text.push_back('"');
    number(R"(,"Price":)", row.entry_price);
    number(R"(,"Ex. Price":)", row.exit_price);
    number(R"(,"%chg":)", row.change_percent);
    number(R"(,"Profit":)", row.profit);
    number(R"(,"%Profit":)", row.profit_percent);
    count(R"(,"Shares":)", row.shares);
    number(R"(,"%MAE":)", row.mae_percent);
    number(R"(,"%MFE":)", row.mfe_percent);
    count(R"(,"#bars":)", row.bars);
    number(R"(,"Leverage":)", row.leverage);
    text.append(row.open ? R"(,"Open":true})" : R"(,"Open":false})");
  }
  text.push_back(']');
  return text;
}

}  // namespace zir
