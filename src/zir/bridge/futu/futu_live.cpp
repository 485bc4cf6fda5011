// FutuDataProvider's live side: a quote subscription at the gateway per
// live request, one reader thread per subscription turning the k-lines the
// bridge pushes on "futu:quote:kl" into time slices, and the withdrawal of
// the gateway's subscription once no request rides on it.
#include <algorithm>
#include <future>
#include <thread>

#include "common/codec/codec_error.h"
#include "common/log/log.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_provider_state.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/bridge/text_frames.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/bar_consolidator.h"
#include "zir/live/live_feed.h"
#include "zir/live/live_input_checks.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kKlTopic = "futu:quote:kl";
// A reader waits in slices this long, so that a stop is seen within one.
constexpr auto kFutuReaderSlice = 200ms;
// Slices a consumer may leave unread before the feed gives up on it.
constexpr std::size_t kFutuMaxQueuedSlices = 100'000;
// The gateway refuses to drop a quote subscription younger than this.
constexpr auto kMinimumSubscriptionAge = 60s;
// A clock reading younger than this (in whole seconds) anchors a new
// subscription without asking the bridge again.
constexpr auto kClockReuse = 29s;

// How long the reader waits without a push before it closes a bar by the
// provider's clock.
std::chrono::milliseconds futu_scan_interval(BarSize size) {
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

// The length of one k-line of the gateway's subscription type (a day for
// the day type and any other).
std::chrono::seconds futu_kline_length(std::uint8_t sub_type) {
  switch (sub_type) {
    case 11:
      return 60s;
    case 7:
      return 300s;
    case 8:
      return 900s;
    case 9:
      return 1800s;
    case 10:
      return 3600s;
    default:
      return 86400s;
  }
}

struct FutuReaderSetup {
  std::string endpoint;
  Ticker ticker;
  BarSize bar_size;
  std::uint8_t sub_type = 0;
  bool preserve_native = false;
  LiveClock clock;
  std::shared_ptr<std::atomic<bool>> stop;
};

class FutuLiveReader {
 public:
  FutuLiveReader(FutuReaderSetup setup, LiveFeedProducer producer, std::promise<std::optional<std::string>> started)
      : setup_(std::move(setup)),
        producer_(std::move(producer)),
        started_(std::move(started)),
        consolidator_(setup_.bar_size) {}

  void run() {
    try {
      run_inner();
    } catch (const std::exception& error) {
      // Out of memory or the like: the feed fails, never the process.
      fail(std::string("Futu live reader failed: ") + error.what());
    }
  }

 private:
  void fail(std::string text) {
    quenlor::log::error(text, {{"provider", "futu"}, {"ticker", setup_.ticker.to_string()}});
    producer_.set_failed(text);
    if (!started_sent_) {
      started_sent_ = true;
      started_.set_value(std::move(text));
    }
  }

  void run_inner() {
    bridge::ZmqStatus status;
    bridge::Socket socket = bridge::Socket::open(bridge::SocketKind::Subscriber, status);
    if (!status.ok()) return fail("Futu live SUB socket create failed: " + status.text());
    if (status = socket.set_receive_timeout(kFutuReaderSlice); !status.ok()) {
      return fail("Futu live SUB socket create failed: " + status.text());
    }
    if (status = socket.connect(setup_.endpoint); !status.ok()) {
      return fail("Futu live SUB socket connect failed: " + status.text());
    }
    if (status = socket.subscribe(kKlTopic); !status.ok()) return fail("Futu live SUB subscribe failed: " + status.text());
    started_sent_ = true;
    started_.set_value(std::nullopt);
    const std::chrono::milliseconds interval = futu_scan_interval(setup_.bar_size);
    // The scan runs by the clock, not only once the socket has been quiet:
    // every security's k-lines come on the one topic, and another's pushes
    // would keep this one's finished bar from closing until its own next
    // push.
    Steady::time_point last_scan = Steady::now();
    std::vector<std::string> frames;
    while (!setup_.stop->load()) {
      status = socket.receive_message(frames);
      if (status.timed_out()) {
        if (!producer_.consumer_alive()) return;
      } else if (!status.ok()) {
        return fail("Futu live SUB recv failed: " + status.text());
      } else if (frames.size() >= 2 && bridge::utf8_lossy(frames[0]) == kKlTopic) {
        if (!on_push(bridge::utf8_lossy(frames[1]))) return;
      }
      if (Steady::now() - last_scan >= interval) {
        last_scan = Steady::now();
        if (!on_quiet()) return;
      }
    }
  }

  // Closes a bar whose period the provider's clock says is over. False once
  // the consumer is gone.
  bool on_quiet() {
    if (setup_.preserve_native) return true;
    if (std::optional<Bar> closed = consolidator_.scan(setup_.clock.now())) {
      TimeSlice slice;
      slice.timestamp = closed->t;
      slice.bars.emplace(setup_.ticker, *closed);
      return send(std::move(slice));
    }
    return true;
  }

  bool on_push(const std::string& payload) {
    std::vector<Bar> bars;
    try {
      bars = parse_futu_kl_bars(payload, setup_.ticker, setup_.sub_type);
    } catch (const InterpreterError& error) {
      quenlor::log::warn(error.text(), {{"provider", "futu"}, {"ticker", setup_.ticker.to_string()}});
      return true;
    }
    for (Bar& bar : bars) {
      if (too_far_ahead(bar.t)) continue;
      if (!usable_live_bar_prices(bar)) {
        note_unusable_price(bar.t);
        continue;
      }
      bar.v = known_live_volume(bar.v);
      if (!send(futu_live_bar_slice(setup_.ticker, bar, consolidator_, setup_.preserve_native))) return false;
      producer_.set_ready();
    }
    return true;
  }

  // Whether a k-line stamped `time` lies too far ahead of the provider's
  // clock to be taken (see stamped_too_far_ahead); the first such drop of
  // the subscription is logged.
  bool too_far_ahead(UtcDateTime time) {
    const UtcDateTime now = setup_.clock.now();
    if (!stamped_too_far_ahead(time, now, futu_kline_length(setup_.sub_type))) return false;
    if (!future_stamp_warned_) {
      future_stamp_warned_ = true;
      quenlor::log::warn("Futu live k-line stamped far ahead of the provider clock dropped",
                         {{"provider", "futu"},
                          {"ticker", setup_.ticker.to_string()},
                          {"time", format_rfc3339_utc(time)},
                          {"provider_time", format_rfc3339_utc(now)}});
    }
    return true;
  }

  // A k-line without a usable price is dropped; the first one is logged, a
  // feed sending them keeps quiet after.
  void note_unusable_price(UtcDateTime time) {
    if (unusable_price_warned_) return;
    unusable_price_warned_ = true;
    quenlor::log::warn(
        "Futu live k-line without a usable price dropped",
        {{"provider", "futu"}, {"ticker", setup_.ticker.to_string()}, {"time", format_rfc3339_utc(time)}});
  }

  // False once the consumer is gone, or when it has stopped reading (the
  // feed then fails instead of growing without end).
  bool send(TimeSlice slice) { return send_within(producer_, std::move(slice), kFutuMaxQueuedSlices, "Futu"); }

  FutuReaderSetup setup_;
  LiveFeedProducer producer_;
  std::promise<std::optional<std::string>> started_;
  bool started_sent_ = false;
  BarConsolidator consolidator_;
  bool unusable_price_warned_ = false;
  bool future_stamp_warned_ = false;
};

// Whether another request of the table rides on the stream.
bool stream_in_use(const std::unordered_map<LiveSubscriptionKey, std::unique_ptr<FutuLiveRequest>>& table,
                   const FutuLiveRequest& request) {
  return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.second->same_stream(request); });
}

}  // namespace

