// The registry of the tick streams: ids held from their check on, the
// bound on their number, the take-down of one bridge's streams, and the
// reader threads with the outlet they emit through.
#include "app/realtime/stream_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/realtime/readers.h"
#include "app/shell/app_error.h"
#include "support/scoped_env.h"
#include "zir/bridge/zmq_socket.h"

namespace {

using namespace std::chrono_literals;
using quenlor::app::RealtimeStreamState;
using quenlor::app::SubscriptionHandle;

// The stop flag is a shared pointer, new for each call and starting at false. A test that copies
// it before the commit can still watch it after the registry has dropped the handle.
SubscriptionHandle handle_of(std::string provider, std::int32_t req_id = 1) {
  SubscriptionHandle handle;
  handle.provider = std::move(provider);
  handle.stop = std::make_shared<std::atomic<bool>>(false);
  handle.req_id = req_id;
  return handle;
}

// The reservation is dropped unused, which lets the id go again, so asking leaves the registry as
// it was. "held" therefore means the id was free and there was room; otherwise the text of the
// refusal comes back for an exact comparison.
std::string refusal(RealtimeStreamState& registry, const std::string& id, const std::string& provider = "tws") {
  try {
    (void)registry.reserve(id, provider);
  } catch (const quenlor::app::AppError& e) {
    return e.what();
  }
  return "held";
}

TEST(RealtimeRegistry, AnIdIsHeldFromItsCheckUntilRegisteredOrReleased) {
  RealtimeStreamState registry;
  {
    // The inner block sets the lifetime: `first` is destroyed at its brace without a commit, and
    // that alone must free the id.
    auto first = registry.reserve("s", "tws");
    EXPECT_EQ(refusal(registry, "s"), "Subscription 's' already active");
    EXPECT_FALSE(registry.registered("s"));
    EXPECT_FALSE(registry.remove("s")) << "an attempt in flight is not a subscription";
  }
  EXPECT_EQ(registry.size(), 0u) << "a failed attempt lets the id go";
  auto second = registry.reserve("s", "tws");
  SubscriptionHandle handle = handle_of("tws", 7);
  // The commit turns the reservation into a subscription. `second` lives to the end of the test,
  // yet the id is free once the subscription is removed, so a committed reservation no longer
  // holds it.
  second.commit(handle);
  EXPECT_TRUE(registry.registered("s"));
  EXPECT_EQ(refusal(registry, "s"), "Subscription 's' already active");
  auto removed = registry.remove("s");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->req_id, 7);
  EXPECT_FALSE(removed->stop->load()) << "removing leaves the stop to the caller";
  EXPECT_FALSE(registry.remove("s"));
  EXPECT_EQ(refusal(registry, "s"), "held");
}

TEST(RealtimeRegistry, AtMostTheBoundOfIdsAtOnce) {
  {
    RealtimeStreamState registry;
    EXPECT_EQ(registry.max_subscriptions(), 64u);
    // The vector keeps the 64 reservations alive; none is committed, so ids merely held count
    // towards the bound as well.
    std::vector<RealtimeStreamState::Reservation> held;
    for (int i = 0; i < 64; ++i) held.push_back(registry.reserve("s" + std::to_string(i), "futu"));
    EXPECT_EQ(refusal(registry, "s64"), "too many realtime subscriptions (64); unsubscribe one first");
    EXPECT_EQ(refusal(registry, "s3"), "Subscription 's3' already active") << "a held id is named first";
    // Destroying the last reservation, that of s63, leaves 63 held, which makes room for s64.
    held.pop_back();
    EXPECT_EQ(refusal(registry, "s64"), "held");
  }
  // Only a positive whole number replaces the default of 64. Zero, a negative number, text, and a
  // number with a trailing blank all fall back to it.
  for (const auto& [setting, bound] : std::vector<std::pair<std::string, std::size_t>>{
           {"2", 2}, {"0", 64}, {"-3", 64}, {"x", 64}, {"3 ", 64}}) {
    // The variable has to be set before the registry below is built, and it is put back at the end
    // of each round.
    const test_support::ScopedEnv env("QUENLOR_REALTIME_MAX_SUBSCRIPTIONS", setting);
    EXPECT_EQ(RealtimeStreamState().max_subscriptions(), bound) << setting;
  }
}

TEST(RealtimeRegistry, ABridgeTakeDownStopsItsStreamsAndItsAttemptsInFlight) {
  RealtimeStreamState registry;
  std::vector<quenlor::app::StopFlag> stops;
  for (const auto& [id, provider] : std::vector<std::pair<std::string, std::string>>{
           {"t1", "tws"}, {"f1", "futu"}, {"f2", "futu"}, {"odd", "FUTU"}}) {
    auto reservation = registry.reserve(id, provider);
    SubscriptionHandle handle = handle_of(provider);
    // This copy shares its flag with the handle about to be committed, so the effect of the
    // take-down can be read after the handles are gone.
    stops.push_back(handle.stop);
    reservation.commit(handle);
  }
  // This one is reserved but not committed when the bridge goes down. There is no handle yet whose
  // flag could be raised, so the attempt has to learn of it at its commit.
  auto in_flight = registry.reserve("f3", "futu");
  registry.cancel_all_for_provider("futu");
  EXPECT_FALSE(stops[0]->load());
  EXPECT_TRUE(stops[1]->load());
  EXPECT_TRUE(stops[2]->load());
  EXPECT_FALSE(stops[3]->load()) << "providers are compared exactly";
  EXPECT_TRUE(registry.registered("t1"));
  EXPECT_FALSE(registry.registered("f1"));
  SubscriptionHandle late = handle_of("futu");
  try {
    in_flight.commit(late);
    ADD_FAILURE() << "an attempt of a bridge taken down was registered";
  } catch (const quenlor::app::AppError& e) {
    EXPECT_STREQ(e.what(), "Subscription 'f3' was cancelled: its bridge stopped");
  }
  // The refused commit has also let the id go, although `in_flight` is still in scope.
  EXPECT_EQ(refusal(registry, "f3"), "held");
  // A provider without streams is no error. The take-down of everything that follows also reaches
  // t1, which the futu one had passed over.
  registry.cancel_all_for_provider("nobody");
  registry.cancel_all();
  EXPECT_TRUE(stops[0]->load());
  EXPECT_EQ(registry.size(), 0u);
}

