/*
 * Refuses the controls of a session that cannot act on them, so that a sender waiting for a reply
 * gets one. The drain loop passes each control it receives to the single-control function, whose
 * false result ends it.
 */
#include "app/live/supervisor/inert_controls.h"

#include <optional>
#include <utility>

#include "app/live/supervisor/armed_state.h"

namespace quenlor::app {

bool reject_inert_control(SessionControl& control, std::string_view reason) {
  if (std::holds_alternative<StopControl>(control)) return false;
  if (auto* change = std::get_if<SetAllocationControl>(&control)) {
    (void)change->reply.send(std::string(kSessionNotArmed));
  } else if (auto* move = std::get_if<TightenStopControl>(&control)) {
    (void)move->reply.send(std::string(kSessionNotArmed));
  } else if (auto* arm = std::get_if<ArmControl>(&control)) {
    // Released before the answer is sent, so this control no longer holds the armed state when the
    // sender reads the refusal.
    arm->armed_state.reset();
    (void)arm->reply.send("cannot arm: " + std::string(reason));
  }
  return true;
}

boost::asio::awaitable<void> drain_inert_controls(ControlReceiver controls, std::string reason) {
  for (;;) {
    std::optional<SessionControl> control = co_await controls.recv();
    if (!control) break;
    if (!reject_inert_control(*control, reason)) break;
  }
}

}  // namespace quenlor::app
