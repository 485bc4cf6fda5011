// The in-play refresh: its settings and their defaults and limits, the
// payload check, and runs of a fake collector (a Python script written
// under a temporary skills folder) that records its arguments and folder
// and answers as the test scripts it: a payload, a failure, a sleep, a
// flood of output.
#include "app/day_trading/inplay.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "support/failure_text.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace inplay_test {

namespace fs = std::filesystem;
using namespace quenlor::app::day_trading;
using quenlor::app::AppError;
using quenlor::codec::JsonValue;
using quenlor::codec::read_json_value;

// Parses a JSON literal for the test tables. Malformed text throws here, before the code under
// test is reached, so a payload meant to be invalid JSON has to go through the collector's stdout
// instead.
JsonValue j(const char* text) { return JsonValue::parse(text); }

using test_support::failure_text_of;

// The record is written before the control file is read, so a run that sleeps, floods or exits
// with an error can still leave its arguments behind. The flush before the raw bytes matters: text
// written to sys.stdout waits in its own layer, and bytes put straight into the underlying buffer
// would otherwise come out ahead of it.
const char* kCollector = R"(import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "record.json"), "w") as f:
    json.dump({"argv": sys.argv, "cwd": os.getcwd(), "pid": os.getpid()}, f)
with open(os.path.join(here, "control.json")) as f:
    control = json.load(f)
if control.get("sleep"):
    time.sleep(control["sleep"])
if control.get("flood"):
    chunk = "x" * 65536
    for _ in range(control["flood"] // 65536):
        sys.stdout.write(chunk)
    sys.stdout.flush()
sys.stdout.write(control.get("stdout", ""))
sys.stdout.flush()
sys.stdout.buffer.write(bytes.fromhex(control.get("raw", "")))
sys.stdout.flush()
sys.stderr.write(control.get("stderr", ""))
sys.exit(control.get("status", 0))
)";

// Points the skills folder variable at a temporary folder. The order of the members matters:
// skills_env and scripts are both initialised from the path of skills, so skills must stay
// declared first. Members are destroyed in reverse order, so the folder object also outlives the
// environment guard.
struct InplayRun : ::testing::Test {
  test_support::TempFolder skills;
  test_support::ScopedEnv skills_env{"QUENLOR_SKILLS_DATA_DIR", skills.path().string()};
  fs::path scripts = skills.path() / "day-trading-inplay" / "scripts";

  void SetUp() override {
    fs::create_directories(scripts);
    // An ofstream does not create folders, hence the call before it. The unnamed stream closes at
    // the end of the statement, so the whole script is on disk before a test starts it.
    std::ofstream(scripts / "inplay_collect.py") << kCollector;
  }
  // Must be called before a run that starts the collector, because the script opens control.json
  // unconditionally. Each call truncates the file, so nothing carries over from an earlier case.
  void control(const JsonValue& value) { std::ofstream(scripts / "control.json") << value.dump(); }
  // Reads what the last collector to get that far wrote about itself. With no record there, the
  // text is empty and the parse throws.
  JsonValue record() {
    std::ifstream in(scripts / "record.json");
    return JsonValue::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Python puts the script path in argv[0]; dropping it leaves just the options, so index 0 is a
  // flag and index 1 its value.
  std::vector<std::string> options_after_script() {
    auto argv = record()["argv"].get<std::vector<std::string>>();
    return {argv.begin() + 1, argv.end()};
  }
  // Decodes and runs in one step, so a test that catches a failure sees one from the decoding as
  // well as one from the run.
  JsonValue run(const char* config) { return run_inplay_refresh(read_json_value<InplayRefreshConfig>(j(config))); }
};

TEST(InplayConfig, DefaultsLimitsAndJoins) {
  // Days are clamped to 1 to 10: 0 gives 1 and 25 gives 10. Empty or null lists become "all",
  // while filled ones are joined with commas. The camel-case key minGapPct is ignored, leaving the
  // gap at 4. The array form fills the fields by position, with null standing for the default.
  const struct {
    const char* config;
    std::vector<std::string> options;
  } cases[] = {
      {"{}",
       {"--days", "1", "--min-gap", "4", "--min-rvol", "2", "--min-price", "1", "--min-volume", "0", "--max-results",
        "20", "--catalysts", "all", "--tiers", "all", "--direction", "all", "--market", "america"}},
      {R"({"days_requested":0,"min_gap_pct":2.5,"min_avg_volume":100000,"max_results_per_day":500,
           "tiers":["A","B"],"include_catalysts":[],"direction":"long","market":"hongkong"})",
       {"--days", "1", "--min-gap", "2.5", "--min-rvol", "2", "--min-price", "1", "--min-volume", "0",
        "--max-results", "500", "--catalysts", "all", "--tiers", "A,B", "--direction", "long", "--market",
        "hongkong"}},
      {R"({"days_requested":25,"min_price":0.1,"tiers":[],"direction":"SHORT","minGapPct":9})",
       {"--days", "10", "--min-gap", "4", "--min-rvol", "2", "--min-price", "0.1", "--min-volume", "0",
        "--max-results", "20", "--catalysts", "all", "--tiers", "all", "--direction", "all", "--market", "america"}},
      {R"([3,null,null,null,null,null,["earnings","fda"],null," long",null])",
       {"--days", "3", "--min-gap", "4", "--min-rvol", "2", "--min-price", "1", "--min-volume", "0", "--max-results",
        "20", "--catalysts", "earnings,fda", "--tiers", "all", "--direction", "all", "--market", "america"}},
  };
  for (const auto& c : cases) {
    auto args = inplay_arguments(read_json_value<InplayRefreshConfig>(j(c.config)), "/skill");
    EXPECT_EQ(args.front(), "/skill/scripts/inplay_collect.py");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.options) << c.config;
  }
  // Matching is exact: no direction, a capital letter or a leading space, as in " long" above,
  // falls back to "all" instead of failing.
  EXPECT_EQ(script_direction(std::nullopt), "all");
  EXPECT_EQ(script_direction("short"), "short");
  EXPECT_EQ(script_direction("Long"), "all");
}

