// libFuzzer target for what the paper venue and the money side read back
// from the live run records: a venue checkpoint, a paper order, the
// commission model and a converted fee, and a tape's trade print. Any input
// must end in a value or a CodecError, never a crash or a sanitizer report.
// A checkpoint that reads writes text that reads back to the same state; a
// venue restored from it takes events (a print and a bar per instrument it
// holds, both auction windows, every range question) failing, if at all,
// with the venue's own errors, and its checkpoint afterwards still writes
// text that reads back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/accounting_records.h"
#include "zir/accounting/money.h"
#include "zir/error/interpreter_error.h"
#include "zir/paper/paper.h"

namespace {

using quenlor::codec::CodecError;

template <class T>
void read_and_rewrite(std::string_view text) {
  try {
    const T value = quenlor::codec::read_json_text<T>(text);
    const std::string written = quenlor::codec::to_json_text(value);
    if (!(quenlor::codec::read_json_text<T>(written) == value)) std::abort();
  } catch (const CodecError&) {
  }
}

void round_trip(const zir::PaperVenueCheckpoint& checkpoint) {
  const zir::PaperVenueCheckpoint again = zir::read_paper_checkpoint(zir::paper_checkpoint_text(checkpoint));
  if (!(again == checkpoint)) std::abort();
  if (!(zir::read_paper_checkpoint(zir::paper_checkpoint_pretty_text(checkpoint)) == checkpoint)) std::abort();
}

// Runs one event, keeping the venue's own failures.
template <class F>
void attempt(F&& event) {
  try {
    event();
  } catch (const zir::InterpreterError&) {
  }
}

void drive(zir::PaperLiveVenue& venue) {
  std::vector<zir::Ticker> tickers;
  std::vector<std::string> ids;
  for (const auto& [id, order] : venue.orders()) {
    ids.push_back(id);
    if (std::find(tickers.begin(), tickers.end(), order.request.ticker) == tickers.end()) {
      tickers.push_back(order.request.ticker);
    }
    if (tickers.size() >= 8) break;
  }
  for (const zir::Ticker& ticker : tickers) {
    std::uint64_t next = venue.last_event_ordinal() + 1;
    if (next == 0) return;
    zir::NormalizedTradeEvent print;
    print.ticker = ticker;
    print.ordinal = next;
    print.price = 10;
    print.size = 500;
    print.in_closing_window = true;
    attempt([&] { venue.process_trade(print); });
    if (++next == 0) return;
    const zir::PaperExecutionBar bar{ticker, next, 10, 1, 100, 50, {}, zir::UtcDateTime{} + std::chrono::seconds(60)};
    attempt([&] { venue.process_execution_bar(bar); });
    attempt([&] { venue.finalize_auction_window(ticker, zir::AuctionPhase::Opening); });
    attempt([&] { venue.finalize_auction_window(ticker, zir::AuctionPhase::Closing); });
  }
  (void)venue.can_advance_without_trade_tape(ids, 9, 11);
  attempt([&] { venue.advance_without_trade_tape(ids, 9, 11); });
  if (!ids.empty()) {
    const zir::PaperExecutionEvidence evidence{venue.checkpoint(), {ids.front()}, zir::UtcDateTime{}};
    attempt([&] { (void)evidence.can_advance_without_trade_tape(9, 11); });
  }
  (void)zir::paper_result_hash(venue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_rewrite<zir::PaperOrder>(text);
  read_and_rewrite<zir::PaperExecution>(text);
  read_and_rewrite<zir::LiveCommissionModel>(text);
  read_and_rewrite<zir::ConvertedFee>(text);

  try {
    const zir::TradeEvent trade = quenlor::codec::read_json_text<zir::TradeEvent>(text);
    (void)zir::NormalizedTradeEvent::from_trade(trade);
  } catch (const CodecError&) {
  }

  try {
    const zir::PaperVenueCheckpoint checkpoint = zir::read_paper_checkpoint(text);
    round_trip(checkpoint);
    zir::PaperLiveVenue venue = zir::PaperLiveVenue::restore(checkpoint);
    drive(venue);
    if (venue.state().all_finite()) round_trip(venue.checkpoint());
  } catch (const CodecError&) {
  }
  return 0;
}
