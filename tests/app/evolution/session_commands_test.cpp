// The evolution commands on sessions in memory, through the application's
// dispatcher: background batches and their events, pauses for the
// mutator's question and the resume, cancel, single steps and synchronous
// batches, statistics during and after a batch, finalization with its
// held-out comparison, the full-tier report's cache, restore and close.
// The mutator is build/tests/fake-model-api, every child is scored on the
// bundled sample data (ACME, BOLT daily) by the in-process tool server,
// and the turns run under the program's sandbox.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/commands/strategy/evolution.h"
#include "app/evolution/batches.h"
#include "app/evolution/create_session.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/finalization.h"
#include "app/evolution/restore.h"
#include "app/evolution/sessions.h"
#include "app/evolution/stats.h"
#include "app/evolution/steps.h"
#include "app/shell/state/app_state.h"
#include "app/app_test_support.h"
#include "common/async/run_blocking.h"
#include "common/keyring/keyring.h"
#include "common/uuid.h"
#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/instruments/reference_tables.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app::evolution;
using Json = nlohmann::ordered_json;
using quenlor::app::App;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;

// Closes the block that a mutation may replace. The marker lines around it stay the same in every
// script built here.
const std::string kBlockEnd = "// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n";
// Only the line between the markers depends on the argument: seed_script(5) holds "fast = 5;", and
// the crossing rules and the stop below it stay fixed. Scripts with different values therefore
// differ in one line.
std::string seed_script(int fast) {
  return "// === EVOLVE-BLOCK: logic " + std::string(33, '=') + "\nfast = " + std::to_string(fast) + ";\n" + kBlockEnd +
         "Buy = Cross(MA(C, fast), MA(C, 30));\nSell = Cross(MA(C, 30), MA(C, fast));\n"
         "ApplyStop(stopTypeLoss, stopModePercent, 8);\n";
}

nlohmann::json streamed(const std::string& text) { return quenlor::testing::chat_chunks_reply({text}, true); }
// A mutation setting the fast period.
nlohmann::json mutation(int fast) {
  // The key "logic" names the block in seed_script whose content is replaced. mutation(6) thus
  // yields a child containing "fast = 6;" with the note "fast 6", which the tests look for.
  return streamed(Json{{"blocks", {{"logic", "fast = " + std::to_string(fast) + ";"}}},
                       {"full_rewrite", nullptr},
                       {"question", nullptr},
                       {"note", "fast " + std::to_string(fast)}}
                      .dump());
}
// No block is changed and a question is given, so the step produces no child and the batch pauses
// for the user.
nlohmann::json asks(const std::string& question) {
  return streamed(
      Json{{"blocks", Json::object()}, {"full_rewrite", nullptr}, {"question", question}, {"note", nullptr}}.dump());
}
// Makes one step fail: the model service answers with an HTTP error, so the mutator has nothing to
// build a child from.
nlohmann::json refused_request() { return {{"status", 400}, {"body", {{"error", {{"message", "no such model"}}}}}}; }
// Holds the reply back to keep a step open long enough for a test to act while it is in progress.
nlohmann::json delayed(nlohmann::json reply, int ms) {
  reply["delay_ms"] = ms;
  return reply;
}

// A sink that lets a test act on an event as it is delivered.
class ActingSink final : public quenlor::app::ViewSink {
 public:
  // Wraps the recording sink, so acting on an event does not keep it out of the record.
  explicit ActingSink(std::shared_ptr<app_testing::RecordingSink> record) : record_(std::move(record)) {}
  // Takes the act out under the lock, runs it without the lock, and records the event last. A test
  // that waits for a recorded event therefore knows that the act for it has already finished.
  std::optional<std::string> deliver(std::string_view event, const quenlor::codec::JsonValue& payload) override {
    std::function<void(const Json&)> act;
    {
      std::lock_guard held(mutex_);
      if (auto found = acts_.find(std::string(event)); found != acts_.end()) {
        // Moved out and erased, so an act fires once. In the first test the act on the end event
        // starts another batch; if it stayed, that batch's end would start a third and set the
        // same promise twice.
        act = std::move(found->second);
        acts_.erase(found);
      }
    }
    // Called with the mutex released, because an act may register another one or set off further
    // events, and std::mutex cannot be locked twice by one thread.
    if (act) act(payload);
    return record_->deliver(event, payload);
  }
  // One act per event name; a second registration before the event comes replaces the first.
  void on(const std::string& event, std::function<void(const Json&)> act) {
    std::lock_guard held(mutex_);
    acts_[event] = std::move(act);
  }

 private:
  std::shared_ptr<app_testing::RecordingSink> record_;
  std::mutex mutex_;
  std::map<std::string, std::function<void(const Json&)>> acts_;
};

