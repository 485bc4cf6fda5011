/*
 * Turns the closed trades held by the context's "*Backtester" object into display rows, and rows
 * into JSON text. The shared routine works in two stages under the backtester's lock: a serial one
 * orders the trades and gathers what many rows need (ticker kinds, point values, bar times), then
 * a parallel one fills one row per trade. Failures inside the parallel stage are stored per row
 * and turned into a single error afterwards, so the reported error does not depend on thread
 * timing. The JSON writer shares no state with the row builder and splits long lists into blocks
 * that are joined in order.
 */
#include "zir/runs/trades_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "common/codec/json_text_writer.h"
#include "common/float_text.h"
#include "common/parallel/parallel.h"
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

// Floor for the divisor of the profit percentage, so that a trade with zero entered cost does not
// divide by zero.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

ZirError row_error(const ZirInterpreter& interpreter, const char* message) {
  return interpreter.convert_error(InterpreterError::runtime(message), Location{});
}

// The ticker's own futures data is asked first; the synthesized data is built only when that has
// no multiplier. Nothing is returned when neither has one, which fails the rows of that ticker's
// trades.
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
  // An option that is missing, not a bool, or false all mean the same here: no row is marked open.
  if (keep == nullptr || keep->get_if<bool>() == nullptr || !*keep->get_if<bool>()) return std::nullopt;
  try {
    const std::vector<UtcDateTime> last = context.data().get_last_dates();
    if (last.empty()) return std::nullopt;
    // The latest of the last dates, so data that ends earlier for some tickers does not move the
    // mark back.
    return *std::max_element(last.begin(), last.end());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Failing to read the dates only costs the open marks, not the table; running out of memory is
    // passed on above.
    return std::nullopt;
  }
}

}  // namespace

