#include "app/live/supervisor/replay_evidence.h"

#include <chrono>
#include <cmath>

#include "app/live/replay/session_clock.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"

namespace quenlor::app {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Turns absent, NaN, infinite, zero and negative prices into none, so callers need only one test.
std::optional<double> valid_price(std::optional<double> price) {
  if (price && std::isfinite(*price) && *price > 0) return price;
  return std::nullopt;
}

// Brings a code to at least four digits whatever its zeros: "700" and "00700" both give "0700.HK",
// "80700" gives "80700.HK", and a code of nothing but zeros gives "0000.HK".
std::string hk_key(std::string_view code) {
  code = codec::trim_unicode_white_space(code);
  while (!code.empty() && code.front() == '0') code.remove_prefix(1);
  std::string out = code.empty() ? std::string("0") : std::string(code);
  if (out.size() < 4) out.insert(0, 4 - out.size(), '0');
  return out + ".HK";
}

zir::TradeEvent synthetic_trade(const ReplayExecutionWindowRequest& request, zir::UtcDateTime at, double price,
                                std::vector<std::string> flags, std::string label, zir::ReplayProvider provider,
                                std::optional<zir::VenueKey> venue, zir::ReplaySourceType source_type) {
  zir::TradeEvent trade;
  trade.ticker = request.ticker;
  trade.event_time = at;
  trade.source_ordinal = 0;
  trade.price = price;
  trade.size = kSyntheticTradeSize;
  trade.flags = std::move(flags);
  trade.source.label = std::move(label);
  trade.source.provider = provider;
  trade.source.venue = venue;
  trade.source.source_type = source_type;
  return trade;
}

// Half-open: a trade exactly at the end is outside, so two windows that touch do not both claim
// it.
bool within(zir::UtcDateTime t, zir::UtcDateTime from, zir::UtcDateTime to) { return t >= from && t < to; }

}  // namespace

// Both the "HK." prefix and the ".HK" suffix lead to the same key, so "HK.00700" and "700.hk"
// compare equal. Other tickers are only trimmed and put in upper case.
std::string replay_auction_ticker_key(const zir::Ticker& ticker) {
  const std::string text = ascii_upper(codec::trim_unicode_white_space(zir::to_string(ticker)));
  if (text.size() >= 3) {
    if (text.starts_with("HK.")) return hk_key(std::string_view(text).substr(3));
    if (text.ends_with(".HK")) return hk_key(std::string_view(text).substr(0, text.size() - 3));
  }
  return text;
}

bool replay_auction_tickers_match(const zir::Ticker& a, const zir::Ticker& b) {
  return replay_auction_ticker_key(a) == replay_auction_ticker_key(b);
}

std::optional<double> replay_auction_eod_price(const zir::ReplaySealedBundle& bundle, const zir::Ticker& ticker,
                                               ReplayAuctionBoundary boundary, zir::UtcDateTime window_start,
                                               zir::UtcDateTime window_end) {
  const bool opening = boundary == ReplayAuctionBoundary::Opening;
  // The window's end is exclusive, so the closing side steps back one nanosecond. A window ending
  // at local midnight as the 3rd begins then belongs to the 2nd, the day that closes.
  const zir::UtcDateTime anchor = opening ? window_start : window_end - nanoseconds(1);
  const std::string& zone = bundle.manifest.timezone;
  const zir::TradingDate date = replay_local_trading_date(anchor, zone);
  const auto price_of = [opening](const zir::Bar& bar) { return valid_price(opening ? bar.o : bar.c); };
  for (const auto& bar : bundle.canonical_session_bars) {
    // The first bar of that ticker and date decides, even when its price is invalid: the result is
    // then none and the source bars are not searched.
    if (replay_auction_tickers_match(bar.ticker, ticker) && bar.session.trading_date == date) return price_of(bar.bar);
  }
  for (const auto& bar : bundle.source_bars) {
    // Incomplete bars and other kinds are skipped, as their open or close is not the session's.
    if (!bar.is_complete || bar.source_bar_kind != zir::SourceBarKind::CanonicalSessionBar ||
        !replay_auction_tickers_match(bar.ticker, ticker)) {
      continue;
    }
    try {
      if (replay_local_trading_date(bar.start_time, zone) == date) return price_of(bar.bar);
    } catch (const AppError&) {
      continue;
    }
  }
  return std::nullopt;
}