class SessionCommands : public ::testing::Test {
 protected:
  // Process-wide set-up shared by the whole suite. The index file's path goes into the environment
  // first, as the reload after it is what reads the symbols.
  static void SetUpTestSuite() {
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 1);
    zir::reload_local_symbol_index();
    zir::install_function_library();
    zir::install_backtester_factory();
  }

  SessionCommands() {
    fs::current_path(QUENLOR_SOURCE_DIR);  // the sample data's folder is relative
    // Services and commands are filled before the app is built from them; the app then takes its
    // sink, its state and last the sign-in, which needs the app's runtime.
    install_evolution_sessions(*services_);
    quenlor::app::strategy::install_evolution_commands(*commands_);
    t_ = std::make_unique<app_testing::TestApp>(services_, commands_);
    // Wraps the sink TestApp already made, so t_->sink still sees every event while the wrapper
    // adds the acts.
    sink_ = std::make_shared<ActingSink>(t_->sink);
    t_->app.set_view_sink(sink_);
    auto state = std::make_shared<quenlor::app::AppState>();
    state->auth = auth_;
    t_->app.manage(state);
    sign_in("user-1", "ann@example.com");
  }
  ~SessionCommands() override {
    // Waits for the sessions to shut down while the app is still there: each one made by
    // add_session holds the runtime's executor, an unowned pointer to its blocking pool and an
    // emitter that refers to the app.
    t_->app.runtime().block_on(vazozizuvir_shutdown_all());
    t_.reset();
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous_);
  }

  // Runs on the app's runtime and waits for it. The token is built from the user id, so "user-1"
  // carries "tok-user-1".
  void sign_in(const std::string& user, const std::string& email) {
    t_->app.runtime().block_on(auth_->edit([=, this](quenlor::app::AuthSessionInner& inner) {
      inner.user_id = user;
      inner.email = email;
      inner.access_token = "tok-" + user;
      inner.refresh_token = "refresh";
      inner.expires_at = auth_->now() + 3600;
    }));
  }

  // Call it before add_session, which takes the server's address from api_. Several tests make
  // more requests than they list replies and count on the last reply being given again:
  // {mutation(6), refused_request()} gives one child and then a failure for every later step.
  void model(std::vector<nlohmann::json> replies) {
    api_ = std::make_unique<FakeModelApiProcess>(api_folder_,
                                                 nlohmann::json{{"routes", {{"POST /v1/chat/completions", replies}}}});
  }

  // A session over ACME and BOLT from 2018 to 2019, its seed scored.
  std::string add_session(const std::string& objective = "sharpe", std::optional<Json> validation = std::nullopt) {
    App& app = t_->app;
    SessionBlueprint blueprint;
    // A fresh id for each session; the seed's id is derived from it below, so tests can name the
    // seed without asking for it.
    blueprint.session_id = quenlor::new_uuid_v4();
    blueprint.auth = auth_;
    // The session belongs to this user whoever is signed in later, which the finalization test
    // uses.
    blueprint.user_id = "user-1";
    blueprint.agent_home = agent_home();
    blueprint.agent_config = pure_mutation_agent_config("zuz-5", "instructions", blueprint.agent_home);
    blueprint.agent_config.base_url = api_->url();
    blueprint.runtime.executor = app.runtime().executor();
    // A shared_ptr with an empty owner: it points at the runtime's pool but does not keep it
    // alive. The app owns the pool, hence the order in the fixture's destructor.
    blueprint.runtime.blocking =
        std::shared_ptr<quenlor::async::BlockingPool>(std::shared_ptr<void>(), &app.runtime().blocking());
    blueprint.runtime.self_exe = fs::path(QUENLOR_PROGRAM);
    blueprint.runtime.turn_timeout = std::chrono::seconds(60);
    // The conversation manager is made from the same configuration and runtime as the session and
    // then placed into that runtime, so the turns find it there.
    auto manager = vesko::evolution::engines::make_conversation_manager(blueprint.agent_config, blueprint.runtime);
    EXPECT_TRUE(manager) << manager.error();
    blueprint.runtime.manager = std::move(manager).value();
    blueprint.emitter = [&app](std::string_view event, const quenlor::codec::JsonValue& payload) {
      (void)app.emit(event, payload);
    };
    // The seed has a fast period of 5, and the scripted mutations start at 6, so each child's code
    // differs from the seed's.
    blueprint.seed_script = seed_script(5);
    // Two layers are merged below: base says where the data and the cache are, saved is the part
    // that a view would have stored with the session.
    ZirTradingConfig base;
    base.provider = "csv";
    base.data_dir = "data/market";
    // The cache lies in the fixture's temporary folder, so no test sees results cached by another.
    base.cache_dir = folder_ / "cache";
    ZirEvaluationConfigDto saved;
    saved.tickers = std::vector<std::string>{"ACME", "BOLT"};
    saved.start_date = "2018-01-02";
    saved.end_date = "2019-12-31";
    saved.provider = "csv";
    saved.objective = objective;
    saved.validation = std::move(validation);
    blueprint.setup = configure_zir_evaluation(base, saved, false);
    // Copied out first, because the blueprint is moved away on the next line.
    const std::string id = blueprint.session_id;
    auto session = assemble_session(std::move(blueprint));
    // Scores the seed and stores it under the id derived from the session's. Without this the
    // session would have no parent for a first child.
    app.runtime().block_on(seed_session(*session, oid_name_uuid(id)));
    // The call returns an error if there is one, so false means that the record was written.
    EXPECT_FALSE(write_finalization(session->finalization_path, created_finalization_record()));
    // Registered last: commands find a session by its id, and by now its seed is scored and its
    // record is on disk.
    app.runtime().block_on(register_session(id, std::move(session)));
    return id;
  }

  fs::path agent_home() const { return folder_ / "agent"; }
  fs::path record_of(const std::string& id) const { return finalization_path(agent_home(), id); }
  // Reads the raw file, since the tests compare its exact text, key order included. A missing file
  // reads as an empty string.
  std::string dialogue_text(const std::string& id) const {
    std::ifstream in(dialogue_path(record_of(id)));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string record_text(const std::string& id) const {
    std::ifstream in(record_of(id));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Copies the shared pointer while read access is held and lets go of the registry on return, so
  // a test can watch the flags without blocking a step. An unknown session gives null.
  std::shared_ptr<RunControl> control_of(const std::string& id) {
    auto held = quenlor::async::run_blocking(read_sessions());
    VazozIzuvirSession* session = held.find(id);
    return session != nullptr ? session->run_control : nullptr;
  }

  // Looks the seed up by its derived id; the session must be registered and seeded, as neither
  // lookup is checked.
  double seed_score(const std::string& id) {
    auto held = quenlor::async::run_blocking(read_sessions());
    return held.find(id)->controller.database().get(oid_name_uuid(id))->metrics.primary_score;
  }

  // The commands take their arguments under "params", so the tests write just the inner object.
  Json ok(const std::string& command, Json params) { return t_->ok(command, Json{{"params", std::move(params)}}); }
  std::string error(const std::string& command, Json params) {
    return t_->error(command, Json{{"params", std::move(params)}});
  }

  // The events of one session, from the n-th "vazozizuvir_begin" on, once
  // its end has come.
  std::vector<app_testing::Emitted> batch_events(std::size_t ends = 1) {
    // A deadline and not an endless wait: when an end never comes, the events so far are returned
    // and the test fails on its own expectations.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ends are counted over the app's whole life, so a test asks for 2 after its second batch, not
    // for 1 again.
    while (t_->sink->named("vazozizuvir_end").size() < ends && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return t_->sink->events();
  }
  // The events up to the n-th end, from the one before on.
  static std::vector<app_testing::Emitted> nth_batch(const std::vector<app_testing::Emitted>& events, std::size_t n) {
    // Cuts one batch out of the full record. For n = 2 nothing is kept until the first end has
    // been counted; from then on events are kept up to and including the second end.
    std::vector<app_testing::Emitted> out;
    std::size_t ends = 0;
    for (const auto& e : events) {
      // Kept before the end is counted, so that an end event belongs to the batch it closes and
      // not to the next one.
      if (ends == n - 1) out.push_back(e);
      if (e.event == "vazozizuvir_end" && ++ends == n) break;
    }
    return out;
  }
  // Reduces a batch to a short list that can be compared whole: events by name without their
  // prefix, so "vazozizuvir_child" becomes "child", and only the log lines that mark a step.
  static std::vector<std::string> batch_lines(const std::vector<app_testing::Emitted>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.event == "vazozizuvir_log") {
        const std::string kind = e.payload["kind"];
        const std::string message = e.payload["message"];
        // The mutation engine logs lines of kind "error" as well. Only those with the batch's own
        // prefix count here, or one failed step could show up several times.
        const bool batch_error = kind == "error" && message.rfind("Evolution step failed: ", 0) == 0;
        if (kind == "mutation_begin" || kind == "tool_call_end" || batch_error) out.push_back("log:" + kind);
      } else {
        out.push_back(e.event.substr(std::string("vazozizuvir_").size()));
      }
    }
    return out;
  }
  // Goes through to the end so that the latest match wins; without a match the result is a null
  // value.
  static Json last(const std::vector<app_testing::Emitted>& events, const std::string& name) {
    Json found;
    for (const auto& e : events) {
      if (e.event == name) found = Json::parse(e.payload.dump());
    }
    return found;
  }

  // Read while the members are being built, before the constructor's body moves to the source
  // folder.
  fs::path previous_ = fs::current_path();
  TempFolder folder_;
  ScopedEnv home_{"HOME", (folder_ / "home").string()};
  TempFolder api_folder_;
  std::unique_ptr<FakeModelApiProcess> api_;
  // Comes before auth_, which is given a raw pointer to this pool.
  std::shared_ptr<quenlor::async::BlockingPool> pool_ = std::make_shared<quenlor::async::BlockingPool>(2);
  std::shared_ptr<quenlor::app::AuthManager> auth_ = [this] {
    quenlor::app::AuthManager::Options options;
    options.pool = pool_.get();
    options.keychain = std::make_shared<quenlor::keyring::MemoryKeyringStore>();
    options.home = folder_ / "auth-home";
    return std::make_shared<quenlor::app::AuthManager>(std::move(options));
  }();
  std::shared_ptr<quenlor::app::AppServices> services_ = std::make_shared<quenlor::app::AppServices>();
  std::shared_ptr<quenlor::app::CommandRegistry> commands_ = std::make_shared<quenlor::app::CommandRegistry>();
  // Declared after auth_, services_ and commands_, as the app is built on them.
  std::unique_ptr<app_testing::TestApp> t_;
  std::shared_ptr<ActingSink> sink_;
};

