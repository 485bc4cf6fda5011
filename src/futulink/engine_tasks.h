#pragma once
// The bracket and timed-order engines' tasks as futulink's loops start and
// await them: carrying out the follow-up order actions of the bracket
// registry, rebuilding the brackets from the broker's order list after a
// (re)connection, and the scheduler that releases timed orders.
//
// The driver (push/bracket_driver.cpp, its events in push/bracket_driver.h),
// the rehydration (push/rehydrate.cpp) and the scheduler
// (timed/scheduler.h, its events there).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futulink/bracket/live_bracket.h"
#include "futulink/publish.h"
#include "futulink/shared_state.h"

namespace futulink {

// Carries `actions` out through the shared client (shared access), records
// the child orders in the bracket registry (taking its lock itself) and
// publishes each outcome on "futu:bracket". Failures are published, never
// returned. Called with no registry lock held.
boost::asio::awaitable<void> drive_bracket_actions(PublishSender publisher, LiveBracketActions actions,
                                                   SharedClientHandle client, BracketRegistryHandle brackets);

// For each trade header the bracket registry tracks: subscribes the
// account's pushes on `client`, lists its orders and reconciles the brackets
// and the timed orders with them; publishes its findings on "futu:bracket".
boost::asio::awaitable<void> rehydrate_brackets_from_client(PublishSender publisher, futu_opend::FutuClient client,
                                                            BracketRegistryHandle brackets,
                                                            TimedRegistryHandle timed);

// Starts the timed-order scheduler on `executor`, detached.
void spawn_timed_scheduler(const boost::asio::any_io_executor& executor, PublishSender publisher,
                           TimedRegistryHandle timed, BracketRegistryHandle brackets, SharedClientHandle client);

}  // namespace futulink
