/*
 * Checks what emitted statuses and activity pulses leave behind in a test application. Events are
 * read back from the sink by name and compared as dumped JSON, while broker statuses are also
 * followed into the broker table, where a change raises a generation that is handed to a settle
 * coroutine. The table is shared by the process and the coroutines run on the runtime, so the
 * tests compare against an earlier reading and poll under a lock.
 */
#include "app/status/status_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/status/broker_table.h"
#include "app/app_test_support.h"

namespace {

using namespace quenlor::app;
using app_testing::JsonValue;

// The comparison is on dumped text, so a null or empty detail key in the first payload would fail,
// and so would another key order.
TEST(EmitStatus, PayloadsCarryTheDetailOnlyWhenThereIsOne) {
  app_testing::TestApp t;
  emit_status(t.app, "server", "degraded");
  emit_status(t.app, "server", "degraded", "Symbol index API status 403 Forbidden");
  const auto events = t.sink->named("app-status:server");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(), R"({"status":"degraded"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"status":"degraded","detail":"Symbol index API status 403 Forbidden"})");
}

// Broker statuses go to the broker table: a changed status or detail is a
// new generation and starts the settle task; the same again is emitted but
// changes nothing there.
TEST(EmitStatus, BrokerStatusesStartANewGenerationOnlyWhenTheyChange) {
  struct Settle {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint64_t>> started;
  };
  auto settle = std::make_shared<Settle>();
  auto services = std::make_shared<AppServices>();
  // The captured pointer lives in the lambda object and not in the coroutine frame, so the
  // callback held by the services has to outlive a coroutine it has started.
  services->observe_broker_status = [settle](App&, std::string component,
                                             std::uint64_t generation) -> boost::asio::awaitable<void> {
    std::lock_guard held(settle->mutex);
    settle->started.emplace_back(component, generation);
    co_return;
  };
  app_testing::TestApp t(services);
  // Indexing creates an empty track if futu has none yet, so the first reading works on an empty
  // table too.
  const auto generation = [] {
    return broker_table().with([](auto& tracks) { return tracks["futu"].generation; });
  };
  const std::uint64_t before = generation();
  emit_status(t.app, "futu", "connected");
  emit_status(t.app, "futu", "connected");
  EXPECT_EQ(generation(), before + 1);
  emit_status(t.app, "futu", "connected", "login success");
  EXPECT_EQ(generation(), before + 2);
  // A component that is no broker: it must add neither a third settle entry nor a fourth futu
  // event.
  emit_status(t.app, "server", "connected");
  EXPECT_EQ(t.sink->named("app-status:futu").size(), 3u);
  // Waits at most 200 times 5 ms, about a second. The inner scope releases the mutex before the
  // sleep, or the settle tasks could hardly get in to record themselves.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard held(settle->mutex);
      if (settle->started.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard held(settle->mutex);
  // The settle tasks run side by side on the runtime: in either order.
  std::sort(settle->started.begin(), settle->started.end());
  EXPECT_EQ(settle->started, (std::vector<std::pair<std::string, std::uint64_t>>{{"futu", before + 1},
                                                                                  {"futu", before + 2}}));
}

TEST(Activity, GuardsAndPulsesEmitBeginThenEnd) {
  app_testing::TestApp t;
  {
    ActivityGuard guard(t.app, "server", "symbol_index");
    EXPECT_EQ(t.sink->events().size(), 1u);
  }
  // Unwinding destroys the guard, so the end event must be emitted even when the work throws.
  try {
    ActivityGuard guard(t.app, "tws", "chart_data");
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error&) {
  }
  const auto server = t.sink->named("app-status:server:activity");
  ASSERT_EQ(server.size(), 2u);
  EXPECT_EQ(server[0].payload.dump(), R"({"stage":"begin","kind":"symbol_index"})");
  EXPECT_EQ(server[1].payload.dump(), R"({"stage":"end","kind":"symbol_index"})");
  EXPECT_EQ(t.sink->named("app-status:tws:activity").size(), 2u);

  const auto start = std::chrono::steady_clock::now();
  emit_activity_pulse(t.app, "futu", "bars", 50);
  // Six in total: two guards with a begin and an end, then the pulse's own pair, whose end comes
  // later from a timer.
  ASSERT_TRUE(t.sink->wait_for(6));
  const auto pulse = t.sink->named("app-status:futu:activity");
  ASSERT_EQ(pulse.size(), 2u);
  EXPECT_EQ(pulse[1].payload.dump(), R"({"stage":"end","kind":"bars"})");
  EXPECT_GE(pulse[1].at - start, std::chrono::milliseconds(50));
}

// A view that refuses events fails nobody.
TEST(Activity, RefusedEventsAreDropped) {
  app_testing::TestApp t;
  t.sink->refuse(true);
  emit_status(t.app, "tws", "disconnected");
  emit_activity_begin(t.app, "tws", "sync_cmd");
  EXPECT_TRUE(t.sink->events().empty());
}

}  // namespace
