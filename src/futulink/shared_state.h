#pragma once
// The state futulink's tasks share, made once at start-up and held by
// reference-counted handles:
//   SharedClient  the FutuClient of the current OpenD connection behind an
//                 asynchronous read-write lock: every task takes shared
//                 access to copy the handle out (or to use it), only the
//                 push supervisor takes exclusive access to put a new
//                 connection in place
//   Guarded<T>    a registry behind one asynchronous mutex (the
//                 subscriptions, the brackets, the timed orders)
// No task holds two registry locks at once (where one needs both, the
// timed orders' before the brackets'), and none holds a registry lock while
// it awaits OpenD.
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "common/async/rw_lock.h"
#include "futu_opend/client.h"
#include "futulink/bracket/registry.h"
#include "futulink/subscriptions.h"
#include "futulink/timed/registry.h"

namespace futulink {

struct SharedClient {
  explicit SharedClient(futu_opend::FutuClient first) : client(std::move(first)) {}

  quenlor::async::RwLock lock;
  futu_opend::FutuClient client;  // read and replaced under `lock` only

  // A copy of the current client's handle, taken under shared access.
  boost::asio::awaitable<futu_opend::FutuClient> current() {
    auto held = co_await lock.read();
    co_return client;
  }
};

template <class T>
struct Guarded {
  explicit Guarded(T initial) : value(std::move(initial)) {}

  quenlor::async::AsyncMutex mutex;
  T value;  // used under `mutex` only
};

using SharedClientHandle = std::shared_ptr<SharedClient>;
using SubRegistryHandle = std::shared_ptr<Guarded<SubRegistry>>;
using BracketRegistryHandle = std::shared_ptr<Guarded<LiveBracketRegistry>>;
using TimedRegistryHandle = std::shared_ptr<Guarded<TimedOrderRegistry>>;

}  // namespace futulink
