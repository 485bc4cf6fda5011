// vesko evolve run end to end: the marked sample strategy evolved on the
// sample data with the scripted engine (repeatable, saved and restored,
// bounded by its model-turn budget) and with confined mutation agents
// against build/tests/fake-model-api.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "evolve_tool.h"
#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::FakeModelApiProcess;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::ToolRun;
using vesko_evolve_testing::evolve;
using vesko_evolve_testing::lines_of;

// This path is relative and resolves because SetUp moves to the source folder before a test body
// runs.
constexpr const char* kSeed = "tests/fixtures/vesko/evolve_seed.zir";
// The scripted patches share this entry body, so two of them differ in their periods alone. That
// is what lets a test repeat the seed on purpose by choosing its two numbers.
constexpr const char* kEntry = "Buy = Cross(fastMA, slowMA);\nSell = Cross(slowMA, fastMA);";

std::string params(int fast, int slow) {
  return "fastPeriod = Param(\"Fast period\", " + std::to_string(fast) + ", 5, 100, 1);\nslowPeriod = Param(\"Slow "
         "period\", " + std::to_string(slow) + ", 20, 300, 5);";
}

// The four keys are present even when null because the reply schema requires all of them, as the
// agent test checks. The note carries the periods, so a test can tell from a result line which
// scripted reply produced it.
json patch_reply(int fast, int slow) {
  return {{"blocks", {{"entry", kEntry}, {"params", params(fast, slow)}}},
          {"full_rewrite", nullptr},
          {"note", "fast " + std::to_string(fast) + " slow " + std::to_string(slow)},
          {"question", nullptr}};
}

// Runs from the source folder (the tool server keeps data_dir under the
// working folder) with the sample symbol index and a home of their own.
class EvolveRun : public ::testing::Test {
 protected:
  // The old folder is stored before the change so that TearDown can go back to it; the working
  // folder belongs to the whole process and would otherwise carry over into later tests.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(QUENLOR_SOURCE_DIR);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::current_path(previous_); }

  // Each call writes config.json again with the same text, so calling it for several runs of one
  // test does no harm.
  std::string config() const {
    return folder_
        .file("config.json",
              R"({"tickers":["ACME","BOLT"],"start_date":"2018-01-02","end_date":"2019-12-31","data_dir":"data/market"})")
        .string();
  }
  // Writes one reply per line, in the order in which the engine is to hand them out. A second
  // script in the same test takes its own name so that it does not overwrite the first.
  std::string replies(const std::vector<json>& lines, const std::string& name = "replies.jsonl") const {
    std::string text;
    for (const json& line : lines) text += line.dump() + "\n";
    return folder_.file(name, text).string();
  }
  // The arguments are taken by value, so putting run in front leaves the caller's list alone and a
  // test can pass the same list twice.
  ToolRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), "run");
    return evolve(args);
  }
  static std::vector<json> with(const std::vector<json>& lines, const std::string& key) {
    std::vector<json> out;
    for (const json& line : lines) {
      if (line.contains(key)) out.push_back(line);
    }
    return out;
  }

  // Members are initialised in the order they are declared: the folder has to come before home_,
  // and home_ before the variables made from it. They are destroyed in reverse, so the folder goes
  // after the variables that name paths in it.
  TempFolder folder_;
  fs::path home_ = folder_ / "home";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv quenlor_home_{"QUENLOR_HOME", (folder_ / "home" / ".quenlor").string()};
  ScopedEnv index_{"QUENLOR_SYMBOL_INDEX_FILE", std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json"};
  fs::path previous_;
};

