#pragma once
// What traded in a short window of the past, for replay and paper
// execution: the Time & Sales prints of a contract, fetched page by page
// (1000 prints a page) as TradeEvents, and its one-minute probe bars
// (TRADES, BID or ASK) as ReplayProbeBars, from which the auction quotes
// are picked.
//
// Both run on the calling thread with that thread's pair of sockets (a
// subscriber to "ibtws:ticks:historical:", "ibtws:hist:" and "ibtws:error",
// a request socket to the command port), made on the first request and kept
// for the next one to the same endpoint. A request socket whose send or
// acknowledgement failed cannot send again (ZeroMQ's request states), so
// such a failure closes the pair and the next request builds a new one.
// Each request passes the provider's historical pacing first.
//
// Paging: a page starts at the latest second of the page before, so prints
// of that second come again and are told apart by counting identities (time,
// price, size as written, exchange, conditions, flags): a print is kept when
// its count in its page exceeds the most of that identity kept before. When
// a second holds more than a page of prints the paging moves on one second
// and the prints of it beyond the first page are lost (a warning names the
// second): the bridge gives no way to page inside one second.
//
// Errors: InterpreterError, Runtime variant unless the historical error
// classification says otherwise:
//   "TWS historical tick window must satisfy start < end ({start}..{end})"
//   "TWS probe window must satisfy start < end ({start}..{end})"
//   "TWS probe window {start}..{end} exceeds the 86400s single-request span"
//   "TWS provider is not connected"   "TWS cmd socket is not initialized (service not connected?)"
//   "TWS live feed requires an IB contract ticker"
//   "TWS historical tick command send failed: {e}"   "TWS historical tick command ACK failed: {e}"
//   "TWS historical tick command rejected by sidecar"
//   "TWS historical tick request {id} timed out after 30 seconds" (a page is tried twice)
//   "TWS historical tick reply not UTF-8: {e}"   "TWS historical tick JSON parse failed: {e}"
//   "TWS historical tick event field missing"    "unexpected TWS historical tick event {event}"
//   "TWS historical trade JSON parse failed: {e}"
//   "TWS historical trade batch JSON parse failed: {e}"
//   "TWS historical trade batch contains a mismatched request id (expected {id})"
//   "invalid TWS historical tick time {seconds}"
//   "TWS historical tick pagination exceeded 10000 pages for {ticker}"
//   "TWS probe bar command send failed: {e}"   "TWS probe bar command ACK failed: {e}"
//   "TWS probe bar command rejected by sidecar"
//   "TWS probe bar request {id} timed out after 30 seconds"
//   "TWS historical bid and ask are unavailable for {ticker} [{start}, {end})"
//   "TWS command connect failed: {e}", and the ZeroMQ text of other socket steps

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/bridge/zmq_socket.h"
#include "zir/market/ticker.h"
#include "zir/paper/paper_evidence.h"
#include "zir/replay/replay_records.h"

namespace zir {

// What may end a Time & Sales fetch early.
struct TwsTradeEvidence {
  enum class Kind : std::uint8_t { WholeWindow, OpeningAuction, PaperEvidence };
  Kind kind = Kind::WholeWindow;
  std::shared_ptr<const PaperExecutionEvidence> paper;  // PaperEvidence

  static TwsTradeEvidence whole_window() { return {}; }
  static TwsTradeEvidence opening_auction() { return {Kind::OpeningAuction, nullptr}; }
  static TwsTradeEvidence paper_book(PaperExecutionEvidence evidence) {
    return {Kind::PaperEvidence, std::make_shared<const PaperExecutionEvidence>(std::move(evidence))};
  }
  // "continuous_tape", "opening_auction_print", "paper_book".
  std::string_view log_text() const noexcept;
};

// The identity of a print: time, price and size as written (the doubles
// bit for bit, so 0.0 and -0.0 differ), exchange, conditions and flags. The
// two texts are held as numbers a collector gives each distinct text (0: no
// text), so that an identity is a few words to hash and compare.
struct TwsHistoricalTradeIdentity {
  std::int64_t time = 0;
  std::uint64_t price_bits = 0;
  std::uint64_t size_bits = 0;
  std::uint32_t exchange = 0;
  std::uint32_t conditions = 0;
  bool past_limit = false;
  bool unreported = false;

