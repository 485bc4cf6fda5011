#pragma once
// The push supervisor: the one task that watches the OpenD connection.
//
// Forwarding: every push of the current connection goes on, unchanged and
// in order, to the forwarding push channel that the push loop reads (which
// outlives every connection; at most 65,536 quote pushes queued, beyond that
// new ones are dropped and counted). Once the push loop's end of it is gone
// the supervisor ends.
//
// The end of the current connection's push stream is the sign of a lost
// connection: warning "OpenD push stream ended; reconnecting with backoff…",
// then attempts without end, the n-th after a wait of 2^(n-1) seconds
// capped at 30 (1, 2, 4, 8, 16, 30, 30, ...):
//   connect (10 s per address)   error "reconnect failed (attempt {n}): IO error: {text}"
//   InitConnect                  error "reconnect InitConnect failed: {error}"
//                                (the new connection is closed)
//   then a keep-alive task, info "reconnected to opend after {n} attempt(s): conn_id={id}",
//   the remembered subscriptions made again on the new client, one Qot_Sub
//   per group of the registry's snapshot (subscribe and register pushes
//   true): info "re-subscribed {k} securities" for any reply (its ret_type
//   is not looked at), error "re-subscribe failed for [(1, "00700"), ...]:
//   {error}" for a client error; the brackets rebuilt from the new client
//   (engine_tasks.h); then the new client put in place of the old under
//   exclusive access, and forwarding resumes with the new connection's
//   pushes, those that came during the restore first.
// Nothing is published by the supervisor itself.
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futulink/connection.h"
#include "futulink/publish.h"
#include "futulink/shared_state.h"

namespace futulink {

inline constexpr std::size_t kForwardedQuotePushes = 65536;

// The wait before the attempt that follows `attempts_made` failed ones of
// one outage.
using ReconnectWait = std::function<std::chrono::milliseconds(std::uint32_t attempts_made)>;
// 2^attempts_made seconds, at most 30.
std::chrono::milliseconds reconnect_backoff(std::uint32_t attempts_made);

struct SupervisorParts {
  PublishSender publisher;
  OpendAddress address;
  futu_opend::PushReceiver pushes;   // of the current connection
  futu_opend::PushSender forward;    // to the push loop
  SubRegistryHandle subscriptions;
  BracketRegistryHandle brackets;
  TimedRegistryHandle timed;
  SharedClientHandle client;
  futu_opend::ClientOptions client_options;
  ReconnectWait wait = reconnect_backoff;
};

boost::asio::awaitable<void> run_push_supervisor(SupervisorParts parts);

// Starts the supervisor on a strand of `executor`, detached.
void spawn_push_supervisor(const boost::asio::any_io_executor& executor, SupervisorParts parts);

// The securities of a group as the re-subscribe error names them:
// [(1, "00700"), (11, "AAPL")].
std::string describe_securities(const std::vector<SubKey>& securities);

}  // namespace futulink
