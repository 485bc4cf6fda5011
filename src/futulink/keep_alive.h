#pragma once
// The keep-alive task of one OpenD connection: every interval it sends a
// KeepAlive (the time in whole UTC seconds) and checks the reply. A success
// logs nothing; a failure logs the warning "keep_alive failed: {error}" and
// the task goes on. The wait for the next cycle starts when the last one has
// ended.
//
// The task ends once its client's reader has ended (the connection is gone):
// it logs "keep_alive stopped: connection closed" once, at info, and lets go
// of its handle, so a lost connection is not kept open by its keep-alive.
//
// It holds a handle of the one connection it was started for, not of the
// shared client that a reconnection replaces.

#include <chrono>
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"

namespace futulink {

// The period for the keep_alive_interval of an InitConnect reply: its
// seconds, with 0 and negative values counting as 1.
std::chrono::seconds keep_alive_period(std::int32_t interval_seconds);

// The task; it returns once the client's reader has ended.
boost::asio::awaitable<void> keep_alive_task(futu_opend::FutuClient client, std::chrono::seconds interval);

// Starts the task on `executor`, detached, and returns at once.
void spawn_keepalive(const boost::asio::any_io_executor& executor, futu_opend::FutuClient client,
                     std::chrono::seconds interval);

}  // namespace futulink
