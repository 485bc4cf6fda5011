// The evolution command rows as the dispatcher reaches them: which
// argument is decoded first, what a call that cannot be decoded answers,
// and the checks a body makes before it looks for a session, on an
// application without sessions, model or data.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "app/commands/strategy/evolution.h"
#include "app/evolution/create_session.h"
#include "app/evolution/sessions.h"
#include "app/shell/state/app_state.h"

namespace {

using Json = nlohmann::ordered_json;
using quenlor::codec::JsonValue;

// The rows that the bytes payload test walks through. The list is kept by hand, so a new row is
// covered there only once its name is added.
const char* const kRows[] = {
    "vazozizuvir_create_session",     "vazozizuvir_rehydrate_session",    "vazozizuvir_get_stats",
    "vazozizuvir_evolve_step",        "vazozizuvir_run_iterations",       "vazozizuvir_run_iterations_async",
    "vazozizuvir_analyze_experience", "vazozizuvir_cancel_session",       "vazozizuvir_close_session",
};

// Drives the commands through the real dispatcher. No AppState is managed at the start, so rows
// that take the state fail on it until a test calls manage_state. The constructor body runs after
// t_ has been built, and reaches the same services and registry through the shared pointers that
// t_ was given.
class EvolutionRows : public ::testing::Test {
 protected:
  EvolutionRows() {
    quenlor::app::evolution::install_evolution_sessions(*services_);
    quenlor::app::strategy::install_evolution_commands(*commands_);
  }
  // The destructor body runs before the members are destroyed, so the application and its runtime
  // are still there to carry the shutdown to its end.
  ~EvolutionRows() override { t_.app.runtime().block_on(quenlor::app::evolution::vazozizuvir_shutdown_all()); }

  // The application state without a sign-in manager.
  void manage_state() { t_.app.manage(std::make_shared<quenlor::app::AppState>()); }

