/*
 * Evaluates a script once per ticker through run_per_ticker and flattens the signals those
 * evaluations leave into one list of rows, which can then be written as JSON text. The callback
 * handed to the runner fills a slot of its own per ticker, so rows follow the order of the
 * settings' tickers whatever order the evaluations finish in. An error from the runner is returned
 * in place of the rows, and rows already collected are dropped with it.
 */
#include "zir/runs/scan_run.h"

#include <utility>

#include "common/codec/json_text_writer.h"
#include "common/log/log.h"
#include "zir/backtest/ticker_signals.h"
#include "zir/runs/ticker_items.h"

namespace zir {
namespace {

// A null result tells the collecting loop in run_scan to leave the signal out of the rows.
const char* trade_text(SignalType type) {
  switch (type) {
    case SignalType::Buy:
      return "Buy";
    case SignalType::Sell:
      return "Sell";
    case SignalType::Short:
      return "Short";
    case SignalType::Cover:
      return "Cover";
    default:
      return nullptr;
  }
}

}  // namespace

Outcome<std::vector<ScanRow>> run_scan(ZirInterpreter& interpreter, const ItemRunSettings& settings) {
  // Sized before the run starts: a callback writes to its own index and nothing else, so
  // concurrent tickers need no lock and no slot moves.
  std::vector<std::vector<ScanRow>> per_ticker(settings.tickers.size());
  TickerRunMode mode{"run_scan", PredefinedConst::actionScan, 3, "scan",
                     [&](std::size_t index, ZirInterpreter& item) {
                       const Ticker& ticker = settings.tickers[index];
                       const std::string symbol = ticker.to_string();
                       quenlor::log::Span span("postprocessing", {{"stage", "collect_signals"}, {"ticker", symbol}});
                       // Row 0, because the item interpreter is evaluating this one ticker.
                       RawSignals raw = item.context().get_raw_signals(0);
                       const TickerSignals signals = TickerSignals::from_raw_signals(
                           ticker, std::move(raw.arrays), {}, std::nullopt, BacktestMode::Regular, false);
                       std::vector<ScanRow>& rows = per_ticker[index];
                       for (const auto& [time, signal] : signals.signals) {
                         if (const char* trade = trade_text(signal.signal_type)) {
                           rows.push_back(ScanRow{symbol, trade, time, signal.price});
                         }
                       }
                     }};
  if (std::optional<ZirError> error = run_per_ticker(interpreter, settings, mode)) {
    return Outcome<std::vector<ScanRow>>::failure(std::move(*error));
  }
  // Slots holding 2, 0 and 1 rows give 3 rows: the first ticker's two, then the third ticker's
  // one.
  std::vector<ScanRow> rows;
  for (std::vector<ScanRow>& ticker_rows : per_ticker) {
    for (ScanRow& row : ticker_rows) rows.push_back(std::move(row));
  }
  return Outcome<std::vector<ScanRow>>::success(std::move(rows));
}

std::string scan_rows_json(const std::vector<ScanRow>& rows) {
  std::string text;
  quenlor::codec::JsonTextWriter out(text);
  out.begin_array();
  for (const ScanRow& row : rows) {
    out.begin_object();
    out.key("symbol");
    out.string(row.symbol);
    out.key("trade");
    out.string(row.trade);
    out.key("date");
    out.string(format_rfc3339_utc(row.date));
    out.key("close");
    out.float64(row.close);
    out.end_object();
  }
  out.end_array();
  return text;
}

}  // namespace zir