namespace {

Outcome<std::vector<TradeRow>> trades_table_rows(ZirInterpreter& interpreter,
                                                 const std::vector<UtcDateTime>* bar_dates) {
  ZirContext& context = interpreter.context();
  const ObjectHandle handle = context.variables().get_object("*Backtester");
  if (!handle) return RowsOutcome::failure(row_error(interpreter, "Backtester object not found"));
  // Held until the function returns, because the list built below points straight at trades inside
  // the backtester's book.
  const SharedObject::Guard guard = handle->lock();
  const Backtester* backtester = (*guard).as_any<Backtester>();
  if (backtester == nullptr) return RowsOutcome::failure(row_error(interpreter, "Expected *Backtester object"));

  // Closed trades by ticker index, each ticker's in opening order, then
  // stably by entry time.
  std::vector<std::size_t> indices;
  indices.reserve(backtester->book.trades.size());
  for (const auto& [index, list] : backtester->book.trades) indices.push_back(index);
  // Sorting the indices makes the starting order independent of how the book's container walks its
  // keys. The stable sort by time then keeps this order among equal entry times.
  std::sort(indices.begin(), indices.end());
  // Each with its entry time beside it, so that the sort compares times
  // without reading the trades again.
  struct Closed {
    UtcDateTime entry;
    std::size_t index;
    const Trade* trade;
  };
  std::vector<Closed> closed;
  for (const std::size_t index : indices) {
    for (const Trade& trade : backtester->book.trades.at(index)) {
      // Trades still open are left out. The pointer stays valid because the book is not changed
      // while the lock is held.
      if (!trade.is_open) closed.push_back(Closed{trade.entry_datetime, index, &trade});
    }
  }
  std::stable_sort(closed.begin(), closed.end(),
                   [](const Closed& a, const Closed& b) { return a.entry < b.entry; });

  const std::optional<UtcDateTime> last_bar = kept_open_bar_time(context);
  // Each ticker's kind and futures point value, once for all its trades.
  enum class Kind : std::uint8_t { Unknown, Futures, Equity, Other };
  struct TickerFacts {
    Kind kind = Kind::Unknown;
    std::optional<double> point_value;
  };
  // Filled here in one thread and only read by the parallel stage, so the workers need no lock for
  // it.
  std::vector<TickerFacts> facts(backtester->ticker_signals.size());
  for (const auto& [entry, index, trade] : closed) {
    // Skips an index outside the ticker list, which the row filler reports as an invalid ticker,
    // and a ticker whose facts an earlier trade already settled.
    if (index >= facts.size() || facts[index].kind != Kind::Unknown) continue;
    const Ticker& ticker = backtester->ticker_signals[index].ticker;
    TickerFacts& f = facts[index];
    f.kind = ticker.is_futures()                       ? Kind::Futures
             : ticker.is_stock() || ticker.is_options() ? Kind::Equity
                                                        : Kind::Other;
    if (f.kind == Kind::Futures) f.point_value = futures_point_value(ticker);
  }
  // The bar times, once for every row's excursions.
  std::optional<std::vector<UtcDateTime>> converted;
  const std::vector<UtcDateTime>* dates = bar_dates;
  std::exception_ptr no_dates;
  // With no closed trades the dates are not needed, so an empty table succeeds even when no
  // current ticker is selected.
  if (dates == nullptr && !closed.empty()) {
    try {
      const std::shared_ptr<const BarColumns>& data = context.data().current_data();
      if (!data) throw InterpreterError::runtime("No current ticker selected");
      // The converted vector lives in the optional, which is declared outside this block so that
      // the pointer stays valid while the rows are filled.
      dates = &converted.emplace(tensor_to_utc_dates(data->dates));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // Kept instead of returned at once: a row that comes first and has a bad ticker or no point
      // value must give its own error before this one.
      no_dates = std::current_exception();
    }
  }

  // The rows side by side: a long run's trades are many, and each reads
  // its own stretch of bars. A row that fails keeps its reason; the
  // earliest such row gives the error, as a walk in order would.
  enum class Failure : std::uint8_t { None, InvalidTicker, NoPointValue, Excursion };
  // All three vectors get their full size up front. Each call of the filler writes only to its own
  // index, so the workers never touch the same element or cause a reallocation.
  std::vector<TradeRow> rows(closed.size());
  std::vector<Failure> failures(closed.size(), Failure::None);
  std::vector<std::exception_ptr> excursion_errors(closed.size());
  const auto fill = [&](std::size_t i) {
    const auto& [entry_time, index, trade_pointer] = closed[i];
    const Trade& trade = *trade_pointer;
    if (index >= facts.size()) {
      failures[i] = Failure::InvalidTicker;
      return;
    }
    const TickerFacts& f = facts[index];
    const double shares = static_cast<double>(trade.shares);
    const double entry = trade.entry_price;
    const double exit = trade.exit_price;
    double gross = 0;
    double leverage = 1;
    if (f.kind == Kind::Futures) {
      if (!f.point_value) {
        failures[i] = Failure::NoPointValue;
        return;
      }
      const double point_value = *f.point_value;
      // A long futures trade of 2 contracts from 100 to 103 with a point value of 50 gives 50 * 3
      // * 2 = 300; the short side swaps the two prices.
      gross = trade.is_long ? point_value * (exit - entry) * shares : point_value * (entry - exit) * shares;
      // Contract value over the deposit: point value 50, entry 4000, 1 contract and a deposit of
      // 10000 give 20. Without a positive deposit the leverage stays 1.
      if (trade.margin_deposit > 0) leverage = trade.point_value * (std::abs(entry) * shares) / trade.margin_deposit;
    } else if (f.kind == Kind::Equity) {
      gross = trade.is_long ? exit * shares - entry * shares : entry * shares - exit * shares;
    } else {
      failures[i] = Failure::InvalidTicker;
      return;
    }
    // Checked after the ticker's own failures, so within one row those take precedence over
    // missing bar times.
    if (dates == nullptr) {
      failures[i] = Failure::Excursion;
      excursion_errors[i] = no_dates;
      return;
    }

    TradeRow& row = rows[i];
    row.symbol = trade.symbol;
    row.is_long = trade.is_long;
    row.entry_time = trade.entry_datetime;
    row.exit_time = trade.exit_datetime;
    row.entry_price = entry;
    row.exit_price = exit;
    // Positive when the price moved the trade's way: a short from 100 to 90 gives (100 - 90) / 100
    // * 100 = 10.
    row.change_percent = trade.is_long ? (exit - entry) / entry * 100 : (entry - exit) / entry * 100;
    row.profit = gross + trade.realized_pnl - trade.commission;
    // Relative to the size of the entered cost: a profit of 50 on a cost of 1000 with point value
    // 1 gives 5. The absolute value keeps the divisor positive.
    row.profit_percent = row.profit / std::max(std::abs(trade.entered_cost) * trade.point_value, kEpsilon) * 100;
    row.shares = trade.entered_shares;
    try {
      const auto [mae, mfe] = backtester->trade_mae_mfe(*dates, index, trade);
      row.mae_percent = mae;
      row.mfe_percent = mfe;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // An exception is stored so that the other rows still finish; the choice of which one to
      // report comes after the loop.
      failures[i] = Failure::Excursion;
      excursion_errors[i] = std::current_exception();
      return;
    }
    row.bars = trade.bars_in_trade;
    row.leverage = leverage;
    row.open = last_bar.has_value() && trade.exit_datetime == *last_bar;
  };
  quenlor::parallel::for_ranges(0, closed.size(), 32, [&](quenlor::parallel::IndexRange range) {
    for (std::size_t i = range.begin(); i < range.end(); ++i) fill(i);
  });
  // Rows are in entry order, so the first failure found is the earliest trade's, whichever worker
  // met it first.
  const auto failed = std::find_if(failures.begin(), failures.end(), [](Failure f) { return f != Failure::None; });
  if (failed != failures.end()) {
    switch (*failed) {
      case Failure::InvalidTicker:
        return RowsOutcome::failure(row_error(interpreter, "Invalid ticker type"));
      case Failure::NoPointValue:
        return RowsOutcome::failure(row_error(interpreter, "Point value not specified for futures contract"));
      // The remaining kind is an excursion failure, whose stored exception sits at the same index
      // as its row.
      default:
        return RowsOutcome::failure(
            unlocated_error(interpreter, excursion_errors[static_cast<std::size_t>(failed - failures.begin())]));
    }
  }
  return RowsOutcome::success(std::move(rows));
}

}  // namespace

