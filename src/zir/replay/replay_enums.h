#pragma once
// The closed vocabulary of replay data. Each enumeration is declared in the
// order that sorts and defaults use (the first value is the default); its
// JSON form is the lower-case spelling, read exactly (no case folding, no
// trimming) or from the one-member object {"ib":null}.
//
//   ReplayProvider         ib, futu, capture, synthetic
//   ReplaySourceType       historical_trades, historical_bars, captured_trades,
//                          recent_trades, minute_bars
//   ReplayFidelity         trade_ticks, intraday_bars, recent_trade_ticks, minute_bars
//   ReplayEventResolution  trade_ticks, intraday_bars, minute_bars
//   ReplaySessionKind      intraday, eod_swing
//   ReplayCoverageKind     covered, no_trade, unknown_gap        (text names Covered, ...)
//   ReplayWindowEvidence   continuous_tape, opening_auction_print, paper_book_settled,
//                          paper_book_range_excluded, overnight_open_price,
//                          intraday_bars                          (text names ContinuousTape, ...)
//   ReplayControlKind      no JSON form; text names FlushBoundary, OrderTimer,
//                          EndOfSession, EndOfDataset
//
// An unknown spelling fails with "unknown variant `<text>`, expected one of
// `a`, `b`, ..." (quenlor::codec::CodecError).

#include <cstdint>
#include <string_view>

#include "common/codec/record.h"

namespace zir {

enum class ReplayProvider : std::uint8_t { Ib, Futu, Capture, Synthetic };
enum class ReplaySourceType : std::uint8_t { HistoricalTrades, HistoricalBars, CapturedTrades, RecentTrades, MinuteBars };
enum class ReplayFidelity : std::uint8_t { TradeTicks, IntradayBars, RecentTradeTicks, MinuteBars };
enum class ReplayEventResolution : std::uint8_t { TradeTicks, IntradayBars, MinuteBars };
enum class ReplaySessionKind : std::uint8_t { Intraday, EodSwing };
enum class ReplayCoverageKind : std::uint8_t { Covered, NoTrade, UnknownGap };
enum class ReplayWindowEvidence : std::uint8_t {
  ContinuousTape,
  OpeningAuctionPrint,
  PaperBookSettled,
  PaperBookRangeExcluded,
  OvernightOpenPrice,
  IntradayBars,
};
enum class ReplayControlKind : std::uint8_t { FlushBoundary, OrderTimer, EndOfSession, EndOfDataset };

constexpr auto enum_table(ReplayProvider) {
  return quenlor::codec::enumeration<ReplayProvider>("ReplayProvider",
                                                     {{ReplayProvider::Ib, "Ib", "ib"},
                                                      {ReplayProvider::Futu, "Futu", "futu"},
                                                      {ReplayProvider::Capture, "Capture", "capture"},
                                                      {ReplayProvider::Synthetic, "Synthetic", "synthetic"}});
}

constexpr auto enum_table(ReplaySourceType) {
  return quenlor::codec::enumeration<ReplaySourceType>(
      "ReplaySourceType", {{ReplaySourceType::HistoricalTrades, "HistoricalTrades", "historical_trades"},
                           {ReplaySourceType::HistoricalBars, "HistoricalBars", "historical_bars"},
                           {ReplaySourceType::CapturedTrades, "CapturedTrades", "captured_trades"},
                           {ReplaySourceType::RecentTrades, "RecentTrades", "recent_trades"},
                           {ReplaySourceType::MinuteBars, "MinuteBars", "minute_bars"}});
}

constexpr auto enum_table(ReplayFidelity) {
  return quenlor::codec::enumeration<ReplayFidelity>(
      "ReplayFidelity", {{ReplayFidelity::TradeTicks, "TradeTicks", "trade_ticks"},
                         {ReplayFidelity::IntradayBars, "IntradayBars", "intraday_bars"},
                         {ReplayFidelity::RecentTradeTicks, "RecentTradeTicks", "recent_trade_ticks"},
                         {ReplayFidelity::MinuteBars, "MinuteBars", "minute_bars"}});
}

constexpr auto enum_table(ReplayEventResolution) {
  return quenlor::codec::enumeration<ReplayEventResolution>(
      "ReplayEventResolution", {{ReplayEventResolution::TradeTicks, "TradeTicks", "trade_ticks"},
                                {ReplayEventResolution::IntradayBars, "IntradayBars", "intraday_bars"},
                                {ReplayEventResolution::MinuteBars, "MinuteBars", "minute_bars"}});
}

constexpr auto enum_table(ReplaySessionKind) {
  return quenlor::codec::enumeration<ReplaySessionKind>(
      "ReplaySessionKind",
      {{ReplaySessionKind::Intraday, "Intraday", "intraday"}, {ReplaySessionKind::EodSwing, "EodSwing", "eod_swing"}});
}

constexpr auto enum_table(ReplayCoverageKind) {
  return quenlor::codec::enumeration<ReplayCoverageKind>(
      "ReplayCoverageKind", {{ReplayCoverageKind::Covered, "Covered", "covered"},
                             {ReplayCoverageKind::NoTrade, "NoTrade", "no_trade"},
                             {ReplayCoverageKind::UnknownGap, "UnknownGap", "unknown_gap"}});
}

constexpr auto enum_table(ReplayWindowEvidence) {
  return quenlor::codec::enumeration<ReplayWindowEvidence>(
      "ReplayWindowEvidence",
      {{ReplayWindowEvidence::ContinuousTape, "ContinuousTape", "continuous_tape"},
       {ReplayWindowEvidence::OpeningAuctionPrint, "OpeningAuctionPrint", "opening_auction_print"},
       {ReplayWindowEvidence::PaperBookSettled, "PaperBookSettled", "paper_book_settled"},
       {ReplayWindowEvidence::PaperBookRangeExcluded, "PaperBookRangeExcluded", "paper_book_range_excluded"},
       {ReplayWindowEvidence::OvernightOpenPrice, "OvernightOpenPrice", "overnight_open_price"},
       {ReplayWindowEvidence::IntradayBars, "IntradayBars", "intraday_bars"}});
}

// Text names, used in identity texts and log fields.
std::string_view replay_coverage_kind_name(ReplayCoverageKind kind) noexcept;
std::string_view replay_window_evidence_name(ReplayWindowEvidence evidence) noexcept;
std::string_view replay_control_kind_name(ReplayControlKind kind) noexcept;

}  // namespace zir