// Five replies serve three generations. The first uses one; the second has its duplicate sent back
// and uses two; the third uses the broken reply and its correction. That makes the five model
// turns and five logged calls checked below.
TEST_F(EvolveRun, AScriptedRunEvolvesTheSampleStrategyRepeatably) {
  const std::string file = replies({{{"reply_json", patch_reply(10, 40)}},
                                    {{"reply_json", patch_reply(20, 50)}},  // the seed again: sent back
                                    {{"reply_json", patch_reply(30, 90)}},
                                    {{"reply", "not json"}},
                                    {{"reply_json", patch_reply(15, 60)}}});
  const std::string log = (folder_ / "engine.jsonl").string();
  const std::vector<std::string> args = {"--seed-script", kSeed, "--generations", "3", "--config", config(),
                                         "--engine", "script:" + file, "--seed", "7", "--engine-log", log};
  const ToolRun first = run(args);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto lines = lines_of(first);
  // One line for the seed, one for each of the three generations and one closing line.
  ASSERT_EQ(lines.size(), 5u) << first.out;
  const json seed = lines[0]["seed"];
  EXPECT_GT(seed["primary_score"].get<double>(), 0.0);
  // Collects the score of every program seen so far. A parent may be the seed or any earlier
  // child, and the child is added after the checks, so a step that named its own child as parent
  // would fail.
  std::map<std::string, double> scores{{seed["id"], seed["primary_score"]}};
  for (int g = 1; g <= 3; ++g) {
    const json& step = lines[g];
    EXPECT_EQ(step["generation"], g);
    EXPECT_EQ(step["reused"], false);
    // This must stop the test, because indexing the map with an unknown id would insert a score of
    // 0 and the delta would be compared with that.
    ASSERT_TRUE(scores.contains(step["parent_id"])) << step;
    EXPECT_NEAR(step["delta"].get<double>(), step["primary_score"].get<double>() - scores[step["parent_id"]], 1e-12);
    scores[step["child_id"]] = step["primary_score"];
  }
  EXPECT_EQ(lines[1]["note"], "fast 10 slow 40");
  EXPECT_EQ(lines[2]["note"], "fast 30 slow 90");  // after the duplicate
  EXPECT_EQ(lines[3]["note"], "fast 15 slow 60");  // after one correction
  const json& last = lines[4];
  EXPECT_EQ(last["stop"], "generations");
  EXPECT_EQ(last["model_turns"], 5);
  // The seed and three children. The duplicate and the unreadable reply added nothing.
  EXPECT_EQ(last["stats"]["population_size"], 4);
  EXPECT_EQ(last["stats"]["total_generations"], 3);
  EXPECT_EQ(last["hall_of_fame"].size(), 4u);
  EXPECT_EQ(last["best"]["id"], last["hall_of_fame"][0]["id"]);
  // The stored program keeps its block marks, which the next patch needs to find its place.
  EXPECT_NE(last["best"]["program"].get<std::string>().find("EVOLVE-BLOCK: params"), std::string::npos);

  // Each engine call logged with its prompts and the reply schema.
  std::ifstream in(log);
  // The log is read before the second run, which is given the same log path.
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]["system"], "@@quenlor-template:agent/vazozizuvir_zir_system {}");
  // The required block names are those marked in the seed script, so the schema depends on the
  // script being evolved.
  EXPECT_EQ(calls[0]["schema"]["properties"]["blocks"]["required"], json::array({"entry", "params"}));
  // Calls count from 0: call 1 returned the duplicate, so call 2 carries the remark about it,
  // quoting the note of that proposal.
  EXPECT_NE(calls[2]["user"].get<std::string>().find("IMPORTANT: your previous proposal (\"fast 20 slow 50\")"),
            std::string::npos);
  // Call 3 got the text that is not JSON. The call after it starts with the correction prompt
  // instead of the usual one.
  EXPECT_EQ(calls[4]["user"].get<std::string>().rfind("@@quenlor-template:agent/vazozizuvir_json_correction ", 0), 0u);

  // The same inputs and seed: the same bytes.
  const ToolRun second = run(args);
  EXPECT_EQ(second.out, first.out);
}

