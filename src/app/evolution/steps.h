#pragma once
// Single evolution steps, synchronous batches and session close: each holds
// the sessions registry for writing for its whole work, sends no events
// and returns its record as the command's reply.
//
//   vazozizuvir_evolve_step     one engine step ("Evolution is already
//                               running" during a background batch; a
//                               pending question refused; a question asked
//                               recorded with one iteration owed)
//   vazozizuvir_run_iterations  up to QUENLOR_EVOLUTION_SYNC_MAX_ITERATIONS
//                               (20) steps with periodic and target
//                               reports; failed steps only logged
//   vazozizuvir_close_session   "closed" or "not_found", never an error
//
// Both stepping commands advance the session's step counters, so the
// mutation engine's log lines carry the step they belong to. Errors:
// AppError (text).

#include <boost/asio/awaitable.hpp>

#include "app/evolution/run_records.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app::evolution {

inline constexpr std::string_view kStepWhileRunningText = "Evolution is already running";
inline constexpr std::string_view kStepAwaitsAnswerText =
    "This session awaits user input; resume run_iterations with user_guidance";

boost::asio::awaitable<codec::JsonValue> vazozizuvir_evolve_step(VazozIzuvirSessionIdParams params);
boost::asio::awaitable<codec::JsonValue> vazozizuvir_run_iterations(VazozIzuvirRunIterationsParams params);
boost::asio::awaitable<codec::JsonValue> vazozizuvir_close_session(VazozIzuvirSessionIdParams params);

}  // namespace quenlor::app::evolution
