// Evolution sessions created through the built program: fake-hosted as the
// sign-in backend and data service (ACME and BOLT daily bars), the fake
// model API as the maker's model service, `quenlor ipc` signed in. A plain
// script is blockified by one model turn, scored and registered; a marked
// script is used as it is; bad requests leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_model_api_process.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;
using test_support::FakeModelApiProcess;
using test_support::TempFolder;

// Has no marker lines, so creating a session from it takes a blockify turn. It ends in a newline,
// which marked() relies on to put the closing marker on a line of its own.
constexpr const char* kPlain =
    "SetOption(\"InitialEquity\", 100000);\nBuy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\n"
    "SetPositionSize(50, spsPercentOfEquity);\nApplyStop(stopTypeLoss, stopModePercent, 8);\n";
// The seedCode checks compare whole strings, so the number of '=' here and in marked() must match
// what the program writes.
const std::string kClose = "// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n";

// The content must end in a newline, as none is added before the closing marker. marked("logic",
// "fast = 5;\n") gives three lines: the opening marker, "fast = 5;" and the closing marker.
std::string marked(const std::string& name, const std::string& content) {
  return "// === EVOLVE-BLOCK: " + name + " " + std::string(33, '=') + "\n" + content + kClose;
}

// The reply is dumped to text first, because the model's answer travels as the text of a chat
// message and not as a nested object. It goes out as a single chunk.
nlohmann::json blockify_reply(const nlohmann::json& reply) {
  return quenlor::testing::chat_chunks_reply({reply.dump()}, true);
}

