/*
 * Builds the known-good starting values that replay tests then alter one field at a time, and
 * turns times and thrown errors into things a test can compare. The manifest and the seed are made
 * afresh on each call, so tests share no state through them.
 */
#pragma once
// Shared pieces of the replay tests: a valid manifest, a seed with replay
// metadata, and instants and dates written as text.

#include <exception>
#include <functional>
#include <string>

#include "app/live/replay/replay_records.h"
#include "app/live/supervisor/replay_support.h"
#include "zir/instruments/trading_hours.h"

namespace replay_testing {

using namespace quenlor::app;

// The text must be a valid date, because the parsed optional is dereferenced directly; the same
// holds for instant().
inline zir::TradingDate date(const std::string& text) { return *zir::parse_session_date(text); }
inline zir::UtcDateTime instant(const std::string& text) { return *zir::parse_rfc3339(text); }

// The text of what `run` throws; "no failure" when it returns.
inline std::string failure(const std::function<void()>& run) {
  // Only exceptions derived from std::exception become text; others pass through to the test.
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

inline ReplayDatasetManifest valid_manifest(std::string id = "grafyn-spy_1.a") {
  ReplayDatasetManifest m;
  m.dataset_id = std::move(id);
  m.dataset_hash = "00abc";
  m.provider = ReplayProvider::Tws;
  m.source = ReplayDatasetSource::IbHistoricalTrades;
  m.fidelity = ReplayFidelity::TradeTicks;
  m.suitability = ReplaySuitability::PaperLiveParity;
  m.prepared_at = instant("2024-03-06T12:00:00Z");
  m.symbols = {"SPY"};
  m.venue = "nyse";
  m.timezone = "America/New_York";
  // The replay seed below names the same two sessions, 4 and 5 March.
  m.range = {date("2024-03-04"), date("2024-03-05")};
  m.size_bytes = 10;
  m.checksums = {{"warmup.json", "ab"}};
  m.notes = {"first"};
  return m;
}

inline ReplayChildSessionSeed replay_seed(std::string dataset_id = "ds-1") {
  ReplayChildSessionSeed seed;
  seed.run_id = "run-1-replay-1";
  seed.chart_script = "Buy = C > O;\nSell = C < O;\n";
  seed.ticker_contexts = {{"SPY", zir::Ticker::symbol("SPY")}};
  seed.bar_size = zir::BarSize::Kind::Minute5;
  seed.descriptor.session_kind = LiveSessionKind::ReplayChild;
  ReplaySessionDescriptor replay;
  replay.parent_run_id = "run-1";
  replay.dataset_id = std::move(dataset_id);
  replay.provider = "tws";
  replay.source = "ib_historical_trades";
  replay.fidelity = "trade_ticks";
  replay.start_session = "2024-03-04";
  replay.end_session = "2024-03-05";
  // This speed has no presentation delay, so a loop test runs without waiting unless it picks
  // another.
  replay.speed = "max";
  seed.descriptor.replay = replay;
  return seed;
}

}  // namespace replay_testing