// Tries the evidence from best to weakest and stops at the first that holds: both quote sides, one
// side, the daily price, then nothing. A bid of 10.0 with an ask of 10.2 gives two trades at the
// same instant; with a bid of 0 only one trade at 10.2 remains.
std::vector<zir::TradeEvent> replay_auction_fallback_trades(const ReplayExecutionWindowRequest& request,
                                                            zir::ReplayProvider provider,
                                                            std::optional<zir::VenueKey> venue,
                                                            const std::optional<ReplayAuctionQuote>& quote) {
  if (!request.auction) return {};
  const bool opening = *request.auction == ReplayAuctionBoundary::Opening;
  // The closing trade is put one nanosecond before the end so that it still falls inside the
  // half-open window.
  const zir::UtcDateTime anchor = opening ? request.acquisition_start : request.end - nanoseconds(1);
  const std::string phase = opening ? "opening_auction" : "closing_auction";
  const std::string quote_label = opening ? "auction_bid_ask_opening" : "auction_bid_ask_closing";
  const auto bid = quote ? valid_price(quote->bid) : std::nullopt;
  const auto ask = quote ? valid_price(quote->ask) : std::nullopt;
  constexpr auto kTrades = zir::ReplaySourceType::HistoricalTrades;
  if (bid && ask) {
    return {synthetic_trade(request, anchor, *bid, {phase, quote_label, "auction_quote_bid"}, "Historical Auction Bid",
                            provider, venue, kTrades),
            synthetic_trade(request, anchor, *ask, {phase, quote_label, "auction_quote_ask"}, "Historical Auction Ask",
                            provider, venue, kTrades)};
  }
  // Exactly one side is valid here, as the case with both has returned. The flags do not say which
  // side it was.
  if (bid || ask) {
    return {synthetic_trade(request, anchor, bid ? *bid : *ask, {phase, quote_label}, "Historical Auction Quote",
                            provider, venue, kTrades)};
  }
  if (const auto eod = valid_price(request.auction_eod_price)) {
    // Labelled as minute bars and not as historical trades, so this estimate can be told from
    // quote evidence.
    return {synthetic_trade(request, anchor, *eod, {phase, opening ? "auction_eod_open" : "auction_eod_close"},
                            opening ? "Replay EOD Open Fallback" : "Replay EOD Close Fallback", provider, venue,
                            zir::ReplaySourceType::MinuteBars)};
  }
  return {};
}

// Looks for the next session's open before that session's local date begins; once the dates are
// equal or past, it gives none. The bar must start exactly at the open and be an incomplete
// intraday observation, and the first such bar decides even if its price is invalid.
std::optional<double> replay_overnight_open_price(std::span<const zir::SourceBarEvent> source_bars,
                                                  const zir::Ticker& ticker, zir::UtcDateTime now,
                                                  zir::UtcDateTime next_session_open, std::string_view time_zone) {
  if (replay_local_trading_date(now, time_zone) >= replay_local_trading_date(next_session_open, time_zone)) {
    return std::nullopt;
  }
  for (const auto& bar : source_bars) {
    if (bar.ticker == ticker && !bar.is_complete && bar.source_bar_kind == zir::SourceBarKind::IntradayObservation &&
        bar.start_time == next_session_open) {
      return valid_price(bar.bar.o);
    }
  }
  return std::nullopt;
}

