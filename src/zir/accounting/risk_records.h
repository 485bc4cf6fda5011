#pragma once
// The risk gate's records as a live run stores them: the gate's decision at
// a frontier (RiskDecision), the confidence scores it weighs (TrustScore),
// its runtime state (RiskGateRuntime) and the limits it is built with
// (RiskLimits). What the gate decides lies with the gate (risk_gate.h);
// this file fixes the values and their JSON forms.
//
// JSON forms (record codec):
//   RiskDecision       "Continue", {"Halt":{"reason":text}} or
//                      {"DailyHalt":{"reason":text}}; "reason" required; the
//                      bare names "Halt" and "DailyHalt" are refused, and so
//                      is any other name (an unknown-variant error listing
//                      `Continue`, `Halt`, `DailyHalt`); {"Continue": null}
//                      also reads
//   TrustScore         {"trust","reason","live_n","test"}; "test" may be
//                      missing ("ci_mean"); "live_n" a u64
//   ConfidenceTest     "ci_mean", "sprt"
//   RiskBaselineSource "measured", "first_sample", "untrusted_boundary"
//   RiskGateRuntime    {"session_key","session_start_pnl","daily_halted",
//                       "consecutive_confidence_halts","last_known_pnl",
//                       "baseline_source","boundary_untrusted",
//                       "awaiting_history_verification"}; every key may be
//                      missing (absent, false or 0); absent values written as null
// On read unknown keys are skipped, a key given twice fails, enumeration
// names are exact.
//
// Errors: readers throw quenlor::codec::CodecError; nothing else fails.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/codec/record.h"

namespace zir {

enum class ConfidenceTest : std::uint8_t { CiMean, Sprt };

constexpr auto enum_table(ConfidenceTest) {
  return quenlor::codec::enumeration<ConfidenceTest>(
      "ConfidenceTest", {{ConfidenceTest::CiMean, "CiMean", "ci_mean"}, {ConfidenceTest::Sprt, "Sprt", "sprt"}});
}

// A confidence score of the run.
struct TrustScore {
  double trust = 0;        // from 0 to 1
  std::string reason;      // short code: "within_baseline", "sprt_reject_edge", ...
  std::uint64_t live_n = 0;  // live return samples behind it
  ConfidenceTest test = ConfidenceTest::CiMean;

  QUENLOR_RECORD(TrustScore,
                 QUENLOR_FIELD(trust, "trust"),
                 QUENLOR_FIELD(reason, "reason"),
                 QUENLOR_FIELD(live_n, "live_n"),
                 QUENLOR_FIELD(test, "test").with_default())
  bool operator==(const TrustScore&) const = default;
};

// The risk gate's word on a frontier.
class RiskDecision {
 public:
  struct Continue {
    bool operator==(const Continue&) const = default;
  };
  // The run stops.
  struct Halt {
    std::string reason;
    QUENLOR_RECORD(Halt, QUENLOR_FIELD(reason, "reason"))
    bool operator==(const Halt&) const = default;
  };
  // Trading stops for the rest of the session (the daily loss limit).
  struct DailyHalt {
    std::string reason;
    QUENLOR_RECORD(DailyHalt, QUENLOR_FIELD(reason, "reason"))
    bool operator==(const DailyHalt&) const = default;
  };
  using Value = std::variant<Continue, Halt, DailyHalt>;

  RiskDecision() = default;
  RiskDecision(Value value) : value_(std::move(value)) {}  // NOLINT: implicit by design

  static RiskDecision continue_() { return RiskDecision(Continue{}); }
  static RiskDecision halt(std::string reason) { return RiskDecision(Halt{std::move(reason)}); }
  static RiskDecision daily_halt(std::string reason) { return RiskDecision(DailyHalt{std::move(reason)}); }

  const Value& value() const noexcept { return value_; }
  bool is_continue() const noexcept { return std::holds_alternative<Continue>(value_); }
  bool is_halt() const noexcept { return std::holds_alternative<Halt>(value_); }
  bool is_daily_halt() const noexcept { return std::holds_alternative<DailyHalt>(value_); }
  // The reason of a halt; empty for Continue.
  const std::string& reason() const noexcept;