TEST_F(SessionCommands, ABackgroundBatchReportsItsStepsAndEndsOnce) {
  // The first three replies serve the batch of three: a child, a failure, a child. The fourth is
  // for the batch started from within the end event.
  model({mutation(6), refused_request(), mutation(7), mutation(8)});
  const std::string id = add_session();
  // When the end comes the run is over: the view may start the next batch
  // at once.
  const auto control = control_of(id);
  // Filled inside the event's act; still empty afterwards would mean that the act never ran.
  std::optional<bool> running_at_end;
  std::promise<std::pair<bool, Json>> next;
  // Acts as the view would: during delivery of the end it reads the running flag and asks for
  // another batch at once. The answer goes to a promise, so the act does not wait for it while the
  // event is being delivered.
  sink_->on("vazozizuvir_end", [&](const Json&) {
    running_at_end = control->running.load();
    quenlor::app::Call call;
    call.command = "vazozizuvir_run_iterations_async";
    call.args = std::make_shared<const Json>(Json{{"params", {{"sessionId", id}, {"numIterations", 1}}}});
    call.reply = quenlor::app::Reply([&next](bool good, const Json& value) { next.set_value({good, value}); });
    t_->app.dispatcher().dispatch_or_reject(std::move(call));
  });
  const Json accepted =
      ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 3}, {"reportInterval", 2}});
  // The command answers on acceptance, before the steps are done; results are reported through
  // events only.
  EXPECT_EQ(accepted, Json({{"success", true}, {"sessionId", id}, {"status", "running"}}));
  auto events = nth_batch(batch_events(1), 1);
  // No "progress" appears although the interval is 2: the second step fails, a failed step reports
  // nothing, and the third is not a multiple of 2.
  EXPECT_EQ(batch_lines(events),
            (std::vector<std::string>{"begin", "log:mutation_begin", "log:tool_call_end", "child", "log:mutation_begin",
                                      "log:error", "log:mutation_begin", "log:tool_call_end", "child", "end"}));
  const Json begin = last(events, "vazozizuvir_begin");
  EXPECT_EQ(begin["requested_iterations"], 3);
  EXPECT_EQ(begin["report_interval"], 2);
  EXPECT_TRUE(begin["target_score"].is_null());
  const Json end = last(events, "vazozizuvir_end");
  EXPECT_EQ(end["status"], "completed") << end.dump();
  // Two of three steps made a child. A batch with at least one child still ends as completed, and
  // the population is the seed plus two.
  EXPECT_EQ(end["completed_iterations"], 2);
  EXPECT_EQ(end["final_population_size"], 3);
  EXPECT_TRUE(end["question"].is_null());
  EXPECT_EQ(end["remaining_iterations"], 0);
  ASSERT_TRUE(running_at_end.has_value());
  EXPECT_FALSE(*running_at_end) << "the end event went out while the run was still marked running";

  // Children carry their index, lineage and code; the error log its step.
  std::vector<Json> children;
  for (const auto& e : events) {
    if (e.event == "vazozizuvir_child") children.push_back(Json::parse(e.payload.dump()));
    if (e.event == "vazozizuvir_log" && e.payload["kind"] == "error" &&
        e.payload["message"].get<std::string>().rfind("Evolution step failed: ", 0) == 0) {
      // Indexes count from 0 and a failed step uses one up: the children carry 0 and 2, the error
      // 1.
      EXPECT_EQ(e.payload["iteration_index"], 1);
      EXPECT_EQ(e.payload["message"].get<std::string>().rfind("Evolution step failed: MutationEngine(", 0), 0u)
          << e.payload.dump();
    }
    if (e.event == "vazozizuvir_log" && e.payload["kind"] == "mutation_begin") {
      EXPECT_EQ(e.payload["data"]["tool"], "zir_backtest");
      EXPECT_EQ(e.payload["data"]["arguments"]["start_date"], "2018-01-02");
    }
  }
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]["iteration_index"], 0);
  EXPECT_EQ(children[1]["iteration_index"], 2);
  EXPECT_EQ(children[0]["parent_id"], oid_name_uuid(id).to_string());
  EXPECT_EQ(children[0]["mutation_note"], "fast 6");
  EXPECT_NE(children[0]["code"].get<std::string>().find("fast = 6;"), std::string::npos);
  // The gain is measured against the parent's score, and the parent of this child is the seed.
  EXPECT_DOUBLE_EQ(children[0]["improvement_delta"].get<double>(),
                   children[0]["metrics"]["primary_score"].get<double>() - seed_score(id));
  // The engine's own lines carry the session's step: 0, 1, 2.
  std::set<std::uint64_t> steps;
  for (const auto& e : events) {
    // A prompt line is written before the model answers, so the refused step leaves one too and
    // its index belongs in the set.
    if (e.event == "vazozizuvir_log" && e.payload["kind"] == "prompt") steps.insert(e.payload["iteration_index"].get<std::uint64_t>());
  }
  EXPECT_EQ(steps, (std::set<std::uint64_t>{0, 1, 2}));

  // The batch the view started on hearing the end was accepted and runs to
  // its own end.
  auto answer = next.get_future();
  // Waits with a limit, so that a reply that never comes fails the test and does not hang it.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [good, value] = answer.get();
  EXPECT_TRUE(good) << value.dump();
  // The second end belongs to the batch started by the act, so its events are the second slice.
  events = nth_batch(batch_events(2), 2);
  EXPECT_EQ(last(events, "vazozizuvir_end")["status"], "completed");
}

TEST_F(SessionCommands, BatchesEndAtTheirTargetOrWhenEveryStepFailed) {
  model({mutation(6), refused_request()});
  const std::string id = add_session();
  ok("vazozizuvir_run_iterations_async",
     {{"sessionId", id}, {"numIterations", 3}, {"reportInterval", 1}, {"targetScore", -1000.0}});
  auto events = nth_batch(batch_events(1), 1);
  // The first child's score is above the target of -1000, so the batch stops after one of three
  // steps. With an interval of 1 that step is also due for a report, yet just one progress event
  // goes out.
  EXPECT_EQ(batch_lines(events), (std::vector<std::string>{"begin", "log:mutation_begin", "log:tool_call_end", "child",
                                                           "progress", "end"}));
  EXPECT_EQ(last(events, "vazozizuvir_progress")["iteration"], 1);
  EXPECT_EQ(last(events, "vazozizuvir_progress")["population_size"], 2);
  EXPECT_EQ(last(events, "vazozizuvir_end")["status"], "completed");
  EXPECT_EQ(last(events, "vazozizuvir_end")["completed_iterations"], 1);

  // The script's last reply, the refusal, is given for all three steps. The child of the earlier
  // batch does not help: a batch that makes no child of its own ends with status "error".
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 3}});
  const Json end = last(nth_batch(batch_events(2), 2), "vazozizuvir_end");
  EXPECT_EQ(end["status"], "error");
  EXPECT_EQ(end["error_message"], "All VazozIzuvir iterations failed before producing a child version (3 failures)");
  EXPECT_EQ(end["completed_iterations"], 0);
  // Failed steps add nothing: still the seed and the one child of the first batch.
  EXPECT_EQ(end["final_population_size"], 2);
}

