/*
 * Builds replay values with fixed defaults, so that a test names only what it is about. Times made
 * by at() fall on 1 March 2024 in UTC, and the trades and bars carry ready-made sources. The event
 * builders feed window(), whose result tests pass to the timeline, while failure_of() turns an
 * expected exception into text to compare. Nothing is validated here, so a test can build a bad
 * value on purpose.
 */
#pragma once
// Small builders shared by the replay tests.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/codec/codec_error.h"
#include "zir/error/interpreter_error.h"
#include "zir/replay/replay.h"

namespace zir::replay_test {

// The message of the runtime error `call` throws, the codec error's text,
// or "no error".
template <class F>
std::string failure_of(F&& call) {
  // Exceptions of other types pass through and fail the calling test.
  try {
    call();
  } catch (const InterpreterError& error) {
    // A runtime error gives its bare message; other interpreter errors have no such part here and
    // give their full text.
    const auto* runtime = error.get_if<InterpreterError::Runtime>();
    return runtime != nullptr ? runtime->message : error.text();
  } catch (const quenlor::codec::CodecError& error) {
    return error.message();
  }
  return "no error";
}

// New York is five hours behind UTC on this date, so at(14, 30) is 09:30 there.
inline UtcDateTime at(int hour, int minute, int second = 0, std::int64_t nanos = 0) {
  return make_utc(2024, 3, 1, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                  static_cast<unsigned>(second), nanos);
}

inline ReplayMarketSource ib_trades(std::optional<std::string> label = "IB Historical Trades") {
  return ReplayMarketSource{ReplayProvider::Ib, ReplaySourceType::HistoricalTrades, VenueKey::Nyse, std::move(label)};
}

inline ReplayMarketSource ib_bars() {
  return ReplayMarketSource{ReplayProvider::Ib, ReplaySourceType::HistoricalBars, VenueKey::Nyse,
                            std::string("Replay Intraday Bars")};
}

// Without a sequence a print is identified by its content, so two prints that differ only in price
// are different prints.
inline TradeEvent trade(const std::string& symbol, UtcDateTime time, double price, std::int64_t size = 100,
                        std::optional<std::uint64_t> sequence = std::nullopt, std::uint64_t ordinal = 0) {
  TradeEvent t;
  t.ticker = Ticker::symbol(symbol);
  t.event_time = time;
  t.provider_sequence = sequence;
  t.source_ordinal = ordinal;
  t.price = price;
  t.size = size;
  t.source = ib_trades();
  return t;
}

inline SourceBarEvent source_bar(const std::string& symbol, UtcDateTime start, double close,
                                 std::uint64_t ordinal = 0) {
  SourceBarEvent e;
  e.ticker = Ticker::symbol(symbol);
  e.start_time = start;
  e.duration_secs = 300;
  // Prices derive from the close: 10 gives open 10, high 11 and low 9. The stamp is the bar's end,
  // five minutes after its start, and must agree with the 300 seconds above.
  e.bar = Bar{close, close + 1, close - 1, close, 1000, start + std::chrono::minutes(5)};
  e.is_complete = true;
  e.source_ordinal = ordinal;
  e.source = ib_bars();
  return e;
}

inline ReplayExecutionBar execution_bar(const std::string& symbol, UtcDateTime start, UtcDateTime end,
                                        double price, std::uint64_t ordinal = 0) {
  // The lower price comes before the higher one here, the reverse of the order in Bar.
  return ReplayExecutionBar{Ticker::symbol(symbol), start, end, price, price - 0.5, price + 0.5, price, ordinal,
                            ib_bars()};
}

inline ReplayExecutionWindow window(const std::string& symbol, UtcDateTime start, UtcDateTime end,
                                    std::vector<TradeEvent> trades = {}, std::vector<ReplayExecutionBar> bars = {}) {
  ReplayExecutionWindow w;
  w.ticker = Ticker::symbol(symbol);
  w.start_time = start;
  w.end_time = end;
  w.trades = std::move(trades);
  w.bars = std::move(bars);
  return w;
}

inline SessionKey nyse_session(unsigned day) {
  return SessionKey{VenueKey::Nyse, TradingDate{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(day)}};
}

}  // namespace zir::replay_test