TimeSlice futu_live_bar_slice(const Ticker& ticker, const Bar& bar, BarConsolidator& consolidator,
                              bool preserve_native) {
  TimeSlice slice;
  slice.timestamp = bar.t;
  if (preserve_native) {
    slice.bars.emplace(ticker, bar);
    return slice;
  }
  if (std::optional<Bar> closed = consolidator.update_bar(bar)) slice.bars.emplace(ticker, *closed);
  if (std::optional<Bar> forming = consolidator.working()) slice.working_bars.emplace(ticker, *forming);
  return slice;
}

LiveSubscription FutuDataProvider::subscribe_with_live_source(const DataRequest& request, bool preserve_native) {
  State& state = *state_;
  if (!state.link.is_connected()) {
    throw InterpreterError::runtime("Futu provider is not connected; live subscribe requires the sidecar");
  }
  const std::string label = request.ticker.to_string();
  std::optional<LiveClock> clock = state.link.clock_cache();
  if (!clock || std::chrono::floor<std::chrono::seconds>(clock->monotonic()->now() - clock->anchor()) > kClockReuse) {
    clock = LiveClock::synced(sync_live_time(), state.monotonic());
    state.link.set_clock_cache(*clock);
  }
  quenlor::log::info("ZIR live clock synced with provider time",
                     {{"provider", "futu"}, {"ticker", label}, {"provider_time", format_rfc3339_utc(clock->now())}});
  const FutuSecurity* security = request.ticker.if_futu_security();
  if (security == nullptr) throw InterpreterError::runtime("Invalid ticker type for Futu provider");

  auto entry = std::make_unique<FutuLiveRequest>();
  entry->code = security->code;
  entry->market = futu_market_number(security->market);
  entry->sub_type = futu_sub_type(request.bar_size);
  entry->req_id = next_live_req_id();

  auto [producer, synchronizer] = make_live_feed(true);
  FutuReaderSetup setup{state.link.endpoint().pub_endpoint(),
                        request.ticker,
                        request.bar_size,
                        static_cast<std::uint8_t>(entry->sub_type),
                        preserve_native,
                        *clock,
                        entry->stop};
  std::promise<std::optional<std::string>> started;
  std::future<std::optional<std::string>> start_signal = started.get_future();
  entry->reader =
      std::thread([reader = std::make_shared<FutuLiveReader>(std::move(setup), std::move(producer), std::move(started))] {
        reader->run();
      });
  if (start_signal.wait_for(5s) != std::future_status::ready) {
    throw InterpreterError::runtime("Futu live receiver failed to start");
  }
  if (std::optional<std::string> failure = start_signal.get()) throw InterpreterError::runtime(std::move(*failure));
  // The reader is subscribed; give its connection time to reach the
  // publisher before the gateway starts pushing.
  std::this_thread::sleep_for(120ms);

  const LiveSubscriptionKey key{request.ticker, entry->req_id};
  {
    std::lock_guard command(state.command_lock);
    // A refusal drops the entry, which stops and joins its reader.
    state.link.send_futu_cmd_ack(build_sub_quote_command(entry->req_id, FutuCmdType::SubQuote,
                                                         static_cast<std::uint8_t>(entry->market), entry->code,
                                                         static_cast<std::uint8_t>(entry->sub_type)),
                                 5000);
    entry->subscribed_at = state.monotonic()->now();
    std::lock_guard table(state.live_mutex);
    state.live_requests[key] = std::move(entry);
  }
  return LiveSubscription{key, std::make_shared<LiveSynchronizer>(std::move(synchronizer)), request.ticker};
}