TEST(InplayConfig, RefusesWhatItCannotRead) {
  // The array form needs exactly ten elements, so both 9 and 11 are refused. A negative volume has
  // the right type but a bad value, whereas 1.5 already fails on its type.
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {R"({"min_avg_volume":-5})", "invalid value"},
      {R"({"min_avg_volume":1.5})", "invalid type"},
      {R"({"tiers":"A"})", "invalid type"},
      {R"([1,2,3,4,5,6,null,null,null])", "invalid length 9, expected struct InplayRefreshConfig with 10 elements"},
      {R"([1,2,3,4,5,6,null,null,null,null,null])", "invalid length"},
      {R"("all")", "expected struct InplayRefreshConfig"},
  };
  for (const auto& c : cases) {
    const std::string text = failure_text_of([&] { (void)read_json_value<InplayRefreshConfig>(j(c.config)); });
    EXPECT_NE(text.find(c.error), std::string::npos) << c.config << " -> " << text;
  }
  // An explicit null is accepted and leaves the direction unset, just like a missing key.
  EXPECT_FALSE(read_json_value<InplayRefreshConfig>(j(R"({"direction":null})")).direction);
}

TEST(InplayPayload, ChecksVersionDaysDatesAndStocks) {
  // The version must be the string "1.0"; the number 1.0 is refused. It is checked before the
  // days, which is why a bare array fails on the version. Days after the first are checked too,
  // and unknown keys are allowed. "no error" is the text failure_text_of gives when nothing is
  // thrown.
  const struct {
    const char* payload;
    const char* error;
  } cases[] = {
      {R"({"schema_version":"1.0","trading_days":[]})", "no error"},
      {R"({"schema_version":"1.0","trading_days":[{"date":"2025-01-02","stocks":[]}],"extra":1})", "no error"},
      {R"({"schema_version":1.0,"trading_days":[]})", "unsupported or missing InplayWatchlist schema_version"},
      {R"({"schema_version":"2.0","trading_days":[]})", "unsupported or missing InplayWatchlist schema_version"},
      {R"({"trading_days":[]})", "unsupported or missing InplayWatchlist schema_version"},
      {R"({"schema_version":"1.0","trading_days":{}})", "InplayWatchlist missing trading_days array"},
      {R"({"schema_version":"1.0","trading_days":[{"date":"d","stocks":[]},{"date":"e"}]})",
       "InplayWatchlist trading day missing stocks array"},
      {R"({"schema_version":"1.0","trading_days":[7]})", "InplayWatchlist trading day missing date"},
      {R"([])", "unsupported or missing InplayWatchlist schema_version"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text_of([&] { validate_inplay_payload(j(c.payload)); }), c.error) << c.payload;
}

TEST_F(InplayRun, RunsTheCollectorInTheSkillFolderAndAnswersItsPayload) {
  // Whitespace around the payload is tolerated, and a key the check does not know, here "note",
  // must survive into the answer.
  control({{"stdout", "\n  {\"schema_version\":\"1.0\",\"trading_days\":[],\"note\":\"kept\"}\n"}});
  EXPECT_EQ(run("{}"), j(R"({"schema_version":"1.0","trading_days":[],"note":"kept"})"));
  const JsonValue rec = record();
  // getcwd reports a path with its symbolic links resolved, so the expected folder is made
  // canonical. The script path is passed on as given, so for that one absolute is enough.
  EXPECT_EQ(fs::path(rec["cwd"].get<std::string>()), fs::canonical(skills.path() / "day-trading-inplay"));
  EXPECT_EQ(fs::path(rec["argv"][0].get<std::string>()), fs::absolute(scripts / "inplay_collect.py"));
  // Ten flags with one value each make 20 entries; index 1 is the value of --days.
  EXPECT_EQ(options_after_script().size(), 20u);
  EXPECT_EQ(options_after_script()[1], "1");
}

TEST_F(InplayRun, FailuresNameWhatWentWrong) {
  const struct {
    JsonValue control;
    const char* expected;  // the whole text, or its beginning
    // Set where the message goes on with details from the decoder, whose wording the test does not
    // fix.
    bool prefix;
  } cases[] = {
      {{{"status", 2}, {"stderr", " boom\n"}}, "day-trading collector failed with status exit status: 2: boom", false},
      {{{"stdout", "loading...\n{\"schema_version\":\"1.0\",\"trading_days\":[]}"}},
       "collector returned invalid JSON: ", true},
      {{{"stdout", "{\"schema_version\":1.0,\"trading_days\":[]}"}},
       "unsupported or missing InplayWatchlist schema_version", false},
      {{{"stdout", "{\"schema_version\":\"1.0\",\"trading_days\":[{\"date\":\"a\",\"stocks\":[]},{\"date\":\"b\"}]}"}},
       "InplayWatchlist trading day missing stocks array", false},
      {{{"raw", "7b22ff"}}, "collector stdout was not UTF-8: ", true},
  };
  for (const auto& c : cases) {
    control(c.control);
    const std::string text = failure_text_of([&] { (void)run("{}"); });
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.control.dump();
    }
  }
  // Has to come after the loop, since the cases above need the script in place.
  fs::remove(scripts / "inplay_collect.py");
  EXPECT_EQ(failure_text_of([&] { (void)run("{}"); }), "day-trading-inplay collector script was not found");
}

