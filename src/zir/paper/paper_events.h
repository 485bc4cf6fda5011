#pragma once
// The market events a paper venue reacts to: a trade print as the venue
// sees it (normalised from a tape's TradeEvent), an execution bar, and the
// fill that either produces.
//
// Normalising a print reads its conditions and flags (lists of texts). A
// label matches a text when it occurs anywhere in it after ASCII letters are
// lower-cased (no trimming):
//   opening auction  opening_auction opening-auction open_auction open-auction
//                    opening_cross opening-cross auction_open auction-open pos moo
//   closing auction  closing_auction closing-auction close_auction close-auction
//                    closing_cross closing-cross auction_close auction-close cas moc
//   opening window   opening_window opening-window open_window open-window
//                    opening_range opening-range opening_auction opening-auction
//                    opening_cross opening-cross moo pos
//   closing window   closing_window closing-window close_window close-window
//                    closing_range closing-range closing_auction closing-auction
//                    closing_cross closing-cross moc cas
//   overnight open   overnight_open overnight-open
// An opening cross (conditions holding the single-letter tokens "O" and "X",
// either case, split at ASCII white space, possibly from two conditions)
// makes the print the opening auction print and places it in the window.
// Flags alone decide: unreportable ("unreported", "past_limit",
// "past-limit" after trimming, any case), the quote side
// ("auction_quote_bid", "auction_quote_ask") and the auction quote source
// ("auction_bid_ask_opening", "auction_bid_ask_closing", "auction_eod_open",
// "auction_eod_close"), the last two groups compared whole, any ASCII case.
// Normalising never fails.
#include <cstdint>
#include <optional>

#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/paper/paper_records.h"
#include "zir/replay/replay_records.h"

namespace zir {

enum class PaperQuoteSide : std::uint8_t { None, Bid, Ask };

// One print as the venue sees it.
struct NormalizedTradeEvent {
  std::optional<double> size;  // absent when the tape gave none (size 0 or less)
  Ticker ticker;
  std::uint64_t ordinal = 0;
  double price = 0;
  UtcDateTime time{};
  bool is_opening_auction = false;
  bool is_closing_auction = false;
  bool is_overnight_open = false;
  bool in_opening_window = false;
  bool in_closing_window = false;
  bool is_reportable = true;
  PaperQuoteSide quote_side = PaperQuoteSide::None;  // an auction quote on one side
  std::optional<PaperAuctionFillSource> auction_quote_source;

  static NormalizedTradeEvent from_trade(const TradeEvent& trade);
  bool operator==(const NormalizedTradeEvent&) const = default;
};

// One execution bar, fed when no tape is at hand.
struct PaperExecutionBar {
  Ticker ticker;
  std::uint64_t ordinal = 0;
  double open = 0;
  double low = 0;
  double high = 0;
  double close = 0;
  UtcDateTime start_time{};
  UtcDateTime end_time{};

  // start before end, prices finite, low <= open/close <= high, low and open above 0.
  bool well_formed() const noexcept;
};

// What PaperLiveVenue::apply_fill books.
struct PaperFill {
  double qty = 0;
  double price = 0;
  std::uint64_t ordinal = 0;  // the event ordinal the execution records
  UtcDateTime time{};
  std::optional<PaperAuctionFillSource> auction_fill;
  bool auction = false;  // an auction fill consumes the order's auction
};

// The event that caused a fill; its ordinal and time move the groups the
// fill touches.
struct PaperFillEvent {
  std::uint64_t ordinal = 0;
  double price = 0;
  UtcDateTime time{};
};

}  // namespace zir
