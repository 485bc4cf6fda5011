// The mutation engine's turns against build/tests/fake-model-api: each in
// its own folder under the agent home with the program's sandbox around its
// commands, within its deadline, carrying only its session user's
// credentials, mirrored to the web view as log lines.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/account/auth_manager.h"
#include "app/evolution/evaluation_config.h"
#include "app/evolution/mutation_engine.h"
#include "common/async/blocking_pool.h"
#include "common/async/run_blocking.h"
#include "common/keyring/keyring.h"
#include "ordano/model/request_headers.h"
#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace quenlor::app::evolution;
using nlohmann::json;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;

// The whole text travels as one chunk, so a test can compare a turn's result with the very string
// it scripted.
json text_stream(const std::string& text) { return quenlor::testing::chat_chunks_reply({text}, true); }
// A reply that calls a tool instead of answering. The engine runs the command and asks the model
// again, so a script needs one more reply after each of these.
json shell(const std::vector<std::string>& command, const std::string& id) {
  return quenlor::testing::chat_tool_call_reply("shell", json{{"command", command}}, id);
}
// One route holds the replies, which are handed out in list order, one per request.
json script_of(std::vector<json> replies) { return {{"routes", {{"POST /v1/chat/completions", replies}}}}; }

class MutationTurns : public ::testing::Test {
 protected:
  // The threads start in the constructor's body, when every member, including those declared after
  // threads_, is already built. work_ keeps run() from returning while nothing is queued yet.
  MutationTurns() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  // The order matters: let go of the work guard, stop the context, then join. The threads must be
  // gone before the members they use are destroyed, and destroying a std::thread that is still
  // joinable would terminate the process.
  ~MutationTurns() override {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }

  // Replaces the session in place through the auth manager and waits for the edit, so the next
  // line of a test already sees the new user. Calling it again switches users under an engine that
  // exists already.
  void sign_in(const std::string& user, const std::string& email, const std::string& token) {
    quenlor::async::run_blocking(auth_->edit([=, this](quenlor::app::AuthSessionInner& inner) {
      inner.user_id = user;
      inner.email = email;
      inner.access_token = token;
      inner.refresh_token = "refresh";
      // One hour ahead on the manager's own clock, so the session does not run out while a test is
      // under way.
      inner.expires_at = auth_->now() + 3600;
    }));
  }

  // The engine is bound to "user-1" whoever is signed in; the tests about other users rest on
  // that. Its emitter points back at the fixture, so it must not outlive the test body.
  OrdanoMutationEngine engine(const FakeModelApiProcess& api, std::chrono::seconds timeout = std::chrono::seconds(60),
                              std::optional<std::string> escalation = std::nullopt) {
    OrdanoMutationEngineOptions options;
    options.agent_config = pure_mutation_agent_config("zuz-5", "instructions", agent_home_);
    options.agent_config.base_url = api.url();
    options.agent_home = agent_home_;
    options.session_id = "session-1";
    // The stem begins the name of each turn's folder: the first turn works in "stem-1".
    options.folder_stem = "stem";
    // A shared counter that the engine reads for its log lines; nothing here advances it, so every
    // line should carry iteration_index 4.
    options.current_step_index = std::make_shared<std::atomic<std::uint64_t>>(4);
    // Lines can arrive on either thread of context_, hence the lock. Dumping and parsing again
    // turns the program's own JSON type into the one the tests compare with.
    options.emitter = [this](std::string_view event, const quenlor::codec::JsonValue& payload) {
      std::lock_guard held(mutex_);
      EXPECT_EQ(event, "vazozizuvir_log");
      lines_.push_back(json::parse(payload.dump()));
    };
    options.escalation_model = std::move(escalation);
    options.auth = auth_;
    options.user_id = "user-1";
    options.runtime.executor = context_.get_executor();
    options.runtime.blocking = blocking_;
    options.runtime.self_exe = fs::path(QUENLOR_PROGRAM);
    options.runtime.turn_timeout = timeout;
    return OrdanoMutationEngine::make(std::move(options));
  }

