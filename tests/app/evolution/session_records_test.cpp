// The records of evolution sessions: run events and command arguments, the
// finalization record and its checks, the evolve-block script forms, the
// mutation engine's text rules, request headers and turn outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/account/auth_manager.h"
#include "app/evolution/create_session.h"
#include "app/evolution/finalization.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/run_records.h"
#include "app/evolution/sessions.h"
#include "common/async/run_blocking.h"
#include "common/codec/codec_error.h"
#include "ordano/records/event_msg.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app::evolution;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::TempFolder;

// The alias Json is ordered_json, so the keys come back in the order the writer added them. A
// comparison with a literal list therefore checks the order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Gives the decoder's message, or the word "read" when the text was accepted. A case that wrongly
// succeeds then fails its message check, because "read" contains none of the expected texts. An
// exception of another type is not caught here and fails the test by itself.
template <class T>
std::string read_failure(const std::string& text) {
  try {
    (void)quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError& e) {
    return e.message();
  }
  return "read";
}

// ---- run records

TEST(RunRecords, LogLinesLeaveOutAbsentIndexAndData) {
  VazozIzuvirLogEvent line;
  line.session_id = "s";
  line.kind = "prompt";
  line.message = "m";
  // Taken from the real clock, so the pattern at the end checks what the function produces. The
  // fraction group in that pattern is optional because a time on a whole second may have none.
  line.timestamp = log_timestamp();
  const Json bare = quenlor::codec::to_json_value(line);
  EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"event_type", "session_id", "kind", "message", "timestamp"}));
  EXPECT_EQ(bare["event_type"], "vazozizuvir_log");
  // Both writers give the same record.
  EXPECT_EQ(Json::parse(quenlor::codec::to_json_text(line)), bare);
  // Once set, the two optional fields appear at fixed places, the index after session_id and the
  // data before timestamp. They are not appended at the end.
  line.iteration_index = 3;
  line.data = Json{{"tool", "zir_backtest"}};
  EXPECT_EQ(keys_of(quenlor::codec::to_json_value(line)),
            (std::vector<std::string>{"event_type", "session_id", "iteration_index", "kind", "message", "data",
                                      "timestamp"}));
  // "+00:00" and 0, 3, 6 or 9 fraction digits.
  EXPECT_TRUE(std::regex_match(line.timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << line.timestamp;
}

TEST(RunRecords, EndEventsWriteNullsAndNonFiniteNumbersAsNull) {
  VazozIzuvirEndEvent end;
  end.session_id = "s";
  end.status = "completed";
  // JSON has no NaN. The text is parsed back below, so a bare NaN in it would already fail the
  // parse, before the null check is reached.
  end.final_best_score = std::numeric_limits<double>::quiet_NaN();
  const Json written = Json::parse(quenlor::codec::to_json_text(end));
  // Unlike the log line, this event keeps its unset fields: the question is there as null, and it
  // comes first.
  EXPECT_EQ(keys_of(written).front(), "question");
  EXPECT_TRUE(written["question"].is_null());
  EXPECT_EQ(written["remaining_iterations"], 0);
  EXPECT_TRUE(written["final_best_score"].is_null());
  EXPECT_TRUE(written["error_message"].is_null());
  // The message shows the second argument, not the third. A whole number loses its fraction, so
  // 2.0 gives "2", while 1.25 keeps its digits.
  EXPECT_EQ(target_reached_report(4, 2.0, 2.5)["message"], "Target score 2 achieved");
  EXPECT_EQ(target_reached_report(4, 1.25, 2.5)["message"], "Target score 1.25 achieved");
}

TEST(RunRecords, CommandArgumentsReadAsObjectsOrArrays) {
  // An interval of 0 is raised to 1, and an absent one becomes 5 in the next check. The unknown
  // key "extra" is ignored rather than refused.
  const auto params = quenlor::codec::read_json_text<VazozIzuvirRunIterationsParams>(
      R"({"sessionId":"s","reportInterval":0,"extra":1})");
  EXPECT_EQ(params.session_id, "s");
  EXPECT_EQ(params.effective_report_interval(), 1u);
  EXPECT_EQ(quenlor::codec::read_json_text<VazozIzuvirRunIterationsParams>(R"({"sessionId":"s"})")
                .effective_report_interval(),
            5u);
  // In the array form position replaces the name: guidance comes first, then the session id, then
  // the number of iterations. The last element may be null but has to be there, as the
  // three-element case below shows.
  const auto positional = quenlor::codec::read_json_text<VazozIzuvirRunIterationsParams>(R"(["go on","s",3,1.5,null])");
  EXPECT_EQ(positional.user_guidance, "go on");
  EXPECT_EQ(positional.num_iterations, 3u);
  EXPECT_EQ(quenlor::codec::read_json_text<VazozIzuvirSessionIdParams>(R"(["s"])").session_id, "s");
  struct Case {
    std::string text;
    const char* message;
  };
  // The object form needs only the session id, and a repeated key is refused rather than the later
  // one winning. The number of iterations is unsigned, so -1 is an invalid value. The array with
  // three elements instead of five is refused with a message that names the struct: missing tail
  // elements are not filled in.
  for (const Case& c : {Case{R"({})", "missing field `sessionId`"},
                        Case{R"({"sessionId":"a","sessionId":"b"})", "duplicate field `sessionId`"},
                        Case{R"({"sessionId":"s","numIterations":-1})", "invalid value"},
                        Case{R"([null,"s",3])", "struct VazozIzuvirRunIterationsParams"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(read_failure<VazozIzuvirRunIterationsParams>(c.text).find(c.message), std::string::npos)
        << read_failure<VazozIzuvirRunIterationsParams>(c.text);
  }
  // An untouched result still writes both lists as [] and the question as null, so a client can
  // read these fields without first testing that they exist.
  VazozIzuvirRunIterationsResult empty;
  const Json reply = quenlor::codec::to_json_value(empty);
  EXPECT_EQ(reply["progressReports"], Json::array());
  EXPECT_EQ(reply["children"], Json::array());
  EXPECT_TRUE(reply["question"].is_null());
}

// ---- finalization records

TEST(Finalization, PathsAreTheSessionIdsNameBasedUuids) {
  // The literal pins the hash. The third group starts with 5, the version digit of SHA-1
  // name-based UUIDs, so the id depends on the name alone and comes out the same in every run.
  EXPECT_EQ(oid_name_uuid("abc").to_string(), "7697a46f-b283-5da3-8e7c-62c11c03dd9e");
  const fs::path a = finalization_path("/h", "11111111-1111-4111-8111-111111111111");
  // The path can be worked out again from the home folder and the session id alone, so nothing has
  // to remember where a record was put. Different ids must give different file names, since all
  // records share one folder.
  EXPECT_EQ(a, finalization_path("/h", "11111111-1111-4111-8111-111111111111"));
  EXPECT_NE(a.filename(), finalization_path("/h", "22222222-2222-4222-8222-222222222222").filename());
  EXPECT_EQ(a.parent_path(), fs::path("/h/evolution-finalization"));
  EXPECT_EQ(a.extension(), ".json");
  // stem() drops only the last extension, so "<uuid>.json" becomes "<uuid>" and then
  // "<uuid>.dialogue.json". Both files of a session stay side by side.
  EXPECT_EQ(dialogue_path(a).filename().string(), a.stem().string() + ".dialogue.json");
}

TEST(Finalization, RecordsAreWrittenWholeAndReadStrictly) {
  TempFolder home;
  const fs::path path = finalization_path(home.path(), "s");
  // No file: the default record.
  auto missing = read_finalization(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value(), FinalizationRecord{});
  // Not a file: a read error, not a record.
  fs::create_directories(path);
  // A folder now stands where the record should be. Answering with the default record here would
  // hide that something exists at the path and could not be read.
  const auto folder = read_finalization(path);
  ASSERT_FALSE(folder);
  // rfind with position 0 can match only at the start, so this is a prefix check. The rest of the
  // message is left open.
  EXPECT_EQ(folder.error().rfind("Cannot read finalization record: ", 0), 0u) << folder.error();
  // The folder is empty, so a plain remove is enough. It has to go before the write below can put
  // a file of the same name in its place.
  fs::remove(path);
  // The folder is made; a leftover temporary file is replaced.
  fs::create_directories(path.parent_path());
  // replace_extension turns "<uuid>.json" into "<uuid>.json.tmp", the name of the writer's
  // temporary file. The text "half" stands for a write that was cut short.
  std::ofstream(fs::path(path).replace_extension("json.tmp")) << "half";
  // The writer returns an error or nothing, so false means success. The reader is the other way
  // round: its result is true when it holds a record.
  ASSERT_FALSE(write_finalization(path, created_finalization_record()));
  EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("json.tmp")));
  std::ifstream in(path);
  // The exact text fixes the order of the fields, the compact form without spaces and the nulls
  // for what has not been decided yet.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"finalized":false,"holdout_clean":true,"winner_id":null,"holdout_sharpe":null,"comparison":null})");
  struct Case {
    const char* text;
    std::optional<FinalizationRecord> record;
    const char* failure;
  };
  // Fields that may be absent read as empty, the unknown key "x" is ignored, and white space may
  // follow the object. Any other text after it is an error. holdout_clean gets no default when it
  // is missing, and a repeated key is refused even if both values agree.
  for (const Case& c :
       {Case{R"({"finalized":true,"holdout_clean":false})", FinalizationRecord{true, false, {}, {}, {}}, ""},
        Case{"{\"finalized\":true,\"holdout_clean\":true,\"x\":1}\n ", FinalizationRecord{true, true, {}, {}, {}}, ""},
        Case{R"({"finalized":true,"holdout_clean":false} x)", std::nullopt, "Invalid finalization record: "},
        Case{R"({"finalized":true})", std::nullopt, "Invalid finalization record: missing field `holdout_clean`"},
        Case{R"({"finalized":true,"finalized":true,"holdout_clean":true})", std::nullopt,
             "Invalid finalization record: duplicate field `finalized`"}}) {
    SCOPED_TRACE(c.text);
    std::ofstream(path, std::ios::trunc) << c.text;
    const auto read = read_finalization(path);
    if (c.record) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read.value(), *c.record);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().rfind(c.failure, 0), 0u) << read.error();
    }
  }
}