// A test calls start(), talks through call() or create(), and may call finish() itself to look at
// what the exit leaves behind. start() may follow finish() in the same test: the home folder
// stays, so the second run finds the files of the first.
class EvolutionProgram : public ::testing::Test {
 protected:
  void start(const std::vector<nlohmann::json>& model_replies) {
    hosted_ = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                             std::map<std::string, std::string>{});
    // The fake host prints its bare address first and the variables for the program after it, so
    // this line must be read before the loop.
    const std::string base = hosted_->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted_->error_text();
    for (;;) {
      const std::string line = hosted_->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      // Takes apart a line such as export A="b": with '=' at 8 and a length of 12, the name is the
      // 1 character from 7 and the value the 1 character from 10. One character is dropped on each
      // side of the value, here the quotes.
      const auto eq = line.find('=');
      const std::string name = line.substr(7, eq - 7);
      env_[name] = line.substr(eq + 2, line.size() - eq - 3);
      // This name marks the end of the list. Without the break the loop would wait for a further
      // line and fail on the timeout.
      if (name == "QUENLOR_CRON_BASE_URL") break;
    }
    api_ = std::make_unique<FakeModelApiProcess>(
        api_folder_, nlohmann::json{{"routes", {{"POST /v1/chat/completions", model_replies}}}});
    // Set after the loop, so that these values win over exported ones of the same name. On a
    // second start() they also replace the address of the earlier model API.
    env_["QUENLOR_BASE_URL"] = api_->url() + "/v1";
    env_["HOME"] = home_.path().string();
    env_["XDG_DATA_HOME"] = (home_ / "data").string();
    env_["QUENLOR_KEYCHAIN"] = "file";
    // The sample symbols' reference data (their currency).
    env_["QUENLOR_SYMBOL_INDEX_FILE"] = std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    quenlor_ = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{"ipc"}, env_);
    // Signing in uses the call ids 1 and 2, so the tests number their own calls from 3 up. The
    // code is only asked for here; the verification below is the step that has to resolve.
    ASSERT_NE(call(1, "auth_send_otp_email", {{"email", "ann@example.com"}})["type"], nullptr);
    const Json verified = call(2, "auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump() << quenlor_->error_text();
  }
  void TearDown() override { finish(); }
  // Ends the session (the application's exit).
  void finish() {
    // Makes a second call harmless: TearDown() runs after tests that have already finished the
    // session, and also when start() gave up before the program was launched.
    if (!quenlor_) return;
    // The end of its input is what tells the program to exit. What it still prints is read and
    // dropped up to the end marker, and only then is the exit code checked.
    quenlor_->close_stdin();
    while (true) {
      const std::string line = quenlor_->read_line(std::chrono::seconds(30));
      if (line == "<eof>" || line == "<timeout>") break;
    }
    EXPECT_EQ(quenlor_->wait_exit(std::chrono::seconds(30)), 0) << quenlor_->error_text();
    quenlor_.reset();
  }

  // Sends a call and reads up to its answer.
  Json call(int id, const std::string& cmd, const Json& args) {
    return call_line(id, Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  // Takes raw text so that a test can send what a Json object cannot hold. Events met on the way
  // are kept in events_, while answers to other ids are dropped, so calls go out one at a time. On
  // end of output or timeout the marker comes back as a JSON string, and looking up "type" in it
  // throws, which fails the test.
  Json call_line(int id, const std::string& text) {
    quenlor_->send(text + "\n");
    for (;;) {
      const std::string line = quenlor_->read_line(std::chrono::seconds(120));
      if (line == "<eof>" || line == "<timeout>") return line;
      Json parsed = Json::parse(line);
      if (parsed["type"] == "event") events_.push_back(parsed);
      if ((parsed["type"] == "resolve" || parsed["type"] == "reject") && parsed["id"] == id) return parsed;
    }
  }
  // Reads on until the event `name` has come (the ones read before count).
  Json wait_event(const std::string& name) {
    // Searches from the oldest event and removes nothing, so a second wait for the same name
    // returns the first payload again at once. Answers read here are dropped, so no call may be
    // pending.
    for (;;) {
      for (const Json& e : events_) {
        if (e["event"] == name) return e["payload"];
      }
      const std::string line = quenlor_->read_line(std::chrono::seconds(120));
      if (line == "<eof>" || line == "<timeout>") return line;
      Json parsed = Json::parse(line);
      if (parsed["type"] == "event") events_.push_back(parsed);
    }
  }
  // Reads nothing from the program: it sees only what call_line() and wait_event() have collected
  // so far, in order of arrival. For a full list, wait for the closing event first.
  std::vector<Json> events_named(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& e : events_) {
      if (e["event"] == name) out.push_back(e["payload"]);
    }
    return out;
  }
  Json create(int id, const Json& params) { return call(id, "vazozizuvir_create_session", {{"params", params}}); }

  fs::path user_home() const { return home_ / ".quenlor" / "users"; }
  // Every file under the home whose name starts so.
  std::vector<fs::path> files_named(const std::string& prefix) const {
    // Folders are matched as well as files, and an empty prefix matches every entry, which
    // finalization_records() uses.
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    }
    return out;
  }
  // Records are known by the name of their parent folder, so the tests need not know where under
  // the home the user's data lies.
  std::vector<fs::path> finalization_records() const {
    std::vector<fs::path> out;
    for (const fs::path& path : files_named("")) {
      if (path.parent_path().filename() == "evolution-finalization") out.push_back(path);
    }
    return out;
  }

  // Declared before the processes, so it is destroyed after them and no child loses its folders
  // while it runs.
  TempFolder home_;
  // Kept apart from the home, so that the fake's own files do not turn up in files_named().
  TempFolder api_folder_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> hosted_;
  std::unique_ptr<FakeModelApiProcess> api_;
  std::unique_ptr<ChildProcess> quenlor_;
  // Neither start() nor finish() empties this. A test with two runs must clear it, or wait_event()
  // would return events of the first run.
  std::vector<Json> events_;
};

// Names its symbols directly, so a session can be created without a stored watchlist.
const Json kWindow = {{"tickers", {"ACME", "BOLT"}}, {"startDate", "2020-01-02"}, {"endDate", "2020-12-31"}};