  // Blocks the test's thread, not one of the context's, so both workers stay free to drive the
  // turn. An exception thrown inside the coroutine comes out of get().
  vesko::evolution::error::Result<std::string> turn(OrdanoMutationEngine& e, std::string prompt = "mutate it") {
    auto done = asio::co_spawn(context_, e.submit_turn(std::move(prompt), json{{"type", "object"}}), asio::use_future);
    return done.get();
  }

  // Returns a copy made under the lock, so a test can walk it without holding up the emitter.
  std::vector<json> lines() {
    std::lock_guard held(mutex_);
    return lines_;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const json& line : lines()) out.push_back(line["kind"]);
    return out;
  }
  // The work folder has to exist as well as be empty. Without the first condition the check would
  // also pass for a turn that never made a folder.
  bool no_turn_folder_left() const {
    const fs::path work = agent_home_ / "work";
    return fs::is_directory(work) && fs::is_empty(work);
  }

  // Members are built in this order and destroyed in reverse: the paths derive from folder_, and
  // the folder itself goes after everything that may still use it.
  TempFolder folder_;
  fs::path home_ = folder_ / "home";
  fs::path agent_home_ = folder_ / "home" / "agent";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv quenlor_home_{"QUENLOR_HOME", (home_ / ".quenlor").string()};
  asio::io_context context_;
  // Optional so that the destructor can drop the guard early, before it joins the threads.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
  std::vector<std::thread> threads_;
  // Must stand before auth_, whose initializer takes a raw pointer to this pool; destruction in
  // reverse order then keeps the pool alive longer than the fixture's hold on the manager.
  std::shared_ptr<quenlor::async::BlockingPool> blocking_ = std::make_shared<quenlor::async::BlockingPool>(2);
  std::shared_ptr<quenlor::app::AuthManager> auth_ = [this] {
    quenlor::app::AuthManager::Options options;
    options.pool = blocking_.get();
    // Credentials stay in memory, so the tests neither read nor change the machine's own keychain.
    options.keychain = std::make_shared<quenlor::keyring::MemoryKeyringStore>();
    options.home = folder_ / "auth-home";
    return std::make_shared<quenlor::app::AuthManager>(std::move(options));
  }();
  std::mutex mutex_;
  std::vector<json> lines_;
};