TEST(Finalization, CandidatesAndExpectedIds) {
  vesko::evolution::traits::EvaluationMetrics metrics;
  metrics.success = true;
  // These metrics pass. Each copy below changes one thing, so each refusal has one cause: an
  // unsuccessful run, fitness version 2 instead of 3, or a flag of 0.5, which is not rounded up to
  // a yes. Empty metrics do not qualify either.
  metrics.metrics = {{"fitness_version", 3.0}, {"qualifies_enhancement", 1.0}};
  EXPECT_TRUE(qualifies_enhancement(metrics));
  auto unsuccessful = metrics;
  unsuccessful.success = false;
  EXPECT_FALSE(qualifies_enhancement(unsuccessful));
  auto older = metrics;
  older.metrics["fitness_version"] = 2.0;
  EXPECT_FALSE(qualifies_enhancement(older));
  auto half = metrics;
  half.metrics["qualifies_enhancement"] = 0.5;
  EXPECT_FALSE(qualifies_enhancement(half));
  EXPECT_FALSE(qualifies_enhancement(vesko::evolution::traits::EvaluationMetrics{}));

  // The result is a refusal text or nothing, so false means accepted. The same version 2 metrics
  // are refused under benchmark_relative_v2 but pass under benchmark_relative and with no
  // validation at all: only the v2 objective asks for a qualifying candidate here.
  const Json v2 = {{"fitness_objective", "benchmark_relative_v2"}};
  EXPECT_EQ(validate_finalization_candidate(v2, older), std::string(kNoQualifyingCandidateText));
  EXPECT_FALSE(validate_finalization_candidate(v2, metrics));
  EXPECT_FALSE(validate_finalization_candidate(Json{{"fitness_objective", "benchmark_relative"}}, older));
  EXPECT_FALSE(validate_finalization_candidate(std::nullopt, older));

  // The caller has to name the program it expects; leaving it out is refused instead of taking the
  // selected one. The comparison is exact, so "ABC" and "abc" are different programs.
  EXPECT_EQ(validate_expected_finalization_program(std::nullopt, "abc"), std::string(kExpectedProgramRequiredText));
  EXPECT_FALSE(validate_expected_finalization_program("abc", "abc"));
  EXPECT_EQ(validate_expected_finalization_program("ABC", "abc"),
            "Selected program abc differs from expected program ABC; no holdout evaluation was performed. Read the "
            "selected candidate before finalizing.");
}

