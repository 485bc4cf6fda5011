/*
 * Checks how a command sent by name reaches its bound body and how one answer comes back. The
 * dispatch tests bind bodies in a CommandRegistry, build a TestApp around it, send a Call through
 * the dispatcher and read the outcome from Answers, which files replies under an id chosen by the
 * test. Bodies may answer from another thread, so tests wait on Answers before judging a result.
 * Answers is declared before the TestApp so that it is destroyed after it. The tests of the
 * command table, the registry and Reply work on those directly, without an app.
 */
#include "app/shell/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_test_support.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"

namespace {

using namespace quenlor::app;
using app_testing::JsonValue;
using ::testing::HasSubstr;

// The answers of calls, as the window would get them.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::pair<bool, JsonValue>>> got;  // in answer order

  // The callback captures this, so the Answers object must stay in place for as long as a reply
  // made here can still be answered. The lock is released before the notification, so a woken
  // waiter can take the mutex at once.
  Reply reply_for(std::string id) {
    return Reply([this, id](bool ok, const JsonValue& value) {
      {
        std::lock_guard held(mutex);
        got.push_back({id, {ok, value}});
      }
      changed.notify_all();
    });
  }
  // Returns the first answer filed under the id, so a test must not reuse an id: a second wait
  // would hand back the older answer. After ten seconds without one, the test is marked as failed
  // but goes on with false and null.
  std::pair<bool, JsonValue> wait(const std::string& id) {
    std::unique_lock held(mutex);
    std::pair<bool, JsonValue> out{false, nullptr};
    // The condition is tested under the mutex before sleeping, so an answer that arrived before
    // this call is found at once and its notification cannot be missed.
    const bool found = changed.wait_for(held, std::chrono::seconds(10), [&] {
      for (const auto& [i, answer] : got) {
        if (i == id) {
          out = answer;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(found) << "no answer for " << id;
    return out;
  }
  // Takes a snapshot without waiting, so it shows what has been answered up to this moment.
  std::vector<std::string> order() {
    std::lock_guard held(mutex);
    std::vector<std::string> out;
    for (const auto& [id, answer] : got) out.push_back(id);
    return out;
  }
};

// By default the call counts as coming from the web view; from_app marks one made by the
// application itself.
Call call_of(std::string command, JsonValue args, Reply reply, bool from_app = false) {
  Call call;
  call.command = std::move(command);
  call.args = std::make_shared<const JsonValue>(std::move(args));
  call.from_app = from_app;
  call.reply = std::move(reply);
  return call;
}

// An empty count means that the body has not stored anything, which keeps "did not run" apart from
// a stored number.
struct Badge {
  std::mutex mutex;
  std::optional<std::uint32_t> count;
};

// The body holds its own shared pointer to the badge. It decodes the argument before it touches
// the badge, so a decoding failure leaves the count as it was.
std::shared_ptr<CommandRegistry> registry_with_badge(std::shared_ptr<Badge> badge) {
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("set_dock_badge_count", [badge](CommandContext& call) -> JsonValue {
    const auto count = call.arg<std::uint32_t>("count");
    std::lock_guard held(badge->mutex);
    badge->count = count;
    return nullptr;
  });
  return commands;
}

TEST(CommandTable, HoldsTheRowsInOrderWithWhereTheyRun) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 161u);
  EXPECT_EQ(table.front().name, "start_ibtws_service");
  EXPECT_EQ(table[159].name, "notify_user_attention");
  // The areas' developer rows come last.
  EXPECT_EQ(table.back().name, "grafyn_monitor_open");
  EXPECT_TRUE(table.back().developer);
  std::size_t main_rows = 0;
  std::size_t longest = 0;
  // Starts above the longest name, 41, so the first row already replaces it.
  std::size_t shortest = 100;
  for (const CommandRow& row : table) {
    main_rows += row.runs_on == RunsOn::main;
    longest = std::max(longest, row.name.size());
    shortest = std::min(shortest, row.name.size());
  }
  EXPECT_EQ(main_rows, 10u);
  EXPECT_EQ(shortest, 11u);
  EXPECT_EQ(longest, 41u);
  CommandRegistry registry;  // refuses a name given twice
  const auto listing = registry.listing();
  ASSERT_EQ(listing.size(), 161u);
  // A fresh registry lists the table's rows before anything is bound to them.
  EXPECT_FALSE(listing[0].bound);
}

TEST(CommandTable, RowsAreBoundOnceAndOnlyRowsAre) {
  CommandRegistry registry;
  const SyncBody body = [](CommandContext&) -> JsonValue { return nullptr; };
  // The coroutine takes its context by value, so its frame owns a copy that stays valid across a
  // suspension; the synchronous body can work on a reference.
  const AsyncBody waits = [](CommandContext) -> boost::asio::awaitable<JsonValue> { co_return nullptr; };
  registry.bind("auth_logout", body);
  EXPECT_THROW(registry.bind("auth_logout", body), std::logic_error);
  EXPECT_THROW(registry.bind("no_such_command", body), std::logic_error);
  EXPECT_THROW(registry.bind("set_dock_badge_count", waits), std::logic_error);  // a main row cannot wait
  registry.bind("run_zir_scan", waits);
  EXPECT_NE(registry.find("auth_logout"), nullptr);
  // A known row without a body gives null, so find does not tell whether a name is in the table.
  EXPECT_EQ(registry.find("auth_login_email_password"), nullptr);  // a row nobody bound
  auto plugin = std::make_shared<Plugin>("store");
  registry.add_plugin(plugin);
  // Plugins clash by name, even when they are different objects.
  EXPECT_THROW(registry.add_plugin(std::make_shared<Plugin>("store")), std::logic_error);
}

// Names are matched exactly and whole; what is not found is rejected with
// the name as sent, and nothing runs.
TEST(Dispatch, UnknownNamesAreRejectedAsSent) {
  std::atomic<int> ran = 0;
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("auth_logout", [&ran](CommandContext&) -> JsonValue {
    ++ran;
    return nullptr;
  });
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  // Near misses of a bound name: one letter more, another case, a trailing space. The 42 letters
  // are one more than the longest row name, auth_login_email_password is a row without a body, and
  // no plugin called store was added.
  const std::string names[] = {"auth_logoutx", "Auth_logout", "", std::string(42, 'a'), "auth_logout ",
                               "auth_login_email_password", "plugin:store|get", "plugin:|"};
  for (const std::string& name : names) {
    t.app.dispatcher().dispatch_or_reject(call_of(name, JsonValue::object(), answers.reply_for(name)));
    const auto answer = answers.wait(name);
    EXPECT_FALSE(answer.first) << name;
    EXPECT_EQ(answer.second, "Command " + name + " not found");
  }
  EXPECT_EQ(ran, 0);
  // dispatch alone returns false for an unknown name and leaves the reply open, so its caller
  // still has to answer; dispatch_or_reject sends the rejection itself.
  Call untouched = call_of("nope", JsonValue::object(), answers.reply_for("nope"));
  EXPECT_FALSE(t.app.dispatcher().dispatch(untouched));
  EXPECT_FALSE(untouched.reply.answered());
}

TEST(Dispatch, ArgumentsAreDecodedBeforeTheBodyAndExtraKeysIgnored) {
  auto badge = std::make_shared<Badge>();
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, registry_with_badge(badge));
  struct Case {
    const char* args;
    bool ok;
    const char* error;
  };
  const std::string prefix = "invalid args `count` for command `set_dock_badge_count`: ";
  // Where error is null, just the prefix of the message is checked. The range cases sit on the
  // edge of 32 bits: 4294967295 is accepted and 4294967296 is refused. A key in another case
  // counts as missing.
  const Case cases[] = {
      {R"({})", false, "command set_dock_badge_count missing required key count"},
      {R"({"Count":3})", false, "command set_dock_badge_count missing required key count"},
      {R"({"count":-1})", false, "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":1.5})", false, nullptr},
      {R"({"count":"3"})", false, nullptr},
      {R"({"count":null})", false, nullptr},
      {R"({"count":7,"extra":{"ignored":true}})", true, nullptr},
      {R"({"count":4294967295})", true, nullptr},
  };
  for (const Case& c : cases) {
    {
      // Without this reset, the 7 stored by one accepted case would make the next look as if its
      // body had run.
      std::lock_guard held(badge->mutex);
      badge->count.reset();
    }
    t.app.dispatcher().dispatch_or_reject(
        call_of("set_dock_badge_count", JsonValue::parse(c.args), answers.reply_for(c.args)));
    const auto answer = answers.wait(c.args);
    EXPECT_EQ(answer.first, c.ok) << c.args;
    // Locked after the answer has come: holding this mutex during the wait would block the body
    // that has to store the count.
    std::lock_guard held(badge->mutex);
    if (c.ok) {
      EXPECT_EQ(answer.second, nullptr);
      EXPECT_TRUE(badge->count.has_value()) << c.args;
    } else {
      // Stops the test here, since reading a string out of another JSON type would throw.
      ASSERT_TRUE(answer.second.is_string()) << c.args;
      // Searching backwards from position 0 can match at the start alone, so this is a "starts
      // with" test.
      EXPECT_EQ(answer.second.get<std::string>().rfind(prefix, 0), 0u) << answer.second;
      if (c.error) {
        EXPECT_EQ(answer.second.get<std::string>(), prefix + c.error);
      }
      EXPECT_FALSE(badge->count.has_value()) << c.args;  // the body did not run
    }
  }
}