TEST_F(SessionCommands, AQuestionPausesTheBatchAndTheAnswerResumesIt) {
  // The question comes first and five mutations follow, exactly what the resumed batch owes.
  model({asks("Which sector?"), mutation(6), mutation(7), mutation(8), mutation(9), mutation(10)});
  const std::string id = add_session();
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 5}});
  Json end = last(nth_batch(batch_events(1), 1), "vazozizuvir_end");
  EXPECT_EQ(end["status"], "awaiting_user_input") << end.dump();
  EXPECT_EQ(end["question"], "Which sector?");
  // The step that asked counts as not done, so all five iterations remain owed.
  EXPECT_EQ(end["remaining_iterations"], 5);
  EXPECT_EQ(end["completed_iterations"], 0);
  EXPECT_TRUE(end["error_message"].is_null());
  // The dialogue file is compared byte for byte. With no guidance given, both guidance fields stay
  // null beside the pending question.
  EXPECT_EQ(dialogue_text(id),
            R"({"original_guidance":null,"user_guidance":null,"pending_question":"Which sector?","remaining_iterations":5})");

  const Json stats = ok("vazozizuvir_get_stats", {{"sessionId", id}})["stats"];
  EXPECT_EQ(stats["status"], "awaiting_user_input");
  EXPECT_EQ(stats["dialogue"]["remaining_iterations"], 5);
  // With a question open, finalizing, single steps and new batches without an answer are each
  // refused, every one with its own text.
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}, {"expectedProgramId", "x"}}),
            std::string(kFinalizeWhileAskedText));
  EXPECT_EQ(error("vazozizuvir_evolve_step", {{"sessionId", id}}), std::string(kStepAwaitsAnswerText));
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}}), std::string(kAwaitsAnswerText));
  // An answer of blanks is refused with the same text as one that is too long: the length is
  // judged after trimming, and nothing is left.
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"userGuidance", "   "}}),
            std::string(kGuidanceLengthText));
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"userGuidance", std::string(8001, 'a')}}),
            std::string(kGuidanceLengthText));
  EXPECT_NE(dialogue_text(id).find("Which sector?"), std::string::npos) << "a refusal keeps the question";

  // The answer: the owed five, with the question and answer as guidance.
  const std::size_t before = api_->requests().size();
  // No numIterations is given: the size comes from the five still owed. The blanks around the
  // answer are cut off before it is stored.
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"userGuidance", " Tech only "}});
  const auto events = nth_batch(batch_events(2), 2);
  EXPECT_EQ(last(events, "vazozizuvir_begin")["requested_iterations"], 5);
  end = last(events, "vazozizuvir_end");
  EXPECT_EQ(end["status"], "completed") << end.dump();
  EXPECT_EQ(end["completed_iterations"], 5);
  // There was no original guidance, so the folded text starts with a line break. The question is
  // cleared and nothing is owed any more.
  EXPECT_EQ(dialogue_text(id),
            R"({"original_guidance":null,"user_guidance":"\nMutator question: Which sector?\nUser answer: Tech only",)"
            R"("pending_question":null,"remaining_iterations":0})");
  const auto requests = api_->requests();
  ASSERT_GT(requests.size(), before);
  // The line break appears escaped twice: the guidance sits in the prompt as JSON text, and
  // dumping the request's body escapes it once more.
  EXPECT_NE(requests[before]["body"].dump().find("Mutator question: Which sector?\\\\nUser answer: Tech only"),
            std::string::npos)
      << requests[before]["body"].dump().substr(0, 2000);

  // A later batch without guidance clears it; 8000 characters are accepted.
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 1}, {"userGuidance", std::string(8000, 'g')}});
  // Waits for the third end, so the file is read when the batch is no longer at work. 8000
  // characters pass where 8001 were refused.
  batch_events(3);
  EXPECT_NE(dialogue_text(id).find(R"("original_guidance":")" + std::string(8000, 'g')), std::string::npos);
}

// Works on the registry alone, without a session or a batch. Two run controls stand for two
// batches that share one session id and overlap for a moment.
TEST_F(SessionCommands, AnEndingBatchRemovesOnlyItsOwnRegistryEntry) {
  auto first = std::make_shared<RunControl>();
  auto second = std::make_shared<RunControl>();
  // Both have to be marked running, since the lookup answers only for a control that is.
  first->running = true;
  second->running = true;
  auto old_batch = std::make_unique<RunningSessionGuard>("s-guard", first);
  EXPECT_EQ(running_control("s-guard"), first);
  // The view started the next batch before the old one let go.
  auto new_batch = std::make_unique<RunningSessionGuard>("s-guard", second);
  // The old guard lets go after the new one has registered under the same id. It must compare the
  // control and not just the id, or it would take the new batch's entry with it.
  old_batch.reset();
  EXPECT_EQ(running_control("s-guard"), second);
  second->running = false;
  EXPECT_EQ(running_control("s-guard"), nullptr) << "a batch no longer running answers nothing";
  new_batch.reset();
  // Marked running again so that the null below can come only from the removed entry and not from
  // the flag.
  second->running = true;
  EXPECT_EQ(running_control("s-guard"), nullptr);
}

TEST_F(SessionCommands, CancelStopsTheBatchBeforeItsNextStep) {
  model({mutation(6)});
  const std::string id = add_session();
  // Cancelled between the command's acceptance and the batch's first step.
  sink_->on("vazozizuvir_begin", [&](const Json&) {
    // Shared with the reply, because the act gives up after ten seconds and a late answer must
    // still find its promise.
    auto answer = std::make_shared<std::promise<bool>>();
    quenlor::app::Call call;
    call.command = "vazozizuvir_cancel_session";
    call.args = std::make_shared<const Json>(Json{{"params", {{"sessionId", id}}}});
    call.reply = quenlor::app::Reply([answer](bool good, const Json&) { answer->set_value(good); });
    t_->app.dispatcher().dispatch_or_reject(std::move(call));
    // Holds up delivery of the begin event until the cancel is answered. The flag is then set
    // before the batch gets to its first step, which makes the outcome certain and not a matter of
    // timing.
    answer->get_future().wait_for(std::chrono::seconds(10));
  });
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 3}});
  const Json end = last(nth_batch(batch_events(1), 1), "vazozizuvir_end");
  EXPECT_EQ(end["status"], "cancelled") << end.dump();
  EXPECT_EQ(end["completed_iterations"], 0);
  // The flag is looked at before the step, so the model is never asked.
  EXPECT_EQ(api_->requests().size(), 0u);
  // Without a batch the flag is only set; an unknown session is refused.
  EXPECT_EQ(ok("vazozizuvir_cancel_session", {{"sessionId", id}}),
            Json({{"success", true}, {"session_id", id}, {"status", "cancelled"}}));
  EXPECT_TRUE(control_of(id)->cancel_requested.load()) << "the flag stays set until the next batch";
  EXPECT_EQ(error("vazozizuvir_cancel_session", {{"sessionId", "nope"}}), "Session not found: nope");
  // The next batch clears it and runs.
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 1}});
  // The flag was still set when this batch was accepted; a batch that did not clear it would end
  // as cancelled again.
  EXPECT_EQ(last(nth_batch(batch_events(2), 2), "vazozizuvir_end")["status"], "completed");
}

