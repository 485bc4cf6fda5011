#pragma once
// Confidence in a live run: its realised round-trip returns (the return
// ledger of accounting_records.h, fed fill by fill) held against the
// strategy's backtest baseline by two tests, a confidence interval on the
// mean return and a sequential probability ratio test. Each gives a trust
// score from 0 (the run no longer behaves like its backtest) to 1; the run's
// settings pick the one that counts (the risk gate halts on it).
//
// JSON forms (record codec):
//   StrategyBaseline    {"recent_window","mean_return","stddev_return","win_rate",
//                        "max_drawdown","n_trades"}, all required; also the
//                        array of the six values
//   ConfidenceSettings  {"warn_below","halt_below","min_live_trades","ci_z",
//                        "sprt_alpha","sprt_beta","sprt_h1_mean_fraction","test"},
//                        each optional (the run defaults below)
//   ConfidenceReport    {"scores":[CI, SPRT],"live_n","selected"}
// Unknown keys are skipped, a key given twice fails.
//
// Scoring is pure and never fails; the ledger only grows by ingest_fill.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/accounting_records.h"
#include "zir/accounting/risk_records.h"

namespace zir {

// The backtest statistics live returns are held against. Returns are
// fractions per trade (0.01 is one percent).
struct StrategyBaseline {
  std::string recent_window;  // a label of the backtest window, carried only
  double mean_return = 0;
  double stddev_return = 0;
  double win_rate = 0;      // 0 to 1
  double max_drawdown = 0;  // a fraction; its magnitude is used
  std::uint64_t n_trades = 0;  // carried only

  QUENLOR_RECORD(StrategyBaseline,
                 QUENLOR_FIELD(recent_window, "recent_window"),
                 QUENLOR_FIELD(mean_return, "mean_return"),
                 QUENLOR_FIELD(stddev_return, "stddev_return"),
                 QUENLOR_FIELD(win_rate, "win_rate"),
                 QUENLOR_FIELD(max_drawdown, "max_drawdown"),
                 QUENLOR_FIELD(n_trades, "n_trades"))
  bool operator==(const StrategyBaseline&) const = default;
};

// What a run's confidence settings give; each absent value takes the run
// default. Checked by the session code before a validator is built, never
// here (scoring clamps what it needs).
struct ConfidenceSettings {
  std::optional<double> warn_below;             // 0.6
  std::optional<double> halt_below;             // 0.35
  std::optional<std::uint64_t> min_live_trades;  // 5
  std::optional<double> ci_z;                   // 2.0
  std::optional<double> sprt_alpha;             // 0.05
  std::optional<double> sprt_beta;              // 0.05
  std::optional<double> sprt_h1_mean_fraction;  // 0.0
  std::optional<ConfidenceTest> test;           // ci_mean

  QUENLOR_RECORD(ConfidenceSettings,
                 QUENLOR_FIELD(warn_below, "warn_below"),
                 QUENLOR_FIELD(halt_below, "halt_below"),
                 QUENLOR_FIELD(min_live_trades, "min_live_trades"),
                 QUENLOR_FIELD(ci_z, "ci_z"),
                 QUENLOR_FIELD(sprt_alpha, "sprt_alpha"),
                 QUENLOR_FIELD(sprt_beta, "sprt_beta"),
                 QUENLOR_FIELD(sprt_h1_mean_fraction, "sprt_h1_mean_fraction"),
                 QUENLOR_FIELD(test, "test"))
  bool operator==(const ConfidenceSettings&) const = default;
};

// Both scores of one frontier, the CI score first.
struct ConfidenceReport {
  std::vector<TrustScore> scores;
  std::uint64_t live_n = 0;
  ConfidenceTest selected = ConfidenceTest::CiMean;

  QUENLOR_RECORD(ConfidenceReport,
                 QUENLOR_FIELD(scores, "scores"),
                 QUENLOR_FIELD(live_n, "live_n"),
                 QUENLOR_FIELD(selected, "selected"))
  bool operator==(const ConfidenceReport&) const = default;

  // The first score of the selected test, else the first score. A report
  // always holds one; an empty one is a programming error (logic_error
  // "confidence report always carries at least one score").
  const TrustScore& selected_score() const;
};

// A run's baseline with the settings of both tests; built once per run.
struct ConfidenceValidator {
  StrategyBaseline baseline;
  double warn_below = 0.6;
  double halt_below = 0.35;
  std::uint64_t min_live_trades = 5;
  double ci_z = 2.0;
  double sprt_alpha = 0.05;
  double sprt_beta = 0.05;
  double sprt_h1_mean_fraction = 0.0;
  ConfidenceTest test = ConfidenceTest::CiMean;

  // The baseline with the settings given and the run defaults for the rest.
  static ConfidenceValidator with_settings(StrategyBaseline baseline, const ConfidenceSettings& settings);

  // Mean return against the baseline mean less ci_z standard errors, less
  // penalties for a lower win rate and a deeper drawdown; reasons
  // "insufficient_live_sample", "within_baseline", "warn_threshold",
  // "halt_threshold".
  TrustScore score_ci(const LiveTradeStats& stats) const;
  // Wald's test of the baseline mean against baseline mean x
  // sprt_h1_mean_fraction; reasons "insufficient_live_sample",
  // "sprt_not_applicable", "sprt_edge_intact", "sprt_continue",
  // "sprt_reject_edge".
  TrustScore score_sprt(const LiveTradeStats& stats) const;
  // Both, CI first, live_n the window length, selected the validator's test.
  ConfidenceReport score_all(const LiveTradeStats& stats) const;
};

}  // namespace zir