TEST_F(MutationTurns, ATurnRepliesLogsItsLinesAndCarriesItsUsersCredentials) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  // Another delegate for the whole process: these turns never use it.
  ordano::register_global_request_auth_delegate(std::make_shared<ordano::StaticAuthHeaders>(
      std::map<std::string, std::string>{{"Authorization", "Bearer other"}}));
  TempFolder own;
  FakeModelApiProcess api(own, script_of({text_stream(R"({"blocks":{"entry":"Buy = 1;"},"note":"n"})")}));
  auto e = engine(api);
  // The prompt quotes a parse error from an earlier attempt. The engine should log that as a line
  // of its own, before the prompt.
  const auto result = turn(e, "**Parse Error:** expected value\n**Your Previous Response:** x");
  // Taken back before the first ASSERT, which may leave the function early; the registration is
  // process-wide and would otherwise reach later tests.
  ordano::register_global_request_auth_delegate(nullptr);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result.value(), R"({"blocks":{"entry":"Buy = 1;"},"note":"n"})");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer tok-ann");
  EXPECT_EQ(requests[0]["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(requests[0]["body"]["model"], "zuz-5");
  const auto k = kinds();
  // Five is the number of kinds named below: proposal_context, parse_error, prompt, task_started
  // and response. It is an ASSERT because the next lines index into the list.
  ASSERT_GE(k.size(), 5u);
  EXPECT_EQ(k[0], "proposal_context");
  EXPECT_EQ(k[1], "parse_error");
  EXPECT_EQ(k[2], "prompt");
  EXPECT_NE(std::find(k.begin(), k.end(), "task_started"), k.end());
  EXPECT_EQ(k.back(), "response");
  const auto all = lines();
  EXPECT_EQ(all[0]["data"]["context_policy"], "fresh_with_explicit_attempt_history");
  EXPECT_EQ(all[1]["message"], "expected value");
  EXPECT_EQ(all.back()["message"], result.value());
  for (const json& line : all) {
    EXPECT_EQ(line["session_id"], "session-1");
    EXPECT_EQ(line["iteration_index"], 4);
  }
  // The conversation and its delegate are gone with the turn.
  EXPECT_EQ(ordano::api::get_registered_request_auth_delegate(all[0]["data"]["conversation_id"]), nullptr);
  // Checked after the result is in, so the folder must be removed before the turn reports back.
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(MutationTurns, StagnationEscalatesTheModel) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  TempFolder own;
  FakeModelApiProcess api(own, script_of({text_stream("{}"), text_stream("{}")}));
  auto e = engine(api, std::chrono::seconds(60), "strong-9");
  // The signal is shared with the engine and read at each turn. At 1 the configured model is kept,
  // at 2 the escalation model takes over, so the same engine sends "zuz-5" first and "strong-9"
  // second.
  e.stagnation_signal()->store(1);
  ASSERT_TRUE(turn(e));
  e.stagnation_signal()->store(2);
  ASSERT_TRUE(turn(e));
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"]["model"], "zuz-5");
  EXPECT_EQ(requests[1]["body"]["model"], "strong-9");
  std::vector<std::string> escalations;
  // Only the second turn may announce an escalation, so exactly one such line is expected from
  // both turns together.
  for (const json& line : lines()) {
    if (line["kind"] == "model_escalation") escalations.push_back(line["message"]);
  }
  EXPECT_EQ(escalations, (std::vector<std::string>{"Search stagnating (2 flat proposal windows) \xE2\x80\x94 "
                                                   "escalating mutation model to strong-9"}));
}

TEST_F(MutationTurns, CommandsRunInTheTurnsFolderOnly) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  TempFolder own;
  // Two tool calls and a closing text make three requests, each later one carrying the result of
  // the command before it. The touch aims at the home folder, outside the turn's own.
  FakeModelApiProcess api(own, script_of({shell({"pwd"}, "call-1"), shell({"touch", (home_ / "x").string()}, "call-2"),
                                          text_stream("{}")}));
  auto e = engine(api);
  const auto result = turn(e);
  ASSERT_TRUE(result) << result.error().display();
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The model was told where the command ran: the turn's own folder.
  const std::string folder = (agent_home_ / "work" / "stem-1").string();
  // requests[1] is the one sent after pwd, so the folder's path in it comes back as the command's
  // output.
  EXPECT_NE(requests[1]["body"].dump().find(folder), std::string::npos) << requests[1]["body"].dump();
  // The sandbox has to stop the write itself; the turn still ends well, since a failed command is
  // just another result for the model.
  EXPECT_FALSE(fs::exists(home_ / "x"));
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(MutationTurns, AStalledStreamEndsAtTheDeadline) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  TempFolder own;
  json stalled = quenlor::testing::chat_chunks_reply({"{"});
  stalled["sse"].erase(stalled["sse"].size() - 1);  // no [DONE]: the stream stays open
  stalled["stall"] = true;
  FakeModelApiProcess api(own, script_of({stalled}));
  auto e = engine(api, std::chrono::seconds(2));
  const auto started = std::chrono::steady_clock::now();
  const auto result = turn(e);
  // Forty seconds leaves a slow machine plenty of room beyond the two-second deadline, yet stays
  // under the fixture's default of sixty, so a turn that ignored its own timeout would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "mutation engine failed: Mutation turn timed out after 2 seconds");
  const auto all = lines();
  ASSERT_FALSE(all.empty());
  // A turn cut off by its deadline must clean up like a finished one: no delegate stays registered
  // for its conversation, and no folder stays behind.
  EXPECT_EQ(ordano::api::get_registered_request_auth_delegate(all[0]["data"]["conversation_id"]), nullptr);
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(MutationTurns, AnotherSignedInUserGetsNoRequestOut) {
  sign_in("user-2", "bob@example.com", "tok-bob");
  TempFolder own;
  FakeModelApiProcess api(own, script_of({text_stream("{}")}));
  auto e = engine(api);
  const auto result = turn(e);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "mutation engine failed: " + std::string(kDifferentUserText));
  EXPECT_TRUE(api.requests().empty());
  // The refusal comes before the turn logs anything, so not even the opening proposal_context line
  // is there.
  EXPECT_TRUE(lines().empty());
  // Signed out: the sign-in's own text.
  quenlor::async::run_blocking(auth_->logout());
  // The same engine is asked again, which shows that the sign-in is looked at for every turn and
  // not just when the engine is made.
  const auto signed_out = turn(e);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().display(), "mutation engine failed: AUTH_SESSION_EXPIRED");
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(MutationTurns, AModelServiceFailureFailsTheTurnWithItsFirstError) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  TempFolder own;
  FakeModelApiProcess api(own, script_of({quenlor::testing::api_error_reply("the model is gone", 400)}));
  auto e = engine(api);
  const auto result = turn(e);
  ASSERT_FALSE(result);
  // Gathers the error lines in order while making sure that a failed turn never logs a response.
  std::vector<std::string> errors;
  for (const json& line : lines()) {
    if (line["kind"] == "error") errors.push_back(line["message"]);
    EXPECT_NE(line["kind"], "response");
  }
  ASSERT_FALSE(errors.empty());
  // The turn's error is the fixed prefix followed by the first logged error, word for word; later
  // error lines do not replace it.
  EXPECT_EQ(result.error().display(), "mutation engine failed: " + errors.front());
  EXPECT_EQ(api.requests().size(), 1u) << "no retry of its own";
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(MutationTurns, TurnsOfOneEngineRunOneAfterTheOther) {
  sign_in("user-1", "ann@example.com", "tok-ann");
  TempFolder own;
  FakeModelApiProcess api(own, script_of({text_stream("{\"n\":1}"), text_stream("{\"n\":2}")}));
  auto e = engine(api);
  // Both turns are submitted before either is waited for, so it is the engine that has to keep
  // them apart.
  auto first = asio::co_spawn(context_, e.submit_turn("one", std::nullopt), asio::use_future);
  auto second = asio::co_spawn(context_, e.submit_turn("two", std::nullopt), asio::use_future);
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // Each turn's lines end with its response before the next conversation starts.
  std::vector<std::string> k = kinds();
  // Only the first and last kinds of a turn are kept. Turns that overlapped would show two
  // proposal_context lines in a row.
  std::vector<std::string> bounds;
  for (const std::string& kind : k) {
    if (kind == "proposal_context" || kind == "response") bounds.push_back(kind);
  }
  EXPECT_EQ(bounds, (std::vector<std::string>{"proposal_context", "response", "proposal_context", "response"}));
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(MutationTurns, ToolServerCredentialsAreTheBoundUsersOnly) {
  // Bound to a user before anyone has signed in: building it checks nothing, each request for
  // credentials does.
  DesktopZirCredentials credentials(auth_, "user-1");
  const auto ask = [&] { return asio::co_spawn(context_, credentials.credentials(), asio::use_future).get(); };
  sign_in("user-1", "ann@example.com", "tok-ann");
  const auto mine = ask();
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(mine.value().email, "ann@example.com");
  EXPECT_EQ(mine.value().access_token, "tok-ann");
  // The bound object is kept while the signed-in user changes; it must now refuse and not hand out
  // the new user's token.
  sign_in("user-2", "bob@example.com", "tok-bob");
  const auto theirs = ask();
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error(), kDifferentUserText);
}

}  // namespace
