// TWSDataProvider's live side: one reader thread per subscription, folding
// 5-second real-time bars or tick-by-tick trades into bars of the request's
// size and handing them on as time slices.
#include <future>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/bar_consolidator.h"
#include "zir/live/live_feed.h"
#include "zir/live/live_input_checks.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both topics carry the data of every subscription on the bridge, so a reader picks out its own
// messages by request id.
constexpr std::string_view kRealtimeTopic = "ibtws:bars:realtime";
constexpr std::string_view kTickTopic = "ibtws:ticks:by_tick";
// A reader waits in slices this long, so that a stop is seen within one.
constexpr auto kReaderSlice = 200ms;
constexpr auto kSilenceWarning = 90s;
// Slices a consumer may leave unread before the feed gives up on it.
constexpr std::size_t kMaxQueuedSlices = 100'000;
// A real-time bar is stamped with its start and lasts this long.
constexpr auto kRealtimeBarLength = 5s;

std::string_view source_name(TwsLiveSource source) {
  return source == TwsLiveSource::TickByTick ? "TickByTick" : "RealTimeBars";
}

// How long the reader waits for data before it closes a bar by the clock.
std::chrono::milliseconds scan_interval(BarSize size) {
  // The interval is tested after each receive, which may itself wait one reader slice, so a bar of
  // minutes closes by the clock up to about 1.2 s late, and a daily one up to about a minute late.
  switch (size.kind()) {
    case BarSize::Kind::Hour1:
    case BarSize::Kind::Hour4:
    case BarSize::Kind::Hours: return 5000ms;
    case BarSize::Kind::Daily:
    case BarSize::Kind::Weekly:
    case BarSize::Kind::Monthly: return 60000ms;
    default: return 1000ms;
  }
}

// The runtime error's display text, as the reader's warnings show it.
std::string warning_text(std::string message) { return InterpreterError::runtime(std::move(message)).text(); }

// Called only for input that has passed the id, time and price checks, so rejected messages
// neither end a silence nor restart its clock. The resumption is logged only if the silence was
// warned about.
void note_live_feed_data(const std::string& ticker, std::int32_t req_id, std::optional<Clock::time_point>& last_data,
                         bool& silence_warned) {
  const Clock::time_point now = Clock::now();
  if (silence_warned) {
    silence_warned = false;
    const std::int64_t silent =
        last_data ? std::chrono::duration_cast<std::chrono::seconds>(now - *last_data).count() : 0;
    quenlor::log::info("TWS live feed resumed",
                       {{"provider", "tws"}, {"ticker", ticker}, {"req_id", req_id}, {"silent_secs", silent}});
  }
  // Overwritten last, since the silent time above is measured from the previous value.
  last_data = now;
}

// What a reader needs, handed over when it starts. `stop` and `pending` are shared with the
// LiveRequest in the table: the provider signals through them, and they stay valid for the thread
// even after the entry is gone.
struct ReaderSetup {
  std::string endpoint;
  std::int32_t req_id = 0;
  bool tick_by_tick = false;
  bool preserve_native_subdaily = false;
  Ticker ticker;
  BarSize bar_size;
  LiveClock clock;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PendingEndpoint> pending;
};

// One subscription's reader. After construction its members are touched only by the thread that
// calls run(), so none of them is locked. Orders reach it through `stop` and `pending`, and
// results leave through the producer and the start promise.
class LiveReader {
 public:
  // consolidator_ and label_ are built from setup_, not from the moved-from parameter, which works
  // because setup_ is declared before them.
  LiveReader(ReaderSetup setup, LiveFeedProducer producer, std::promise<std::optional<std::string>> started)
      : setup_(std::move(setup)),
        producer_(std::move(producer)),
        started_(std::move(started)),
        consolidator_(setup_.bar_size),
        label_(setup_.ticker.to_string()) {}

  // Every ordinary way out passes through here: the start promise is answered exactly once, and
  // the pending endpoint is told that the reader has ended, whether it stopped, failed or threw.
  void run() {
    try {
      run_inner();
    } catch (const std::exception& error) {
      // Out of memory or the like: the feed fails, it never takes the
      // process down with it.
      const std::string text = std::string("TWS live reader failed: ") + error.what();
      producer_.set_failed(text);
      // Setting a promise twice throws, and an exception leaving this handler would end the
      // process, so the flag says whether the answer has already gone out.
      if (!started_sent_) started_.set_value(text);
    }
    setup_.pending->reader_ended();
  }

