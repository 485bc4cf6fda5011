#pragma once
// A conversation against the in-process fake model service: a temporary
// agent home whose config.toml names the fake as a Responses provider, a
// one-thread runtime, and helpers that read the conversation's events.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/codec/record.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/session/ordano.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace session_test {

using nlohmann::json;

inline json sse_event(const std::string& type, json body = json::object()) {
  body["type"] = type;
  return body;
}

inline json usage_of(int input, int output) {
  return {{"input_tokens", input}, {"input_tokens_details", nullptr}, {"output_tokens", output},
          {"output_tokens_details", nullptr}, {"total_tokens", input + output}};
}

inline json completed(const std::string& id, const json& usage = nullptr) {
  json response = {{"id", id}};
  if (!usage.is_null()) response["usage"] = usage;
  return sse_event("response.completed", {{"response", response}});
}

// A streamed reply with one function call "shell" running `command`.
inline json shell_call_reply(const std::vector<std::string>& command, const std::string& call_id = "call-1",
                             const json& usage = nullptr) {
  const json arguments = {{"command", command}};
  return {{"sse",
           {sse_event("response.created", {{"response", {{"id", "r-" + call_id}}}}),
            sse_event("response.output_item.done",
                      {{"item",
                        {{"type", "function_call"}, {"name", "shell"}, {"arguments", arguments.dump()},
                         {"call_id", call_id}}}}),
            completed("r-" + call_id, usage)}}};
}

// A streamed assistant message `text`, its delta first.
inline json message_reply(const std::string& text, const json& usage = nullptr) {
  const json item = {{"type", "message"}, {"role", "assistant"}, {"id", "m1"},
                     {"content", {{{"type", "output_text"}, {"text", text}}}}};
  json added = item;
  added["content"][0]["text"] = "";
  return {{"sse",
           {sse_event("response.created", {{"response", {{"id", "r-m"}}}}),
            sse_event("response.output_item.added", {{"item", added}}),
            sse_event("response.output_text.delta", {{"delta", text}}),
            sse_event("response.output_item.done", {{"item", item}}), completed("r-m", usage)}}};
}

// A reply that ends without "response.completed".
inline json cut_short_reply() {
  return {{"sse", {sse_event("response.created", {{"response", {{"id", "r-cut"}}}})}}};
}

