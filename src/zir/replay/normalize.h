#pragma once
// Normal form of every list a replay bundle carries: sorted stably into one
// order fixed by content, cleared of duplicates silently, and checked for
// records a replay cannot use. Normalising a normal list changes nothing.
//
//   normalize_strings        byte order; equal texts dropped
//   normalize_symbols        ticker key; equal keys dropped
//   normalize_sessions       (trading date, venue); equal neighbours dropped
//   normalize_coverage       (start, end, kind, ticker key or ""); nothing dropped;
//                            "replay coverage span must be a valid half-open interval"
//   normalize_source_bars,   event sort key; the first of each identity key kept
//   normalize_trades
//   normalize_execution_windows
//                            per window: interval check ("replay execution window
//                            must be a valid half-open interval"), interest ids as
//                            strings, trades as above, bars by (start, ordinal) with
//                            equal neighbours (ticker, start, end, ordinal) dropped,
//                            "replay execution-window trades must match the ticker
//                            and half-open window", "replay execution-window bars
//                            must be well formed and overlap the window"; then the
//                            windows by (ticker key, start, end, coverage), the
//                            first of each kept whole
//   normalize_optional_venue_data
//                            (ticker key, time, sequence or ordinal, ordinal); first
//                            of each (ticker, time, sequence, bid bits, ask bits,
//                            flags) kept, an absent price counting as 0.0
//   normalize_canonical_session_bars
//                            (ticker key, date, venue, bar time); first of each kept
//   normalize_warmup         (ticker key, time, o, h, l, c bits, v); exact repeats dropped
//   normalize_corporate_actions
//                            "replay corporate actions require a finite factor greater
//                            than zero" (checked on the input as given); then
//                            (effective_at, ticker key, identity key), first of each
//                            identity kept
//   normalize_session_edges  (at, date, venue, edge, ordinal); equal neighbours dropped
//   normalize_control_events (at, kind, sequence, label, absent first); equal
//                            neighbours dropped
//
// Errors: InterpreterError (Runtime) with the texts above; a failing call
// returns nothing of its list.

#include <string>
#include <vector>

#include "zir/history/corporate_action.h"
#include "zir/replay/replay_records.h"

namespace zir {

std::vector<std::string> normalize_strings(std::vector<std::string> texts);
std::vector<Ticker> normalize_symbols(std::vector<Ticker> tickers);
std::vector<SessionKey> normalize_sessions(std::vector<SessionKey> sessions);
std::vector<ReplayCoverageSpan> normalize_coverage(std::vector<ReplayCoverageSpan> spans);
std::vector<SourceBarEvent> normalize_source_bars(std::vector<SourceBarEvent> bars);
std::vector<TradeEvent> normalize_trades(std::vector<TradeEvent> trades);
std::vector<ReplayExecutionWindow> normalize_execution_windows(std::vector<ReplayExecutionWindow> windows);
std::vector<ReplayVenueObservation> normalize_optional_venue_data(std::vector<ReplayVenueObservation> observations);
std::vector<ReplayCanonicalSessionBar> normalize_canonical_session_bars(std::vector<ReplayCanonicalSessionBar> bars);
std::vector<ReplayWarmupBar> normalize_warmup(std::vector<ReplayWarmupBar> bars);
std::vector<CorporateAction> normalize_corporate_actions(std::vector<CorporateAction> actions);
std::vector<ReplayScheduledSessionEdge> normalize_session_edges(std::vector<ReplayScheduledSessionEdge> edges);
std::vector<ReplayControlEvent> normalize_control_events(std::vector<ReplayControlEvent> events);

}  // namespace zir
