/*
 * Downloads the chunks of one historical request over a private pair of sockets and merges the
 * bars with those already cached. A single loop alternates between sending as many chunks as
 * pacing and the in-flight limit allow and reading one publication, which it matches to its chunk
 * by request id. Topics are subscribed before the first command, since a reply published earlier
 * would be lost. The bars come back in arrival order, and the separate merge step sorts them and
 * removes duplicates. Progress is tracked in local state; only pacing, the activity mark and the
 * cancel flag are shared, through the job.
 */
#include "zir/bridge/tws/tws_history_fetch.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "common/log/log.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"

namespace zir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kCancelGrace = 30s;
// Bounds how long one read can block, and so how late the loop notices a cancellation, a stall or
// a newly available pacing grant.
constexpr auto kReadSlice = 50ms;
constexpr auto kIdleSleep = 20ms;
// ZeroMQ subscriptions take effect asynchronously; without this pause the first replies could be
// published before the subscriber is known.
constexpr auto kSettle = 200ms;
constexpr auto kRequestSocketTimeout = 10000ms;

bool cancelled(const HistFetchJob& job) { return job.cancel && job.cancel->load(std::memory_order_acquire); }

bool is_transient(const InterpreterError& error) {
  return error.get_if<InterpreterError::TransientData>() != nullptr;
}

}  // namespace

InterpreterError historical_transport_error(std::string_view stage, bridge::ZmqStatus status) {
  std::string message = std::string(stage) + " failed: " + status.text();
  switch (status.code) {
    case EAGAIN:
      return InterpreterError(InterpreterError::TransientData{TransientDataErrorKind::Timeout, std::move(message)});
    case ECONNREFUSED:
    case EINTR:
    case EHOSTUNREACH:
    case ENOTCONN:
    case ENETDOWN:
      return InterpreterError(InterpreterError::TransientData{TransientDataErrorKind::Connection, std::move(message)});
    default: return InterpreterError::runtime(std::move(message));
  }
}