TEST_F(EvolveRun, ASavedRunIsRestoredAndTheBudgetEndsARun) {
  const std::string saved = (folder_ / "run.json").string();
  // One generation leaves the seed and one child in the saved file, with one attempt. The two
  // later runs both start from this file, and neither is given --save.
  const ToolRun first = run({"--seed-script", kSeed, "--generations", "1", "--config", config(), "--engine",
                             "script:" + replies({{{"reply_json", patch_reply(10, 40)}}}), "--save", saved});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const json file = json::parse(std::ifstream(saved));
  EXPECT_EQ(file["generation"], 1);
  ASSERT_EQ(file["programs"].size(), 2u);
  EXPECT_EQ(file["attempts"].size(), 1u);

  // Restored: the generations go on; one turn allowed, the second call refused.
  const ToolRun second =
      run({"--restore", saved, "--generations", "5", "--config", config(), "--max-model-turns", "1", "--engine",
           "script:" + replies({{{"reply", "not json"}}, {{"reply_json", patch_reply(30, 90)}}}, "second.jsonl")});
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  const auto lines = lines_of(second);
  ASSERT_EQ(lines.size(), 2u) << second.out;
  EXPECT_EQ(lines[0]["generation"], 2);
  EXPECT_EQ(lines[0]["error"]["message"], "mutation engine failed: model turn budget of 1 turns is spent");
  // The spent budget ends the run with exit code 0, well before the five generations asked for,
  // and the population stays at the two restored programs.
  EXPECT_EQ(lines[1]["stop"], "model_turn_budget");
  EXPECT_EQ(lines[1]["model_turns"], 1);
  EXPECT_EQ(lines[1]["stats"]["population_size"], 2);

  // A question stops the run and does not count its generation.
  const ToolRun asked = run({"--restore", saved, "--generations", "3", "--config", config(), "--engine",
                             "script:" + replies({{{"reply", R"({"question":"Trade ACME only?"})"}}}, "q.jsonl")});
  ASSERT_EQ(asked.exit_code, 0) << asked.err;
  const auto asked_lines = lines_of(asked);
  ASSERT_EQ(asked_lines.size(), 2u);
  EXPECT_EQ(asked_lines[0], json::parse(R"({"generation":2,"question":"Trade ACME only?"})"));
  EXPECT_EQ(asked_lines[1]["stop"], "question");
  EXPECT_EQ(asked_lines[1]["stats"]["total_generations"], 1);
}

TEST_F(EvolveRun, GuidancePhasesAndTheSummaryReachTheModel) {
  const std::string log = (folder_ / "engine.jsonl").string();
  // Two replies go to the generations and the third to the summary, so the order of the script has
  // to match the order of the calls. No seed is given, and the checks below do not depend on which
  // parent was drawn.
  const ToolRun result =
      run({"--seed-script", kSeed, "--generations", "2", "--config", config(), "--search-phases", "--summary",
           "--guidance", "  keep the stop  ", "--engine-log", log, "--engine",
           "script:" + replies({{{"reply_json", patch_reply(30, 90)}},
                                {{"reply_json", patch_reply(10, 40)}},
                                {{"reply_json", {{"summary", "Slower averages helped."},
                                                 {"successful_patterns", {"longer windows"}},
                                                 {"insights", json::array()},
                                                 {"recommendations", {"try 40/120"}}}}}})});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto lines = lines_of(result);
  const json summary = lines.back()["experience_summary"];
  EXPECT_EQ(summary["llm_summary"], "Slower averages helped.");
  EXPECT_EQ(summary["total_steps"], 2);
  EXPECT_EQ(summary["successful_patterns"], json::array({"longer windows"}));
  std::ifstream in(log);
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  ASSERT_EQ(calls.size(), 3u);
  const std::string user = calls[0]["user"];
  // The phase text stands on a line of its own inside the user prompt, and the first call counts
  // as attempt 1.
  EXPECT_NE(user.find("\n@@quenlor-template:agent/vazozizuvir_search_phase {\"phase\":\"wide\",\"attempt\":1}"),
            std::string::npos);
  // The guidance is the last thing in the prompt, with the spaces around it removed.
  EXPECT_TRUE(user.ends_with("@@quenlor-template:agent/vazozizuvir_dialogue {\"user_guidance\":\"keep the stop\"}"))
      << user;
  EXPECT_EQ(calls[2]["system"], "@@quenlor-template:agent/experience_summary.system {\"domain_name\":\"zir_trading\"}");
}

