/*
 * Runs fake command bodies through the real dispatcher to check how JSON arguments become typed
 * parameters and how results and errors become replies. A table binds each body to a command name
 * with its argument list, and the fixture's helper sends a call and waits for the one answer. A
 * run counter shared by the table and the fixture shows whether a body was reached, which
 * separates a refused argument from a failure inside a body. Each test gets its own app, table and
 * counter.
 */
#include "app/commands/binder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"

namespace {

using namespace quenlor::app;
using app_testing::JsonValue;

// The record is written as an object keyed by field name, but it can be read from an array in
// field order too: ["HK",80] comes back as {"market":"HK","port":80}.
struct Pair {
  std::string market;
  std::uint16_t port = 0;
  QUENLOR_RECORD(Pair, QUENLOR_FIELD(market, "market"), QUENLOR_FIELD(port, "port"))
};

// Stands for a managed state object. It counts the runs of the body that receives it, so a test
// can see that the body got the very instance it handed to the app.
struct Counter {
  std::atomic<int> value{0};
};

// One table of fake bodies over the rows of the real table.
std::shared_ptr<CommandRegistry> fake_table(std::shared_ptr<std::atomic<int>> ran) {
  // The bodies capture ran by value, so the table shares ownership of the counter. Only the bodies
  // that capture it count their runs; the others leave it unchanged.
  auto registry = std::make_shared<CommandRegistry>();
  // text, u16, optional u64, bytes; echoes what it decoded
  bind_async(
      registry.operator*(), "run_tws_sync_cmd",
      [ran](CommandContext&, std::string host, std::uint16_t port, std::optional<std::uint64_t> timeout, Bytes bytes)
          -> boost::asio::awaitable<JsonValue> {
        // Counted inside the body, after decoding, so a refused argument leaves the counter as it
        // was.
        ++*ran;
        JsonValue out = JsonValue::object();
        out["host"] = host;
        out["port"] = port;
        // An absent timeout and a null one both arrive as an empty optional and are echoed as
        // null.
        out["timeout"] = timeout ? JsonValue(*timeout) : JsonValue(nullptr);
        out["bytes"] = bytes;
        co_return out;
      },
      arg<std::string>("host"), arg<std::uint16_t>("twsPort"), arg<std::optional<std::uint64_t>>("timeoutMs"),
      arg<Bytes>("cmdData"));
  // managed state first, then a number, a boolean, a list, an object, a record, a JSON value
  bind_async(
      *registry, "get_tws_chart_data",
      [ran](CommandContext&, std::shared_ptr<Counter> counter, double price, bool flag,
            std::vector<std::string> names, JsonObject object, Pair pair,
            JsonValue any) -> boost::asio::awaitable<JsonValue> {
        ++*ran;
        ++counter->value;
        co_return JsonValue{{"price", price}, {"flag", flag},          {"names", names},
                            {"object", object.value}, {"pair", quenlor::codec::to_json_value(pair)}, {"any", any}};
      },
      managed<Counter>("state"), arg<double>("price"), arg<bool>("flag"), arg<std::vector<std::string>>("names"),
      arg<JsonObject>("object"), arg<Pair>("pair"), arg<JsonValue>("any"));
  // no value, text, a record written by its codec, bad UTF-8
  bind_async(*registry, "stop_ibtws_service", [](CommandContext&) -> boost::asio::awaitable<void> { co_return; });
  bind_async(*registry, "read_ibtws_log",
             [](CommandContext&) -> boost::asio::awaitable<std::string> { co_return std::string("a \"log\"\n"); });
  // Returns the record itself, leaving its conversion to JSON to the binder.
  bind_async(*registry, "request_tws_account", [](CommandContext&) -> boost::asio::awaitable<Pair> {
    co_return Pair{"US", 7};
  });
  bind_async(*registry, "request_futu_account",
             [](CommandContext&) -> boost::asio::awaitable<std::string> { co_return std::string("\xff\xfe"); });
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the plain call itself instead of being raised when the coroutine
  // is awaited.
  bind_async(*registry, "read_futu_log", [](CommandContext&) -> boost::asio::awaitable<std::string> {
    throw AppError("Log file path not found.");
    co_return std::string();
  });
  // sleeps for `ms` then answers it, to show completion order
  bind_async(
      *registry, "search_stock_on_tws",
      [](CommandContext&, std::uint64_t ms) -> boost::asio::awaitable<std::uint64_t> {
        // The timer runs on the coroutine's own executor and suspends the body while it waits, so
        // no thread is held and a shorter call can finish first.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return ms;
      },
      arg<std::uint64_t>("ms"));
  // a sync (main) row: both decoded before the body changes anything
  bind_sync(
      *registry, "set_trade_alert_preferences",
      [ran](CommandContext&, bool system, bool audio) {
        ++*ran;
        (void)system;
        (void)audio;
      },
      arg<bool>("systemNotifications"), arg<bool>("audio"));
  return registry;
}

// ran must be declared before t, because the initializer of t passes it to fake_table.
struct BinderTest : ::testing::Test {
  std::shared_ptr<std::atomic<int>> ran = std::make_shared<std::atomic<int>>(0);
  app_testing::TestApp t{nullptr, fake_table(ran)};