TEST_F(InplayRun, ASlowCollectorIsKilledAtTheTimeOut) {
  test_support::ScopedEnv limit("QUENLOR_INPLAY_TIMEOUT_SECS", "1");
  // The sleep of 5 s outlasts both the 1 s limit and the 3 s allowed below, so returning within 3
  // s shows that the run did not wait for the script to finish.
  control({{"sleep", 5}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_text_of([&] { (void)run("{}"); }), "day-trading collector timed out after 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // No process runs the collector any more (it may have been killed before
  // it could write its record, under load).
  const std::string script = (scripts / "inplay_collect.py").string();
  // A cmdline file holds the arguments separated by zero bytes; the search runs over the whole
  // string, so the script path is found wherever it stands. Entries without a readable cmdline
  // give an empty string and pass.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(cmdline.find(script), std::string::npos) << "still running: " << entry.path();
  }
}

TEST_F(InplayRun, OutputBeyond16MiBEndsIt) {
  // 17 << 20 is 17825792 bytes, written as 272 chunks of 65536, which is 1 MiB over the limit of
  // 16777216.
  control({{"flood", 17 << 20}});
  EXPECT_EQ(failure_text_of([&] { (void)run("{}"); }), "day-trading collector output exceeds 16777216 bytes");
}

TEST(InplayStatus, ReadsAsThePlatformWordsIt) {
  // The argument is a raw wait status: an exit code sits in the second byte, so code 2 is 2 << 8,
  // while a terminating signal sits in the low bits and is passed as it is.
  EXPECT_EQ(exit_status_text(2 << 8), "exit status: 2");
  EXPECT_EQ(exit_status_text(SIGKILL), "signal: 9 (SIGKILL)");
}

}  // namespace inplay_test
