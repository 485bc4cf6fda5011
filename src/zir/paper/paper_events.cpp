/*
 * Turns a raw trade print into the marks a paper venue acts on, and checks the shape of execution
 * bars. A print's conditions and flags are lower-cased together and searched for the label tables,
 * the opening cross is read from the condition tokens, and the quote and reportable marks come
 * from the flags alone. Price, time and ordinal pass through normalising unchecked.
 */
#include "zir/paper/paper_events.h"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "common/ascii_case.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

// Entries must be lower-case in each of these tables, since LabelTexts::match lowers the print's
// texts but not the labels.
constexpr std::array<std::string_view, 10> kOpeningAuctionLabels = {
    "opening_auction", "opening-auction", "open_auction", "open-auction", "opening_cross",
    "opening-cross",   "auction_open",    "auction-open", "pos",          "moo"};
constexpr std::array<std::string_view, 10> kClosingAuctionLabels = {
    "closing_auction", "closing-auction", "close_auction", "close-auction", "closing_cross",
    "closing-cross",   "auction_close",   "auction-close", "cas",           "moc"};
// Holds window and range labels that the auction table lacks: "opening_range" places a print in
// the window without making it the auction print.
constexpr std::array<std::string_view, 12> kOpeningWindowLabels = {
    "opening_window",  "opening-window",  "open_window",   "open-window",   "opening_range", "opening-range",
    "opening_auction", "opening-auction", "opening_cross", "opening-cross", "moo",           "pos"};
constexpr std::array<std::string_view, 12> kClosingWindowLabels = {
    "closing_window",  "closing-window",  "close_window",  "close-window",  "closing_range", "closing-range",
    "closing_auction", "closing-auction", "closing_cross", "closing-cross", "moc",           "cas"};
constexpr std::array<std::string_view, 2> kOvernightOpenLabels = {"overnight_open", "overnight-open"};

// The print's conditions and flags, each lower-cased once.
struct LabelTexts {
  // Kept for the whole of from_trade, which searches the same texts once per label table.
  std::vector<std::string> lowered;

  LabelTexts(const std::vector<std::string>& conditions, const std::vector<std::string>& flags) {
    lowered.reserve(conditions.size() + flags.size());
    for (const std::string& text : conditions) lowered.push_back(quenlor::ascii_lower(text));
    for (const std::string& text : flags) lowered.push_back(quenlor::ascii_lower(text));
  }

  bool match(std::span<const std::string_view> labels) const {
    for (const std::string& text : lowered) {
      for (const std::string_view label : labels) {
        if (text.find(label) != std::string::npos) return true;
      }
    }
    return false;
  }
};

bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Some condition token is "O" and some is "X" (either case).
bool is_opening_cross(const std::vector<std::string>& conditions) {
  // Both marks outlive the loop over conditions, so the two letters may come from different
  // entries.
  bool has_o = false;
  bool has_x = false;
  for (const std::string& condition : conditions) {
    std::size_t at = 0;
    while (at < condition.size()) {
      while (at < condition.size() && is_ascii_space(condition[at])) ++at;
      std::size_t end = at;
      while (end < condition.size() && !is_ascii_space(condition[end])) ++end;
      // Only one-letter tokens count: "OX" has length 2 and sets neither mark. White space at the
      // end leaves a token of length 0, which is passed over as well.
      if (end - at == 1) {
        const char c = quenlor::ascii_upper(condition[at]);
        has_o = has_o || c == 'O';
        has_x = has_x || c == 'X';
      }
      at = end;
    }
  }
  return has_o && has_x;
}

// Compares the flag as it stands, so white space around it prevents a match, unlike in
// is_unreportable.
bool some_flag_is(const std::vector<std::string>& flags, std::string_view wanted) {
  for (const std::string& flag : flags) {
    if (quenlor::ascii_iequals(flag, wanted)) return true;
  }
  return false;
}

bool is_unreportable(const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    const std::string_view trimmed = instruments_text::trim(flag);
    if (quenlor::ascii_iequals(trimmed, "unreported") || quenlor::ascii_iequals(trimmed, "past_limit") ||
        quenlor::ascii_iequals(trimmed, "past-limit")) {
      return true;
    }
  }
  return false;
}

}  // namespace

NormalizedTradeEvent NormalizedTradeEvent::from_trade(const TradeEvent& trade) {
  NormalizedTradeEvent out;
  out.ticker = trade.ticker;
  out.price = trade.price;
  out.time = trade.event_time;
  out.ordinal = trade.source_ordinal;
  // Left absent for 0 or less, because the venue requires a size to be positive when there is one.
  if (trade.size > 0) out.size = static_cast<double>(trade.size);

  const LabelTexts texts(trade.conditions, trade.flags);
  // The cross is found by tokens, not by label, so its result is joined by hand to both the
  // auction and the window mark below.
  const bool cross = is_opening_cross(trade.conditions);
  out.is_opening_auction = cross || texts.match(kOpeningAuctionLabels);
  out.in_opening_window = cross || texts.match(kOpeningWindowLabels);
  out.is_closing_auction = texts.match(kClosingAuctionLabels);
  out.in_closing_window = texts.match(kClosingWindowLabels);
  out.is_overnight_open = texts.match(kOvernightOpenLabels);
  out.is_reportable = !is_unreportable(trade.flags);

  // Bid is tested first, so a print flagged for both sides counts as a bid.
  if (some_flag_is(trade.flags, "auction_quote_bid")) {
    out.quote_side = PaperQuoteSide::Bid;
  } else if (some_flag_is(trade.flags, "auction_quote_ask")) {
    out.quote_side = PaperQuoteSide::Ask;
  }
  // The first match in this order wins: "auction_bid_ask_closing" beats "auction_eod_open" when a
  // print carries both.
  if (some_flag_is(trade.flags, "auction_bid_ask_opening")) {
    out.auction_quote_source = PaperAuctionFillSource::BidAskOpening;
  } else if (some_flag_is(trade.flags, "auction_bid_ask_closing")) {
    out.auction_quote_source = PaperAuctionFillSource::BidAskClosing;
  } else if (some_flag_is(trade.flags, "auction_eod_open")) {
    out.auction_quote_source = PaperAuctionFillSource::EodOpen;
  } else if (some_flag_is(trade.flags, "auction_eod_close")) {
    out.auction_quote_source = PaperAuctionFillSource::EodClose;
  }
  return out;
}

bool PaperExecutionBar::well_formed() const noexcept {
  // Strict, so a bar that starts and ends at the same instant is refused.
  if (!(start_time < end_time)) return false;
  // Needed besides the ordering test below, which an infinite high would pass.
  if (!std::isfinite(open) || !std::isfinite(low) || !std::isfinite(high) || !std::isfinite(close)) return false;
  // With low the least of the four, low > 0 makes every price positive. Open 10, low 9.5, high
  // 10.5 and close 10.2 pass; a close of 10.6 fails against the high.
  return high >= close && high >= open && low <= high && low <= close && low <= open && low > 0 && open > 0;
}

}  // namespace zir