  // Sends one call and blocks until its reply arrives, giving back the success flag and the value.
  // It must not be called from a thread the app needs to produce that reply.
  std::pair<bool, JsonValue> invoke(const std::string& command, JsonValue args, bool bytes = false) {
    // Shared with the reply callback, so a reply that comes after the wait below has given up
    // still finds a live promise.
    auto answer = std::make_shared<std::promise<std::pair<bool, JsonValue>>>();
    Call call;
    call.command = command;
    call.args = std::make_shared<const JsonValue>(std::move(args));
    call.bytes_payload = bytes;
    // A promise can be set once only; a second reply to the same call would throw
    // std::future_error.
    call.reply = Reply([answer](bool ok, const JsonValue& value) { answer->set_value({ok, value}); });
    t.app.dispatcher().dispatch_or_reject(std::move(call));
    // Taking the future after dispatching loses nothing: the promise keeps a value that was set
    // before this line.
    auto future = answer->get_future();
    // A call that is never answered shows up as a failed result after ten seconds instead of
    // hanging the test run.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
};

// Valid arguments with timeoutMs left out. The unknown key extra is there to show that it does not
// make the call fail.
const JsonValue kGoodSync = JsonValue::parse(R"({"host":"h","twsPort":7497,"cmdData":[0,255,1],"extra":1})");

TEST_F(BinderTest, PayloadArgumentsDecodeByTypeAndFailWithTheirKey) {
  struct Case {
    const char* change;  // merged over the good arguments
    // Compared as a prefix. Entries that end in a colon and a space pin the argument and the
    // command, leaving the rest of the message free.
    const char* error;   // nothing: succeeds
  };
  const std::string lead = "invalid args `";
  // The range cases sit just past or at a type's limit: 256 is one over a byte, 70000 is above the
  // 65535 of a u16, and 18446744073709551615 is the largest u64 and must be accepted.
  const Case cases[] = {
      {R"({"host":null})", "invalid args `host` for command `run_tws_sync_cmd`: invalid type: null, expected a string"},
      {R"({"twsPort":70000})",
       "invalid args `twsPort` for command `run_tws_sync_cmd`: invalid value: integer `70000`, expected u16"},
      {R"({"twsPort":7496.5})", "invalid args `twsPort` for command `run_tws_sync_cmd`: "},
      {R"({"twsPort":"7497"})", "invalid args `twsPort` for command `run_tws_sync_cmd`: "},
      {R"({"cmdData":[1,256]})",
       "invalid args `cmdData` for command `run_tws_sync_cmd`: invalid value: integer `256`, expected u8"},
      {R"({"cmdData":[-1]})", "invalid args `cmdData` for command `run_tws_sync_cmd`: "},
      {R"({"timeoutMs":-5})", "invalid args `timeoutMs` for command `run_tws_sync_cmd`: "},
      {R"({"timeoutMs":null})", nullptr},
      {R"({"timeoutMs":18446744073709551615})", nullptr},
      {R"({})", nullptr},
  };
  for (const Case& c : cases) {
    JsonValue args = kGoodSync;
    const JsonValue change = JsonValue::parse(c.change);
    // Replaces only the named keys, so every failure comes from the single changed argument.
    for (auto& [key, value] : change.items()) args[key] = value;
    // The counter runs on across the cases, so each one is checked against its own starting value.
    const int before = *ran;
    const auto [ok, value] = invoke("run_tws_sync_cmd", args);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.change << value.dump();
      EXPECT_EQ(value["host"], "h");
      EXPECT_EQ(value["bytes"], JsonValue::parse("[0,255,1]"));
      EXPECT_EQ(*ran, before + 1);
      if (!args.contains("timeoutMs") || args["timeoutMs"].is_null()) {
        EXPECT_TRUE(value["timeout"].is_null());
      }
    } else {
      EXPECT_FALSE(ok) << c.change;
      ASSERT_TRUE(value.is_string()) << value.dump();
      // rfind with position 0 can match only at the start, so this is a starts-with check.
      EXPECT_EQ(value.get<std::string>().rfind(c.error, 0), 0u) << value.get<std::string>();
      EXPECT_EQ(*ran, before) << "the body ran for " << c.change;
    }
  }
}

TEST_F(BinderTest, TheFirstFailingArgumentInTableOrderIsReported) {
  // host, twsPort and cmdData are all missing; host is reported because it comes first in the
  // binding.
  const auto [ok, value] = invoke("run_tws_sync_cmd", JsonValue::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "invalid args `host` for command `run_tws_sync_cmd`: command run_tws_sync_cmd missing required key host");
  // cmdData is wrong as well, but twsPort stands before it and ends the decoding. Order in the
  // binding decides, not order in the payload.
  const auto [ok2, value2] = invoke("run_tws_sync_cmd", JsonValue{{"host", "h"}, {"cmdData", 3}});
  EXPECT_EQ(value2,
            "invalid args `twsPort` for command `run_tws_sync_cmd`: command run_tws_sync_cmd missing required key twsPort");
  // The last parameter marks the call as carrying raw bytes, where no key can be looked up, so the
  // message differs from that for a missing key.
  const auto [ok3, value3] = invoke("run_tws_sync_cmd", JsonValue::object(), true);
  EXPECT_EQ(value3, "invalid args `host` for command `run_tws_sync_cmd`: command run_tws_sync_cmd expected a value for "
                    "key host but the IPC call used a bytes payload");
  // a command without keyed arguments runs on a bytes payload
  const auto [ok4, value4] = invoke("read_ibtws_log", JsonValue::object(), true);
  EXPECT_TRUE(ok4);
  // read_ibtws_log does not touch the counter, so 0 means that none of the three refused calls
  // reached the body.
  EXPECT_EQ(*ran, 0);
}

TEST_F(BinderTest, StatesAndTheOtherKinds) {
  // The pair is given as an array on purpose, to cover reading a record by position.
  const JsonValue good = JsonValue::parse(
      R"({"price":1.5,"flag":true,"names":["a","b"],"object":{"k":[1]},"pair":["HK",80],"any":null})");
  // Every payload argument is valid here, so only the state not yet handed to the app can make the
  // call fail.
  const auto [unmanaged_ok, unmanaged] = invoke("get_tws_chart_data", good);
  EXPECT_FALSE(unmanaged_ok);
  EXPECT_EQ(unmanaged.get<std::string>().rfind("state not managed for field `state` on command `get_tws_chart_data`", 0),
            0u);
  auto counter = std::make_shared<Counter>();
  t.app.manage(counter);
  const auto [ok, value] = invoke("get_tws_chart_data", good);
  ASSERT_TRUE(ok) << value.dump();
  EXPECT_EQ(value.dump(),
            R"({"price":1.5,"flag":true,"names":["a","b"],"object":{"k":[1]},"pair":{"market":"HK","port":80},"any":null})");
  EXPECT_EQ(counter->value, 1);
  struct Case {
    const char* key;
    const char* value;
  };
  // One wrong argument for each case: a number given as text, a flag given as the number 1, a list
  // with a wrong element or no list at all, an array for an object, and a record short of its port
  // in both forms.
  const Case bad[] = {{"price", R"("1")"},      {"flag", "1"},           {"names", R"(["a",1])"}, {"names", R"("a")"},
                      {"object", "[1]"},        {"pair", R"({"market":"US"})"}, {"pair", R"(["US"])"}};
  for (const Case& c : bad) {
    JsonValue args = good;
    args[c.key] = JsonValue::parse(c.value);
    const auto [bad_ok, text] = invoke("get_tws_chart_data", args);
    EXPECT_FALSE(bad_ok) << c.key << c.value;
    EXPECT_EQ(text.get<std::string>().rfind(std::string("invalid args `") + c.key + "`", 0), 0u) << text;
  }
  // Still the single run from the good call; none of the bad ones reached the body.
  EXPECT_EQ(counter->value, 1);
  JsonValue missing_any = good;
  missing_any.erase("any");
  EXPECT_FALSE(invoke("get_tws_chart_data", missing_any).first);  // a JSON value is required; null is a value
}

TEST_F(BinderTest, RepliesAreWrittenByKind) {
  // A body that returns nothing answers with null.
  EXPECT_EQ(invoke("stop_ibtws_service", JsonValue::object()), std::make_pair(true, JsonValue(nullptr)));
  EXPECT_EQ(invoke("read_ibtws_log", JsonValue::object()), std::make_pair(true, JsonValue("a \"log\"\n")));
  EXPECT_EQ(invoke("request_tws_account", JsonValue::object()).second.dump(), R"({"market":"US","port":7})");
  // The body succeeds, but its bytes are not valid UTF-8 and cannot be written as JSON, so the
  // call turns into an error.
  const auto [ok, text] = invoke("request_futu_account", JsonValue::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.get<std::string>().rfind("JSON error: ", 0), 0u) << text;
  EXPECT_EQ(invoke("read_futu_log", JsonValue::object()), std::make_pair(false, JsonValue("Log file path not found.")));
}

TEST_F(BinderTest, RepliesArriveInCompletionOrder) {
  std::vector<std::uint64_t> order;
  std::mutex mutex;
  std::vector<std::future<void>> done;
  for (std::uint64_t ms : {300u, 10u}) {
    // invoke blocks, so each call needs its own thread. ms is captured by value because the loop
    // variable is gone by the time the thread may read it.
    done.push_back(std::async(std::launch::async, [&, ms] {
      const auto answer = invoke("search_stock_on_tws", JsonValue{{"ms", ms}});
      std::lock_guard held(mutex);
      order.push_back(answer.second.get<std::uint64_t>());
    }));
    // Gives the 300 ms call a head start, so it is sent first. The second should answer at about
    // 20 + 10 = 30 ms, long before it; handling calls one after another would give 300, 10.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Waits for both threads, and rethrows anything they threw, before order is read without the
  // lock.
  for (auto& d : done) d.get();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{10, 300}));
}

TEST_F(BinderTest, ASyncRowDecodesEverythingBeforeItRuns) {
  // The first argument is good and the second is not. The counter staying at 0 shows that the body
  // does not start on a partly decoded call.
  EXPECT_EQ(invoke("set_trade_alert_preferences", JsonValue{{"systemNotifications", true}, {"audio", "yes"}}).first,
            false);
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(invoke("set_trade_alert_preferences", JsonValue{{"systemNotifications", true}, {"audio", false}}),
            std::make_pair(true, JsonValue(nullptr)));
  EXPECT_EQ(*ran, 1);
}

}  // namespace