  // Turns the reply callback into a result the test can wait for: the flag says whether the
  // command succeeded, the value is its answer or its error. After 10 seconds without a reply it
  // gives up with a failure reading "no answer", so a lost reply fails the test instead of hanging
  // it.
  std::pair<bool, JsonValue> invoke(const std::string& command, JsonValue args, bool bytes = false) {
    // Shared with the reply callback, so that a reply arriving after the wait has been given up
    // still has a promise to write to.
    auto answer = std::make_shared<std::promise<std::pair<bool, JsonValue>>>();
    quenlor::app::Call call;
    call.command = command;
    call.args = std::make_shared<const JsonValue>(std::move(args));
    call.bytes_payload = bytes;
    call.reply = quenlor::app::Reply([answer](bool ok, const JsonValue& value) { answer->set_value({ok, value}); });
    t_.app.dispatcher().dispatch_or_reject(std::move(call));
    // Taking the future after the dispatch loses nothing: a reply that has already come is kept in
    // the promise's shared state.
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
  // Expects a failure and returns its text. An error that is not a string comes back as JSON text,
  // and an unexpected success is reported but still returned, so the caller's comparison runs as
  // well.
  std::string error(const std::string& command, JsonValue args, bool bytes = false) {
    auto [good, value] = invoke(command, std::move(args), bytes);
    EXPECT_FALSE(good) << command << " succeeded: " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // These two must stay declared before t_, whose initialiser uses both.
  std::shared_ptr<quenlor::app::AppServices> services_ = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands_ = std::make_shared<quenlor::app::CommandRegistry>();
  app_testing::TestApp t_{services_, commands_};
};

TEST_F(EvolutionRows, TheStateIsDecodedBeforeParamsWhereARowTakesIt) {
  struct Case {
    const char* command;
    Json args;
    std::string error;  // the start of the answer
  };
  const std::string unknown_params = R"(invalid args `params` for command `vazozizuvir_evolve_step`: )";
  // The empty object lacks params as well, yet creation complains about the state, which shows
  // what is decoded first. Cancelling with the same empty object fails on params, because that row
  // does not take the state.
  const Case cases[] = {
      {"vazozizuvir_create_session", Json::object(),
       "state not managed for field `state` on command `vazozizuvir_create_session`"},
      {"vazozizuvir_rehydrate_session", Json{{"params", 5}},
       "state not managed for field `state` on command `vazozizuvir_rehydrate_session`"},
      {"vazozizuvir_get_stats", Json{{"params", {{"sessionId", "s"}}}},
       "state not managed for field `state` on command `vazozizuvir_get_stats`"},
      // Rows without the state run without it.
      {"vazozizuvir_evolve_step", Json{{"params", {{"sessionId", "s"}}}}, "Session not found: s"},
      {"vazozizuvir_cancel_session", Json::object(),
       "invalid args `params` for command `vazozizuvir_cancel_session`: command vazozizuvir_cancel_session missing "
       "required key params"},
      {"vazozizuvir_run_iterations_async", Json{{"params", {{"sessionId", "s"}}}}, "Session not found: s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string text = error(c.command, c.args);
    // Only the start is compared, which also proves that no other failure was reported ahead of
    // the expected one.
    EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
  }
  // Closing an unknown session is answered as a success with status "not_found", unlike stepping
  // or cancelling, which fail with "Session not found".
  EXPECT_EQ(invoke("vazozizuvir_close_session", Json{{"params", {{"sessionId", "s"}}}}).second,
            Json({{"success", true}, {"session_id", "s"}, {"status", "not_found"}}));
}

TEST_F(EvolutionRows, ABytesPayloadFailsOnParams) {
  // Without this, the rows that take the state would stop at the missing state and never reach
  // params.
  manage_state();
  for (const char* command : kRows) {
    SCOPED_TRACE(command);
    // The whole text is compared. The arguments are an empty object here too, so it is the bytes
    // flag alone that turns the "missing required key" answer into this one.
    EXPECT_EQ(error(command, Json::object(), true), std::string("invalid args `params` for command `") + command +
                                                        "`: command " + command +
                                                        " expected a value for key params but the IPC call used a "
                                                        "bytes payload");
  }
}

TEST_F(EvolutionRows, RecordsThatDoNotReadAndTheChecksBeforeAnySession) {
  // With the state managed, decoding gets as far as params. The state still has no sign-in
  // manager, which is what the cases that need a user run into.
  manage_state();
  struct Case {
    const char* name;
    const char* command;
    Json params;
    std::string error;  // contained in the answer
  };
  // Complete except for generation, so the error can name no other field.
  const Json version = {{"id", "v1"}, {"code", "x"}, {"metrics", Json::object()}};
  // A case shows an order of checks by being wrong in two ways: creation in "python" has no user
  // either, yet it is the language that is reported. "ZIR" gets past that check, so case is
  // ignored. For -1, 1.5 and the numeric session id only the lead-in is compared, because the rest
  // is the decoder's wording.
  const Case cases[] = {
      {"a version without its generation", "vazozizuvir_rehydrate_session",
       {{"sessionId", "s"}, {"seedCode", "x"}, {"language", "zir"}, {"versions", {version}}},
       "invalid args `params` for command `vazozizuvir_rehydrate_session`: missing field `generation`"},
      {"a negative batch size", "vazozizuvir_run_iterations", {{"sessionId", "s"}, {"numIterations", -1}},
       "invalid args `params` for command `vazozizuvir_run_iterations`: "},
      {"a fractional report interval", "vazozizuvir_run_iterations_async",
       {{"sessionId", "s"}, {"reportInterval", 1.5}},
       "invalid args `params` for command `vazozizuvir_run_iterations_async`: "},
      {"a session id that is not text", "vazozizuvir_cancel_session", {{"sessionId", 7}},
       "invalid args `params` for command `vazozizuvir_cancel_session`: "},
      // Creation checks the language, then the user; restore the language,
      // then its saved settings.
      {"another language", "vazozizuvir_create_session", {{"initialCode", "x"}, {"language", "python"}},
       "Only 'zir' language is supported for VazozIzuvir sessions"},
      {"create without a user", "vazozizuvir_create_session", {{"initialCode", "x"}, {"language", "ZIR"}},
       "the sign-in manager is not set up"},
      {"restore of another language", "vazozizuvir_rehydrate_session",
       {{"sessionId", "s"}, {"seedCode", "x"}, {"language", "python"}},
       "Only 'zir' language is supported for VazozIzuvir sessions"},
      {"restore without its saved settings", "vazozizuvir_rehydrate_session",
       {{"sessionId", "s"}, {"seedCode", "x"}, {"language", "zir"}},
       "Cannot resume: the complete saved evaluation configuration is unavailable."},
      {"statistics of a session not in memory need the user", "vazozizuvir_get_stats", {{"sessionId", "s"}},
       "the sign-in manager is not set up"},
      // The session is looked up before the batch is sized.
      {"a zero batch of an unknown session", "vazozizuvir_run_iterations", {{"sessionId", "s"}, {"numIterations", 0}},
       "Session not found: s"},
      {"analysis of an unknown session", "vazozizuvir_analyze_experience", {{"sessionId", "s"}},
       "Session not found: s"},
      {"cancel of an unknown session", "vazozizuvir_cancel_session", {{"sessionId", "s"}}, "Session not found: s"},
  };
  for (const Case& c : cases) {
    // Traced by the case's name, since several cases share a command.
    SCOPED_TRACE(c.name);
    const std::string text = error(c.command, Json{{"params", c.params}});
    // Looks for the text anywhere in the answer, which is looser than the prefix test used for the
    // state.
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

}  // namespace