// ---- evolve-block scripts

const std::string kOpen = "// === EVOLVE-BLOCK: ";
// The leading space belongs to the rule, so an opening line is kOpen, the name and kRule joined
// with nothing between them.
const std::string kRule = " " + std::string(33, '=') + "\n";
const std::string kClose = "// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n";

TEST(Blocks, ItemsAndWholeScriptsBecomeMarkedBlocks) {
  // The count is 24 characters up to and including the space, 37 equals signs and the line feed:
  // 24 + 37 + 1 = 62.
  EXPECT_EQ(kClose.size(), 62u);  // its line feed included
  // A blank name becomes "block_1" from the item's position, and " b " is trimmed. Three line
  // feeds at the end shrink to one, while "\r\n" stays as it is. One empty line separates blocks,
  // and none follows the last.
  EXPECT_EQ(blocks_to_evolve_script({{" ", "a = 1;\n\n\n"}, {" b ", "c = 2;\r\n"}}),
            kOpen + "block_1" + kRule + "a = 1;\n" + kClose + "\n" + kOpen + "b" + kRule + "c = 2;\r\n" + kClose);
  // No items still give a complete script: one strategy_logic block whose body is an empty line.
  EXPECT_EQ(blocks_to_evolve_script({}), kOpen + "strategy_logic" + kRule + "\n" + kClose);
  // Here the name is not trimmed, unlike the names of items above, so " x " keeps both its spaces.
  // The line feed missing after the code is added, otherwise the closing marker would land on the
  // code's last line.
  EXPECT_EQ(wrap_single_evolve_block(" x ", "Buy = 1;"), kOpen + " x " + kRule + "Buy = 1;\n" + kClose);
}