 private:
  void run_inner() {
    bridge::ZmqStatus status;
    const std::string topic(setup_.tick_by_tick ? kTickTopic : kRealtimeTopic);
    bridge::Socket socket = bridge::Socket::open(bridge::SocketKind::Subscriber, status);
    if (status.ok()) status = socket.subscribe(topic);
    // The error topic is read on the same socket, because a refusal of this request by TWS arrives
    // there, not on the data topic.
    if (status.ok()) status = socket.subscribe(kTwsErrorTopic);
    // Bounds each receive, so that the loop gets back to its stop and endpoint checks even when
    // nothing is published.
    if (status.ok()) status = socket.set_receive_timeout(kReaderSlice);
    if (status.ok()) status = socket.connect(setup_.endpoint);
    if (!status.ok()) {
      const std::string text = "TWS live SUB setup failed: " + status.text();
      producer_.set_failed(text);
      // Raised before set_value, so that run() cannot answer the promise a second time.
      started_sent_ = true;
      started_.set_value(text);
      return;
    }
    started_sent_ = true;
    // Tells the subscribing thread that the socket is set up. ZeroMQ connects in the background,
    // so this does not yet mean that the publisher knows the subscriptions.
    started_.set_value(std::nullopt);
    std::string endpoint = setup_.endpoint;
    const std::chrono::milliseconds interval = scan_interval(setup_.bar_size);
    // The scan runs by the clock, not only once the socket has been quiet:
    // every subscription's data comes on the one topic, and another
    // ticker's trades would keep this one's finished bar from closing until
    // its own next trade.
    Clock::time_point last_scan = Clock::now();
    std::vector<std::string> frames;
    while (!setup_.stop->load()) {
      // A restarted bridge may publish elsewhere. The same socket is moved over, and ZeroMQ keeps
      // its topic filters across the change, so they need not be set again. An address equal to
      // the current one needs no work.
      if (std::optional<std::string> moved = setup_.pending->take(); moved && *moved != endpoint) {
        (void)socket.disconnect(endpoint);
        if (status = socket.connect(*moved); !status.ok()) {
          producer_.set_failed("TWS live SUB reconnect failed: " + status.text());
          return;
        }
        quenlor::log::info("TWS live feed reader moved to the restarted bridge",
                           {{"provider", "tws"}, {"ticker", label_}, {"req_id", setup_.req_id}, {"endpoint", *moved}});
        endpoint = std::move(*moved);
        // Time spent without a bridge is not counted as silence of the feed. The silence check
        // rests until the first accepted input from the new endpoint.
        last_data_.reset();
        silence_warned_ = false;
      }
      status = socket.receive_message(frames);
      // A time-out is the normal result of a quiet slice and falls through to the scan; any other
      // failure ends the feed.
      if (!status.ok() && !status.timed_out()) {
        producer_.set_failed("TWS live SUB receive failed: " + status.text());
        return;
      }
      // A message is a topic frame and a payload frame; one with another number of frames is
      // ignored. on_message returning false ends the thread.
      if (status.ok() && frames.size() == 2 &&
          !on_message(bridge::utf8_lossy(frames[0]), bridge::utf8_lossy(frames[1]))) {
        return;
      }
      if (Clock::now() - last_scan >= interval) {
        last_scan = Clock::now();
        on_quiet();
      }
    }
  }