TEST_F(EvolveRun, UsageSettingsAndSeedFailures) {
  // An empty script is enough, since these runs are expected to fail before a reply is used.
  const std::string file = replies({});
  const std::string blank = folder_.file("blank.zir", " \n").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  // Exit code 2 stands for arguments that are wrong in themselves, 1 for files whose content is
  // refused. Apart from its own fault a case passes what the run needs to get that far; 1001, for
  // example, is one above the highest number of generations.
  const Case cases[] = {
      {"no seed", {"--generations", "1", "--engine", "script:" + file}, 2, "one of --seed-script and --restore"},
      {"no generations", {"--seed-script", kSeed, "--engine", "script:" + file}, 2, "--generations takes 1 to 1000"},
      {"too many", {"--seed-script", kSeed, "--generations", "1001", "--engine", "script:" + file}, 2,
       "--generations takes 1 to 1000"},
      {"no engine", {"--seed-script", kSeed, "--generations", "1"}, 2, "--engine takes script:FILE or agent"},
      {"agent without model", {"--seed-script", kSeed, "--generations", "1", "--engine", "agent"}, 2,
       "--engine agent needs --model"},
      {"bad start", {"--seed-script", kSeed, "--generations", "1", "--engine", "script:" + file, "--start-time", "x"}, 2,
       "--start-time takes YYYY-MM-DDTHH:MM:SSZ"},
      {"blank seed", {"--seed-script", blank, "--generations", "1", "--engine", "script:" + file}, 1,
       "Failed to seed evolution session: content validation failed: invalid content: content was empty"},
      {"bad evolution settings",
       {"--seed-script", kSeed, "--generations", "1", "--engine", "script:" + file, "--evolution",
        folder_.file("e.json", R"({"islands":3})").string()},
       1, "unknown field `islands`"},
      {"bad restore", {"--restore", folder_.file("r.json", R"({"generation":1,"programs":[]})").string(),
                       "--generations", "1", "--engine", "script:" + file},
       1, "Failed to restore evolution population: mutation engine failed: Restoration requires an empty controller "
          "and evaluated programs"},
      {"bad replies", {"--seed-script", kSeed, "--generations", "1", "--engine",
                       "script:" + folder_.file("bad.jsonl", "{\"reply\":1}\n").string()},
       1, "line 1: expected one of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit) << result.out << result.err;
    // The message is looked for in standard output, where failures are reported, and as a part of
    // the text because other words may surround it.
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

// ---- confined mutation agents against the fake model service ----

json text_stream(const std::string& text) { return quenlor::testing::chat_chunks_reply({text}, true); }

// The command is a list of arguments, so a path goes through without any quoting.
json shell_command_reply(const std::vector<std::string>& command) {
  return quenlor::testing::chat_tool_call_reply("shell", json{{"command", command}});
}

// The replies belong to one route, in the order in which its requests are to be answered.
json script_of(std::vector<json> replies) { return {{"routes", {{"POST /v1/chat/completions", replies}}}}; }

// Runs the same command with the agent engine, which talks over HTTP to a separate server process,
// while home, configuration and working folder come from the base fixture.
class EvolveRunAgent : public EvolveRun {
 protected:
  // With max_retries at 0 a failed request is not sent again, so the tests can count requests
  // exactly. The extra settings are merged last and win over the two set here.
  std::vector<std::string> agent_args(const FakeModelApiProcess& api, const std::string& generations,
                                      json extra = json::object()) const {
    json settings = {{"base_url", api.url()}, {"max_retries", 0}};
    settings.update(extra);
    return {"--seed-script", kSeed, "--generations", generations, "--config", config(), "--engine", "agent",
            "--model", "zuz-5", "--agent-config", folder_.file("agent.json", settings.dump()).string()};
  }
  // The agent layout's folder of the turns: empty once the run is over.
  fs::path turns_root() const { return home_ / ".quenlor" / "agents" / "default-workspace" / "default-project"; }
  // The folder may not exist at all, and asking whether a path that does not exist is empty
  // throws, so existence is tested first.
  bool no_turn_folder_left() const { return !fs::exists(turns_root()) || fs::is_empty(turns_root()); }
};

TEST_F(EvolveRunAgent, EachCallIsOneFreshConversationWithTheSchemaAndLeavesNoFolder) {
  TempFolder own;
  // One streamed patch per generation: a second request within a generation would use up the reply
  // meant for the next.
  FakeModelApiProcess api(own, script_of({text_stream(patch_reply(10, 40).dump()),
                                          text_stream(patch_reply(30, 90).dump())}));
  const ToolRun result = run(agent_args(api, "2"));
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto lines = lines_of(result);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[1]["note"], "fast 10 slow 40");
  EXPECT_EQ(lines[2]["note"], "fast 30 slow 90");
  EXPECT_EQ(lines[3]["model_turns"], 2);
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const json& request : requests) {
    // A fresh conversation: one prompt, the system prompt, two line feeds
    // and the user prompt in one user message (beside the environment's).
    std::vector<std::string> users;
    for (const json& message : request["body"]["messages"]) {
      // Other user messages are told apart by the template name. The shortened prefix matches both
      // the system and the user template, so either of them sent separately would be counted and
      // break the size check below.
      if (message["role"] == "user" && message.dump().find("vazozizuvir_zir_") != std::string::npos) {
        users.push_back(message.dump());
      }
    }
    ASSERT_EQ(users.size(), 1u) << request["body"].dump();
    // The message is compared in its dumped form, where a line feed is written as a backslash and
    // an n; hence the doubled backslashes.
    EXPECT_NE(users[0].find("@@quenlor-template:agent/vazozizuvir_zir_system {}\\n\\n@@quenlor-template:agent/"
                            "vazozizuvir_zir_user "),
              std::string::npos)
        << users[0];
    EXPECT_EQ(request["body"]["response_format"]["json_schema"]["schema"]["required"],
              json::array({"blocks", "full_rewrite", "note", "question"}));
  }
  EXPECT_TRUE(no_turn_folder_left());
}

TEST_F(EvolveRunAgent, CommandsCannotWriteOutsideTheTurnsFolder) {
  struct Case {
    const char* name;
    bool landlock_off;
  };
  // The same attempt is made twice, with Landlock available to the sandbox and with it forced off;
  // the file must not appear in either case.
  for (const Case& c : {Case{"sandboxed", false}, Case{"Landlock forced off", true}}) {
    SCOPED_TRACE(c.name);
    // Lies in the test's own home but not under the folder of the turns, so a write that did get
    // through would stay within the temporary folder.
    const fs::path outside = home_ / "outside";
    ScopedEnv forced("ORDANO_LINUX_SANDBOX_FORCE_NO_LANDLOCK", c.landlock_off ? std::optional<std::string>("1")
                                                                              : std::nullopt);
    // Server and folder are made anew for each case, so the request count below starts from zero.
    TempFolder own;
    // The first reply asks for the command, and the patch comes once its outcome has been sent
    // back: two requests for one generation.
    FakeModelApiProcess api(own, script_of({shell_command_reply({"touch", outside.string()}),
                                            text_stream(patch_reply(10, 40).dump())}));
    // The agent gets the shell tool through this extra setting, which the other agent tests leave
    // out.
    const ToolRun result = run(agent_args(api, "1", {{"enable_shell_tool", true}}));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(api.requests().size(), 2u);  // the model was told how the command ended
    // A command that was stopped does not fail the generation; the patch that follows is still
    // taken.
    EXPECT_EQ(lines_of(result)[1]["note"], "fast 10 slow 40") << result.out;
    EXPECT_TRUE(no_turn_folder_left());
  }
}

TEST_F(EvolveRunAgent, ATurnPastItsDeadlineIsAbortedAndTheBudgetStopsTheRun) {
  TempFolder own;
  // The stream opens with a single brace, the start of an object that is not finished, so the turn
  // cannot end by itself and has to run into its deadline.
  json stalled = quenlor::testing::chat_chunks_reply({"{"});
  stalled["sse"].erase(stalled["sse"].size() - 1);  // no [DONE]: the stream stays open
  stalled["stall"] = true;
  FakeModelApiProcess api(own, script_of({stalled}));
  ScopedEnv timeout("QUENLOR_EVOLUTION_TURN_TIMEOUT_SECS", "1");
  // Three generations are asked for with a budget of one turn. The first spends it on the timeout,
  // the second is refused, and the third does not start.
  auto args = agent_args(api, "3");
  args.insert(args.end(), {"--max-model-turns", "1"});
  const auto started = std::chrono::steady_clock::now();
  const ToolRun result = run(args);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // The limit is far above the one-second deadline so that a slow machine does not fail the test,
  // yet a run that hangs for long still does. A steady clock is not moved by changes to the system
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  const auto lines = lines_of(result);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[1]["error"]["message"], "mutation engine failed: Mutation turn timed out after 1 seconds");
  // The aborted turn counts against the budget although it brought no reply; otherwise this
  // generation would have called the model again.
  EXPECT_EQ(lines[2]["error"]["message"], "mutation engine failed: model turn budget of 1 turns is spent");
  EXPECT_EQ(lines[3]["stop"], "model_turn_budget");
  // The folder of a turn has to go after an abort as well, not just after a turn that ended
  // normally.
  EXPECT_TRUE(no_turn_folder_left());
}

}  // namespace