void FutuDataProvider::unsubscribe(const LiveSubscriptionKey& key) {
  State& state = *state_;
  std::unique_ptr<FutuLiveRequest> request;
  bool shared = false;
  {
    std::lock_guard guard(state.live_mutex);
    const auto found = state.live_requests.find(key);
    if (found == state.live_requests.end()) return;
    request = std::move(found->second);
    state.live_requests.erase(found);
    shared = stream_in_use(state.live_requests, *request);
  }
  request->stop->store(true);
  if (shared) return;

  const std::shared_ptr<const MonotonicClock> clock = state.monotonic();
  const MonotonicClock::Instant ready_at = request->subscribed_at + kMinimumSubscriptionAge;
  const auto age = clock->now() - request->subscribed_at;
  if (std::chrono::floor<std::chrono::seconds>(age) < kMinimumSubscriptionAge) {
    quenlor::log::info("delaying Futu unsubscribe until OpenD minimum subscription age",
                       {{"provider", "futu"},
                        {"ticker", key.ticker.to_string()},
                        {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumSubscriptionAge - age)
                                         .count()}});
    const auto point = std::make_shared<WaitPoint>();
    std::unique_lock lock(point->mutex);
    (void)clock->wait_until(point, lock, ready_at, {}, [] { return false; });
  }

  std::lock_guard command(state.command_lock);
  {
    std::lock_guard guard(state.live_mutex);
    // A new subscription of the stream made while waiting keeps it.
    if (stream_in_use(state.live_requests, *request)) return;
  }
  if (key.ticker.if_futu_security() == nullptr) throw InterpreterError::runtime("Invalid ticker type for Futu provider");
  const FutuCommand unsub =
      build_sub_quote_command(request->req_id, FutuCmdType::UnsubQuote, futu_market(key.ticker),
                              futu_code(key.ticker), static_cast<std::uint8_t>(request->sub_type));
  const std::string reply = state.link.run_futu_sync_cmd(request->req_id, unsub, kFutuTradeReplyMs);
  FutuJsonEnvelope envelope;
  try {
    envelope = read_futu_json_envelope(reply);
  } catch (const quenlor::codec::CodecError& error) {
    throw InterpreterError::runtime("Invalid futu UnsubQuote response json: " + error.message());
  }
  if (envelope.type != "UnsubQuote") throw InterpreterError::runtime("Unexpected futu response type: " + envelope.type);
  if (!envelope.ok) {
    throw InterpreterError::runtime("Futu UnsubQuote failed: " + futu_sync_error_message(envelope.error, envelope.data));
  }
}

std::size_t FutuDataProvider::live_request_count() const {
  std::lock_guard guard(state_->live_mutex);
  return state_->live_requests.size();
}

}  // namespace zir
