// libFuzzer target for the books a run's checkpoint keeps and the settings
// the tool reads (run accounting, the return ledger, the risk gate's
// runtime, a strategy baseline, confidence settings, risk limits). Any
// input must end in a value or a CodecError, never a crash or a sanitizer
// report; what reads writes text that reads back to the same value; a book
// that reads takes its operations (P&L, realized P&L, a repeated execution
// and a further revision; a fill and both scores; a frontier) failing, if
// at all, with the accounting's own errors.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "zir/accounting/accounting.h"
#include "zir/error/interpreter_error.h"

namespace {

using quenlor::codec::CodecError;

template <class T>
bool read_and_rewrite(std::string_view text, T& out) {
  try {
    out = quenlor::codec::read_json_text<T>(text);
  } catch (const CodecError&) {
    return false;
  }
  const std::string written = quenlor::codec::to_json_text(out);
  if (!(quenlor::codec::read_json_text<T>(written) == out)) std::abort();
  return true;
}

template <class F>
void attempt(F&& f) {
  try {
    f();
  } catch (const zir::InterpreterError&) {
  }
}

void drive(zir::RunAccounting book) {
  const zir::UtcDateTime now = zir::make_utc(2025, 1, 2);
  std::map<std::string, double> marks;
  for (const zir::BrokerExecution& execution : book.executions) {
    if (execution.ticker) marks[execution.ticker->to_string()] = 10;
  }
  zir::BrokerAccountSnapshot snapshot;
  snapshot.currency = "USD";
  attempt([&] { (void)book.pnl("USD", marks, snapshot, now); });
  (void)book.realized_by_contract();
  (void)book.commissions();
  if (book.executions.empty()) return;
  zir::BrokerExecution again = book.executions.front();
  again.commission = zir::BrokerCommission{1, "USD"};
  book.ingest(again);
  again.execution_id += ".18446744073709551615";
  book.ingest(again);
  attempt([&] { (void)book.pnl("USD", marks, snapshot, now); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zir::RunAccounting book;
  if (read_and_rewrite(text, book)) drive(std::move(book));

  zir::LiveReturnLedger ledger;
  if (read_and_rewrite(text, ledger)) {
    ledger.ingest_fill(zir::Ticker::symbol("SYM"), zir::BrokerSide::Buy, 3, 10);
    ledger.ingest_fill(zir::Ticker::symbol("SYM"), zir::BrokerSide::Sell, 5, 11);
    const zir::ConfidenceValidator validator =
        zir::ConfidenceValidator::with_settings(zir::StrategyBaseline{"w", 0.01, 0.02, 0.5, 0.1, 10}, {});
    (void)validator.score_all(ledger.stats).selected_score();
  }

  zir::RiskGateRuntime runtime;
  if (read_and_rewrite(text, runtime)) {
    zir::RiskGate gate(zir::RiskLimits{1000, 200, 0.35, 2, 3}, runtime);
    (void)gate.evaluate_frontier(-50, zir::TrustScore{0.2, "x", 5, zir::ConfidenceTest::CiMean}, 738949, std::nullopt);
    (void)gate.evaluate_frontier(std::nullopt, std::nullopt, 738950, true);
  }

  zir::StrategyBaseline baseline;
  if (read_and_rewrite(text, baseline)) {
    const zir::ConfidenceValidator validator = zir::ConfidenceValidator::with_settings(baseline, {});
    (void)validator.score_all(zir::LiveTradeStats{{0.01, -0.02, 0.03, 0.0, 0.05}, 0.02});
  }
  zir::ConfidenceSettings settings;
  (void)read_and_rewrite(text, settings);
  zir::RiskLimits limits;
  (void)read_and_rewrite(text, limits);
  return 0;
}