// Records what the readers emit. The emit comes from a reader thread while the test thread looks
// on, so each access to the list while a reader runs needs the mutex.
class Sink final : public quenlor::app::TickSink {
 public:
  std::optional<std::string> emit(std::string_view, const quenlor::codec::JsonValue& payload) override {
    std::lock_guard held(mutex);
    payloads.push_back(payload);
    // An empty optional means the event was taken; a text would be the reason it was not.
    return std::nullopt;
  }
  std::size_t count() {
    std::lock_guard held(mutex);
    return payloads.size();
  }
  // Open to the tests, which lock it to look into the payloads directly. It is not recursive, so
  // count() must not be called while it is held.
  std::mutex mutex;
  std::vector<quenlor::codec::JsonValue> payloads;
};

// A publisher on a free port, for readers to listen to.
struct Publisher {
  Publisher() {
    zir::bridge::ZmqStatus status;
    socket = zir::bridge::Socket::open(zir::bridge::SocketKind::Publisher, status);
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(socket.bind("tcp://127.0.0.1:0").ok());
    const std::string endpoint = socket.last_endpoint();
    port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  }
  void publish(const std::string& topic, const std::string& payload) {
    const std::vector<std::string> frames = {topic, payload};
    EXPECT_TRUE(socket.send_message(frames).ok());
  }
  zir::bridge::Socket socket;
  std::uint16_t port = 0;
};

// Polls every 10 ms and asks once more after the limit, so a condition that came true during the
// last sleep still counts. The condition can run many times and may have effects of its own, such
// as publishing again.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return holds();
}

TEST(RealtimeReaders, AReaderEmitsItsTicksUntilStoppedAndCountsItselfWhileRunning) {
  auto sink = std::make_shared<Sink>();
  RealtimeStreamState registry(sink);
  Publisher publisher;
  quenlor::app::ReaderContext context;
  context.sink = registry.outlet();
  context.gauge = registry.gauge();
  context.subscription_id = "s";
  context.stop = std::make_shared<std::atomic<bool>>(false);
  context.req_id = 50001;
  context.pub_port = publisher.port;
  auto thread = quenlor::app::subscribe_tws(registry, context);
  ASSERT_TRUE(thread) << thread.error();
  // The reader is counted by the time the subscribe call returns, so a wait for idle begun right
  // afterwards cannot miss it.
  EXPECT_EQ(registry.gauge()->running(), 1u);
  // The subscription reaches the publisher a little after the connection.
  ASSERT_TRUE(eventually([&] {
    // ZeroMQ drops what is published before a subscriber is known, so the tick is sent anew on
    // each round until one arrives. Several copies may end up in the sink.
    publisher.publish("ibtws:ticks:by_tick", R"({"reqId":50001,"price":1})");
    return sink->count() > 0;
  }));
  publisher.publish("ibtws:ticks:by_tick", R"({"reqId":50002,"price":2})");
  publisher.publish("ibtws:other", R"({"reqId":50001,"price":3})");
  publisher.publish("ibtws:ticks:by_tick", R"({"reqId":50001,"price":4})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard held(sink->mutex);
    return !sink->payloads.empty() && sink->payloads.back()["price"] == 4.0;
  }));
  // Price 4 was the last message published and has arrived, so nothing is still on its way that
  // could raise this count later.
  const std::size_t before = sink->count();
  const auto stopped_at = std::chrono::steady_clock::now();
  context.stop->store(true);
  ASSERT_TRUE(registry.gauge()->wait_idle(3s));
  // The wait allows 3 s but the reader must end within 1.5 s. No message comes in to wake it, so
  // it has to notice the flag by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1500ms);
  publisher.publish("ibtws:ticks:by_tick", R"({"reqId":50001,"price":5})");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink->count(), before);
  thread.value().join();
}

TEST(RealtimeReaders, ACutOutletTakesNoMoreEventsAndAFailedStartIsNotCounted) {
  auto sink = std::make_shared<Sink>();
  RealtimeStreamState registry(sink);
  const auto outlet = registry.outlet();
  EXPECT_FALSE(outlet->emit("realtime:tick", quenlor::codec::JsonValue::object()));
  // The test still owns its pointer to the outlet, so the cut must act on the shared object and
  // not merely drop the registry's own reference.
  registry.detach_outlet();
  EXPECT_EQ(outlet->emit("realtime:tick", quenlor::codec::JsonValue::object()), "the application is closing");
  EXPECT_EQ(sink->count(), 1u);

  // Puts a starter in place that fails each time, which gives the start failure without exhausting
  // the system's threads.
  registry.set_thread_starter([](std::function<void()>) -> quenlor::Result<quenlor::app::ReaderThread, std::string> {
    return std::string("Resource temporarily unavailable");
  });
  quenlor::app::ReaderContext context;
  context.sink = outlet;
  context.gauge = registry.gauge();
  context.stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = quenlor::app::subscribe_futu(registry, context);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "Resource temporarily unavailable");
  // A failed start must leave the count at 0, or a later wait for idle would wait for a reader
  // that never ran.
  EXPECT_EQ(registry.gauge()->running(), 0u);
}

}  // namespace
