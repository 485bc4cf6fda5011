#include "app/shell/state/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/async/channel.h"
#include "common/async/one_shot.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_link.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_link.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;

// A key object the shell only passes around; never read here.
std::shared_ptr<const MasterKey> opaque_key() {
  static const unsigned char bytes[32] = {};
  return std::shared_ptr<const MasterKey>(std::shared_ptr<const void>(), reinterpret_cast<const MasterKey*>(bytes));
}

class AppStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppState> create(std::shared_ptr<AppServices> services) {
    t = std::make_unique<app_testing::TestApp>(std::move(services));
    home.emplace("QUENLOR_HOME", (t->folder.path() / "engine").string());
    fs::create_directories(t->folder.path() / "engine");
    return t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
  }
  std::unique_ptr<app_testing::TestApp> t;
  std::optional<test_support::ScopedEnv> home;
};

TEST_F(AppStateTest, WithoutAUserTheStateHasItsPartsAndNoUser) {
  CapturedLog log;
  const auto state = create(nullptr);
  const fs::path engine = fs::canonical(t->folder.path() / "engine");
  EXPECT_TRUE(log.has("Creating app state with app_dir: " + t->app.folders().data.string()));
  EXPECT_TRUE(log.has("ZIR data cache directory: " + (t->folder.path() / "engine" / "zir_data").string()));
  EXPECT_TRUE(log.has("Recall sessions DB: " + (engine / "sessions.db").string()));
  EXPECT_TRUE(fs::is_directory(t->folder.path() / "engine" / "zir_data"));
  EXPECT_TRUE(state->tws_provider.try_lock().value()->get() != nullptr);
  EXPECT_TRUE(state->futu_provider.try_lock().value()->get() != nullptr);
  EXPECT_TRUE(state->zir_scripts.try_lock().value()->get() != nullptr);
  EXPECT_FALSE(state->tws_child.try_lock().value()->has_value());
  EXPECT_EQ(state->tws_health.snapshot().state, TwsBridgeState::Disconnected);
  try {
    state->require_user_context();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "not authenticated");
  }
}

// The broker provider slots are filled from the bridge clients' settings;
// settings that do not hold leave a provider serving its cache, and
// start-up goes on.
TEST_F(AppStateTest, TheBrokerProvidersConnectAsTheClientsSettingsSay) {
  const struct {
    const char* name;
    std::map<std::string, std::optional<std::string>> settings;
    std::uint16_t tws_pub;  // 0: not connected
    std::uint16_t futu_pub;
    const char* logged;
  } cases[] = {
      {"none", {}, 0, 0, "TWS bridge not configured at start-up: "},
      {"both",
       {{"QUENLOR_TWS_HOST", "127.0.0.1"}, {"QUENLOR_TWS_PUB_PORT", "5101"}, {"QUENLOR_TWS_CMD_PORT", "5102"},
        {"QUENLOR_FUTU_PUB_PORT", "5201"}, {"QUENLOR_FUTU_CMD_PORT", "5202"}},
       5101, 5201, "Futu provider connected from the client settings to 127.0.0.1:5201/5202"},
      {"remote futu host",
       {{"QUENLOR_FUTU_HOST", "10.1.2.3"}, {"QUENLOR_FUTU_PUB_PORT", "5201"}, {"QUENLOR_FUTU_CMD_PORT", "5202"}}, 0, 0,
       "Futu bridge settings not used at start-up: Futu bridge host '10.1.2.3' is not a loopback address"},
      {"unreadable token file",
       {{"QUENLOR_TWS_PUB_PORT", "5101"}, {"QUENLOR_TWS_CMD_PORT", "5102"},
        {"QUENLOR_TWS_BRIDGE_TOKEN_FILE", "/nonexistent/token"}},
       0, 0, "TWS bridge settings not used at start-up: cannot read bridge token file /nonexistent/token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
    for (const char* name : {"QUENLOR_TWS_HOST", "QUENLOR_TWS_PUB_PORT", "QUENLOR_TWS_CMD_PORT", "QUENLOR_TWS_BRIDGE_FILE",
                             "QUENLOR_TWS_BRIDGE_TOKEN_FILE", "QUENLOR_FUTU_HOST", "QUENLOR_FUTU_PUB_PORT",
                             "QUENLOR_FUTU_CMD_PORT", "QUENLOR_FUTU_BRIDGE_TOKEN_FILE"}) {
      const auto set = c.settings.find(name);
      std::optional<std::string> value = set == c.settings.end() ? std::nullopt : set->second;
      if (!value && std::string_view(name) == "QUENLOR_TWS_BRIDGE_FILE") value = "/nonexistent/tws-bridge.json";
      env.push_back(std::make_unique<test_support::ScopedEnv>(name, value));
    }
    CapturedLog log;
    const auto state = create(nullptr);
    const auto tws = *state->tws_provider.try_lock().value();
    const auto futu = *state->futu_provider.try_lock().value();
    ASSERT_TRUE(tws && futu);
    EXPECT_EQ(tws->link().endpoint().pub_port, c.tws_pub);
    EXPECT_EQ(futu->link().endpoint().pub_port, c.futu_pub);
    EXPECT_TRUE(log.has(c.logged));
  }
}

TEST_F(AppStateTest, ARestoredUserChoosesTheSessionsDatabaseAndTheContext) {
  auto services = std::make_shared<AppServices>();
  bool with_key = false;
  services->restore_session = [&with_key](App&, AppState&) -> boost::asio::awaitable<RestoredSession> {
    co_return RestoredSession{"u1", with_key ? opaque_key() : nullptr};
  };
  fs::path opened;
  services->open_recall = [&opened](const fs::path& db) {
    opened = db;
    return std::shared_ptr<vesko::RecallMemory>();
  };
  const fs::path user_dir = "/tmp/users/u1";
  services->user_data_dir = [user_dir](const std::string& id) -> std::optional<fs::path> {
    if (id == "u1") return user_dir;
    return std::nullopt;
  };
  auto state = create(services);
  EXPECT_EQ(opened, user_dir / "sessions.db");
  try {
    state->require_user_context();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "master key not loaded");
  }
  with_key = true;
  state = t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
  const UserContext context = state->require_user_context();
  EXPECT_EQ(context.user_id, "u1");
  EXPECT_EQ(context.master_key, opaque_key());
}