  // No data for a while: warn once about the silence, and close a bar
  // whose period the provider's clock says is over.
  void on_quiet() {
    // A subscription that has not delivered anything yet is not reported. Since this runs only at
    // scans, a daily feed, scanned every 60 s, may be reported only after some 150 s of silence
    // instead of 90.
    if (last_data_ && !silence_warned_ && Clock::now() - *last_data_ >= kSilenceWarning) {
      silence_warned_ = true;
      quenlor::log::warn("TWS live feed has gone silent (no bars or ticks for this reqId)",
                         {{"provider", "tws"}, {"ticker", label_}, {"req_id", setup_.req_id},
                          {"source", setup_.tick_by_tick ? "TickByTick" : "RealTimeBars"},
                          {"silent_secs", std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *last_data_)
                                              .count()}});
    }
    // A 5-second bar arrives after its interval; the scan waits for it.
    const UtcDateTime now = setup_.clock.now() - (setup_.tick_by_tick ? 0s : 2s);
    // A bar closed here goes out alone, stamped with its own time and without a working bar, since
    // no new input came with it.
    if (std::optional<Bar> closed = consolidator_.scan(now)) {
      TimeSlice slice;
      slice.timestamp = closed->t;
      slice.bars.emplace(setup_.ticker, *closed);
      (void)send(std::move(slice));
    }
  }

  // False when the reader must end.
  bool on_message(const std::string& topic, const std::string& payload) {
    // An error payload that cannot be parsed is logged and skipped, as it cannot be tied to this
    // request. Only a rejection found for this request id fails the feed.
    if (topic == kTwsErrorTopic) {
      quenlor::codec::JsonValue error;
      try {
        error = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(payload);
      } catch (const quenlor::codec::CodecError& failure) {
        quenlor::log::warn(warning_text("TWS live error JSON parse failed: " + failure.message()));
        return true;
      }
      if (std::optional<std::string> rejection = live_request_rejection(error, setup_.req_id)) {
        producer_.set_failed(std::move(*rejection));
        return false;
      }
      return true;
    }
    const std::string_view own_topic = setup_.tick_by_tick ? kTickTopic : kRealtimeTopic;
    // ZeroMQ filters by prefix, so a longer topic beginning with the same text would be delivered
    // too; the whole topic is compared.
    if (topic != own_topic) return true;
    std::optional<TimeSlice> slice = setup_.tick_by_tick ? tick_slice(payload) : bar_slice(payload);
    // An empty result means the message was another subscription's or was dropped as unusable; the
    // reader goes on.
    if (!slice) return true;
    if (!send(std::move(*slice))) return false;
    // Comes after the send, so the feed is not marked ready before its first slice has been handed
    // over.
    producer_.set_ready();
    return true;
  }

  // Turns one trade into a slice with the working bar and, when the trade closed a bar, that bar
  // too. Returns nothing for input that must not reach the consolidator.
  std::optional<TimeSlice> tick_slice(const std::string& payload) {
    TwsTickByTickEvent event;
    try {
      event = read_tick_by_tick_event(payload);
    } catch (const quenlor::codec::CodecError& failure) {
      quenlor::log::warn(warning_text("TWS tick-by-tick JSON parse failed: " + failure.message()));
      return std::nullopt;
    }
    // Dropped without a log line, because other subscriptions' ticks pass here all the time. Only
    // the two trade tick types are folded, and a trade must carry a price.
    if (event.reqId != setup_.req_id || (event.tickType != "Last" && event.tickType != "AllLast") || !event.price) {
      return std::nullopt;
    }
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(event.time);
    if (!time) {
      quenlor::log::warn(warning_text("invalid TWS tick time " + std::to_string(event.time)));
      return std::nullopt;
    }
    // A trade is stamped with its own moment and has no length, hence 0 s where bar_slice gives
    // the bar's 5 s.
    if (too_far_ahead(*time, 0s)) return std::nullopt;
    if (!usable_live_price(*event.price)) {
      note_unusable_price(*time);
      return std::nullopt;
    }
    note_live_feed_data(label_, setup_.req_id, last_data_, silence_warned_);
    TimeSlice slice;
    slice.timestamp = *time;
    // A trade without a size still counts for the price, with size 0.
    const TradeTick trade{*event.price, known_live_volume(event.size.value_or(0)), *time};
    if (std::optional<Bar> closed = consolidator_.update_tick(trade)) {
      slice.bars.emplace(setup_.ticker, *closed);
    }
    // Asked after update_tick, so that the working bar reflects this trade.
    if (std::optional<Bar> working = consolidator_.working()) slice.working_bars.emplace(setup_.ticker, *working);
    return slice;
  }

  // The counterpart of tick_slice for 5-second bars, with the same order of checks: id, time,
  // distance from the provider clock, prices, and only then the silence clock and the
  // consolidator.
  std::optional<TimeSlice> bar_slice(const std::string& payload) {
    TwsRealtimeBarEvent event;
    try {
      event = read_realtime_bar_event(payload);
    } catch (const quenlor::codec::CodecError& failure) {
      quenlor::log::warn(warning_text("TWS live bar JSON parse failed: " + failure.message()));
      return std::nullopt;
    }
    if (event.reqId != setup_.req_id) return std::nullopt;
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(event.time);
    if (!time) {
      quenlor::log::warn(warning_text("invalid TWS bar time " + std::to_string(event.time)));
      return std::nullopt;
    }
    if (too_far_ahead(*time, kRealtimeBarLength)) return std::nullopt;
    // IB writes volume -1 where it does not know the volume (FX, indices).
    const Bar bar{event.open, event.high, event.low, event.close, known_live_volume(event.volume), *time};
    if (!usable_live_bar_prices(bar)) {
      note_unusable_price(*time);
      return std::nullopt;
    }
    note_live_feed_data(label_, setup_.req_id, last_data_, silence_warned_);
    TimeSlice slice;
    slice.timestamp = *time;
    // In this mode the 5-second bar is passed on as it came and the consolidator is never fed, so
    // no bar of the request's size is formed and the slice has no working bar.
    if (setup_.preserve_native_subdaily) {
      slice.bars.emplace(setup_.ticker, bar);
      return slice;
    }
    if (consolidator_.is_closed(*time)) {
      quenlor::log::warn("TWS realtime bar arrived after its bar was finalized; dropped",
                         {{"provider", "tws"}, {"ticker", label_}, {"sub_bar", format_rfc3339_utc(*time)}});
    }
    // The 5 is the sub-bar's length in seconds and must agree with kRealtimeBarLength; twelve such
    // bars cover one minute.
    if (std::optional<Bar> closed = consolidator_.update_sub_bar(bar, 5)) slice.bars.emplace(setup_.ticker, *closed);
    if (std::optional<Bar> working = consolidator_.working()) slice.working_bars.emplace(setup_.ticker, *working);
    return slice;
  }

  // Whether input stamped `time` lies too far ahead of the provider's clock
  // to be taken (see stamped_too_far_ahead); the first such drop of the
  // subscription is logged.
  bool too_far_ahead(UtcDateTime time, std::chrono::seconds source_bar) {
    // Read once, so that the logged provider time is the one the decision was made with.
    const UtcDateTime now = setup_.clock.now();
    if (!stamped_too_far_ahead(time, now, source_bar)) return false;
    if (!future_stamp_warned_) {
      future_stamp_warned_ = true;
      quenlor::log::warn("TWS live input stamped far ahead of the provider clock dropped",
                         {{"provider", "tws"},
                          {"ticker", label_},
                          {"req_id", setup_.req_id},
                          {"time", format_rfc3339_utc(time)},
                          {"provider_time", format_rfc3339_utc(now)}});
    }
    return true;
  }

  // A bar or trade without a usable price (IB's -1 or 0 for "none") is
  // dropped; the first one is logged, a feed sending them keeps quiet after.
  void note_unusable_price(UtcDateTime time) {
    if (unusable_price_warned_) return;
    unusable_price_warned_ = true;
    quenlor::log::warn(
        "TWS live input without a usable price dropped",
        {{"provider", "tws"}, {"ticker", label_}, {"req_id", setup_.req_id}, {"time", format_rfc3339_utc(time)}});
  }

  // False once the consumer is gone, or when it has stopped reading (the
  // queue is bounded: the feed then fails instead of growing without end).
  bool send(TimeSlice slice) { return send_within(producer_, std::move(slice), kMaxQueuedSlices, "TWS"); }

  // Keep setup_ ahead of consolidator_ and label_: members are initialised in the order of
  // declaration, and those two read it.
  ReaderSetup setup_;
  LiveFeedProducer producer_;
  std::promise<std::optional<std::string>> started_;
  bool started_sent_ = false;
  BarConsolidator consolidator_;
  std::string label_;
  // Arrival time of the last accepted input by the steady clock, not its stamp; empty before the
  // first one and after a move to another endpoint.
  std::optional<Clock::time_point> last_data_;
  // True from a silence warning until the next accepted input, which keeps the warning to one per
  // silence.
  bool silence_warned_ = false;
  bool unusable_price_warned_ = false;
  bool future_stamp_warned_ = false;
};

