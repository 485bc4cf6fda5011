#pragma once
// The progress of a replay child's data preparation, as the session record
// keeps it and the view sees it, and the failures of one preparation step.
//
//   ReplayPreparationPhase  "checking_cache" "corporate_actions" "loading_tickers"
//                           "waiting_provider" "retrying" "paused" "stopped"
//                           "building_chart" "ready" "error"
//                           (stopped, ready and error are terminal)
//   ReplayPreparation       {"revision","retry_attempt"?,"retry_after_seconds"?,"reason"?,
//                            "phase","completed_tickers","total_tickers",
//                            "last_completed_ticker"?,"error"?}   (absent keys omitted)
//
// ReplayPreparationState::apply takes one update and answers whether it
// was accepted; an accepted update adds one to the revision (saturating),
// an ignored one changes nothing. The steps it accepts:
//   no record yet     Start makes one (distinct tickers, checking_cache);
//                     Failed makes one in error; anything else is ignored
//   Phase             checking_cache -> corporate_actions -> loading_tickers;
//                     waiting_provider | retrying -> loading_tickers;
//                     loading_tickers -> building_chart -> ready once every
//                     ticker is done. While paused the step is judged from
//                     the remembered phase and replaces it.
//   TickerCompleted   while loading, waiting, retrying or paused; a listed
//                     ticker not yet done
//   AllCompleted      every ticker done, building_chart (remembered while paused)
//   Retrying          phase waiting_provider or retrying only
//   Paused / Resumed  pause remembers the phase; resume returns to it
//                     (loading_tickers when none was remembered)
//   Failed / Stopped  error / stopped
// Nothing is accepted after a terminal phase.
//
// PreparationError: a step's failure, thrown as an exception:
//   Engine               the engine error's text; transient when it is TransientData
//   ProviderUnavailable  "Interactive Brokers historical data is disconnected" (transient)
//   Message              its text
// preparation_retry_delay(n): min(2^min(n, 5), 30) seconds.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

enum class ReplayPreparationPhase : std::uint8_t {
  CheckingCache,
  CorporateActions,
  LoadingTickers,
  WaitingProvider,
  Retrying,
  Paused,
  Stopped,
  BuildingChart,
  Ready,
  Error,
};
std::string_view preparation_phase_text(ReplayPreparationPhase phase) noexcept;
bool is_terminal(ReplayPreparationPhase phase) noexcept;

struct ReplayPreparation {
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> retry_attempt;
  std::optional<std::uint64_t> retry_after_seconds;
  std::optional<std::string> reason;
  ReplayPreparationPhase phase = ReplayPreparationPhase::CheckingCache;
  std::uint64_t completed_tickers = 0;
  std::uint64_t total_tickers = 0;
  std::optional<std::string> last_completed_ticker;
  std::optional<std::string> error;
  bool operator==(const ReplayPreparation&) const = default;
};
codec::JsonValue to_json(const ReplayPreparation& preparation);

// The updates, in their declared order.
namespace preparation_update {
struct Start {
  std::vector<zir::Ticker> tickers;  // may repeat
};
struct Phase {
  ReplayPreparationPhase phase;
};
struct TickerCompleted {
  zir::Ticker ticker;
};
struct AllCompleted {};
struct Failed {
  std::string error;
};
struct Retrying {
  std::optional<std::uint64_t> retry_after_seconds;
  std::string reason;
  std::uint64_t attempt = 0;
  ReplayPreparationPhase phase = ReplayPreparationPhase::Retrying;
};
struct Paused {
  std::string reason;
};
struct Resumed {};
struct Stopped {};
}  // namespace preparation_update

using ReplayPreparationUpdate =
    std::variant<preparation_update::Start, preparation_update::Phase, preparation_update::TickerCompleted,
                 preparation_update::AllCompleted, preparation_update::Failed, preparation_update::Retrying,
                 preparation_update::Paused, preparation_update::Resumed, preparation_update::Stopped>;

struct ReplayPreparationState {
  std::optional<ReplayPreparation> preparation;
  std::unordered_set<zir::Ticker> tickers;
  std::unordered_set<zir::Ticker> completed;
  std::optional<ReplayPreparationPhase> phase_before_pause;

  // True when the update was accepted (and the record changed).
  bool apply(const ReplayPreparationUpdate& update);
};

inline constexpr std::string_view kPreparationStoppedReason = "Replay preparation stopped";

class PreparationError : public std::exception {
 public:
  struct Engine {
    zir::InterpreterError error;
  };
  struct ProviderUnavailable {};
  struct Message {
    std::string text;
  };
  using Payload = std::variant<Engine, ProviderUnavailable, Message>;

  explicit PreparationError(Payload payload);
  static PreparationError engine(zir::InterpreterError error) { return PreparationError(Engine{std::move(error)}); }
  static PreparationError provider_unavailable() { return PreparationError(ProviderUnavailable{}); }
  static PreparationError message(std::string text) { return PreparationError(Message{std::move(text)}); }

  const Payload& payload() const noexcept { return payload_; }
  // ProviderUnavailable, or an engine error of the transient-data kind.
  bool is_transient() const noexcept;
  // The user's text of the failure.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Payload payload_;
  std::string text_;
};

std::chrono::seconds preparation_retry_delay(std::uint64_t attempt) noexcept;

// A step's value or its failure.
template <class T>
using PreparationOutcome = std::variant<T, PreparationError>;

// Which failure two fetches of one ticker that ran together end with: the
// only one, else the second when the first is transient and the second is
// not, else the first. Nothing when both succeeded.
std::optional<PreparationError> settled_preparation_failure(const PreparationError* first,
                                                            const PreparationError* second);

template <class A, class B>
PreparationOutcome<std::pair<A, B>> settled_preparation_pair(PreparationOutcome<A> first,
                                                             PreparationOutcome<B> second) {
  const auto* first_error = std::get_if<PreparationError>(&first);
  const auto* second_error = std::get_if<PreparationError>(&second);
  if (auto failure = settled_preparation_failure(first_error, second_error)) return std::move(*failure);
  return std::pair<A, B>(std::get<A>(std::move(first)), std::get<B>(std::move(second)));
}

}  // namespace quenlor::app