TEST_F(SessionCommands, StatisticsDuringAStepComeFromTheBatchsSnapshot) {
  // The reply is held back for two and a half seconds, and all the calls made during the step have
  // to fit into that time.
  model({delayed(mutation(6), 2500)});
  const std::string id = add_session();
  ok("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 1}});
  // Inside the step: the sessions registry is held by it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The model having received a request is the sign that the step is under way; waiting for the
  // begin event alone would be too early.
  while (api_->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Has to answer while the step holds the registry, so it reads the batch's snapshot. A size of 0
  // gives an empty list, whereas a hall of fame that was not asked for is null.
  const Json snapshot = ok("vazozizuvir_get_stats", {{"sessionId", id}, {"includeHallOfFame", true}, {"hofSize", 0}});
  EXPECT_EQ(snapshot["stats"]["status"], "running");
  EXPECT_EQ(snapshot["stats"]["step_in_progress"], true);
  EXPECT_EQ(snapshot["stats"]["note"], std::string(kSnapshotNote));
  // The child is still being made, so the snapshot knows only the seed, which is also the best
  // program.
  EXPECT_EQ(snapshot["stats"]["population_size"], 1);
  EXPECT_EQ(snapshot["hallOfFame"], Json::array());
  EXPECT_EQ(snapshot["bestProgram"]["id"], oid_name_uuid(id).to_string());
  // Finalizing and the final report both need the session itself, so during a run they are refused
  // and not answered from the snapshot.
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}}),
            std::string(kStopBeforeFinalizingText));
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"includeFinalReport", true}}),
            std::string(kReportOnceStoppedText));
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}}), std::string(kAlreadyRunningText));
  EXPECT_TRUE(batch_events(1).size() > 0);
  EXPECT_EQ(last(nth_batch(batch_events(1), 1), "vazozizuvir_end")["status"], "completed");
  const Json after = ok("vazozizuvir_get_stats", {{"sessionId", id}});
  EXPECT_EQ(after["stats"]["status"], "idle");
  // Once the batch is over the key is absent, not false; a reader must test for its presence.
  EXPECT_FALSE(after["stats"].contains("step_in_progress"));
  EXPECT_TRUE(after["hallOfFame"].is_null());
}

TEST_F(SessionCommands, SingleStepsAndSynchronousBatches) {
  // Replies in the order they are used: one single step, a batch of four, three failures, a
  // question, and one mutation for the resumed step.
  model({mutation(6), mutation(7), mutation(8), mutation(9), mutation(10), refused_request(), refused_request(),
         refused_request(), asks("Longer holding?"), mutation(11)});
  const std::string id = add_session();
  const Json step = ok("vazozizuvir_evolve_step", {{"sessionId", id}});
  std::vector<std::string> keys;
  // Json is the ordered kind here, so the comparison below checks the order of the keys as well as
  // their names.
  for (const auto& [key, value] : step.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "sessionId", "childId", "parentId", "generation", "code",
                                            "metrics", "improvementDelta", "mutationNote"}));
  EXPECT_DOUBLE_EQ(step["improvementDelta"].get<double>(),
                   step["metrics"]["primary_score"].get<double>() - seed_score(id));

  // Four steps with an interval of 2 give reports at 2 and 4. The population is the seed, the
  // earlier single step's child and these four: six.
  const Json batch = ok("vazozizuvir_run_iterations",
                        {{"sessionId", id}, {"numIterations", 4}, {"reportInterval", 2}});
  EXPECT_EQ(batch["status"], "completed");
  EXPECT_EQ(batch["completedIterations"], 4);
  EXPECT_EQ(batch["children"].size(), 4u);
  ASSERT_EQ(batch["progressReports"].size(), 2u);
  EXPECT_EQ(batch["progressReports"][0]["iteration"], 2);
  EXPECT_EQ(batch["progressReports"][1]["iteration"], 4);
  EXPECT_EQ(batch["finalPopulationSize"], 6);

  // Three failing steps: completed, nothing reported.
  const Json failed = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 3}});
  // Here a synchronous batch differs from a background one: when every step fails it still says
  // "completed", with no children, while the background batch ends in "error".
  EXPECT_EQ(failed["status"], "completed");
  EXPECT_EQ(failed["completedIterations"], 0);
  EXPECT_EQ(failed["children"], Json::array());
  EXPECT_EQ(failed["progressReports"], Json::array());

  // The caps are checked before the dialogue is touched.
  ASSERT_FALSE(write_dialogue(record_of(id), DialogueRecord{"keep it", "keep it", std::nullopt, 0}));
  EXPECT_EQ(error("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 0}}),
            std::string(kZeroIterationsText));
  // The text before the refused calls, to be compared after them; the ASSERT makes sure that the
  // marker really was written, or the comparison would prove nothing.
  const std::string kept = dialogue_text(id);
  ASSERT_NE(kept.find("keep it"), std::string::npos);
  // 21 is the first size refused for the synchronous command and 1001 for the background one. Both
  // refusals must leave the dialogue file as it was.
  EXPECT_EQ(error("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 21}}),
            "num_iterations must be at most 20 for run_iterations; use run_iterations_async for longer batches");
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 1001}}),
            "num_iterations must be at most 1000");
  EXPECT_EQ(dialogue_text(id), kept);

  // A step that asks: the question recorded with one iteration owed.
  EXPECT_EQ(error("vazozizuvir_evolve_step", {{"sessionId", id}}),
            "VazozIzuvir awaits user input: Longer holding?. Use get_stats for the pending question and resume "
            "run_iterations with user_guidance.");
  // The failed single step owes itself, hence one iteration. The "keep it" guidance is gone too: a
  // single step runs without guidance and stores that.
  EXPECT_EQ(dialogue_text(id),
            R"({"original_guidance":null,"user_guidance":null,"pending_question":"Longer holding?","remaining_iterations":1})");
  EXPECT_EQ(error("vazozizuvir_run_iterations", {{"sessionId", id}}), std::string(kAwaitsAnswerText));
  // Without numIterations the resumed batch takes its size from the dialogue: the one iteration
  // owed.
  const Json resumed = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"userGuidance", "yes"}});
  EXPECT_EQ(resumed["requestedIterations"], 1);
  EXPECT_EQ(resumed["completedIterations"], 1);
  EXPECT_EQ(resumed["question"], nullptr);

  // Close: once, then never again; the session's watchlist snapshot goes
  // with it.
  const fs::path snapshot = folder_ / "watchlists.zir.session.json";
  std::ofstream(snapshot) << "[]";
  // Gives the session a snapshot file of the test's own making, so that closing has something to
  // remove. The write access ends with the statement, before the close command needs the registry.
  quenlor::async::run_blocking(write_sessions()).find(id)->watchlist_snapshot_path = snapshot;
  EXPECT_EQ(ok("vazozizuvir_close_session", {{"sessionId", id}}),
            Json({{"success", true}, {"session_id", id}, {"status", "closed"}}));
  // Closing an unknown session is an answer and not an error, and it stays the same however often
  // it is repeated.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ok("vazozizuvir_close_session", {{"sessionId", id}})["status"], "not_found");
  }
  EXPECT_EQ(error("vazozizuvir_evolve_step", {{"sessionId", id}}), "Session not found: " + id);
  // Closing drops the session from memory and removes its snapshot, but the dialogue and the
  // finalization record stay on disk for a later restore.
  EXPECT_TRUE(fs::exists(dialogue_path(record_of(id))));
  EXPECT_TRUE(fs::exists(record_of(id)));
  EXPECT_FALSE(fs::exists(snapshot));
}