// Stands for a state type that nobody registers; it needs no content, as the lookup fails first.
struct Unmanaged {};

TEST(Dispatch, StatesThatWereNeverManagedAreNamed) {
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("auth_get_state", [](CommandContext& call) -> JsonValue {
    call.state<Unmanaged>("state");
    return nullptr;
  });
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  t.app.dispatcher().dispatch_or_reject(call_of("auth_get_state", JsonValue::object(), answers.reply_for("a")));
  EXPECT_EQ(answers.wait("a").second,
            "state not managed for field `state` on command `auth_get_state`. The state must be registered before "
            "the command is used.");
}

// Bodies fail by throwing: a text, or a value of their own.
TEST(Dispatch, WhatABodyThrowsIsTheRejection) {
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("auth_get_state", [](CommandContext&) -> JsonValue { throw AppError("not authenticated"); });
  commands->bind("auth_logout", [](CommandContext&) -> JsonValue {
    // A CommandError carries a JSON value, which arrives as that object and not as text.
    throw CommandError(JsonValue::parse(R"({"code":"E1"})"));
  });
  commands->bind("auth_refresh_profile", [](CommandContext) -> boost::asio::awaitable<JsonValue> {
    throw std::runtime_error("profile fetch failed: status 500");
    // Not reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of the awaitable.
    co_return nullptr;
  });
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  for (const char* name : {"auth_get_state", "auth_logout", "auth_refresh_profile"}) {
    // The three calls are sent before any wait, so their answers may come in any order; the ids
    // keep them apart.
    t.app.dispatcher().dispatch_or_reject(call_of(name, JsonValue::object(), answers.reply_for(name)));
  }
  EXPECT_EQ(answers.wait("auth_get_state").second, "not authenticated");
  EXPECT_EQ(answers.wait("auth_logout").second, JsonValue::parse(R"({"code":"E1"})"));
  EXPECT_EQ(answers.wait("auth_refresh_profile").second, "profile fetch failed: status 500");
}