  bool operator==(const RiskDecision&) const = default;

 private:
  Value value_;
};

enum class RiskBaselineSource : std::uint8_t { Measured, FirstSample, UntrustedBoundary };

constexpr auto enum_table(RiskBaselineSource) {
  using S = RiskBaselineSource;
  return quenlor::codec::enumeration<S>("RiskBaselineSource",
                                        {{S::Measured, "Measured", "measured"},
                                         {S::FirstSample, "FirstSample", "first_sample"},
                                         {S::UntrustedBoundary, "UntrustedBoundary", "untrusted_boundary"}});
}

struct RiskGateRuntime {
  std::optional<std::int64_t> session_key;     // the session the daily values refer to
  std::optional<double> session_start_pnl;     // the run's P&L when that session began
  bool daily_halted = false;
  std::uint64_t consecutive_confidence_halts = 0;
  std::optional<double> last_known_pnl;
  std::optional<RiskBaselineSource> baseline_source;
  bool boundary_untrusted = false;
  bool awaiting_history_verification = false;

  QUENLOR_RECORD(RiskGateRuntime,
                 QUENLOR_FIELD(session_key, "session_key").null_when_absent(),
                 QUENLOR_FIELD(session_start_pnl, "session_start_pnl").null_when_absent(),
                 QUENLOR_FIELD(daily_halted, "daily_halted").with_default(),
                 QUENLOR_FIELD(consecutive_confidence_halts, "consecutive_confidence_halts").with_default(),
                 QUENLOR_FIELD(last_known_pnl, "last_known_pnl").null_when_absent(),
                 QUENLOR_FIELD(baseline_source, "baseline_source").null_when_absent(),
                 QUENLOR_FIELD(boundary_untrusted, "boundary_untrusted").with_default(),
                 QUENLOR_FIELD(awaiting_history_verification, "awaiting_history_verification").with_default())
  bool operator==(const RiskGateRuntime&) const = default;
};

// The five settings a run's risk gate is built with (risk_gate.h). JSON form
// {"allocated_capital","max_loss","confidence_halt_below",
// "confidence_halt_frontiers","max_daily_loss_pct"}, every key required.
struct RiskLimits {
  double allocated_capital = 0;               // its magnitude scales the daily limit
  double max_loss = 0;                        // in the capital currency; its magnitude is used
  double confidence_halt_below = 0;           // trust below it counts towards a confidence halt
  std::uint64_t confidence_halt_frontiers = 2;  // low-trust frontiers in a row that halt the run
  double max_daily_loss_pct = 0;              // percent of the capital; 0 or less: no daily rule

  QUENLOR_RECORD(RiskLimits,
                 QUENLOR_FIELD(allocated_capital, "allocated_capital"),
                 QUENLOR_FIELD(max_loss, "max_loss"),
                 QUENLOR_FIELD(confidence_halt_below, "confidence_halt_below"),
                 QUENLOR_FIELD(confidence_halt_frontiers, "confidence_halt_frontiers"),
                 QUENLOR_FIELD(max_daily_loss_pct, "max_daily_loss_pct"))
  bool operator==(const RiskLimits&) const = default;
};

}  // namespace zir

namespace quenlor::codec {

template <>
struct ValueCodec<zir::RiskDecision> {
  template <class W>
  static void write(W& w, const zir::RiskDecision& decision) {
    if (const auto* halt = std::get_if<zir::RiskDecision::Halt>(&decision.value())) {
      write_tagged(w, "Halt", halt->reason);
    } else if (const auto* daily = std::get_if<zir::RiskDecision::DailyHalt>(&decision.value())) {
      write_tagged(w, "DailyHalt", daily->reason);
    } else {
      w.string("Continue");
    }
  }
  static void read(Content& c, zir::RiskDecision& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::RiskDecision& decision);

 private:
  template <class W>
  static void write_tagged(W& w, std::string_view tag, const std::string& reason) {
    w.begin_object();
    w.key(tag);
    w.begin_object();
    w.key("reason");
    w.string(reason);
    w.end_object();
    w.end_object();
  }
};

}  // namespace quenlor::codec