TEST_F(AppStateTest, ARecallMemoryThatDoesNotOpenEndsStartUp) {
  auto services = std::make_shared<AppServices>();
  services->open_recall = [](const fs::path&) -> std::shared_ptr<vesko::RecallMemory> {
    throw std::runtime_error("Database error: Failed to open Kevro: locked");
  };
  EXPECT_THROW(create(services), std::runtime_error);
}

TEST_F(AppStateTest, AFormulaCacheThatCannotBeMadeEndsStartUp) {
  t = std::make_unique<app_testing::TestApp>();
  const fs::path file = t->folder.file("engine-file", "not a folder");
  test_support::ScopedEnv engine("QUENLOR_HOME", file.string());
  try {
    t->app.runtime().block_on(create_app_state(t->app, t->app.folders().data));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("failed to create ZIR data cache directory: "));
  }
}


// A task waiting on a channel whose last sender is kept outside the runtime
// (in an application state, which goes after the runtime): the sender is
// let go in the stop, while the context the wake-up is posted to still
// exists; the waiting task then goes with the context. Letting it go later
// posts to a freed context (AddressSanitizer builds report it).
TEST(RuntimeStop, AChannelsLastSenderHeldOutsideIsReleasedBeforeTheContextGoes) {
  struct FrameGuard {
    std::shared_ptr<std::atomic<bool>> gone;
    ~FrameGuard() { gone->store(true); }
  };
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  auto [tx, rx] = quenlor::async::make_channel<int>(4);
  auto kept = std::make_shared<quenlor::async::Channel<int>::Sender>(tx);
  tx = {};
  int releases = 0;
  {
    AppRuntime runtime(2, 1);
    runtime.at_stop([kept, &releases] {
      *kept = {};
      ++releases;
    });
    runtime.spawn("waiter",
                  [](quenlor::async::Channel<int>::Receiver jobs, std::shared_ptr<std::atomic<bool>> flag,
                     std::shared_ptr<std::promise<void>> ready) -> boost::asio::awaitable<void> {
                    FrameGuard guard{std::move(flag)};
                    ready->set_value();
                    for (;;) {
                      std::optional<int> job = co_await jobs.recv();
                      if (!job) co_return;
                    }
                  }(std::move(rx), gone, started));
    started->get_future().wait();
    runtime.stop();
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(gone->load());
  }
  EXPECT_FALSE(static_cast<bool>(*kept));
}

// block_on hands back the value or the exception, and a caller whose task
// is dropped by the runtime's stop is told so rather than left waiting.
TEST(RuntimeStop, BlockOnReturnsValuesRethrowsAndIsToldOfAStop) {
  AppRuntime runtime(2, 1);
  EXPECT_EQ(runtime.block_on([]() -> boost::asio::awaitable<int> { co_return 7; }()), 7);
  EXPECT_THROW(runtime.block_on([]() -> boost::asio::awaitable<void> {
                 throw std::invalid_argument("bad");
                 co_return;
               }()),
               std::invalid_argument);

  auto started = std::make_shared<std::promise<void>>();
  auto [tx, rx] = quenlor::async::make_channel<int>(1);
  std::string told;
  std::thread caller([&, rx = std::move(rx)]() mutable {
    try {
      runtime.block_on([](quenlor::async::Channel<int>::Receiver jobs,
                          std::shared_ptr<std::promise<void>> ready) -> boost::asio::awaitable<void> {
        ready->set_value();
        (void)co_await jobs.recv();
      }(std::move(rx), started));
    } catch (const std::exception& e) {
      told = e.what();
    }
  });
  started->get_future().wait();
  runtime.at_stop([&tx] { tx = {}; });
  runtime.stop();
  caller.join();
  EXPECT_EQ(told, "the runtime stopped before the task ended");
}