// Marks whether the trade lies in the opening or closing window of its session. An auction in the
// schedule sets the window by its input and matching spans; without one, fixed margins around the
// session times are used.
zir::NormalizedTradeEvent replay_normalized_trade(std::uint64_t ordinal, const zir::TradeEvent& trade,
                                                  const ReplaySessionSchedules& schedules) {
  zir::NormalizedTradeEvent out = zir::NormalizedTradeEvent::from_trade(trade);
  out.ordinal = ordinal;
  const zir::UtcDateTime t = trade.event_time;
  for (const auto& [key, s] : schedules) {
    // A session takes trades from half an hour before its open through its canonical close, both
    // ends included. With an open at 09:30, a trade at 09:00 is considered and one at 08:59 is
    // not.
    if (t < s.session_open - seconds(1800) || t > s.canonical_close_at) continue;
    if (s.opening_auction) {
      const auto& a = *s.opening_auction;
      if (within(t, a.input_start, a.input_end) || within(t, a.matching_start, a.matching_end)) {
        out.in_opening_window = true;
      }
    } else if (t >= s.session_open && t <= s.open_reconcile_at) {
      out.in_opening_window = true;
    }
    if (s.closing_auction) {
      const auto& a = *s.closing_auction;
      if (within(t, a.input_start, a.input_end) || within(t, a.matching_start, a.matching_end)) {
        out.in_closing_window = true;
      }
    } else if (t >= s.session_close - seconds(60) && t <= s.canonical_close_at) {
      out.in_closing_window = true;
    }
    // The first session whose range holds the trade settles the matter, so where ranges overlap
    // the map order decides.
    break;
  }
  return out;
}

// These names are part of the market data key, so they must equal the names under which leases are
// taken; otherwise replay_trade_is_deliverable finds no lease and answers false.
std::string_view execution_provider_name(zir::ReplayProvider provider) noexcept {
  switch (provider) {
    case zir::ReplayProvider::Ib: return "tws";
    case zir::ReplayProvider::Futu: return "futu";
    case zir::ReplayProvider::Capture: return "capture";
    case zir::ReplayProvider::Synthetic: return "synthetic";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a provider is added.
  return "synthetic";
}

// This is more than a query: the trade is ingested into the manager, so asking twice feeds it
// twice. Without a lease for the key nothing is ingested.
bool replay_trade_is_deliverable(zir::ExecutionMarketDataManager& manager, const zir::TradeEvent& trade) {
  const zir::ExecutionMarketDataKey key{std::string(execution_provider_name(trade.source.provider)), trade.ticker};
  if (manager.lease(key) == nullptr) return false;
  zir::ExecutionManagerUpdate update;
  try {
    update = manager.ingest_live(key, zir::ExecutionTickEvent{trade, trade.event_time, zir::ExecutionTickSource::Live});
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  // The deliveries may hold other trades, so a non-empty update is not enough; this very trade
  // must be among them.
  const std::string identity = trade.identity_key();
  for (const auto& delivery : update.deliveries) {
    for (const auto& event : delivery.events) {
      if (event.trade.identity_key() == identity) return true;
    }
  }
  return false;
}

// Covers the ticker, side, quantity, limit price and order reference, but not the order id or
// status, so an order keeps its fingerprint while its status moves on. Absent fields are written
// as null, which keeps an order without a limit apart from one with a limit of 0.
std::string replay_order_fingerprint(const zir::BrokerOrder& order) {
  try {
    codec::JsonValue out = codec::JsonValue::object();
    out["ticker"] = order.ticker ? codec::to_json_value(*order.ticker) : codec::JsonValue();
    out["side"] = order.side ? codec::to_json_value(*order.side) : codec::JsonValue();
    out["qty"] = order.qty;
    out["limitPrice"] = order.limit_price ? codec::JsonValue(*order.limit_price) : codec::JsonValue();
    out["orderRef"] = order.order_ref ? codec::JsonValue(*order.order_ref) : codec::JsonValue();
    return codec::to_json_text(out);
  } catch (const std::exception& e) {
    throw AppError("failed to fingerprint replay order " + order.order_id + ": " + e.what());
  }
}

}  // namespace quenlor::app