// A null pointer tells the shared routine to convert the bar times from the context's current data
// itself.
Outcome<std::vector<TradeRow>> get_trades_table_rows(ZirInterpreter& interpreter) {
  return trades_table_rows(interpreter, nullptr);
}

Outcome<std::vector<TradeRow>> get_trades_table_rows(ZirInterpreter& interpreter,
                                                     const std::vector<UtcDateTime>& bar_dates) {
  return trades_table_rows(interpreter, &bar_dates);
}

std::string trade_rows_json(std::span<const TradeRow> rows) {
  std::string text;
  append_trade_rows_json(text, rows);
  return text;
}

namespace {

// Rows [first, last) written straight into the text, the keys as they
// stand (none needs escaping), each but the run's first after a comma. All
// of a row but its symbol is put together in a buffer and appended at once.
void append_rows(std::string& text, std::span<const TradeRow> rows, std::size_t first, std::size_t last) {
  // The keys and the row's end (152 bytes), two times, eight numbers and
  // two counts take at most 152 + 2 * 35 + 8 * 24 + 2 * 20 = 454 bytes.
  char row_text[512];
  char* o = row_text;
  const auto put = [&o](std::string_view part) {
    // There is no bounds check here; the buffer is large enough only as long as the byte count
    // above covers the keys and figures written. Recount it when adding a column.
    std::memcpy(o, part.data(), part.size());
    o += part.size();
  };
  const auto number = [&](std::string_view key, double value) {
    put(key);
    // JSON has no form for NaN or infinity, so these become null.
    if (std::isfinite(value)) {
      o += quenlor::write_float_text(o, value);
    } else {
      put("null");
    }
  };
  const auto count = [&](std::string_view key, std::uint64_t value) {
    put(key);
    // The largest 64-bit unsigned value has 20 digits, so this conversion cannot run out of room.
    o = std::to_chars(o, o + 20, value).ptr;
  };
  for (std::size_t i = first; i < last; ++i) {
    const TradeRow& row = rows[i];
    // Tests the index in the whole list, not in the block: the block starting at row 64 opens with
    // a comma, which lets the parts be joined as they are.
    text.append(i == 0 ? R"({"Symbol":)" : R"(,{"Symbol":)");
    // The symbol has no fixed length and may need escaping, so it goes directly into the text and
    // not into the fixed buffer.
    quenlor::codec::append_json_string(text, row.symbol);
    o = row_text;
    put(row.is_long ? R"(,"Trade":"Long","Date":")" : R"(,"Trade":"Short","Date":")");
    o += quenlor::write_rfc3339_with_offset(o, row.entry_time);
    put(R"(","Ex. date":")");
    o += quenlor::write_rfc3339_with_offset(o, row.exit_time);
    *o++ = '"';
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
    put(row.open ? R"(,"Open":true})" : R"(,"Open":false})");
    text.append(row_text, static_cast<std::size_t>(o - row_text));
  }
}

}  // namespace

// The rows of a long backtest are many: blocks of them are written side by
// side, each into its own text, and appended in order.
void append_trade_rows_json(std::string& text, std::span<const TradeRow> rows) {
  // A row of ordinary figures takes about 330 bytes.
  constexpr std::size_t kRowRoom = 384;
  constexpr std::size_t kBlock = 64;
  text.push_back('[');
  // Rounded up: 64 rows make 1 block, 65 make 2, and none make 0, which takes the serial branch
  // and leaves "[]".
  const std::size_t blocks = (rows.size() + kBlock - 1) / kBlock;
  if (blocks <= 1) {
    text.reserve(text.size() + 1 + rows.size() * kRowRoom);
    append_rows(text, rows, 0, rows.size());
  } else {
    std::vector<std::string> parts(blocks);
    quenlor::parallel::for_each_index(0, blocks, [&](std::size_t b) {
      const std::size_t first = b * kBlock;
      // The last block may be short: with 130 rows, block 2 covers rows 128 and 129.
      const std::size_t last = std::min(rows.size(), first + kBlock);
      parts[b].reserve((last - first) * kRowRoom);
      append_rows(parts[b], rows, first, last);
    });
    std::size_t size = 0;
    for (const std::string& part : parts) size += part.size();
    // Room for the joined parts and the closing bracket, so the appends below do not reallocate.
    text.reserve(text.size() + size + 1);
    for (const std::string& part : parts) text += part;
  }
  text.push_back(']');
}

}  // namespace zir