TEST_F(SessionCommands, ASyncBatchPausedMidwayOwesTheRest) {
  model({mutation(6), mutation(7), mutation(8), asks("Q")});
  const std::string id = add_session();
  // A null target means the same as none. Three children are made before the fourth reply asks,
  // which leaves 5 - 3 = 2 owed.
  const Json batch = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 5}, {"targetScore", nullptr}});
  EXPECT_EQ(batch["status"], "awaiting_user_input");
  EXPECT_EQ(batch["question"], "Q");
  EXPECT_EQ(batch["remainingIterations"], 2);
  EXPECT_EQ(batch["completedIterations"], 3);
  EXPECT_NE(dialogue_text(id).find(R"("pending_question":"Q","remaining_iterations":2)"), std::string::npos);
  // Closed while asked: its statistics come from the dialogue alone.
  ok("vazozizuvir_close_session", {{"sessionId", id}});
  sign_in("user-1", "ann@example.com");
  ScopedEnv home("HOME", (folder_ / "home").string());
  // The agent home of a closed session is the signed-in user's.
  fs::create_directories(resolve_vazozizuvir_ordano_home("user-1"));
  // Once a session is closed, its files are looked for under the signed-in user's own agent home.
  // The fixture keeps its sessions elsewhere, so the dialogue has to be copied there.
  const fs::path record = finalization_path(resolve_vazozizuvir_ordano_home("user-1"), id);
  fs::create_directories(record.parent_path());
  fs::copy_file(dialogue_path(record_of(id)), dialogue_path(record), fs::copy_options::overwrite_existing);
  const Json minimal = ok("vazozizuvir_get_stats", {{"sessionId", id}});
  // Just these two keys: without a controller there is no population, score or best program to
  // report.
  std::vector<std::string> keys;
  for (const auto& [key, value] : minimal["stats"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "dialogue"}));
  EXPECT_EQ(minimal["stats"]["status"], "awaiting_user_input");
  EXPECT_TRUE(minimal["bestProgram"].is_null());
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}}), std::string(kNoControllerText));
  // Neither in memory nor with a dialogue on disk, so here it is an error and not a minimal
  // answer.
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", "other"}}), "Session not found: other");
}

TEST_F(SessionCommands, FinalizationComparesTheWinnerOnceOnTheHeldOutWindow) {
  model({mutation(6)});
  // The benchmark named here comes back in the held-out comparison below.
  const std::string id = add_session("robust_score", Json{{"benchmark_symbol", "BOLT"}});
  const std::string seed = oid_name_uuid(id).to_string();
  Json stats = ok("vazozizuvir_get_stats", {{"sessionId", id}, {"includeHallOfFame", true}, {"hofSize", 0}});
  EXPECT_EQ(stats["hallOfFame"], Json::array());
  EXPECT_TRUE(stats["experience"].is_null());
  // No step has run, so the seed is the best program and becomes the winner; the scripted mutation
  // is not needed.
  EXPECT_EQ(stats["bestProgram"]["id"], seed);
  EXPECT_EQ(stats["bestProgram"]["role"], "selected_candidate");
  EXPECT_EQ(stats["stats"]["result_status"], "best_candidate");
  EXPECT_EQ(stats["stats"]["holdout_status"], "withheld");
  // Until the session is finalized the held-out result must not show, not even as a null key.
  EXPECT_FALSE(stats["stats"].contains("final_holdout_sharpe"));
  EXPECT_EQ(stats["stats"]["dialogue"], Json::parse(R"({"original_guidance":null,"user_guidance":null,)"
                                                    R"("pending_question":null,"remaining_iterations":0})"));
  EXPECT_TRUE(ok("vazozizuvir_get_stats", {{"sessionId", id}, {"hofSize", 3}})["hallOfFame"].is_null());

  // The record before any attempt. Both refusals, the missing id and the wrong one, must leave it
  // untouched, since a first look at the held-out window cannot be taken back.
  const std::string created = record_text(id);
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}}),
            std::string(kExpectedProgramRequiredText));
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}, {"expectedProgramId", "x"}}),
            "Selected program " + seed + " differs from expected program x; no holdout evaluation was performed. "
            "Read the selected candidate before finalizing.");
  EXPECT_EQ(record_text(id), created);

  // The caller names the program it expects to win, which guards against finalizing one that has
  // taken the lead since the caller last read the statistics.
  stats = ok("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}, {"expectedProgramId", seed}});
  EXPECT_EQ(stats["stats"]["finalized"], true);
  EXPECT_EQ(stats["stats"]["holdout_status"], "finalized");
  const Json comparison = stats["stats"]["final_holdout_comparison"];
  EXPECT_EQ(comparison["scope"], "withheld_from_this_session_search");
  EXPECT_EQ(comparison["independence_from_prior_research"], "not_established");
  // The held-out window is the tail of the session's range: it ends on the session's last day and
  // starts well inside it.
  EXPECT_EQ(comparison["start"], "2019-08-08") << comparison.dump().substr(0, 400);
  EXPECT_EQ(comparison["end"], "2019-12-31");
  EXPECT_EQ(comparison["benchmark_symbol"], "BOLT");
  EXPECT_TRUE(comparison["benchmark_metrics"].contains("SharpeRatio"));
  EXPECT_TRUE(comparison["strategy_metrics"].contains("SharpeRatio")) << comparison.dump().substr(0, 400);
  // One number in three places: the comparison, the statistics and the best program must agree.
  EXPECT_EQ(stats["stats"]["final_holdout_sharpe"], comparison["strategy_metrics"]["SharpeRatio"]);
  EXPECT_EQ(stats["bestProgram"]["final_holdout_sharpe"], comparison["strategy_metrics"]["SharpeRatio"]);
  const Json record = Json::parse(record_text(id));
  EXPECT_EQ(record["winner_id"], seed);
  EXPECT_EQ(record["comparison"], comparison);
  // A second finalize writes nothing.
  const std::string finalized = record_text(id);
  ok("vazozizuvir_get_stats", {{"sessionId", id}, {"finalize", true}, {"expectedProgramId", seed}});
  // The second call with the same winner answers from the record; comparing the file's text would
  // reveal even a rewrite with a new value.
  EXPECT_EQ(record_text(id), finalized);
  // No further search.
  EXPECT_EQ(error("vazozizuvir_run_iterations_async", {{"sessionId", id}}), std::string(kFinalizedText));
  // After the held-out data has been seen, a further search could be steered by it, so both
  // batches and single steps are closed.
  EXPECT_EQ(error("vazozizuvir_evolve_step", {{"sessionId", id}}), std::string(kFinalizedText));

  // The full-tier report: one backtest per candidate and trial count. The
  // second answer needs none: under another user a backtest would fail.
  const Json first = ok("vazozizuvir_get_stats", {{"sessionId", id}, {"includeFinalReport", true}});
  ASSERT_TRUE(first["bestProgram"].contains("final_report")) << first["bestProgram"].dump().substr(0, 300);
  // The change of user is the probe: the session is bound to the first one, so a report that
  // needed a new backtest would fail, and an equal answer shows that it came from the cache.
  sign_in("user-2", "bob@example.com");
  const Json second = ok("vazozizuvir_get_stats", {{"sessionId", id}, {"includeFinalReport", true}});
  EXPECT_EQ(second["bestProgram"]["final_report"], first["bestProgram"]["final_report"]);
}