// A runtime command that takes long never holds a main-thread command sent
// after it, and main-thread commands answer inside the dispatch.
TEST(Dispatch, ASlowRuntimeCommandDoesNotDelayALaterMainOne) {
  auto badge = std::make_shared<Badge>();
  auto commands = registry_with_badge(badge);
  commands->bind("run_zir_backtest", [](CommandContext) -> boost::asio::awaitable<JsonValue> {
    // The timer suspends the coroutine without blocking its thread, and half a second leaves the
    // main command ample time to answer first.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return "done";
  });
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  t.app.dispatcher().dispatch_or_reject(call_of("run_zir_backtest", JsonValue::object(), answers.reply_for("slow")));
  EXPECT_EQ(t.app.dispatcher().in_flight(), 1u);
  t.app.dispatcher().dispatch_or_reject(
      call_of("set_dock_badge_count", JsonValue::parse(R"({"count":1})"), answers.reply_for("main")));
  // Read without waiting: the main command's answer must already be there when its dispatch
  // returns, while the slow one is still missing.
  EXPECT_EQ(answers.order(), std::vector<std::string>{"main"});
  EXPECT_EQ(answers.wait("slow").second, "done");
  // The call leaves the list of calls in flight right after its answer.
  for (int i = 0; i < 500 && t.app.dispatcher().in_flight() != 0; ++i) {
    // Polls for at most 500 rounds of 2 ms, about a second, because the answer can be seen shortly
    // before the count drops.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(t.app.dispatcher().in_flight(), 0u);
}

TEST(Dispatch, SettleRejectsWhatIsStillRunningAndDropsLateAnswers) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = std::make_shared<std::shared_future<void>>(release->get_future().share());
  auto commands = std::make_shared<CommandRegistry>();
  commands->bind("run_zir_scan", [released](CommandContext&) -> JsonValue {
    // Blocks its thread until the test sets the promise, so the call is sure to be running when
    // settle gives up.
    released->wait();
    return "late";
  });
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  t.app.dispatcher().dispatch_or_reject(call_of("run_zir_scan", JsonValue::object(), answers.reply_for("scan")));
  // settle waits up to 50 ms, rejects what is left with the given text and returns how many calls
  // that was.
  EXPECT_EQ(t.app.dispatcher().settle(std::chrono::milliseconds(50), "application is exiting"), 1u);
  EXPECT_EQ(answers.wait("scan"), (std::pair<bool, JsonValue>{false, "application is exiting"}));
  // Lets the body finish; it waits without a timeout. The pause after it gives the late answer
  // time to show up if it were not dropped.
  release->set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.order().size(), 1u);
  EXPECT_EQ(t.app.dispatcher().settle(std::chrono::milliseconds(0), "x"), 0u);
}