// Takes the request out of the table and drops it outside the lock.
std::unique_ptr<LiveRequest> take_request(TWSDataProvider::State& state, const LiveSubscriptionKey& key) {
  std::lock_guard guard(state.live_mutex);
  const auto found = state.live_requests.find(key);
  if (found == state.live_requests.end()) return nullptr;
  // The pointer is moved out before the entry is erased; otherwise erasing would destroy the
  // request while live_mutex is held.
  std::unique_ptr<LiveRequest> request = std::move(found->second);
  state.live_requests.erase(found);
  return request;
}

}  // namespace

// Starts a feed in a fixed order: build the command, settle the clock, start the reader, send the
// command, enter the request in the table. The reader must listen first because ZeroMQ does not
// repeat publications to a late subscriber, and an early rejection would be lost as well. The
// entry is stored only after the acknowledgement, so a refused subscription never shows up in the
// table.
LiveSubscription TWSDataProvider::subscribe_with_live_source(const DataRequest& request,
                                                             bool preserve_native_subdaily) {
  State& state = *state_;
  if (!state.link.has_command_socket()) tws_runtime("TWS provider is not connected; live subscribe requires the sidecar");
  const std::string label = request.ticker.to_string();
  const TwsLiveSource configured = state.live_source.load();
  // Native 5-second bars exist only in the real-time bar stream, so asking for them overrides a
  // configured tick-by-tick source.
  const TwsLiveSource source = preserve_native_subdaily ? TwsLiveSource::RealTimeBars : configured;
  const bool tick_by_tick = source == TwsLiveSource::TickByTick;
  // The command first: a ticker the bridge cannot subscribe costs nothing.
  auto request_entry = std::make_unique<LiveRequest>();
  request_entry->is_tick_by_tick = tick_by_tick;
  const std::int32_t req_id = next_live_req_id();
  request_entry->req_id = req_id;
  request_entry->command = tick_by_tick ? build_tick_by_tick_command(request.ticker, req_id)
                                        : build_realtime_bars_command(request.ticker, req_id, request.use_rth);

  std::optional<LiveClock> clock = state.link.live_clock();
  // A clock synchronised less than 30 s ago is reused: a second subscription 10 s after the first
  // sends no new time request, while one 30 s after it does. A changed connection has cleared the
  // clock and so also leads to a new synchronisation.
  if (!clock || clock->monotonic()->now() - clock->anchor() >= 30s) {
    clock = LiveClock::synced(sync_live_time());
    state.link.set_live_clock(*clock);
  }
  quenlor::log::info("ZIR live clock synced with provider time",
                     {{"provider", "tws"}, {"ticker", label}, {"provider_time", format_rfc3339_utc(clock->now())}});

  auto [producer, synchronizer] = make_live_feed(true);
  const TwsEndpoint endpoint = state.link.endpoint();
  quenlor::log::info("ZIR live subscription cadence resolved",
                     {{"provider", "tws"}, {"ticker", label}, {"configured_source", source_name(configured)},
                      {"source", source_name(source)}, {"preserve_native_subdaily", preserve_native_subdaily}});
  // Marks which connection the subscription belongs to; restore_live_subscriptions renews the
  // entries whose number differs from the link's.
  request_entry->generation = state.link.connection_generation();

  ReaderSetup setup{endpoint.pub_endpoint(), req_id, tick_by_tick, preserve_native_subdaily,
                    request.ticker,          request.bar_size, *clock, request_entry->stop,
                    request_entry->pending};
  std::promise<std::optional<std::string>> started;
  std::future<std::optional<std::string>> start_signal = started.get_future();
  // The thread's callable holds the only reference to the reader, so the reader and its end of the
  // feed are destroyed when the thread finishes.
  request_entry->reader = std::thread(
      [reader = std::make_shared<LiveReader>(std::move(setup), std::move(producer), std::move(started))] {
        reader->run();
      });
  if (start_signal.wait_for(5s) != std::future_status::ready) tws_runtime("TWS live receiver failed to start");
  if (std::optional<std::string> failure = start_signal.get()) tws_runtime(std::move(*failure));
  // Gives the background connect and the topic filters time to reach the publisher before the
  // command makes data flow; without the pause the first messages could be missed.
  std::this_thread::sleep_for(120ms);

  state.link.send_tws_cmd_ack(request_entry->command, 5000);

  LiveSubscriptionKey key{request.ticker, req_id};
  // Declared outside the locked block, so that an entry displaced under the same key is destroyed
  // after live_mutex is released.
  std::unique_ptr<LiveRequest> replaced;
  {
    std::lock_guard guard(state.live_mutex);
    std::unique_ptr<LiveRequest>& slot = state.live_requests[key];
    replaced = std::exchange(slot, std::move(request_entry));
  }
  return LiveSubscription{key, std::make_shared<LiveSynchronizer>(std::move(synchronizer)), request.ticker};
}