TEST_F(EvolutionProgram, APlainScriptIsBlockifiedScoredAndRegistered) {
  // The blocks are untidy on purpose: a name with spaces around it, one content with three
  // newlines at its end and one with none. The expected seed below has the name trimmed, exactly
  // one newline before each closing marker and an empty line between the blocks.
  start({blockify_reply({{"blocks",
                          {{{"name", " entry "},
                            {"content", "Buy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\n\n\n"}},
                           {{"name", "sizing"},
                            {"content",
                             "SetOption(\"InitialEquity\", 100000);\nSetPositionSize(50, spsPercentOfEquity);\n"
                             "ApplyStop(stopTypeLoss, stopModePercent, 8);"}}}}})});
  // The user's watchlists: the session backtests one of them by its id.
  const Json lists = Json::parse(R"([{"id":"a","title":"Tech picks","items":[{"symbol":"ACME"},{"symbol":"BOLT"}]}])");
  ASSERT_EQ(call(3, "watchlist_write", {{"data", lists}})["type"], "resolve");
  const Json window = {{"watchlist", "a"}, {"startDate", "2020-01-02"}, {"endDate", "2020-12-31"}};
  // The language is matched without regard to case: "ZIR" here and "Zir" in the next test both
  // pass, while "zir " with a space is refused there.
  const Json created = create(4, {{"initialCode", kPlain}, {"language", "ZIR"}, {"evaluationConfig", window}});
  ASSERT_EQ(created["type"], "resolve") << created.dump() << quenlor_->error_text();
  const Json& value = created["value"];
  // Json is the ordered kind and keeps the keys as they stood in the text, so this checks their
  // order as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "sessionId", "seedVersionId", "seedMetrics", "seedCode",
                                            "evaluationConfig"}));
  // The digit after the second dash is the UUID version: 4, a random one, for the session, and 5,
  // one derived from a name, for the seed below.
  EXPECT_TRUE(std::regex_match(value["sessionId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(value["seedVersionId"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(value["seedCode"],
            marked("entry", "Buy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\n") + "\n" +
                marked("sizing",
                       "SetOption(\"InitialEquity\", 100000);\nSetPositionSize(50, spsPercentOfEquity);\n"
                       "ApplyStop(stopTypeLoss, stopModePercent, 8);\n"));
  EXPECT_EQ(value["seedMetrics"]["success"], true) << value["seedMetrics"].dump();
  // The request gave neither objective nor provider, so these two are defaults filled in by the
  // program; the end date and the watchlist come back as sent.
  EXPECT_EQ(value["evaluationConfig"]["objective"], "robust_score");
  EXPECT_EQ(value["evaluationConfig"]["provider"], "vesko");
  EXPECT_EQ(value["evaluationConfig"]["endDate"], "2020-12-31");
  EXPECT_EQ(value["evaluationConfig"]["watchlist"], "a");

  // The blockify turn: the schema, the user's own credentials.
  const auto requests = api_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(requests[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  EXPECT_EQ(requests[0]["body"]["model"], "@@quenlor-model:alphaevolve-mutator");
  EXPECT_EQ(requests[0]["body"]["response_format"]["json_schema"]["schema"]["required"], Json::array({"blocks"}));
  // Searched for in the whole body, so the check does not depend on which message carries the
  // template name.
  EXPECT_NE(requests[0]["body"].dump().find("@@quenlor-template:agent/vazozizuvir_blockify_user"), std::string::npos);

  // The first finalization record, named after the seed's id; the turn's
  // folder is gone.
  const auto records = finalization_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stem(), value["seedVersionId"].get<std::string>());
  std::ifstream in(records[0]);
  // The two raw strings join into one object. Comparing ordered objects takes the key order into
  // account too, so the file must hold these keys in this order.
  EXPECT_EQ(Json::parse(in), Json::parse(R"({"finalized":false,"holdout_clean":true,"winner_id":null,)"
                                         R"("holdout_sharpe":null,"comparison":null})"));
  // Two steps up from the record is the folder that holds evolution-finalization, and work lies
  // beside it. It has to exist and be empty: a missing folder would fail as well.
  const fs::path work = records[0].parent_path().parent_path() / "work";
  EXPECT_TRUE(fs::is_directory(work) && fs::is_empty(work));
  // The session's own watchlist snapshot, while the session lives.
  std::string name = value["sessionId"];
  // The file name carries the session id with underscores in place of its dashes. As the prefix
  // searched for is the complete file name, exactly one match is expected.
  std::replace(name.begin(), name.end(), '-', '_');
  const auto snapshots = files_named("watchlists.zir." + name + ".json");
  ASSERT_EQ(snapshots.size(), 1u);
  // The mask leaves the nine permission bits, which must be exactly 0600: the owner may read and
  // write, nobody else anything.
  EXPECT_EQ((fs::status(snapshots[0]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream snapshot(snapshots[0]);
  EXPECT_EQ(Json::parse(snapshot)[0]["title"], "Tech picks");
  // The application's exit drops the session and its snapshot; the
  // finalization record stays.
  finish();
  // The path was looked up while the session lived, since a search after the exit could not tell a
  // removed snapshot from one never written.
  EXPECT_FALSE(fs::exists(snapshots[0]));
  EXPECT_TRUE(fs::exists(records[0]));
}

// The three accepted cases run first because the refusals are judged against what they leave:
// three records, two model requests and their snapshots. The two replies meet the first two cases
// in order, so reordering the cases changes which fallback is tested.
TEST_F(EvolutionProgram, MarkedScriptsFallbacksAndRefusals) {
  // The first blockify reply has text around its JSON; the second is empty.
  start({quenlor::testing::chat_chunks_reply({"Here you go: {\"blocks\":[]}"}, true),
         blockify_reply({{"blocks", Json::array()}})});
  const std::string own = marked("logic", kPlain);
  struct Case {
    const char* name;
    Json params;
    std::string seed;
  };
  // Params may be an object or an array; the array gives code, language and configuration in that
  // order. When the reply yields no blocks, the whole script becomes one block named
  // strategy_logic.
  const Case cases[] = {
      {"text around the reply",
       {{"initialCode", kPlain}, {"language", "Zir"}, {"evaluationConfig", kWindow}},
       marked("strategy_logic", kPlain)},
      {"an empty reply, positional params", Json::array({kPlain, "zir", kWindow}), marked("strategy_logic", kPlain)},
      {"already marked",
       {{"initialCode", own}, {"language", "zir"}, {"evaluationConfig", kWindow}, {"model", ""}},
       own},
  };
  // Raised before each call, so the cases use 11 to 13, the refusals 14 to 16 and the doubled key
  // 17. No id is used twice in the run.
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json created = create(++id, c.params);
    ASSERT_EQ(created["type"], "resolve") << created.dump();
    EXPECT_EQ(created["value"]["seedCode"], c.seed);
  }
  EXPECT_EQ(api_->requests().size(), 2u) << "a marked script needs no turn";
  EXPECT_EQ(finalization_records().size(), 3u);

  struct Refusal {
    const char* name;
    Json params;
    std::string error;
  };
  // Each error is compared as a prefix. The last one stops after the colon because the
  // evaluation's own message follows.
  const Refusal refusals[] = {
      {"a spaced language",
       {{"initialCode", own}, {"language", "zir "}},
       "Only 'zir' language is supported for VazozIzuvir sessions"},
      {"no code",
       {{"language", "zir"}},
       "invalid args `params` for command `vazozizuvir_create_session`: missing field `initialCode`"},
      {"a seed that fails its evaluation",
       {{"initialCode", marked("logic", "Buy = ;\n")}, {"language", "zir"}, {"evaluationConfig", kWindow}},
       "Failed to seed evolution session: "},
  };
  // Taken after the accepted cases, whose sessions are still open, so that the check at the end
  // sees only what the refusals add.
  const std::size_t snapshots = files_named("watchlists.zir.").size();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Json refused = create(++id, r.params);
    ASSERT_EQ(refused["type"], "reject") << refused.dump();
    EXPECT_EQ(refused["error"].get<std::string>().rfind(r.error, 0), 0u) << refused["error"];
  }
  // A key given twice, as the view's text has it.
  ++id;
  // A Json object would merge the two language keys, so the line is written by hand. The id stands
  // in the text and in the argument, as call_line() waits for the answer with that id.
  const Json twice = call_line(id, R"({"type":"invoke","id":)" + std::to_string(id) +
                                       R"(,"cmd":"vazozizuvir_create_session","args":{"params":)"
                                       R"({"initialCode":"x","language":"zir","language":"zir"}}})");
  ASSERT_EQ(twice["type"], "reject") << twice.dump();
  EXPECT_NE(twice["error"].get<std::string>().find("duplicate field `language`"), std::string::npos) << twice.dump();
  EXPECT_EQ(finalization_records().size(), 3u);
  EXPECT_EQ(files_named("watchlists.zir.").size(), snapshots) << "a failed creation leaves no snapshot";
}

// Here blocks is an object from block name to new content, unlike the list of name and content
// pairs in a blockify reply. mutation(6) sets the block logic to "fast = 6;".
nlohmann::json mutation(int fast) {
  return blockify_reply({{"blocks", {{"logic", "fast = " + std::to_string(fast) + ";"}}},
                         {"full_rewrite", nullptr},
                         {"question", nullptr},
                         {"note", "fast " + std::to_string(fast)}});
}

TEST_F(EvolutionProgram, ASessionIsSteppedInTheBackgroundAndRestoredByTheNextRun) {
  // One reply for each of the three iterations. The values 6, 7 and 8 differ from each other and
  // from the seed's 5, so every child is a new script.
  start({mutation(6), mutation(7), mutation(8)});
  // Only the fast line lies between markers. The rules that use it stand outside, and the replies
  // name just the block logic.
  const std::string script = marked("logic", "fast = 5;\n") +
                             "Buy = Cross(MA(C, fast), MA(C, 30));\nSell = Cross(MA(C, 30), MA(C, fast));\n"
                             "ApplyStop(stopTypeLoss, stopModePercent, 8);\n";
  const Json created = create(3, {{"initialCode", script}, {"language", "zir"}, {"evaluationConfig", kWindow}});
  ASSERT_EQ(created["type"], "resolve") << created.dump() << quenlor_->error_text();
  const Json session = created["value"];
  const std::string id = session["sessionId"];
  // Resolving means only that the run was accepted. Its outcome arrives as events, so the test
  // must wait for the end event before it counts anything.
  const Json accepted =
      call(4, "vazozizuvir_run_iterations_async", {{"params", {{"sessionId", id}, {"numIterations", 3}}}});
  ASSERT_EQ(accepted["type"], "resolve") << accepted.dump();
  const Json end = wait_event("vazozizuvir_end");
  ASSERT_EQ(end["status"], "completed") << end.dump() << quenlor_->error_text();
  EXPECT_EQ(end["completed_iterations"], 3);
  // The seed and its three children.
  EXPECT_EQ(end["final_population_size"], 4);
  EXPECT_EQ(events_named("vazozizuvir_begin").size(), 1u);
  EXPECT_EQ(events_named("vazozizuvir_progress").size(), 0u) << "the default interval is 5";
  // The versions the view keeps: the seed and the children as they came.
  Json versions = Json::array({Json{{"id", session["seedVersionId"]},
                                    {"code", session["seedCode"]},
                                    {"generation", 0},
                                    {"metrics", session["seedMetrics"]}}});
  // The events use names such as child_id and parent_id, while the restore call takes id and
  // parentId, so each child is rewritten here as the view would keep it.
  for (const Json& child : events_named("vazozizuvir_child")) {
    versions.push_back(Json{{"id", child["child_id"]},
                            {"parentId", child["parent_id"]},
                            {"code", child["code"]},
                            {"generation", child["generation"]},
                            {"metrics", child["metrics"]},
                            {"mutationNote", child["mutation_note"]}});
  }
  ASSERT_EQ(versions.size(), 4u);
  const Json closed = call(5, "vazozizuvir_close_session", {{"params", {{"sessionId", id}}}});
  EXPECT_EQ(closed["value"]["status"], "closed") << closed.dump();
  finish();

  // The next run of the application knows nothing of it until restored.
  events_.clear();
  // A new process on the same home, with new fakes behind it. Call ids may start from 3 again,
  // because they only need to differ within one process.
  start({mutation(9)});
  const Json unknown = call(3, "vazozizuvir_get_stats", {{"params", {{"sessionId", id}}}});
  EXPECT_EQ(unknown["error"], "Session not found: " + id) << unknown.dump();
  // The view hands back everything it kept: the seed, the configuration, the metrics and all
  // versions. The ids must come back unchanged.
  const Json restored = call(4, "vazozizuvir_rehydrate_session",
                             {{"params",
                               {{"sessionId", id},
                                {"seedCode", session["seedCode"]},
                                {"language", "zir"},
                                {"evaluationConfig", session["evaluationConfig"]},
                                {"seedMetrics", session["seedMetrics"]},
                                {"versions", versions},
                                {"baseVersionId", session["seedVersionId"]}}}});
  ASSERT_EQ(restored["type"], "resolve") << restored.dump() << quenlor_->error_text();
  EXPECT_EQ(restored["value"]["rehydrated"], true);
  EXPECT_EQ(restored["value"]["seedVersionId"], session["seedVersionId"]);
  EXPECT_EQ(restored["value"]["restoredVersionIds"].size(), 4u);
  // Asks for up to 10 entries where 4 versions exist, so the answer must hold all of them.
  const Json stats =
      call(5, "vazozizuvir_get_stats", {{"params", {{"sessionId", id}, {"includeHallOfFame", true}, {"hofSize", 10}}}});
  ASSERT_EQ(stats["type"], "resolve") << stats.dump();
  EXPECT_EQ(stats["value"]["hallOfFame"].size(), 4u);
  EXPECT_EQ(stats["value"]["stats"]["population_size"], 4);
  // No iteration has run in this process, so the 3 can only come from the restored versions.
  EXPECT_EQ(stats["value"]["stats"]["total_generations"], 3);
  EXPECT_EQ(stats["value"]["stats"]["holdout_status"], "withheld");
}

}  // namespace
