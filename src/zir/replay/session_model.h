#pragma once
// The few session-model values that replay data carry: exchange venues,
// exchange sessions, the scheduled edges of a session and the kind of a bar.
// Kept here until the live session runtime owns them; their JSON forms are
// the ones that runtime will use.
//
//   VenueKey       "nyse", "nasdaq", "hkex", "unknown_us"
//   SessionEdge    "pre_close_decision", "auction_submit", "canonical_close", "open_reconcile"
//   SourceBarKind  "standard", "intraday_observation", "pre_close_preview_bar",
//                  "canonical_session_bar", "control"
//   SessionKey     {"venue":"nyse","trading_date":"2024-03-01"}
//   TradingDate    "2024-03-01" (exactly four, two and two digits)
//
// Enumerations are declared in the order that every sort uses; readers take
// the spelling (case-sensitive) or the one-member object {"nyse":null}.
// Readers throw quenlor::codec::CodecError; writing never fails.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec/record.h"

namespace zir {

enum class VenueKey : std::uint8_t { Nyse, Nasdaq, Hkex, UnknownUs };
enum class SessionEdge : std::uint8_t { PreCloseDecision, AuctionSubmit, CanonicalClose, OpenReconcile };
enum class SourceBarKind : std::uint8_t { Standard, IntradayObservation, PreClosePreviewBar, CanonicalSessionBar, Control };

constexpr auto enum_table(VenueKey) {
  return quenlor::codec::enumeration<VenueKey>("VenueKey", {{VenueKey::Nyse, "Nyse", "nyse"},
                                                            {VenueKey::Nasdaq, "Nasdaq", "nasdaq"},
                                                            {VenueKey::Hkex, "Hkex", "hkex"},
                                                            {VenueKey::UnknownUs, "UnknownUs", "unknown_us"}});
}

constexpr auto enum_table(SessionEdge) {
  return quenlor::codec::enumeration<SessionEdge>(
      "SessionEdge", {{SessionEdge::PreCloseDecision, "PreCloseDecision", "pre_close_decision"},
                      {SessionEdge::AuctionSubmit, "AuctionSubmit", "auction_submit"},
                      {SessionEdge::CanonicalClose, "CanonicalClose", "canonical_close"},
                      {SessionEdge::OpenReconcile, "OpenReconcile", "open_reconcile"}});
}

constexpr auto enum_table(SourceBarKind) {
  return quenlor::codec::enumeration<SourceBarKind>(
      "SourceBarKind", {{SourceBarKind::Standard, "Standard", "standard"},
                        {SourceBarKind::IntradayObservation, "IntradayObservation", "intraday_observation"},
                        {SourceBarKind::PreClosePreviewBar, "PreClosePreviewBar", "pre_close_preview_bar"},
                        {SourceBarKind::CanonicalSessionBar, "CanonicalSessionBar", "canonical_session_bar"},
                        {SourceBarKind::Control, "Control", "control"}});
}

// Text names: "Nyse", "Nasdaq", "Hkex", "UnknownUs"; "PreCloseDecision", ...
std::string_view venue_key_name(VenueKey venue) noexcept;
std::string_view session_edge_name(SessionEdge edge) noexcept;

// A calendar date of an exchange session.
using TradingDate = std::chrono::year_month_day;

// "2024-03-01".
std::string format_trading_date(TradingDate date);

// One exchange session. Ordered by trading date, then venue.
struct SessionKey {
  VenueKey venue = VenueKey::Nyse;
  TradingDate trading_date{};

  QUENLOR_RECORD(SessionKey, QUENLOR_FIELD(venue, "venue"), QUENLOR_FIELD(trading_date, "trading_date"))
  bool operator==(const SessionKey&) const = default;
};

}  // namespace zir

namespace quenlor::codec {

// A date as "YYYY-MM-DD"; anything else (another layout, an impossible day)
// fails with "invalid value: string \"...\", expected a date (YYYY-MM-DD)".
template <>
struct ValueCodec<zir::TradingDate> {
  template <class W>
  static void write(W& w, zir::TradingDate date) { w.string(zir::format_trading_date(date)); }
  static void read(Content& c, zir::TradingDate& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, zir::TradingDate date) { d.raw(zir::format_trading_date(date)); }
};

}  // namespace quenlor::codec
