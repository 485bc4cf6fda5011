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
#include "app/evolution/batches.h"
#include "app/evolution/create_session.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/finalization.h"
#include "app/evolution/restore.h"
#include "app/evolution/sessions.h"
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

const std::string kBlockEnd = "// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n";
std::string seed_script(int fast) {
  return "// === EVOLVE-BLOCK: logic " + std::string(33, '=') + "\nfast = " + std::to_string(fast) + ";\n" + kBlockEnd +
         "Buy = Cross(MA(C, fast), MA(C, 30));\nSell = Cross(MA(C, 30), MA(C, fast));\n"
         "ApplyStop(stopTypeLoss, stopModePercent, 8);\n";
}

nlohmann::json streamed(const std::string& text) { return quenlor::testing::chat_chunks_reply({text}, true); }
// A mutation setting the fast period.
nlohmann::json mutation(int fast) {
  return streamed(Json{{"blocks", {{"logic", "fast = " + std::to_string(fast) + ";"}}},
                       {"full_rewrite", nullptr},
                       {"question", nullptr},
                       {"note", "fast " + std::to_string(fast)}}
                      .dump());
}
nlohmann::json asks(const std::string& question) {
  return streamed(
      Json{{"blocks", Json::object()}, {"full_rewrite", nullptr}, {"question", question}, {"note", nullptr}}.dump());
}
nlohmann::json refused_request() { return {{"status", 400}, {"body", {{"error", {{"message", "no such model"}}}}}}; }
nlohmann::json delayed(nlohmann::json reply, int ms) {
  reply["delay_ms"] = ms;
  return reply;
}

// A sink that lets a test act on an event as it is delivered.
class ActingSink final : public quenlor::app::ViewSink {
 public:
  explicit ActingSink(std::shared_ptr<app_testing::RecordingSink> record) : record_(std::move(record)) {}
  std::optional<std::string> deliver(std::string_view event, const quenlor::codec::JsonValue& payload) override {
    std::function<void(const Json&)> act;
    {
      std::lock_guard held(mutex_);
      if (auto found = acts_.find(std::string(event)); found != acts_.end()) {
        act = std::move(found->second);
        acts_.erase(found);
      }
    }
    if (act) act(payload);
    return record_->deliver(event, payload);
  }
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
  static void SetUpTestSuite() {
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 1);
    zir::reload_local_symbol_index();
    zir::install_function_library();
    zir::install_backtester_factory();
  }

  SessionCommands() {
    fs::current_path(QUENLOR_SOURCE_DIR);  // the sample data's folder is relative
    install_evolution_sessions(*services_, *commands_);
    t_ = std::make_unique<app_testing::TestApp>(services_, commands_);
    sink_ = std::make_shared<ActingSink>(t_->sink);
    t_->app.set_view_sink(sink_);
    auto state = std::make_shared<quenlor::app::AppState>();
    state->auth = auth_;
    t_->app.manage(state);
    sign_in("user-1", "ann@example.com");
  }
  ~SessionCommands() override {
    t_->app.runtime().block_on(vazozizuvir_shutdown_all());
    t_.reset();
    fs::current_path(previous_);
  }

  void sign_in(const std::string& user, const std::string& email) {
    t_->app.runtime().block_on(auth_->edit([=, this](quenlor::app::AuthSessionInner& inner) {
      inner.user_id = user;
      inner.email = email;
      inner.access_token = "tok-" + user;
      inner.refresh_token = "refresh";
      inner.expires_at = auth_->now() + 3600;
    }));
  }

  void model(std::vector<nlohmann::json> replies) {
    api_ = std::make_unique<FakeModelApiProcess>(api_folder_,
                                                 nlohmann::json{{"routes", {{"POST /v1/chat/completions", replies}}}});
  }

  // A session over ACME and BOLT from 2018 to 2019, its seed scored.
  std::string add_session(const std::string& objective = "sharpe") {
    App& app = t_->app;
    SessionBlueprint blueprint;
    blueprint.session_id = quenlor::new_uuid_v4();
    blueprint.auth = auth_;
    blueprint.user_id = "user-1";
    blueprint.agent_home = agent_home();
    blueprint.agent_config = pure_mutation_agent_config("zuz-5", "instructions", blueprint.agent_home);
    blueprint.agent_config.base_url = api_->url();
    blueprint.runtime.executor = app.runtime().executor();
    blueprint.runtime.blocking =
        std::shared_ptr<quenlor::async::BlockingPool>(std::shared_ptr<void>(), &app.runtime().blocking());
    blueprint.runtime.self_exe = fs::path(QUENLOR_PROGRAM);
    blueprint.runtime.turn_timeout = std::chrono::seconds(60);
    auto manager = vesko::evolution::engines::make_conversation_manager(blueprint.agent_config, blueprint.runtime);
    EXPECT_TRUE(manager) << manager.error();
    blueprint.runtime.manager = std::move(manager).value();
    blueprint.emitter = [&app](std::string_view event, const quenlor::codec::JsonValue& payload) {
      (void)app.emit(event, payload);
    };
    blueprint.seed_script = seed_script(5);
    ZirTradingConfig base;
    base.provider = "csv";
    base.data_dir = "data/market";
    base.cache_dir = folder_ / "cache";
    ZirEvaluationConfigDto saved;
    saved.tickers = std::vector<std::string>{"ACME", "BOLT"};
    saved.start_date = "2018-01-02";
    saved.end_date = "2019-12-31";
    saved.provider = "csv";
    saved.objective = objective;
    blueprint.setup = configure_zir_evaluation(base, saved, false);
    const std::string id = blueprint.session_id;
    auto session = assemble_session(std::move(blueprint));
    app.runtime().block_on(seed_session(*session, oid_name_uuid(id)));
    EXPECT_FALSE(write_finalization(session->finalization_path, created_finalization_record()));
    app.runtime().block_on(register_session(id, std::move(session)));
    return id;
  }

  fs::path agent_home() const { return folder_ / "agent"; }
  fs::path record_of(const std::string& id) const { return finalization_path(agent_home(), id); }
  std::string dialogue_text(const std::string& id) const {
    std::ifstream in(dialogue_path(record_of(id)));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string record_text(const std::string& id) const {
    std::ifstream in(record_of(id));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::shared_ptr<RunControl> control_of(const std::string& id) {
    auto held = quenlor::async::run_blocking(read_sessions());
    VazozIzuvirSession* session = held.find(id);
    return session != nullptr ? session->run_control : nullptr;
  }

  double seed_score(const std::string& id) {
    auto held = quenlor::async::run_blocking(read_sessions());
    return held.find(id)->controller.database().get(oid_name_uuid(id))->metrics.primary_score;
  }

  Json ok(const std::string& command, Json params) { return t_->ok(command, Json{{"params", std::move(params)}}); }
  std::string error(const std::string& command, Json params) {
    return t_->error(command, Json{{"params", std::move(params)}});
  }

  // The events of one session, from the n-th "vazozizuvir_begin" on, once
  // its end has come.
  std::vector<app_testing::Emitted> batch_events(std::size_t ends = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (t_->sink->named("vazozizuvir_end").size() < ends && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return t_->sink->events();
  }
  // The events up to the n-th end, from the one before on.
  static std::vector<app_testing::Emitted> nth_batch(const std::vector<app_testing::Emitted>& events, std::size_t n) {
    std::vector<app_testing::Emitted> out;
    std::size_t ends = 0;
    for (const auto& e : events) {
      if (ends == n - 1) out.push_back(e);
      if (e.event == "vazozizuvir_end" && ++ends == n) break;
    }
    return out;
  }
  static std::vector<std::string> batch_lines(const std::vector<app_testing::Emitted>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.event == "vazozizuvir_log") {
        const std::string kind = e.payload["kind"];
        const std::string message = e.payload["message"];
        const bool batch_error = kind == "error" && message.rfind("Evolution step failed: ", 0) == 0;
        if (kind == "mutation_begin" || kind == "tool_call_end" || batch_error) out.push_back("log:" + kind);
      } else {
        out.push_back(e.event.substr(std::string("vazozizuvir_").size()));
      }
    }
    return out;
  }
  static Json last(const std::vector<app_testing::Emitted>& events, const std::string& name) {
    Json found;
    for (const auto& e : events) {
      if (e.event == name) found = Json::parse(e.payload.dump());
    }
    return found;
  }

  fs::path previous_ = fs::current_path();
  TempFolder folder_;
  ScopedEnv home_{"HOME", (folder_ / "home").string()};
  TempFolder api_folder_;
  std::unique_ptr<FakeModelApiProcess> api_;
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
  std::unique_ptr<app_testing::TestApp> t_;
  std::shared_ptr<ActingSink> sink_;
};