  bool operator==(const TwsHistoricalTradeIdentity&) const = default;
};

struct TwsHistoricalTradeIdentityHash {
  std::size_t operator()(const TwsHistoricalTradeIdentity& identity) const noexcept;
};

// Whether a condition text holds the one-letter codes O and X as tokens
// (white space between, either case).
bool is_opening_auction_print(std::string_view conditions);

// Filters pages to the window [start, end), drops prints an earlier page
// delivered, numbers the rest as TradeEvents and decides the next page.
class TwsHistoricalTradeCollector {
 public:
  static constexpr std::size_t kPageSize = 1000;

  TwsHistoricalTradeCollector(Ticker ticker, UtcDateTime start, UtcDateTime end, TwsTradeEvidence evidence);

  // The next page's start, or nothing when paging is over.
  std::optional<UtcDateTime> ingest_page(UtcDateTime page_start, const std::vector<TwsHistoricalTradeRecord>& page);
  // The events, up to the deciding print when the evidence decided.
  std::vector<TradeEvent> finish() &&;

 private:
  Ticker ticker_;
  UtcDateTime start_;
  UtcDateTime end_;
  TwsTradeEvidence evidence_;
  std::optional<PaperExecutionEvidenceSimulator> simulator_;
  ReplayMarketSource source_;
  std::vector<TradeEvent> events_;
  // Per identity: the most prints of it kept (the count an occurrence must
  // pass to be new), and how often the page being taken in has held it.
  // Page numbers start at 1, so a slot of page 0 is free.
  struct Counts {
    std::uint32_t kept = 0;
    std::uint32_t page = 0;  // the page `in_page` counts for
    std::uint32_t in_page = 0;
  };
  // Open addressing over a power-of-two table at most half full: one probe
  // walk per print and no allocation but the table's growth.
  class CountTable {
   public:
    // The identity's counts, `in_page` counting for `page` (at least 1).
    Counts& in(const TwsHistoricalTradeIdentity& identity, std::uint32_t page);

   private:
    struct Slot {
      TwsHistoricalTradeIdentity identity;
      Counts counts;
    };
    void grow();
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };
  TwsHistoricalTradeIdentity identity_of(const TwsHistoricalTradeRecord& record);
  std::uint32_t text_number(const std::optional<std::string>& text);

  std::unordered_map<std::string, std::uint32_t> texts_;  // exchanges and conditions seen, numbered from 1
  CountTable seen_;
  std::uint32_t pages_ = 0;
  std::optional<std::size_t> opening_print_index_;
  std::optional<std::size_t> settled_index_;
  std::optional<UtcDateTime> last_page_max_;
};

// One page over a thread's sockets: send, acknowledgement, then the records
// of "ibtws:ticks:historical:{id}" (and this id's "ibtws:error" events) until
// the page's end marker, 30 s without progress failing it. A failed send or
// acknowledgement sets *request_broken: that request socket cannot send again.
std::vector<TwsHistoricalTradeRecord> request_tws_historical_tick_page(bridge::Socket& request,
                                                                       bridge::Socket& subscriber,
                                                                       const TwsCommand& command, std::int32_t req_id,
                                                                       bool* request_broken = nullptr);

// Whether the error is a page's time-out (the page may be tried again).
bool is_tws_historical_tick_timeout(const InterpreterError& error);

// One probe over a thread's sockets: the first bar list of the id (each bar
// a minute from its date), nothing for the id's no-data error.
std::vector<ReplayProbeBar> request_tws_execution_probe_bars(bridge::Socket& request, bridge::Socket& subscriber,
                                                             const TwsCommand& command, std::int32_t req_id,
                                                             bool* request_broken = nullptr);

// The probe bars that are well formed (finite positive open and close,
// 0 < low <= high) and overlap [start, end), stably sorted by start.
std::vector<ReplayProbeBar> keep_probe_bars_in_window(std::vector<ReplayProbeBar> bars, UtcDateTime start,
                                                      UtcDateTime end);

// The auction price of a side's bars: the open of the earliest bar
// (opening) or the close of the latest (closing), when finite and above 0.
std::optional<double> auction_price(const std::vector<ReplayProbeBar>& bars, bool opening);

}  // namespace zir