// The entry leaves the table first, so a later restore cannot renew it, and a second call with the
// same key does nothing. If the cancel command fails, the error reaches the caller, but the reader
// has already been told to stop and the subscription stays removed.
void TWSDataProvider::unsubscribe(const LiveSubscriptionKey& key) {
  std::unique_ptr<LiveRequest> request = take_request(*state_, key);
  if (!request) return;
  request->stop->store(true);
  const TwsCommand cancel = build_plain_command(
      request->is_tick_by_tick ? TwsCmdType::CancelTickByTickData : TwsCmdType::CancelRealTimeBars, request->req_id);
  state_->link.send_tws_cmd_ack(cancel, 5000);
}

// Moves the readers of an earlier connection to the present endpoint and sends their commands
// again. Returns how many were accepted, or 0 when none was due or there is no endpoint.
std::size_t TWSDataProvider::restore_live_subscriptions() {
  State& state = *state_;
  const std::uint64_t generation = state.link.connection_generation();
  const TwsEndpoint endpoint = state.link.endpoint();
  if (endpoint.pub_port == 0) return 0;
  // Copies of what the renewal needs, so that live_mutex is not held during the waits and commands
  // below; an entry may be unsubscribed meanwhile.
  struct Renewal {
    LiveSubscriptionKey key;
    TwsCommand command;
    std::shared_ptr<PendingEndpoint> pending;
    std::uint64_t old_generation;
  };
  std::vector<Renewal> renewals;
  {
    std::lock_guard guard(state.live_mutex);
    for (auto& [key, request] : state.live_requests) {
      if (request->generation == generation || request->command.empty()) continue;
      renewals.push_back({key, request->command, request->pending, request->generation});
      // Claims the entry under the lock, so that another call skips it while this one is at work.
      // The old number is kept for a failed renewal.
      request->generation = generation;
    }
  }
  if (renewals.empty()) return 0;
  const std::string target = endpoint.pub_endpoint();
  // Readers move before the commands go out, for the same reason as in a first subscription:
  // nobody would hear what the bridge publishes at once.
  for (const Renewal& renewal : renewals) renewal.pending->put(target);
  // One limit for all readers together. When it passes, the commands are sent anyway, so one
  // reader that does not settle cannot hold up the others.
  const Clock::time_point give_up = Clock::now() + 15s;
  for (;;) {
    bool settled = true;
    for (const Renewal& renewal : renewals) settled = settled && renewal.pending->settled();
    if (settled || Clock::now() >= give_up) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(150ms);

  std::size_t renewed = 0;
  std::optional<InterpreterError> first_error;
  for (const Renewal& renewal : renewals) {
    const std::string label = renewal.key.ticker.to_string();
    try {
      state.link.send_tws_cmd_ack(renewal.command, 5000);
      ++renewed;
      quenlor::log::info("TWS live feed re-subscribed on the restarted bridge",
                         {{"provider", "tws"}, {"ticker", label}, {"req_id", renewal.key.req_id}});
    } catch (const InterpreterError& error) {
      {
        std::lock_guard guard(state.live_mutex);
        // Looked up again, since the request may have been unsubscribed during the command.
        // Putting the old number back makes the next call retry: with the link at 3, an entry at 2
        // was set to 3, returns to 2, and so differs again.
        if (const auto found = state.live_requests.find(renewal.key); found != state.live_requests.end()) {
          found->second->generation = renewal.old_generation;
        }
      }
      if (!first_error) first_error = error;
      quenlor::log::warn("TWS live feed could not be re-subscribed",
                         {{"provider", "tws"}, {"ticker", label}, {"req_id", renewal.key.req_id},
                          {"error", error.text()}});
    }
  }
  // A partial success counts as success: with three due and one accepted the result is 1, and the
  // failures are only logged. The first error is thrown only when none was renewed.
  if (renewed > 0) return renewed;
  if (first_error) throw *first_error;
  return 0;
}

std::size_t TWSDataProvider::live_request_count() const {
  std::lock_guard guard(state_->live_mutex);
  return state_->live_requests.size();
}

}  // namespace zir