TEST_F(SessionCommands, ABackgroundBatchReportsItsStepsAndEndsOnce) {
  model({mutation(6), refused_request(), mutation(7), mutation(8)});
  const std::string id = add_session();
  // When the end comes the run is over: the view may start the next batch
  // at once.
  const auto control = control_of(id);
  std::optional<bool> running_at_end;
  std::promise<std::pair<bool, Json>> next;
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
  EXPECT_EQ(accepted, Json({{"success", true}, {"sessionId", id}, {"status", "running"}}));
  auto events = nth_batch(batch_events(1), 1);
  EXPECT_EQ(batch_lines(events),
            (std::vector<std::string>{"begin", "log:mutation_begin", "log:tool_call_end", "child", "log:mutation_begin",
                                      "log:error", "log:mutation_begin", "log:tool_call_end", "child", "end"}));
  const Json begin = last(events, "vazozizuvir_begin");
  EXPECT_EQ(begin["requested_iterations"], 3);
  EXPECT_EQ(begin["report_interval"], 2);
  EXPECT_TRUE(begin["target_score"].is_null());
  const Json end = last(events, "vazozizuvir_end");
  EXPECT_EQ(end["status"], "completed") << end.dump();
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
  EXPECT_DOUBLE_EQ(children[0]["improvement_delta"].get<double>(),
                   children[0]["metrics"]["primary_score"].get<double>() - seed_score(id));
  // The engine's own lines carry the session's step: 0, 1, 2.
  std::set<std::uint64_t> steps;
  for (const auto& e : events) {
    if (e.event == "vazozizuvir_log" && e.payload["kind"] == "prompt") steps.insert(e.payload["iteration_index"].get<std::uint64_t>());
  }
  EXPECT_EQ(steps, (std::set<std::uint64_t>{0, 1, 2}));

  // The batch the view started on hearing the end was accepted and runs to
  // its own end.
  auto answer = next.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [good, value] = answer.get();
  EXPECT_TRUE(good) << value.dump();
  events = nth_batch(batch_events(2), 2);
  EXPECT_EQ(last(events, "vazozizuvir_end")["status"], "completed");
}

}  // namespace