// A one-way gate between threads: wait() returns true once open() was
// called, or false after `timeout`.
class Latch {
 public:
  void open() {
    {
      std::lock_guard held(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock held(mutex_);
    return opened_.wait_for(held, timeout, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Before its reply to the nth request (counting from 1), the fake service
// runs actions[n] on its own thread: there a test holds a reply, or lets
// another go, at a known point of the conversation.
inline void before_replies(quenlor::testing::FakeModelServer& server, std::map<int, std::function<void()>> actions) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server.before_reply([count, actions = std::move(actions)] {
    if (const auto it = actions.find(++*count); it != actions.end()) it->second();
  });
}

struct SessionFixture : ::testing::Test {
  test_support::TempFolder folder;
  std::filesystem::path home = folder.path() / "home";
  std::filesystem::path workspace = folder.path() / "ws";
  test_support::ScopedEnv home_env{"QUENLOR_HOME", home.string()};
  // Login shells read the machine user's profile otherwise.
  test_support::ScopedEnv user_home{"HOME", (folder.path()).string()};
  test_support::ScopedEnv key{"FAKE_MODEL_KEY", std::string("test-key")};
  quenlor::testing::FakeModelServer server;

  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::shared_ptr<quenlor::async::BlockingPool> pool = std::make_shared<quenlor::async::BlockingPool>(4);
  std::thread runner;
  std::shared_ptr<ordano::Ordano> ordano;
  std::vector<ordano::Event> seen;
  bool file_tools = false;  // the file tools' handlers as well

  SessionFixture() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(workspace);
    runner = std::thread([this] { io.run(); });
  }
  ~SessionFixture() override {
    if (ordano) shut_down_left_session();
    ordano.reset();
    work.reset();
    // What the session leaves behind (its recorder's last acknowledgements,
    // handles closing) runs out before the runtime goes: a thread that
    // completes a wait on a destroyed runtime is the fault otherwise seen.
    for (int i = 0; i < 200 && !io.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io.stop();
    runner.join();
    server.stop();
  }

  // A test that ends without shutting its conversation down gets it shut
  // down here, bounded, so that the session's own threads are done first.
  void shut_down_left_session() {
    try {
      auto handle = ordano;
      auto submitting = [handle]() -> boost::asio::awaitable<std::string> {
        // Named and moved in: g++ 12 destroys an aggregate with a
        // destructor built inside a co_await expression twice.
        ordano::Op shutdown{ordano::Op::Shutdown{}};
        co_return co_await handle->submit(std::move(shutdown));
      };
      auto submitted = boost::asio::co_spawn(io, submitting(), boost::asio::use_future);
      if (submitted.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return;
      submitted.get();
      for (;;) {
        auto event = next(std::chrono::seconds(5));
        if (!event || event->msg.tag() == "shutdown_complete") return;
      }
    } catch (...) {
      // Already shut down: its stream has ended.
    }
  }

  void write_config(const std::string& extra = "", const std::string& provider_extra = "") {
    std::ofstream(home / "config.toml") << "model = \"zuz-5.1-ordano-max\"\n"
                                           "model_provider = \"fake\"\n"
                                        << extra
                                        << "\n[model_providers.fake]\nname = \"fake\"\nbase_url = \""
                                        << server.url("/v1")
                                        << "\"\nwire_api = \"responses\"\nenv_key = \"FAKE_MODEL_KEY\"\n"
                                        << provider_extra;
  }

  ordano::Config build_config() {
    ordano::ConfigOverrides overrides;
    overrides.cwd = workspace;
    return ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
  }

  ordano::SpawnOptions spawn_options() {
    ordano::SpawnOptions options;
    options.runtime.executor = io.get_executor();
    options.runtime.blocking = pool;
    options.runtime.self_exe = std::filesystem::path(ORDANO_TOOL);
    options.handlers = ordano::with_mcp_handlers(ordano::with_command_handlers());
    if (file_tools) options.handlers = ordano::with_file_handlers(std::move(options.handlers));
    return options;
  }

  // Spawns the conversation on the runtime's thread.
  void spawn(ordano::Config config, ordano::InitialHistory history = {}) {
    auto auth = ordano::AuthManager::shared(config.ordano_home, true, config.cli_auth_credentials_store_mode);
    auto models = std::make_shared<ordano::ModelsManager>(auth);
    auto options = spawn_options();
    // A failure comes back as a value: an exception handed from the
    // runtime's thread through the future would be released on both.
    using Spawned = std::variant<ordano::OrdanoSpawnOk, ordano::OrdanoErr>;
    auto spawning = [&]() -> boost::asio::awaitable<Spawned> {
      try {
        co_return ordano::Ordano::spawn(std::move(config), auth, models, std::move(history),
                                        ordano::SessionSource{ordano::SessionSource::Exec{}}, options);
      } catch (const ordano::OrdanoErr& e) {
        co_return e;
      }
    };
    Spawned spawned = boost::asio::co_spawn(io, spawning(), boost::asio::use_future).get();
    if (auto* failure = std::get_if<ordano::OrdanoErr>(&spawned)) throw ordano::OrdanoErr(*failure);
    ordano = std::get<ordano::OrdanoSpawnOk>(spawned).ordano;
  }

  std::string submit(ordano::Op op) {
    auto handle = ordano;
    auto submitting = [handle, op = std::move(op)]() mutable -> boost::asio::awaitable<std::string> {
      co_return co_await handle->submit(std::move(op));
    };
    return boost::asio::co_spawn(io, submitting(), boost::asio::use_future).get();
  }

  std::string submit_text(const std::string& text) {
    return submit(ordano::Op{ordano::Op::UserInput{{ordano::UserInput{ordano::UserInput::Text{text, std::nullopt}}}}});
  }

  // The next event, or none after `timeout`.
  std::optional<ordano::Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto handle = ordano;
    auto reading = [handle]() -> boost::asio::awaitable<ordano::Event> { co_return co_await handle->next_event(); };
    if (!pending_) pending_ = boost::asio::co_spawn(io, reading(), boost::asio::use_future);
    if (pending_->wait_for(timeout) != std::future_status::ready) return std::nullopt;
    auto future = std::move(*pending_);
    pending_.reset();
    auto event = future.get();
    seen.push_back(event);
    return event;
  }

  // Events up to and including the first of `kind` (as JSON objects).
  std::vector<json> until(const std::string& kind, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::vector<json> out;
    for (;;) {
      auto event = next(timeout);
      if (!event) {
        ADD_FAILURE() << "no " << kind << " event";
        return out;
      }
      out.push_back(json::parse(quenlor::codec::to_json_text(*event)));
      if (event->msg.tag() == kind) return out;
    }
  }

  static std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["msg"]["type"].get<std::string>());
    return out;
  }
  static const json* first_of(const std::vector<json>& events, const std::string& kind) {
    for (const auto& e : events)
      if (e["msg"]["type"] == kind) return &e;
    return nullptr;
  }

 private:
  std::optional<std::future<ordano::Event>> pending_;
};

}  // namespace session_test
