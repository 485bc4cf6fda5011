#pragma once
// The one way into a running session: its bounded channel of
// SessionControl (16 places for trading and chart sessions, 32 for replay
// children), whose receiver the session's task owns. Replies are one-shot:
// the session answers once or drops the sender.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/async/channel.h"
#include "common/async/one_shot.h"
#include "zir/live_state/execution_settings.h"

namespace quenlor::app {

struct ArmedState;  // the trading state a loop consumes (armed_state.h)

inline constexpr std::size_t kSessionControlCapacity = 16;
inline constexpr std::size_t kReplayControlCapacity = 32;

// Nothing on success, else the refusal's text.
using ControlOutcome = std::optional<std::string>;
using ControlReply = async::OneShot<ControlOutcome>::Sender;
using StopMoveOutcome = std::variant<zir::ManualStopUpdate, std::string>;
using StopMoveReply = async::OneShot<StopMoveOutcome>::Sender;

struct PauseControl {};
struct ResumeControl {};
struct RebuildChartControl {};
struct RefreshChartControl {};
struct SetAllocationControl {
  double capital = 0;
  ControlReply reply;
};
// Who settles an arm first: the loop that takes it up, or the caller that
// stops waiting at its deadline. Without it a loop could arm a session just
// as the caller gave up and rolled the prepared run back, leaving a session
// trading that its user was told had failed to arm.
class ArmClaim {
 public:
  // The loop's side: true when the caller has not given up.
  bool accept() noexcept { return settle(kAccepted); }
  // The caller's side: true when the loop has not taken the arm up.
  bool abandon() noexcept { return settle(kAbandoned); }

 private:
  static constexpr int kPending = 0, kAccepted = 1, kAbandoned = 2;
  bool settle(int to) noexcept {
    int expected = kPending;
    return state_.compare_exchange_strong(expected, to) || expected == to;
  }
  std::atomic<int> state_{kPending};
};

struct ArmControl {
  std::optional<std::string> script;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<ArmedState> armed_state;
  ControlReply reply;
  bool initialize_from_broker = false;
  std::shared_ptr<ArmClaim> claim;  // set by the arm; the loop accepts before it arms
};
struct TightenStopControl {
  std::optional<double> last_price;
  std::string ticker;
  double price = 0;
  StopMoveReply reply;
};
struct StopControl {
  bool cancel_open_orders = false;
  bool flatten_positions = false;
};

using SessionControl = std::variant<PauseControl, ResumeControl, RebuildChartControl, RefreshChartControl,
                                    SetAllocationControl, ArmControl, TightenStopControl, StopControl>;
using ControlChannel = async::Channel<SessionControl>;
using ControlSender = ControlChannel::Sender;
using ControlReceiver = ControlChannel::Receiver;

}  // namespace quenlor::app