// Plugin commands: those without the view's grant are refused to the web
// view before they run, and run for the application's own calls.
TEST(Dispatch, PluginCommandsHonourTheViewsGrant) {
  std::atomic<int> ran = 0;
  auto plugin = std::make_shared<Plugin>("ui-mcp");
  // The boolean is the web view's grant: true here, false for the next command.
  plugin->bind("list_docs", RunsOn::runtime, true, [&ran](CommandContext&) -> JsonValue {
    ++ran;
    return JsonValue::array();
  });
  plugin->bind("init_sqlite_resources", RunsOn::main, false, [&ran](CommandContext& call) -> JsonValue {
    ++ran;
    // Returns the flag, so the answer shows that the caller's origin reached the body.
    return call.from_app();
  });
  auto commands = std::make_shared<CommandRegistry>();
  commands->add_plugin(plugin);
  Answers answers;  // outlives the app, whose threads answer into it
  app_testing::TestApp t(nullptr, commands);
  // Sends and waits in one step, so the calls run one after another. The id is separate from the
  // name because one command is sent twice.
  const auto send = [&](const std::string& name, bool from_app, const std::string& id) {
    t.app.dispatcher().dispatch_or_reject(call_of(name, JsonValue::object(), answers.reply_for(id), from_app));
    return answers.wait(id);
  };
  EXPECT_EQ(send("plugin:ui-mcp|list_docs", false, "1"), (std::pair<bool, JsonValue>{true, JsonValue::array()}));
  EXPECT_EQ(send("plugin:ui-mcp|init_sqlite_resources", false, "2"),
            (std::pair<bool, JsonValue>{false, "Command plugin:ui-mcp|init_sqlite_resources is not allowed for the web view"}));
  // Still 1 after the refused call, so the refusal came before the body.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(send("plugin:ui-mcp|init_sqlite_resources", true, "3"), (std::pair<bool, JsonValue>{true, true}));
  // An unknown command of a known plugin and a command of an unknown plugin get the same "not
  // found" text, not the one about the grant.
  EXPECT_EQ(send("plugin:ui-mcp|ping", false, "4"),
            (std::pair<bool, JsonValue>{false, "Command plugin:ui-mcp|ping not found"}));
  EXPECT_EQ(send("plugin:other|list_docs", false, "5"),
            (std::pair<bool, JsonValue>{false, "Command plugin:other|list_docs not found"}));
}

TEST(Reply, AnswersOnce) {
  int delivered = 0;
  Reply reply([&](bool, const JsonValue&) { ++delivered; });
  // Copies share one answered state: resolving through the copy makes the later rejection through
  // the original return false, and the callback runs once.
  Reply copy = reply;
  EXPECT_TRUE(copy.resolve(1));
  EXPECT_FALSE(reply.reject_text("too late"));
  EXPECT_TRUE(reply.answered());
  EXPECT_EQ(delivered, 1);
}

}  // namespace
