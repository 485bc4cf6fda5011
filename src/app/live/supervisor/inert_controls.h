#pragma once
// The answers of a session that has a control channel but no supervised
// loop (a chart session that is preparing, failed its preparation, has no
// live feed, or keeps only a daily forming bar):
//
//   Pause, Resume, RebuildChart, RefreshChart   ignored, no reply
//   SetAllocation, TightenStop                  "session is not armed"
//   Arm                                         "cannot arm: {reason}" (its armed state dropped)
//   Stop                                        the end
//
// A reply whose receiver is gone is ignored.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/session_control.h"

namespace quenlor::app {

inline constexpr std::string_view kSessionNotArmed = "session is not armed";

// Answers the control; false when it was a Stop.
bool reject_inert_control(SessionControl& control, std::string_view reason);

// Answers every further control until the channel ends or a Stop comes,
// then drops the receiver.
boost::asio::awaitable<void> drain_inert_controls(ControlReceiver controls, std::string reason);

}  // namespace quenlor::app