// A chunk goes from unsent (index next and up) to outstanding to done, and the loop ends when
// completed reaches total or progress stalls. req_ids and commands must have equal length, and
// pacing must be set whenever there is a command.
HistFetchResult fetch_historical_correlated(const HistFetchJob& job) {
  HistFetchResult result;
  const std::size_t total = job.commands.size();
  result.outcome.total = total;
  result.outcome.timeout = job.reply_wait;
  if (total == 0) {
    result.outcome.timeout = 0ms;
    return result;
  }
  // A limit of zero would let no chunk go out, and with nothing outstanding the stall test would
  // not run, so the loop would never end.
  const std::size_t limit = std::max<std::size_t>(job.max_inflight, 1);
  const std::unordered_set<std::int32_t> own_ids(job.req_ids.begin(), job.req_ids.end());

  std::vector<std::string> topics;
  topics.reserve(total + 1);
  // ZeroMQ matches subscriptions by prefix, so the topic for id 50 also admits id 500. The own_ids
  // test further down drops such replies.
  for (const std::int32_t id : job.req_ids) topics.push_back("ibtws:hist:" + std::to_string(id));
  topics.emplace_back("ibtws:error");
  bridge::ZmqStatus status;
  bridge::Socket subscriber = bridge::open_subscriber(job.endpoint.pub_endpoint(), topics, kReadSlice, status);
  if (!status.ok()) throw historical_transport_error("TWS historical socket", status);
  bridge::Socket requester = bridge::Socket::open(bridge::SocketKind::Request, status);
  if (status.ok()) status = requester.set_send_timeout(kRequestSocketTimeout);
  if (status.ok()) status = requester.set_receive_timeout(kRequestSocketTimeout);
  if (!status.ok()) throw historical_transport_error("TWS historical socket", status);
  if (status = requester.connect(job.endpoint.cmd_endpoint()); !status.ok()) {
    throw historical_transport_error("TWS command connect", status);
  }
  std::this_thread::sleep_for(kSettle);

  // Each outstanding chunk holds its pacing grant; leaving this function by
  // any path gives back the ones still held.
  std::map<std::int32_t, PacingGrant> outstanding;
  std::set<std::int32_t> done;
  // While this set is non-empty no new command goes out. It is handed to observe_hmds_connection,
  // and complete removes finished ids so that they cannot hold back the rest.
  std::set<std::int32_t> server_down;
  std::optional<InterpreterError> fetch_error;
  std::optional<Clock::time_point> cancel_seen;
  std::size_t next = 0;
  std::size_t completed = 0;
  Clock::time_point last_progress = Clock::now();

  // Must run once per id, hence the done checks before each call; a second run would raise
  // completed too far and end the loop with chunks still missing.
  auto complete = [&](std::int32_t id) {
    done.insert(id);
    server_down.erase(id);
    outstanding.erase(id);  // releases its grant
    ++completed;
    last_progress = Clock::now();
  };

  std::vector<std::string> frames;
  while (completed < total) {
    // Read once per turn, so the stop tests and the sending loop act on the same answer.
    const bool cancelling = cancelled(job);
    if (cancelling) {
      if (!cancel_seen) cancel_seen = Clock::now();
      if (outstanding.empty() || Clock::now() - *cancel_seen >= kCancelGrace) {
        throw InterpreterError(InterpreterError::HistoricalCancelled{});
      }
    }
    // Waiting for a first pacing grant does not count as a stall, since nothing is outstanding
    // then. Each send or finished chunk restarts the wait: with 15 s allowed, a reply every 10 s
    // keeps a long fetch going.
    if ((!outstanding.empty() || cancelling) && Clock::now() - last_progress >= job.reply_wait) {
      quenlor::log::warn("TWS correlated fetch: " + std::to_string(total - completed) +
                             " chunk(s) returned no data within timeout",
                         {{"provider", "tws"}, {"ticker", job.label}, {"fired", next}, {"received", completed},
                          {"total", total}});
      break;
    }
    // With a limit of 3 and 10 chunks, up to three go out at first, then one more each time a
    // chunk ends.
    while (next < total && outstanding.size() < limit && server_down.empty() && !cancelling) {
      std::optional<PacingGrant> grant = job.pacing->try_acquire(job.pacing_key);
      // A refused grant returns to reading, because replies must still be taken in while pacing
      // holds back new sends.
      if (!grant) break;
      if (status = requester.send_command(job.commands[next], job.endpoint.token); !status.ok()) {
        throw historical_transport_error("TWS command send", status);
      }
      // A request socket alternates strictly between send and receive, so the acknowledgement must
      // be read before the next command can go out.
      if (status = requester.receive_message(frames); !status.ok()) {
        throw historical_transport_error("TWS command ACK", status);
      }
      const std::string ack = frames.empty() ? std::string() : bridge::decode_ack(frames.front());
      if (ack != "OK") throw InterpreterError::runtime("TWS command rejected by sidecar");
      // The grant moves into the map only once the command is accepted; until then a throw
      // releases it with the local variable.
      outstanding.emplace(job.req_ids[next], std::move(*grant));
      ++next;
      last_progress = Clock::now();
    }

    status = subscriber.receive_message(frames);
    if (status.timed_out()) {
      // With nothing outstanding the loop is only waiting for permission to send, so it pauses a
      // little longer before asking again.
      if (outstanding.empty() && next < total) std::this_thread::sleep_for(kIdleSleep);
      continue;
    }
    if (!status.ok()) throw historical_transport_error("TWS historical receive", status);
    if (frames.size() != 2) {
      quenlor::log::warn("TWS correlated fetch: dropping a message that is not [topic, payload]",
                         {{"provider", "tws"}, {"ticker", job.label}, {"frames", frames.size()}});
      continue;
    }
    TwsHistReply reply = read_hist_reply(bridge::utf8_lossy(frames[0]), frames[1]);
    if (reply.kind == TwsHistReply::Kind::Bars) {
      if (!own_ids.contains(reply.req_id)) {
        quenlor::log::warn("TWS correlated fetch: dropping reply for foreign reqId",
                           {{"provider", "tws"}, {"ticker", job.label}, {"reply_req_id", reply.req_id}});
        continue;
      }
      // A repeated reply for a finished chunk would add its bars twice and count the chunk twice.
      if (done.contains(reply.req_id)) continue;
      // Tested before the insert, so the result never grows past the cap: 9,999,000 bars held plus
      // 1,500 arriving throws.
      if (result.bars.size() + reply.bars.size() > kMaxFetchedBars) {
        throw InterpreterError::runtime("TWS historical fetch for " + job.label + " received more than " +
                                        std::to_string(kMaxFetchedBars) + " bars");
      }
      // Arriving bars count as a sign of life for whoever shares this activity object.
      if (job.activity) job.activity->mark();
      result.bars.insert(result.bars.end(), std::make_move_iterator(reply.bars.begin()),
                         std::make_move_iterator(reply.bars.end()));
      complete(reply.req_id);
      continue;
    }
    // A bridge error: only this fetch's requests count.
    if (!own_ids.contains(reply.req_id)) continue;
    TwsHistErrorClass verdict = classify_tws_historical_error(reply.code, reply.message);
    switch (verdict.kind) {
      case TwsHistErrorClass::Kind::Informational: break;
      case TwsHistErrorClass::Kind::HmdsNotice:
        if (!done.contains(reply.req_id)) {
          observe_hmds_connection(server_down, last_progress, reply.req_id, verdict.connected, Clock::now());
        }
        break;
      // Both kinds end the chunk, but only Failed counts against the fetch, so a chunk without
      // data simply adds no bars.
      case TwsHistErrorClass::Kind::NoData:
      case TwsHistErrorClass::Kind::Failed:
        if (done.contains(reply.req_id)) break;
        complete(reply.req_id);
        if (verdict.kind == TwsHistErrorClass::Kind::Failed) {
          ++result.outcome.failed;
          // A transient error gives way to the next failure, while a lasting one stays: a timeout
          // followed by a runtime error throws the runtime error.
          if (!fetch_error || is_transient(*fetch_error)) fetch_error = std::move(verdict.error);
        }
        quenlor::log::warn("TWS correlated fetch: chunk failed with a broker error",
                           {{"provider", "tws"}, {"ticker", job.label}, {"err_req_id", reply.req_id},
                            {"code", reply.code}, {"message", reply.message}});
        break;
    }
  }
  // A broker error takes precedence over stalled chunks, so the stalled count reaches the caller
  // only when no chunk failed.
  if (fetch_error) throw *fetch_error;
  // Chunks never sent count too: 7 completed of 10 gives 3, however many of those went out.
  result.outcome.stalled = total - completed;
  return result;
}

