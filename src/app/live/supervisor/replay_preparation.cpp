/*
 * Drives the record of a replay child's data preparation through its phases and classes the
 * failures of its steps as transient or not. ReplayPreparationState::apply is the one way in: it
 * turns terminal records away, creates the record on Start or Failed, and otherwise lets one
 * handler per update kind check and change it. Handlers check before they write, so a refused
 * update leaves no trace, and the revision moves in one place after them. A pause hides the real
 * phase in phase_before_pause, which later steps advance until Resumed shows it again.
 */
#include "app/live/supervisor/replay_preparation.h"

#include <algorithm>
#include <limits>

#include "common/overloaded.h"

namespace quenlor::app {

namespace {

using Phase = ReplayPreparationPhase;
namespace up = preparation_update;

// The steps a Phase update may take from `from` to `to`.
bool phase_step_allowed(Phase from, Phase to, const ReplayPreparation& record) {
  // Comparing counts is enough because completed holds only listed tickers, each once. With an
  // empty ticker list 0 == 0 holds, so loading may go straight on to the chart.
  const bool all_done = record.completed_tickers == record.total_tickers;
  switch (to) {
    case Phase::CorporateActions: return from == Phase::CheckingCache;
    case Phase::LoadingTickers:
      return from == Phase::CorporateActions || from == Phase::WaitingProvider || from == Phase::Retrying;
    case Phase::BuildingChart: return from == Phase::LoadingTickers && all_done;
    case Phase::Ready: return from == Phase::BuildingChart && all_done;
    // Waiting, retrying, paused, stopped and error have updates of their own, and checking_cache
    // is only where a record starts, so a Phase update naming one of them is refused.
    default: return false;
  }
}

}  // namespace

std::string_view preparation_phase_text(ReplayPreparationPhase phase) noexcept {
  switch (phase) {
    case Phase::CheckingCache: return "checking_cache";
    case Phase::CorporateActions: return "corporate_actions";
    case Phase::LoadingTickers: return "loading_tickers";
    case Phase::WaitingProvider: return "waiting_provider";
    case Phase::Retrying: return "retrying";
    case Phase::Paused: return "paused";
    case Phase::Stopped: return "stopped";
    case Phase::BuildingChart: return "building_chart";
    case Phase::Ready: return "ready";
    case Phase::Error: return "error";
  }
  return "error";
}

bool is_terminal(ReplayPreparationPhase phase) noexcept {
  return phase == Phase::Stopped || phase == Phase::Ready || phase == Phase::Error;
}

codec::JsonValue to_json(const ReplayPreparation& p) {
  codec::JsonValue out = codec::JsonValue::object();
  out["revision"] = p.revision;
  if (p.retry_attempt) out["retry_attempt"] = *p.retry_attempt;
  if (p.retry_after_seconds) out["retry_after_seconds"] = *p.retry_after_seconds;
  if (p.reason) out["reason"] = *p.reason;
  out["phase"] = preparation_phase_text(p.phase);
  out["completed_tickers"] = p.completed_tickers;
  out["total_tickers"] = p.total_tickers;
  if (p.last_completed_ticker) out["last_completed_ticker"] = *p.last_completed_ticker;
  if (p.error) out["error"] = *p.error;
  return out;
}

bool ReplayPreparationState::apply(const ReplayPreparationUpdate& update) {
  // Tested before anything else, so a late ticker, a retry or even a second Start cannot revive a
  // finished record.
  if (preparation && is_terminal(preparation->phase)) return false;
  if (!preparation) {
    if (const auto* start = std::get_if<up::Start>(&update)) {
      // The set drops repeats: A, B, A gives a total of 2. Counting the list itself would leave
      // the total out of reach, since a ticker completes only once.
      tickers = std::unordered_set<zir::Ticker>(start->tickers.begin(), start->tickers.end());
      completed.clear();
      phase_before_pause.reset();
      ReplayPreparation record;
      record.total_tickers = tickers.size();
      record.revision = 1;
      preparation = std::move(record);
      return true;
    }
    // A failure ahead of Start still needs a record to show it. That record is terminal at once,
    // so a Start arriving afterwards is refused.
    if (const auto* failed = std::get_if<up::Failed>(&update)) {
      ReplayPreparation record;
      record.phase = Phase::Error;
      record.error = failed->error;
      record.revision = 1;
      preparation = std::move(record);
      return true;
    }
    return false;
  }
  ReplayPreparation& p = *preparation;
  // Copied before the visit because the handlers overwrite p.phase.
  const bool paused = p.phase == Phase::Paused;
  const bool accepted = std::visit(
      Overloaded{
          [](const up::Start&) { return false; },
          [&](const up::Phase& next) {
            // Paused during checking_cache, a step to corporate_actions is judged from
            // checking_cache and stored as the remembered phase; the record keeps showing paused
            // and its reason until Resumed.
            const Phase from = paused && phase_before_pause ? *phase_before_pause : p.phase;
            if (!phase_step_allowed(from, next.phase, p)) return false;
            if (paused) {
              phase_before_pause = next.phase;
            } else {
              p.phase = next.phase;
              p.reason.reset();
            }
            p.retry_after_seconds.reset();
            return true;
          },
          [&](const up::TickerCompleted& done) {
            const bool loading = p.phase == Phase::LoadingTickers || p.phase == Phase::WaitingProvider ||
                                 p.phase == Phase::Retrying || p.phase == Phase::Paused;
            // Refusing a repeat keeps the count from passing the total and the revision from
            // moving for nothing.
            if (!loading || !tickers.contains(done.ticker) || completed.contains(done.ticker)) return false;
            completed.insert(done.ticker);
            p.completed_tickers = completed.size();
            p.last_completed_ticker = done.ticker.to_string();
            return true;
          },
          [&](const up::AllCompleted&) {
            // Taking over the whole set makes the counts equal, which the later step to ready
            // requires.
            completed = tickers;
            p.completed_tickers = completed.size();
            if (paused) {
              phase_before_pause = Phase::BuildingChart;
            } else {
              p.phase = Phase::BuildingChart;
              p.reason.reset();
            }
            p.retry_after_seconds.reset();
            return true;
          },
          [&](const up::Failed& failed) {
            p.phase = Phase::Error;
            p.error = failed.error;
            p.reason.reset();
            p.retry_after_seconds.reset();
            return true;
          },
          [&](const up::Retrying& retry) {
            // The update's phase field can hold any enumerator, so only the two retry phases pass.
            if (retry.phase != Phase::WaitingProvider && retry.phase != Phase::Retrying) return false;
            p.phase = retry.phase;
            p.retry_attempt = retry.attempt;
            p.retry_after_seconds = retry.retry_after_seconds;
            p.reason = retry.reason;
            return true;
          },
          [&](const up::Paused& pause) {
            // A second pause replaces just the reason. Remembering again would store paused
            // itself, and Resumed would then return to paused.
            if (!paused) phase_before_pause = p.phase;
            p.phase = Phase::Paused;
            p.reason = pause.reason;
            p.retry_after_seconds.reset();
            return true;
          },
          [&](const up::Resumed&) {
            if (!paused) return false;
            p.phase = phase_before_pause.value_or(Phase::LoadingTickers);
            phase_before_pause.reset();
            p.reason.reset();
            return true;
          },
          [&](const up::Stopped&) {
            p.phase = Phase::Stopped;
            p.reason = std::string(kPreparationStoppedReason);
            p.retry_after_seconds.reset();
            return true;
          },
      },
      update);
  if (accepted && p.revision < std::numeric_limits<std::uint64_t>::max()) ++p.revision;
  return accepted;
}

// The text is built once here, so what() can hand out a pointer without allocating. The visit
// reads payload_, as the parameter has already been moved from.
PreparationError::PreparationError(Payload payload) : payload_(std::move(payload)) {
  text_ = std::visit(Overloaded{[](const Engine& e) { return e.error.text(); },
                                [](const ProviderUnavailable&) {
                                  return std::string("Interactive Brokers historical data is disconnected");
                                },
                                [](const Message& m) { return m.text; }},
                     payload_);
}

bool PreparationError::is_transient() const noexcept {
  if (std::holds_alternative<ProviderUnavailable>(payload_)) return true;
  const auto* engine = std::get_if<Engine>(&payload_);
  return engine != nullptr && engine->error.kind() == zir::InterpreterError::Kind::TransientData;
}

std::chrono::seconds preparation_retry_delay(std::uint64_t attempt) noexcept {
  // Clamped before the shift, since shifting a 64-bit value by 64 or more is undefined. Attempts
  // 0, 1 and 4 give 1, 2 and 16 seconds; from 5 on, 32 is cut to 30.
  const std::uint64_t exponent = std::min<std::uint64_t>(attempt, 5);
  return std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << exponent, 30));
}

std::optional<PreparationError> settled_preparation_failure(const PreparationError* first,
                                                            const PreparationError* second) {
  if (first == nullptr && second == nullptr) return std::nullopt;
  if (first == nullptr) return *second;
  if (second == nullptr) return *first;
  // A lasting failure outranks a transient one, which would otherwise hide it: ProviderUnavailable
  // first and a Message second yields the Message.
  if (first->is_transient() && !second->is_transient()) return *second;
  return *first;
}

}  // namespace quenlor::app