// A task whose blocking call fails, as a refused broker request does: the
// caller reads the exception, and the object is freed only after that read,
// on the caller's side of the hand-over (ThreadSanitizer saw co_spawn's own
// copies of it freed on a runtime thread, unordered with the caller's read).
TEST(RuntimeBlockOn, AFailureIsReadBeforeItsObjectGoes) {
  AppRuntime runtime(2, 1);
  const std::string what(64, 'x');
  for (int i = 0; i < 1000; ++i) {
    std::string told;
    try {
      runtime.block_on([](AppRuntime* rt, std::string text) -> boost::asio::awaitable<int> {
        auto refused = [text] {
          throw std::runtime_error(text);
          return 0;
        };
        co_return co_await rt->blocking().run(std::move(refused));
      }(&runtime, what));
    } catch (const std::exception& e) {
      told = e.what();
    }
    ASSERT_EQ(told, what) << "round " << i;
  }
  EXPECT_EQ(runtime.block_on([]() -> boost::asio::awaitable<std::string> { co_return "kept"; }()), "kept");
}

// Every task started on the runtime runs on a strand of its own: what it
// starts on its own executor never runs at the same time as it or as each
// other, though the runtime has several threads. Started by block_on and by
// spawn alike.
TEST(RuntimeTasks, WhatATaskStartsRunsOneAtATime) {
  AppRuntime runtime(4, 1);
  struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<bool> seen{false};
    std::atomic<int> left{0};
  };
  // Sixteen children, each twice in the section with a yield between.
  const auto task = [](Overlap* o, std::shared_ptr<std::promise<void>> done) -> boost::asio::awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    o->left = 16;
    auto [tx, rx] = quenlor::async::make_one_shot<std::monostate>();
    auto all = std::make_shared<decltype(tx)>(std::move(tx));
    for (int i = 0; i < 16; ++i) {
      auto child = [](Overlap* o, std::shared_ptr<decltype(tx)> all) -> boost::asio::awaitable<void> {
        for (int round = 0; round < 2; ++round) {
          if (o->inside.fetch_add(1) != 0) o->seen = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          o->inside.fetch_sub(1);
          co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
        if (--o->left == 0) all->send(std::monostate{});
      };
      boost::asio::co_spawn(executor, child(o, all), boost::asio::detached);
    }
    (void)co_await rx.recv();
    if (done) done->set_value();
  };
  {
    Overlap o;
    runtime.block_on(task(&o, nullptr));
    EXPECT_FALSE(o.seen) << "block_on";
  }
  {
    Overlap o;
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    runtime.spawn("children", task(&o, done));
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(o.seen) << "spawn";
  }
}

// Either of two waits, woken from two threads at once: the branch that
// loses is cancelled while the other completes, which is safe only on the
// task's strand (ThreadSanitizer saw the cancellation handler freed by one
// runtime thread while another ran it).
TEST(RuntimeTasks, EitherOfTwoWaitsWokenAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  AppRuntime runtime(4, 1);
  for (int round = 0; round < 200; ++round) {
    auto [tx_a, rx_a] = quenlor::async::make_one_shot<int>();
    auto [tx_b, rx_b] = quenlor::async::make_one_shot<int>();
    std::atomic<int> ready{0};
    std::thread a([&, tx = std::move(tx_a)]() mutable {
      ready.fetch_add(1);
      while (ready.load() < 3) {
      }
      tx.send(1);
    });
    std::thread b([&, tx = std::move(tx_b)]() mutable {
      ready.fetch_add(1);
      while (ready.load() < 3) {
      }
      tx.send(2);
    });
    const auto first = [](decltype(rx_a) x, decltype(rx_b) y, std::atomic<int>* go) -> boost::asio::awaitable<bool> {
      go->fetch_add(1);
      auto either = co_await (x.recv() || y.recv());
      // The first wait's value or the second's (the operator flattens the
      // first's alternatives): never a wait that saw its sender go.
      co_return either.index() == 0 || (either.index() == 2 && std::get<2>(either).index() == 0);
    };
    EXPECT_TRUE(runtime.block_on(first(std::move(rx_a), std::move(rx_b), &ready))) << round;
    a.join();
    b.join();
  }
}

}  // namespace