std::vector<CachedBar> merge_fetched_bars(std::span<const CachedBar> prefix, const std::vector<OHLCVItem>& fetched,
                                          UtcDateTime start, UtcDateTime end) {
  struct Keyed {
    std::int64_t second;
    CachedBar bar;
  };
  std::vector<Keyed> fresh;
  fresh.reserve(fetched.size());
  for (const OHLCVItem& item : fetched) {
    const UtcDateTime time = parse_tws_date(item.date);
    // Both ends are inclusive, so a bar stamped exactly at start or end is kept.
    if (time < start || time > end) continue;
    fresh.push_back({unix_seconds(time), CachedBar{time, item.open, item.high, item.low, item.close, item.volume}});
  }
  auto by_second = [](const Keyed& a, const Keyed& b) { return a.second < b.second; };
  auto same_second = [](const Keyed& a, const Keyed& b) { return a.second == b.second; };
  // unique keeps the first of each run of equals, and the stable sort keeps arrival order within a
  // second; a plain sort would make the surviving bar arbitrary.
  std::stable_sort(fresh.begin(), fresh.end(), by_second);
  fresh.erase(std::unique(fresh.begin(), fresh.end(), same_second), fresh.end());

  std::vector<Keyed> merged;
  merged.reserve(prefix.size() + fresh.size());
  // Cached bars go in first, so the stable sort places them ahead of fetched ones of the same
  // second and they survive. Cached 12:00 with fetched 12:00 and 12:01 gives the cached 12:00 and
  // the fetched 12:01.
  for (const CachedBar& bar : prefix) merged.push_back({unix_seconds(bar.time), bar});
  merged.insert(merged.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  std::stable_sort(merged.begin(), merged.end(), by_second);
  merged.erase(std::unique(merged.begin(), merged.end(), same_second), merged.end());

  std::vector<CachedBar> out;
  out.reserve(merged.size());
  for (Keyed& keyed : merged) out.push_back(keyed.bar);
  return out;
}

}  // namespace zir