TEST_F(SessionCommands, RestoreKeepsASessionInMemoryAndRebuildsAnother) {
  model({mutation(6)});
  const std::string id = add_session();
  // The configuration as the view stores it, with the same window, tickers and objective that
  // add_session uses.
  Json saved = {{"tickers", {"ACME", "BOLT"}}, {"watchlist", nullptr}, {"startDate", "2018-01-02"},
                {"endDate", "2019-12-31"}, {"timeframe", "daily"}, {"provider", "csv"}, {"initialCapital", 10000.0},
                {"objective", "sharpe"}, {"finalHoldoutFraction", 0.0}, {"validation", nullptr}};
  const Json kept = ok("vazozizuvir_rehydrate_session", {{"sessionId", id}, {"seedCode", seed_script(5)},
                                                         {"language", "ZIR"}, {"evaluationConfig", saved},
                                                         {"versions", Json::array()}, {"baseVersionId", "v0"}});
  // The session in memory wins over what the request says: the empty list and the unknown base
  // version are not even looked at, and seed metrics and version id come back empty.
  EXPECT_EQ(kept["rehydrated"], false);
  EXPECT_EQ(kept["seedMetrics"], Json::object());
  EXPECT_EQ(kept["seedVersionId"], "");
  // The language is compared without regard to case, so "ZIR" passed above, but a trailing blank
  // is not trimmed. The check comes even for a session in memory.
  EXPECT_EQ(error("vazozizuvir_rehydrate_session",
                  {{"sessionId", id}, {"seedCode", "x"}, {"language", "zir "}, {"evaluationConfig", saved}}),
            std::string(kOnlyZirText));

  // A session of versions the view kept; its record says it was finalized.
  const std::string other = quenlor::new_uuid_v4();
  // Borrowed from a session that really was scored, so the restored versions carry complete
  // metrics without another backtest.
  const Json seed_metrics = ok("vazozizuvir_get_stats", {{"sessionId", id}})["bestProgram"]["metrics"];
  Json child_metrics = seed_metrics;
  // Makes beta better than alpha by one, so that a best program chosen by score would be beta. The
  // check on the finalized winner below depends on that.
  child_metrics["primary_score"] = seed_metrics["primary_score"].get<double>() + 1.0;
  const Json versions = Json::array(
      {Json{{"id", "alpha"}, {"code", seed_script(5)}, {"generation", 0}, {"metrics", seed_metrics}},
       Json{{"id", "beta"}, {"parentId", "alpha"}, {"code", seed_script(9)}, {"generation", 12},
            {"metrics", child_metrics}, {"mutationNote", "slower"}}});
  // The base version "gamma" is in no entry of the list, which has to be refused; the other
  // requests are made from copies of this one.
  const Json params = {{"sessionId", other},  {"seedCode", seed_script(5)}, {"language", "zir"},
                       {"evaluationConfig", saved}, {"seedMetrics", seed_metrics}, {"versions", versions},
                       {"baseVersionId", "gamma"}};
  EXPECT_EQ(error("vazozizuvir_rehydrate_session", params), std::string(kBaseVersionText));
  // Without "versions" the list is empty: nothing to resume from.
  Json bare = params;
  bare.erase("versions");
  EXPECT_EQ(error("vazozizuvir_rehydrate_session", bare), std::string(kNoEvaluatedText));
  Json good = params;
  good["baseVersionId"] = "alpha";
  // Written before the restore, which reads it. The winner is recorded under its derived id, built
  // from the session's id, a slash and the view's version id.
  ASSERT_FALSE(write_finalization(finalization_path(resolve_vazozizuvir_ordano_home("user-1"), other),
                                  FinalizationRecord{true, false, oid_name_uuid(other + "/alpha").to_string(), {}, {}}));
  const Json rebuilt = ok("vazozizuvir_rehydrate_session", good);
  EXPECT_EQ(rebuilt["rehydrated"], true);
  EXPECT_EQ(rebuilt["seedVersionId"], oid_name_uuid(other + "/alpha").to_string());
  // Maps the derived id back to the one the view knows, so the view can match its own versions.
  EXPECT_EQ(rebuilt["restoredVersionIds"][oid_name_uuid(other + "/beta").to_string()], "beta");
  EXPECT_EQ(rebuilt["seedMetrics"], seed_metrics);
  {
    // Read access lasts for this block only; the commands after it go to the same registry.
    auto held = quenlor::async::run_blocking(read_sessions());
    const VazozIzuvirSession* session = held.find(other);
    ASSERT_NE(session, nullptr);
    // The counters go on from beta's generation, 12, and not from the number of versions, which is
    // 2, so new steps do not repeat indexes already used.
    EXPECT_EQ(session->step_sequence->load(), 12u);
    EXPECT_EQ(session->current_step_index->load(), 12u);
    EXPECT_TRUE(session->finalized.load());
    EXPECT_FALSE(session->holdout_clean);
    EXPECT_EQ(session->controller.database().size(), 2u);
  }
  const Json stats = ok("vazozizuvir_get_stats", {{"sessionId", other}, {"includeHallOfFame", true}});
  EXPECT_EQ(stats["hallOfFame"].size(), 2u);
  // Beta has the higher score, yet the recorded winner is shown: finalization settles the choice.
  EXPECT_EQ(stats["bestProgram"]["id"], oid_name_uuid(other + "/alpha").to_string()) << "the finalized winner";
  EXPECT_EQ(stats["stats"]["holdout_status"], "legacy_exposed_or_unknown");
  EXPECT_EQ(error("vazozizuvir_evolve_step", {{"sessionId", other}}), std::string(kFinalizedText));
  // Restored again while in memory: kept, the versions of the first restore.
  const Json again = ok("vazozizuvir_rehydrate_session", good);
  EXPECT_EQ(again["rehydrated"], false);
  // Unlike the first session in this test, this one was built by a restore, so the repeated call
  // can return the ids it was given then.
  EXPECT_EQ(again["seedVersionId"], oid_name_uuid(other + "/alpha").to_string());
  EXPECT_EQ(again["restoredVersionIds"], rebuilt["restoredVersionIds"]);
}

TEST_F(SessionCommands, ExperienceAnalysisOfASession) {
  model({mutation(6)});
  const std::string id = add_session();
  EXPECT_EQ(error("vazozizuvir_analyze_experience", {{"sessionId", "nope"}}), "Session not found: nope");
  // The parameters are given by position here, as an array instead of an object; the command
  // accepts both forms.
  const Json analysed = t_->ok("vazozizuvir_analyze_experience", Json{{"params", Json::array({id})}});
  EXPECT_EQ(analysed["success"], true);
  EXPECT_EQ(analysed["sessionId"], id);
  // Seeding a session is not a step, so the analysis of a fresh one counts none.
  EXPECT_EQ(analysed["summary"]["total_steps"], 0);
  EXPECT_TRUE(analysed["summary"].contains("generated_at"));
  // A negative size is rejected while the arguments are read, before the command itself runs. A
  // find result of 0 means that the message starts with this text.
  EXPECT_EQ(error("vazozizuvir_get_stats", {{"sessionId", id}, {"hofSize", -1}}).find("invalid args `params` for "
                                                                                       "command `vazozizuvir_get_stats`"),
            0u);
}

