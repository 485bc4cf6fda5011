/*
 * Passes push events from the current OpenD connection to a forward channel and replaces the
 * connection when its stream ends. run_push_supervisor reads until the stream is over, then waits
 * in reconnect, which returns only with a new stream in place, and reads on. A new connection
 * first gets the subscriptions and the brackets back, and only then becomes the client the other
 * tasks see.
 */
#include "futulink/supervisor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futulink/command_convert.h"
#include "futulink/engine_tasks.h"

namespace futulink {

namespace asio = boost::asio;

// Doubles from 1 s: 0 to 4 attempts give 1, 2, 4, 8 and 16 s, and from 5 on it stays at 30 s. The
// cap also keeps the shift within range.
std::chrono::milliseconds reconnect_backoff(std::uint32_t attempts_made) {
  const std::int64_t seconds = attempts_made >= 5 ? 30 : (std::int64_t{1} << attempts_made);
  return std::chrono::seconds(seconds);
}

// For log lines: two entries read [(1, "A"), (11, "B")], and an empty list gives [].
std::string describe_securities(const std::vector<SubKey>& securities) {
  std::string out = "[";
  for (std::size_t i = 0; i < securities.size(); ++i) {
    if (i > 0) out += ", ";
    out += '(';
    out += std::to_string(securities[i].first);
    out += ", \"";
    out += securities[i].second;
    out += "\")";
  }
  return out + "]";
}

namespace {

namespace qot_sub = futu_opend::pb::qot_sub;

// Makes the remembered subscriptions again on `client`, group by group.
asio::awaitable<void> resubscribe(const SupervisorParts& parts, const futu_opend::FutuClient& client) {
  std::vector<SubGroup> groups;
  {
    // The lock covers the snapshot only, so commands can use the registry while the requests below
    // await OpenD.
    auto held = co_await parts.subscriptions->mutex.lock();
    groups = parts.subscriptions->value.snapshot();
  }
  for (const SubGroup& group : groups) {
    qot_sub::Request request;
    qot_sub::C2s& c2s = *request.mutable_c2s();
    for (Security& security : securities_from_registry_pairs(group.securities)) {
      *c2s.add_security_list() = std::move(security);
    }
    for (const std::int32_t type : group.sub_types) c2s.add_sub_type_list(type);
    c2s.set_is_sub_or_un_sub(true);
    c2s.set_is_reg_or_un_reg_push(true);
    auto reply = co_await client.request<qot_sub::Response>(futu_opend::proto_id::kQotSub, request);
    if (!reply) {
      quenlor::log::error("re-subscribe failed for " + describe_securities(group.securities) + ": " +
                          reply.error().display());
      // A refused group is logged and skipped; the remaining groups are still tried, and the
      // registry keeps its entries for the next reconnection.
      continue;
    }
    quenlor::log::info("re-subscribed " + std::to_string(group.securities.size()) + " securities");
  }
}

// Until a new connection is in place.
asio::awaitable<void> reconnect(SupervisorParts& parts) {
  quenlor::log::warn("OpenD push stream ended; reconnecting with backoff\u2026");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint32_t attempts = 0;
  for (;;) {
    // The wait comes before the attempt, so even the first one is delayed, by parts.wait(0).
    // Unlike at start-up, the number of attempts has no limit.
    timer.expires_after(parts.wait(attempts));
    co_await timer.async_wait(asio::use_awaitable);
    ++attempts;
    auto opened = co_await open_connection(parts.address, parts.client_options);
    if (!opened) {
      const ConnectFailure& failure = opened.error();
      if (failure.stage == ConnectFailure::Stage::Connect) {
        quenlor::log::error("reconnect failed (attempt " + std::to_string(attempts) + "): IO error: " + failure.text);
      } else {
        quenlor::log::error("reconnect InitConnect failed: " + failure.text);
      }
      continue;
    }
    Connection connection = std::move(opened).value();
    quenlor::log::info("reconnected to opend after " + std::to_string(attempts) +
                       " attempt(s): conn_id=" + std::to_string(connection.conn_id));
    // Both steps use the new client directly, while other tasks still copy the old one from the
    // shared holder.
    co_await resubscribe(parts, connection.client);
    co_await rehydrate_brackets_from_client(parts.publisher, connection.client, parts.brackets, parts.timed);
    {
      // Exclusive access lasts for this assignment alone, so readers are not held up by the
      // requests above.
      auto exclusive = co_await parts.client->lock.write();
      parts.client->client = connection.client;
    }
    parts.pushes.close();
    parts.pushes = std::move(connection.pushes);
    co_return;
  }
}

}  // namespace

// Takes the parts by value, so they live in the coroutine for as long as it runs, and reconnect
// can swap the push stream in place.
asio::awaitable<void> run_push_supervisor(SupervisorParts parts) {
  for (;;) {
    while (std::optional<futu_opend::PushEvent> event = co_await parts.pushes.recv()) {
      // A push that is not accepted ends the supervisor for good, without another reconnection.
      if (!parts.forward.push(std::move(*event))) co_return;
    }
    co_await reconnect(parts);
  }
}

void spawn_push_supervisor(const asio::any_io_executor& executor, SupervisorParts parts) {
  asio::co_spawn(asio::make_strand(executor), run_push_supervisor(std::move(parts)), asio::detached);
}

}  // namespace futulink