TEST(Blocks, BlockifyRepliesAreReadWhole) {
  const std::string code = "Buy = C > O;";
  const std::string whole = wrap_single_evolve_block("strategy_logic", code);
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> script;
  };
  // An empty list of blocks falls back to the whole code in one block. In the positional case the
  // outer brackets are the reply, the next pair its list of blocks, and the inner pair one block
  // as name and content. White space after the JSON is accepted; a fence or a sentence is not
  // stripped but makes the reply fail.
  for (const Case& c :
       {Case{"empty blocks", R"({"blocks":[]})", whole},
        Case{"named blocks", R"({"blocks":[{"name":"entry","content":"Buy = 1;"}]} )",
             kOpen + "entry" + kRule + "Buy = 1;\n" + kClose},
        Case{"positional", R"([[["entry","Buy = 1;"]]])", kOpen + "entry" + kRule + "Buy = 1;\n" + kClose},
        Case{"a fence around it", "```json\n{\"blocks\":[]}\n```", std::nullopt},
        Case{"a sentence after it", R"({"blocks":[]} done)", std::nullopt},
        Case{"an item without content", R"({"blocks":[{"name":"a"}]})", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const BlockifyOutcome read = read_blockify_reply(c.reply, code);
    EXPECT_EQ(read.script, c.script);
    if (!c.script) {
      EXPECT_EQ(read.error.rfind("Failed to parse blockify response as JSON (schema enforced): ", 0), 0u) << read.error;
    }
  }
  // Compared byte for byte, so a change in the order of the keys fails here just like a changed
  // rule. The schema requires name and content for each item, which agrees with the reader above
  // refusing an item without content.
  EXPECT_EQ(blockify_output_schema().dump(),
            R"({"type":"object","properties":{"blocks":{"type":"array","items":{"type":"object","properties":)"
            R"({"name":{"type":"string"},"content":{"type":"string"}},"required":["name","content"],)"
            R"("additionalProperties":false}}},"required":["blocks"],"additionalProperties":false})");
}

TEST(Blocks, CreationParamsReadAsObjectsOrArrays) {
  const auto object = quenlor::codec::read_json_text<VazozIzuvirCreateSessionParams>(
      R"({"initialCode":"x","language":"ZIR","evaluationConfig":null,"other":1})");
  EXPECT_FALSE(object.evaluation_config);
  EXPECT_FALSE(object.model);
  // An empty model name stays an empty string and does not turn into an absent one. In the object
  // form above, null and a missing key both read as absent.
  const auto array =
      quenlor::codec::read_json_text<VazozIzuvirCreateSessionParams>(R"(["x","zir",{"objective":"sharpe"},""])");
  EXPECT_EQ(array.model, "");
  EXPECT_EQ(array.evaluation_config->objective, "sharpe");
  // The array form takes exactly four elements. Two are too few and five too many, even if the
  // extra or missing ones would be optional in an object.
  for (const char* text : {R"(["x","zir"])", R"(["x","zir",null,null,1])"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(read_failure<VazozIzuvirCreateSessionParams>(text).find("invalid length"), std::string::npos)
        << read_failure<VazozIzuvirCreateSessionParams>(text);
  }
  EXPECT_NE(read_failure<VazozIzuvirCreateSessionParams>(R"({"language":"zir"})").find("missing field `initialCode`"),
            std::string::npos);
}

// ---- the mutation engine's rules

TEST(MutationRules, TruncateCountsScalarValues) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string out;
  };
  // The limit counts characters, not bytes, so no multi-byte character is split. The ellipsis is
  // added only after a cut and is not part of the limit: "abcdef" with 3 gives three letters plus
  // the ellipsis. A limit of 0 gives an empty string without it.
  for (const Case& c : {Case{"abcdef", 3, "abc\xE2\x80\xA6"}, Case{"abc", 3, "abc"}, Case{"abc", 0, ""},
                        Case{"", 0, ""}, Case{"\xCE\xB1\xCE\xB2\xCE\xB3", 2, "\xCE\xB1\xCE\xB2\xE2\x80\xA6"},
                        Case{"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80\xE2\x80\xA6"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate(c.text, c.n), c.out);
  }
}

TEST(MutationRules, ParseErrorsBetweenTheirMarkers) {
  EXPECT_EQ(extract_parse_error("no markers"), std::nullopt);
  // The text between the two markers is returned trimmed. Without the closing marker there is no
  // result, while markers with nothing between them give an empty string, so the caller can tell
  // the two apart.
  EXPECT_EQ(extract_parse_error("x **Parse Error:**  expected value \n**Your Previous Response:** {"),
            "expected value");
  EXPECT_EQ(extract_parse_error("**Parse Error:** only the first"), std::nullopt);
  EXPECT_EQ(extract_parse_error("**Parse Error:****Your Previous Response:**"), "");
}

TEST(MutationRules, TheEscalationModelFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> model;
  };
  // Unset means the default model. "off" in either case, with or without spaces, and a blank value
  // mean no escalation. Other values are trimmed and used as the name. A value that is not valid
  // UTF-8 is treated as if it were unset.
  for (const Case& c : {Case{std::nullopt, std::string(kDefaultEscalationModel)}, Case{"OFF", std::nullopt},
                        Case{" off ", std::nullopt}, Case{"   ", std::nullopt}, Case{" strong-9 ", "strong-9"},
                        Case{"\xFF", std::string(kDefaultEscalationModel)}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env(kEscalationVariable.data(), c.value);
    EXPECT_EQ(resolve_escalation_model(), c.model);
  }
}

TEST(MutationRules, RequestHeadersOfOneUser) {
  // The latest token is state of the whole process. It is cleared here so a token published
  // earlier cannot replace tok-1, and again at the end so tok-bob does not reach a later test.
  quenlor::app::clear_latest_access_token();
  const QuenlorAuthHeaders headers("ann@example.com", "tok-1");
  EXPECT_EQ(
      headers.headers_for_request(nullptr),
      (std::map<std::string, std::string>{{"Authorization", "Bearer tok-1"}, {"X-Quenlor-Email", "ann@example.com"}}));
  // The values are the session id, the number of new messages and the turn index. A negative index
  // is sent as it stands. With no context, as above, the three headers are left out.
  ordano::RequestAuthContext context{"conv", 7, -1};
  const auto with = headers.headers_for_request(&context);
  EXPECT_EQ(with.at("X-Quenlor-Turn-Index"), "-1");
  EXPECT_EQ(with.at("X-Quenlor-New-Messages"), "7");
  EXPECT_EQ(with.at("X-Quenlor-Session-Id"), "conv");
  // A refreshed token of the same e-mail wins; another user's never.
  quenlor::app::publish_access_token("ann@example.com", "tok-2");
  EXPECT_EQ(headers.headers().at("Authorization"), "Bearer tok-2");
  // Publishing for bob replaces the token published for ann, so her headers go back to tok-1 from
  // the constructor and not to tok-2: only the latest publication counts.
  quenlor::app::publish_access_token("bob@example.com", "tok-bob");
  EXPECT_EQ(headers.headers().at("Authorization"), "Bearer tok-1");
  // The description must stay free of the token, so that it can be printed without giving the
  // token away.
  EXPECT_EQ(headers.describe().find("tok-1"), std::string::npos);
  quenlor::app::clear_latest_access_token();
}

ordano::EventMsg event(auto value) { return ordano::EventMsg{std::move(value)}; }

TEST(MutationRules, TurnOutputsKeepTheFirstErrorAndTheLastMessage) {
  MutationTurnOutput output;
  // Messages overwrite each other and errors do not, so the result is "second" with "boom". The
  // completion event carries no text here and must not erase the message already kept.
  output.observe(event(ordano::AgentMessageEvent{"first"}));
  output.observe(event(ordano::ErrorEvent{"boom", {}}));
  output.observe(event(ordano::AgentMessageEvent{"second"}));
  output.observe(event(ordano::ErrorEvent{"later", {}}));
  output.observe(event(ordano::TaskCompleteEvent{std::nullopt}));
  EXPECT_EQ(output.message, "second");
  EXPECT_EQ(output.error, "boom");
  MutationTurnOutput aborted;
  // When the completion event does carry text, it becomes the message. The abort that follows adds
  // an error and leaves that message in place.
  aborted.observe(event(ordano::TaskCompleteEvent{"final"}));
  aborted.observe(event(ordano::TurnAbortedEvent{}));
  EXPECT_EQ(aborted.message, "final");
  EXPECT_EQ(aborted.error, std::string(kAbortedText));
}

TEST(MutationRules, TheAgentHomeOfAUser) {
  TempFolder home;
  ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(resolve_vazozizuvir_ordano_home("user-1"), home / ".quenlor" / "users" / "user-1" / "vazozizuvir-ordano");
  EXPECT_TRUE(fs::is_directory(home / ".quenlor" / "users" / "user-1" / "vazozizuvir-ordano"));
  // An id that is no folder name never becomes a path.
  const fs::path odd = resolve_vazozizuvir_ordano_home("../x");
  // Only the parent folder is checked. What matters is that "../x" does not climb out of the
  // fallback folder; the name it gets there is left open.
  EXPECT_EQ(odd.parent_path(), home / ".quenlor" / "vazozizuvir-ordano");
  // A user folder that cannot be made: the fallback beside it.
  TempFolder other;
  ScopedEnv other_env("HOME", other.path().string());
  fs::create_directories(other / ".quenlor");
  // A plain file called "users" makes it impossible to create a folder below it, which forces the
  // fallback. There "user-2" keeps its own name, unlike the odd id above.
  std::ofstream(other / ".quenlor" / "users") << "a file";
  EXPECT_EQ(resolve_vazozizuvir_ordano_home("user-2"), other / ".quenlor" / "vazozizuvir-ordano" / "user-2");
}

// ---- the registry

std::unique_ptr<VazozIzuvirSession> session_owning(const fs::path& snapshot) {
  OrdanoMutationEngineOptions options;
  options.agent_home = snapshot.parent_path() / "home";
  auto engine = OrdanoMutationEngine::make(std::move(options));
  vesko::evolution::domains::zir_trading::ZirTradingDomain domain(
      vesko::evolution::domains::zir_trading::ZirTradingEvaluator(ZirTradingConfig{}), "");
  auto session = std::make_unique<VazozIzuvirSession>(
      SessionController::with_experience_tracking(std::move(domain), std::move(engine), build_evolution_config(), {}));
  // Setting the path makes the session the owner of that file: the registry test relies on the
  // file going away with the session. With an empty path no file is written.
  session->watchlist_snapshot_path = snapshot;
  if (!snapshot.empty()) std::ofstream(snapshot) << "[]";
  return session;
}

TEST(Registry, ReplaceRemoveAndShutDown) {
  using quenlor::async::run_blocking;
  TempFolder folder;
  run_blocking(register_session("a", session_owning(folder / "a.json")));
  run_blocking(register_session("b", session_owning(folder / "b.json")));
  // The same id again: one entry, the replacing session's snapshot kept.
  run_blocking(register_session("a", session_owning(folder / "a.json")));
  // The replacement was built on the same path, so dropping the old session must not delete the
  // file, which now belongs to the new one. Two lines further the new path differs, and then the
  // old file does go.
  EXPECT_TRUE(fs::exists(folder / "a.json"));
  EXPECT_EQ(run_blocking(read_sessions()).size(), 2u);
  run_blocking(register_session("a", session_owning(folder / "a2.json")));
  EXPECT_FALSE(fs::exists(folder / "a.json"));
  // Removal hands the session over; dropping it deletes its snapshot.
  EXPECT_EQ(run_blocking(remove_session("missing")), nullptr);
  // The registry gives up its hold, but the session lives on in this pointer. That is why the file
  // is still there until reset().
  auto b = run_blocking(remove_session("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(fs::exists(folder / "b.json"));
  b.reset();
  EXPECT_FALSE(fs::exists(folder / "b.json"));
  // Shutdown stops a batch still holding the run flags.
  std::shared_ptr<RunControl> control;
  {
    // The inner block drops what read_sessions returned before shutdown empties the same registry.
    // The control is a shared pointer, so it can still be examined after its session is gone.
    auto held = run_blocking(read_sessions());
    control = held.find("a")->run_control;
  }
  // No batch is running; the flag is set by hand to look like one. Shutdown must ask for
  // cancellation and also clear the running flag itself, since nobody else would do it here.
  control->running.store(true);
  run_blocking(vazozizuvir_shutdown_all());
  EXPECT_TRUE(control->cancel_requested.load());
  EXPECT_FALSE(control->running.load());
  EXPECT_EQ(run_blocking(read_sessions()).size(), 0u);
  EXPECT_FALSE(fs::exists(folder / "a2.json"));
}

TEST(MutationRules, AnEngineThatCannotConfineItsTurnsFailsThem) {
  TempFolder home;
  OrdanoMutationEngineOptions options;
  options.agent_config = pure_mutation_agent_config("zuz-5", "i", home.path());
  options.agent_home = home.path();
  auto engine = OrdanoMutationEngine::make(std::move(options));
  // The failure comes back as an error value, not as an exception. Its text puts the general
  // prefix first and the cause after it, and the detail after the last colon is not pinned.
  const auto result = quenlor::async::run_blocking(engine.submit_turn("p", std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display().rfind("mutation engine failed: sandbox unavailable: ", 0), 0u)
      << result.error().display();
}

}  // namespace