TEST_F(SessionCommands, BatchSizesReportIntervalsAndTargets) {
  std::vector<nlohmann::json> replies;
  // Fourteen children are needed: ten for the first batch, two for the second, one for the target,
  // and one before the refusal that ends the script.
  for (int fast = 6; fast <= 19; ++fast) replies.push_back(mutation(fast));
  replies.push_back(refused_request());
  model(replies);
  const std::string id = add_session();
  // Only the iteration numbers, so that the reporting rhythm can be compared as a list.
  const auto iterations = [](const Json& reports) {
    std::vector<int> out;
    for (const Json& report : reports) out.push_back(report["iteration"].get<int>());
    return out;
  };

  // Without a size or an interval: ten steps, a report every fifth.
  const Json plain = ok("vazozizuvir_run_iterations", {{"sessionId", id}});
  EXPECT_EQ(plain["requestedIterations"], 10);
  EXPECT_EQ(plain["completedIterations"], 10);
  EXPECT_EQ(iterations(plain["progressReports"]), (std::vector<int>{5, 10}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : plain["progressReports"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"iteration", "best_score", "success_rate", "population_size"}));
  // The seed and the ten children of this batch.
  EXPECT_EQ(plain["progressReports"][1]["population_size"], 11);
  // A hall of fame without a size holds five.
  EXPECT_EQ(ok("vazozizuvir_get_stats", {{"sessionId", id}, {"includeHallOfFame", true}})["hallOfFame"].size(), 5u);

  // An interval of 0 reports after every child.
  const Json every = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 2}, {"reportInterval", 0}});
  // Zero is not an error and does not switch reports off; it acts like an interval of 1.
  EXPECT_EQ(iterations(every["progressReports"]), (std::vector<int>{1, 2}));

  // A target the seed already meets still lets the first child be made,
  // then ends the batch with the target report last.
  const Json target =
      ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 3}, {"targetScore", -1000.0}});
  EXPECT_EQ(target["completedIterations"], 1);
  ASSERT_EQ(target["children"].size(), 1u);
  // Iteration 1 is not due under the default interval of five, so the one report here is there
  // because the target was reached.
  ASSERT_EQ(target["progressReports"].size(), 1u);
  // This report has another shape than the regular ones: a message instead of the success rate and
  // the population size.
  EXPECT_EQ(target["progressReports"][0],
            Json({{"iteration", 1},
                  {"message", "Target score -1000 achieved"},
                  {"best_score", target["children"][0]["metrics"]["primary_score"]}}));

  // A step that fails on a reporting iteration reports nothing.
  const Json failed = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 2}, {"reportInterval", 2}});
  // The first step uses up the last mutation, the second is refused. Only iteration 2 is due for a
  // report and it failed, so the list stays empty.
  EXPECT_EQ(failed["completedIterations"], 1);
  EXPECT_EQ(failed["progressReports"], Json::array());
}

TEST_F(SessionCommands, AnAnsweredQuestionResumesTheOwedIterationsWithTheFoldedGuidance) {
  std::vector<nlohmann::json> replies = {mutation(6), mutation(7), mutation(8), asks("Q")};
  // Eight more children after the question: seven for the resumed batch and one for the single
  // step at the end.
  for (int fast = 9; fast <= 16; ++fast) replies.push_back(mutation(fast));
  model(replies);
  const std::string id = add_session();
  const Json asked = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 10}, {"userGuidance", "G"}});
  EXPECT_EQ(asked["status"], "awaiting_user_input");
  EXPECT_EQ(asked["question"], "Q");
  // Three of ten are done when the question comes, and the asking step does not count, so seven
  // are owed.
  EXPECT_EQ(asked["remainingIterations"], 7);
  EXPECT_EQ(asked["completedIterations"], 3);
  EXPECT_EQ(asked["children"].size(), 3u);
  // Until a question is answered both fields hold the same guidance; they part only when an answer
  // is folded in.
  EXPECT_EQ(dialogue_text(id),
            R"({"original_guidance":"G","user_guidance":"G","pending_question":"Q","remaining_iterations":7})");

  const Json resumed = ok("vazozizuvir_run_iterations", {{"sessionId", id}, {"userGuidance", " A "}});
  EXPECT_EQ(resumed["status"], "completed");
  EXPECT_EQ(resumed["requestedIterations"], 7);
  EXPECT_EQ(resumed["completedIterations"], 7);
  // The answer is added to the user's guidance together with its question, and the original stays
  // as it was first given.
  EXPECT_EQ(dialogue_text(id),
            R"({"original_guidance":"G","user_guidance":"G\nMutator question: Q\nUser answer: A",)"
            R"("pending_question":null,"remaining_iterations":0})");
  auto requests = api_->requests();
  // Four requests up to the question and seven after it. Index 4 is therefore the first of the
  // resumed batch, the one that has to carry the folded guidance.
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_NE(requests[4]["body"].dump().find("G\\\\nMutator question: Q\\\\nUser answer: A"), std::string::npos)
      << requests[4]["body"].dump().substr(0, 2000);

  // A single step afterwards mutates without the guidance.
  ok("vazozizuvir_evolve_step", {{"sessionId", id}});
  requests = api_->requests();
  ASSERT_EQ(requests.size(), 12u);
  // Guidance belongs to the batch it was given to. Request 11 comes from a single step, which must
  // not inherit it from the dialogue file.
  EXPECT_EQ(requests[11]["body"].dump().find("User answer: A"), std::string::npos);
  EXPECT_EQ(requests[11]["body"].dump().find("Mutator question: Q"), std::string::npos);
}

TEST_F(SessionCommands, ABackgroundBatchAskedForDuringASynchronousOneStartsOnceItEnds) {
  // The first reply is slow, so the second command is sure to arrive while the synchronous batch
  // is still inside its step.
  model({delayed(mutation(6), 1500), mutation(7)});
  const std::string id = add_session();
  std::mutex mutex;
  std::vector<std::string> answered;
  std::promise<Json> sync_answer;
  std::promise<Json> async_answer;
  // Sends a command without waiting, so that two can be open at once. The reply notes the
  // command's name and then completes the promise passed in.
  const auto dispatch = [&](const std::string& command, Json params, std::promise<Json>& answer) {
    quenlor::app::Call call;
    call.command = command;
    call.args = std::make_shared<const Json>(Json{{"params", std::move(params)}});
    // The name is captured by copy, because the reply runs after this function has returned; the
    // rest refers to locals of the test, which waits for both replies.
    call.reply = quenlor::app::Reply([&, command](bool good, const Json& value) {
      {
        // The name is stored before the promise is set, so once both futures are ready both names
        // are in the list.
        std::lock_guard held(mutex);
        answered.push_back(command + (good ? "" : " failed: " + value.dump()));
      }
      answer.set_value(value);
    });
    t_->app.dispatcher().dispatch_or_reject(std::move(call));
  };
  dispatch("vazozizuvir_run_iterations", {{"sessionId", id}, {"numIterations", 1}}, sync_answer);
  // The synchronous batch is inside its step, holding every session.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A request at the model means that the synchronous step is open; only then is the background
  // batch asked for.
  while (api_->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  dispatch("vazozizuvir_run_iterations_async", {{"sessionId", id}, {"numIterations", 1}}, async_answer);
  auto sync_reply = sync_answer.get_future();
  auto async_reply = async_answer.get_future();
  ASSERT_EQ(sync_reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(async_reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sync_reply.get()["completedIterations"], 1);
  EXPECT_EQ(async_reply.get()["status"], "running");
  {
    std::lock_guard held(mutex);
    // The order of the answers is the point: the background command has to wait for the registry,
    // so it is accepted only after the synchronous batch has finished, and it is not refused in
    // the meantime.
    EXPECT_EQ(answered, (std::vector<std::string>{"vazozizuvir_run_iterations", "vazozizuvir_run_iterations_async"}));
  }
  EXPECT_EQ(last(nth_batch(batch_events(1), 1), "vazozizuvir_end")["status"], "completed");
}

}  // namespace
