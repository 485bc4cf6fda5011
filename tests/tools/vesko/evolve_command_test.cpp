// build/vesko evolve end to end: scripts marked, patched and fingerprinted
// from files and standard input, the helpers' texts, bins, and the database
// and experience sessions driven by request lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "evolve_tool.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::TempFolder;
using test_support::ToolRun;
using vesko_evolve_testing::evolve;
using vesko_evolve_testing::lines_of;
using vesko_evolve_testing::parsed;

// The offsets that the blocks test expects follow from these lengths: the first line takes 22
// bytes and the opening mark 30, so the body starts at 52; with its indent and line feed the body
// is 26 bytes, so it ends at 78, one past its last byte. Changing the length of anything up to
// there moves those numbers.
const std::string kScript =
    "fast = ema(close, 10)\n"
    "# === EVOLVE-BLOCK: entry ===\n"
    "    buy = cross(fast, 20)\n"
    "# === END EVOLVE-BLOCK ===\n";

// Blank text is still an answer, with exit code 0 and the reason in the output, whereas a file
// that cannot be read is a failure with exit code 1.
TEST(VeskoEvolveScripts, BlocksComeFromAFileOrStandardInput) {
  TempFolder folder;
  const auto file = folder.file("s.zir", kScript);
  const ToolRun run = evolve({"blocks", file.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The whole output is compared as text, so the key order, the 1.0 form of the counts and the
  // closing line feed are fixed too; comparing parsed JSON would let changes in them through.
  EXPECT_EQ(run.out,
            R"({"blocks":[{"name":"entry","content":"    buy = cross(fast, 20)\n","start":52,"end":78}],)"
            R"("features":{"block_count":1.0,"line_count":4.0},"valid":true})"
            "\n");
  // Without a file argument the script comes from standard input. The valid field then holds a
  // string instead of true, so a reader has to compare it with true and not just check that it is
  // set.
  const ToolRun blank = evolve({"blocks"}, std::string(" \n"));
  ASSERT_EQ(blank.exit_code, 0) << blank.err;
  EXPECT_EQ(parsed(blank.out)["valid"], "invalid content: content was empty");
  const ToolRun missing = evolve({"blocks", (folder.path() / "none.zir").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(parsed(missing.out)["error"]["kind"], "InputError");
}

// The file supplies the script and standard input supplies the patch, which is why patch without a
// file is a usage error with exit code 2 at the end.
TEST(VeskoEvolveScripts, PatchesReplaceBlockBodiesOrFail) {
  TempFolder folder;
  const auto file = folder.file("s.zir", kScript);
  // The new body comes unindented and with a spare blank line. The result puts the old body's four
  // spaces before both lines and ends the body with a single line feed, so the closing mark
  // follows directly.
  const ToolRun run = evolve({"patch", file.string()}, std::string(R"({"blocks":{"entry":"buy = 1\nsell = 0\n\n"}})"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(parsed(run.out)["content"],
            "fast = ema(close, 10)\n# === EVOLVE-BLOCK: entry ===\n    buy = 1\n    sell = 0\n"
            "# === END EVOLVE-BLOCK ===\n");

  // One known and one unknown name in the same patch: the request fails as a whole instead of
  // applying entry alone, and the message names the block that was not found.
  const ToolRun unknown = evolve({"patch", file.string()}, std::string(R"({"blocks":{"entry":"x","exit":"y"}})"));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(parsed(unknown.out)["error"], json::parse(R"({"kind":"Patch","message":"patch application failed: block not found: exit"})"));
  EXPECT_EQ(unknown.err, "vesko evolve patch: patch application failed: block not found: exit\n");
  // An empty object parses as a patch, so it fails later, when applied, for having no changes. In
  // the next case blocks is an array instead of an object, and the failure already comes from
  // reading the JSON.
  const ToolRun empty = evolve({"patch", file.string()}, std::string("{}"));
  EXPECT_EQ(parsed(empty.out)["error"]["message"], "patch application failed: patch contained no changes");
  const ToolRun bad = evolve({"patch", file.string()}, std::string(R"({"blocks":[]})"));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(parsed(bad.out)["error"]["kind"], "JsonError");
  EXPECT_EQ(evolve({"patch"}, std::string("{}")).exit_code, 2);
}

TEST(VeskoEvolveRecords, CanonFormsOfTheSavedRecords) {
  struct Canon {
    const char* kind;
    const char* input;
    const char* expected;  // the canonical text, or "error: " and the message
  };
  // The metrics record may be written as an array, its values taken in field order, and comes out
  // as an object with sorted map keys and with 1 as 1.0. Settings left out are filled with
  // defaults, and num_islands 0 passes through unchanged. The attempt record needs the x delimiter
  // because its text contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  const Canon cases[] = {
      {"evaluation-metrics", R"([1,{"b":2,"a":1},{},{},true,null])",
       R"({"primary_score":1.0,"metrics":{"a":1.0,"b":2.0},"artifacts":{},"features":{},"success":true,"error":null})"},
      {"evaluation-metrics", R"({"primary_score": 1})", "error: missing field `metrics` at line 1 column 20"},
      {"content-patch", R"({"blocks":{"z":"1","a":"2"}})", R"({"full_rewrite":null,"note":null,"blocks":{"a":"2","z":"1"}})"},
      {"attempt-record", R"x({"note":"(no note)","outcome":"improved","generation":3})x",
       R"x({"note":"(no note)","outcome":"improved","generation":3})x"},
      {"evolution-config", R"({"num_islands":0})",
       R"({"feature_bins":{},"max_population":200,"hall_of_fame_size":20,"num_islands":0,"elite_ratio":0.1,)"
       R"("exploitation_ratio":0.7,"exploration_ratio":0.2,"num_inspirations":10,"random_seed":42,)"
       R"("max_json_retries":3,"max_fix_attempts":2,"max_duplicate_retries":2,"search_phases":false})"},
      {"evolution-config", R"({"seed":1})", "error: unknown field `seed`, expected one of "},
      {"program-entry",
       R"({"program":"x","metrics":[0,{},{},{},false,null],"island":1,"generation":2,"parent_id":"00000000-0000-4000-8000-00000000000A"})",
       R"({"program":"x","metrics":{"primary_score":0.0,"metrics":{},"artifacts":{},"features":{},"success":false,)"
       R"("error":null},"island":1,"generation":2,"parent_id":"00000000-0000-4000-8000-00000000000a"})"},
  };
  for (const Canon& c : cases) {
    // The tool run takes the input by address, so it needs a named string that lives until the
    // call returns.
    const std::string input = c.input;
    const ToolRun run = test_support::run_tool(VESKO_TOOL, {"records", "canon", c.kind}, &input);
    const std::string expected = c.expected;
    // Finding the text at position 0 makes this a prefix test. The label is 7 characters long,
    // hence substr(7) below.
    if (expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(run.exit_code, 1) << c.input;
      // Only the start of the message is compared, so the unknown-field case can stop before the
      // list of accepted names, and adding a setting does not break it.
      EXPECT_EQ(parsed(run.out)["error"]["message"].get<std::string>().rfind(expected.substr(7), 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, 0) << c.input << run.err;
      EXPECT_EQ(run.out, expected + "\n");
    }
  }
}

TEST(VeskoEvolveScripts, FingerprintIgnoresWhiteSpace) {
  // The input has a space before the text and a line feed after it. The exact digits are pinned,
  // so a change to the hash, to the trimming or to the upper-case form shows up here.
  EXPECT_EQ(evolve({"fingerprint"}, std::string(" abc\n")).out, "{\"fingerprint\":\"EF09E0F4895A251D\"}\n");
}

// The scores of parent and child differ by 0.125 and their sharpe values by 0.25. Binary floating
// point holds these numbers exactly, so the three-decimal texts expected below involve no
// rounding.
const std::string kParent = R"({"primary_score":1,"metrics":{"cv_test_sharpe_mean":0.5},"artifacts":{},"features":{},"success":true})";
const std::string kChild = R"({"primary_score":1.125,"metrics":{"cv_test_sharpe_mean":0.75},"artifacts":{},"features":{},"success":true})";

TEST(VeskoEvolveHelpers, OutcomeAreasJsonAndTransientFailures) {
  const ToolRun outcome = evolve({"outcome"}, R"({"parent":)" + kParent + R"(,"child":)" + kChild + "}");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(parsed(outcome.out)["outcome"],
            "improved +0.125 (1.000 \u2192 1.125); cv_test_sharpe_mean 0.500\u21920.750");

  const ToolRun areas = evolve(
      {"areas"}, std::string(R"({"primary_score":0,"metrics":{"num_trades":0,"sharpe":-1},"artifacts":{},"features":{},"success":true})"));
  ASSERT_EQ(areas.exit_code, 0) << areas.err;
  // The sharpe of -1 adds no second area beside the one about zero trades. The size is asserted
  // first because the next line indexes the array.
  ASSERT_EQ(parsed(areas.out)["areas"].size(), 1u);
  EXPECT_EQ(parsed(areas.out)["areas"][0].get<std::string>().rfind("CRITICAL: the strategy executed 0 trades", 0), 0u);
  const ToolRun no_success = evolve({"areas"}, std::string(R"({"primary_score":1,"metrics":{},"artifacts":{},"features":{}})"));
  EXPECT_EQ(no_success.exit_code, 1);
  // Column 61 is the closing brace of the input, the point where the reader knows that the field
  // will not come. Editing the input text moves it.
  EXPECT_EQ(parsed(no_success.out)["error"]["message"], "missing field `success` at line 1 column 61");

  // The object is taken out of the fence and returned as a string with its own spacing, not parsed
  // and written again. Two objects in one reply, as in the next case, give null instead of the
  // first one.
  EXPECT_EQ(evolve({"extract-json"}, std::string("Sure:\n```json\n{\"a\": 1}\n```")).out, "{\"json\":\"{\\\"a\\\": 1}\"}\n");
  EXPECT_EQ(evolve({"extract-json"}, std::string("{\"a\":1} {\"b\":2}")).out, "{\"json\":null}\n");

  // The decision rests on the message text alone: status 503 is worth another try, 401 is not.
  EXPECT_EQ(evolve({"transient", "API request failed with status 503"}).out, "{\"transient\":true}\n");
  EXPECT_EQ(evolve({"transient", "API request failed with status 401"}).out, "{\"transient\":false}\n");
}

TEST(VeskoEvolveHelpers, SummaryReplyAndSchema) {
  // The reply says key_insights but the output says insights. Fields the model left out become
  // empty strings or lists, and the prose around the object is dropped.
  const ToolRun ok = evolve({"parse-summary"}, std::string("Done.\n{\"summary\":\"s\",\"key_insights\":[{\"confidence\":1}]}\nBye"));
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out,
            R"({"summary":"s","successful_patterns":[],"insights":[{"category":"","description":"","confidence":1.0,)"
            R"("evidence":[],"recommendations":[],"supporting_records":[]}],"recommendations":[]})"
            "\n");
  const ToolRun none = evolve({"parse-summary"}, std::string("no object"));
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(parsed(none.out)["error"]["message"], "No JSON object found in response: no object");
  const ToolRun schema = evolve({"summary-schema"});
  ASSERT_EQ(schema.exit_code, 0);
  // The schema asks the model for key_insights, the name used in the reply above, not for the
  // insights of the output.
  EXPECT_EQ(parsed(schema.out)["required"], json::parse(R"(["summary","successful_patterns","recommendations","key_insights"])"));
}

TEST(VeskoEvolveBins, RangeAndDefaultBins) {
  // Each bin is (4 - -2) / 24 = 0.25 wide. So 1 gives 3 / 0.25 = 12 and 3.99 gives 23.96, cut to
  // 23. The upper limit 4 would give 24 and is held at the last bin, -3 is held at 0, and NaN
  // lands in the last bin. Negative numbers must be read as values, not as options.
  const ToolRun range = evolve({"bin", "--min", "-2", "--max", "4", "--bins", "24", "-3", "1", "3.99", "4", "NaN"});
  ASSERT_EQ(range.exit_code, 0) << range.err;
  EXPECT_EQ(range.out, "{\"bins\":[0,12,23,23,23]}\n");
  // From -4.75 in bin 1 to 0 in bin 20 there are 19 bins for 4.75, so these are 0.25 wide as well;
  // the infinities go to the end bins 0 and 39.
  EXPECT_EQ(evolve({"bin", "--default", "-4.75", "0", "inf", "-inf"}).out, "{\"bins\":[1,20,39,0]}\n");
  // Usage errors: no values, a lower limit above the upper one, the default bins combined with a
  // limit, and a value that is not a number.
  EXPECT_EQ(evolve({"bin", "--default"}).exit_code, 2);
  EXPECT_EQ(evolve({"bin", "--min", "1", "--max", "0", "--bins", "2", "0"}).exit_code, 2);
  EXPECT_EQ(evolve({"bin", "--default", "--min", "0", "1"}).exit_code, 2);
  EXPECT_EQ(evolve({"bin", "--default", "x"}).exit_code, 2);
}

// std::to_string writes six decimals, so 1.005 becomes 1.005000 and finer scores would be rounded.
// The risk of 0 is the same for every program, which puts them all in one cell of the database
// test.
std::string metrics_with(double score) {
  return R"({"primary_score":)" + std::to_string(score) + R"(,"metrics":{},"artifacts":{},"features":{"risk":0},"success":true})";
}

TEST(VeskoEvolveDb, StoresDrawsAndRanksPrograms) {
  // One answer line comes back per request line, failures included, so the indexes below follow
  // the order of this text: 0 the early draw, 1 the settings, 2 to 5 the inserts, 6 to 15 the
  // rest. Adding a request shifts those after it.
  std::string input = R"({"sample_parent":"sharpe"})" "\n"
                      R"({"new":{"max_population":3,"hall_of_fame_size":1,"num_islands":2}})" "\n";
  // With room for three programs the fourth insert pushes one out. The score 5 is protected as the
  // single hall-of-fame place, and of the others the program with score 1 came first, so ids[1] is
  // gone.
  for (const double score : {5.0, 1.0, 2.0, 3.0}) {
    input += R"({"insert":{"program":"p","metrics":)" + metrics_with(score) + R"(,"features":["risk"],"island":1}})" "\n";
  }
  input += R"({"ids":true})" "\n"
           R"({"best":"sharpe"})" "\n"
           R"({"hall_of_fame":[2,"sharpe"]})" "\n"
           R"({"best_descendant":"sharpe"})" "\n"
           R"({"cells":1})" "\n"
           R"({"report":"sharpe"})" "\n"
           R"({"sample_parent":"sharpe"})" "\n"
           R"({"cells":5})" "\n"
           R"({"nothing":1})" "\n"
           "not json\n";
  const ToolRun run = evolve({"db", "--seed", "7"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> lines = lines_of(run);
  ASSERT_EQ(lines.size(), 16u) << run.out;
  // A draw before any insert is answered with an error, and the session carries on with the next
  // line.
  EXPECT_EQ(lines[0]["error"], json::parse(R"({"kind":"EmptyDatabase","message":"no programs available in database"})"));
  EXPECT_EQ(lines[1]["new"]["max_population"], 3);
  std::vector<std::string> ids;
  for (int i = 2; i < 6; ++i) ids.push_back(lines[static_cast<std::size_t>(i)]["insert"].get<std::string>());
  // Character 14 of a UUID's text is its version digit, after 8 and 4 hex digits with their
  // hyphens; 4 stands for a random one.
  EXPECT_EQ(ids[0][14], '4');
  EXPECT_EQ(lines[6]["ids"], json({ids[0], ids[2], ids[3]}));  // the oldest outside the top went
  EXPECT_EQ(lines[7]["best"]["id"], ids[0]);
  EXPECT_EQ(lines[7]["best"]["island"], 1);
  EXPECT_EQ(lines[7]["best"]["parent_id"], nullptr);
  // The count in the request decides, not hall_of_fame_size, which is 1 here. By score the order
  // is 5, 3, 2, so ids[3] is second and, in the report, ids[2] is third.
  EXPECT_EQ(lines[8]["hall_of_fame"].size(), 2u);
  EXPECT_EQ(lines[8]["hall_of_fame"][1]["id"], ids[3]);
  // The programs were inserted without a parent, so there is no descendant to return.
  EXPECT_EQ(lines[9]["best_descendant"], nullptr);
  // The three survivors share the cell for risk 0, which is default bin 20, and the cell shows the
  // one with the best score.
  EXPECT_EQ(lines[10]["cells"], json({{"risk:20", ids[0]}}));
  EXPECT_EQ(lines[11]["report"][2]["id"], ids[2]);
  // Which parent is drawn depends on the seed, so only the kind of answer is checked.
  EXPECT_TRUE(lines[12].contains("sample_parent")) << lines[12];
  // Island 5 does not exist when num_islands is 2. The two lines after it are an unknown request
  // and text that is not JSON; all three get the same kind of error.
  EXPECT_EQ(lines[13]["error"]["kind"], "InputError");
  EXPECT_EQ(lines[14]["error"]["kind"], "InputError");
  EXPECT_EQ(lines[15]["error"]["kind"], "InputError");

  // The same seed and lines give the same ids.
  EXPECT_EQ(evolve({"db", "--seed", "7"}, input).out, run.out);
  EXPECT_NE(evolve({"db", "--seed", "8"}, input).out, run.out);
  EXPECT_EQ(evolve({"db", "--seed", "x"}, input).exit_code, 2);
}

// Inside the raw strings \n stays a backslash and an n, a JSON escape, so the request remains on
// one line; the real line feed is the one added at the end. The two contents share the line a,
// which is why the expected diff shows b and x alone.
std::string offer(double parent, double child) {
  return R"({"offer":{"parent_content":"a\nb\n","child_content":"a\nx\n","parent_metrics":)" + metrics_with(parent) +
         R"(,"child_metrics":)" + metrics_with(child) + "}}\n";
}

TEST(VeskoEvolveExperience, TracksSummarisesAndRepeats) {
  // Against a parent score of 1 the offers change it by +0.5, -1, +0.005 and +0.2. The third is
  // too small to be stored, and the limit of two records holds after the fourth.
  const std::string input = R"({"new":{"max_records":2}})" "\n" + offer(1, 1.5) + offer(1, 0) + offer(1, 1.005) +
                            offer(1, 1.2) +
                            R"({"export":true})" "\n"
                            R"({"summary":true})" "\n"
                            R"({"prompt_lines":true})" "\n";
  const ToolRun run = evolve({"experience", "--seed", "3", "--time", "1700000000.25"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> lines = lines_of(run);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0]["new"]["max_records"], 2);
  EXPECT_EQ(lines[1]["offer"]["stored"], true);
  EXPECT_EQ(lines[3]["offer"]["stored"], false);
  EXPECT_EQ(lines[4]["offer"]["records"], 2);
  const json records = lines[5]["export"];
  ASSERT_EQ(records.size(), 2u);
  // The first offer is still there after the limit has been reached, under the id that its own
  // answer gave.
  EXPECT_EQ(records[0]["score_improvement"], 0.5);
  EXPECT_EQ(records[0]["id"], lines[1]["offer"]["id"]);
  EXPECT_EQ(records[0]["diff"], "- b\n+ x");
  // The fraction .25 has an exact binary form, so it turns into 250000000 nanoseconds without
  // error. The summary gives the same moment as a plain number.
  EXPECT_EQ(records[0]["timestamp"], json::parse(R"({"secs_since_epoch":1700000000,"nanos_since_epoch":250000000})"));
  // Steps count the four offers, including the one that was not stored, so this is not the number
  // of records.
  EXPECT_EQ(lines[6]["summary"]["total_steps"], 4);
  EXPECT_EQ(lines[6]["summary"]["regressions"], 1);
  EXPECT_EQ(lines[6]["summary"]["generated_at"], 1700000000.25);
  EXPECT_EQ(lines[7]["prompt_lines"]["count"], 2);
  // The gain of 0.5 is shown next to its share of the parent's score: 0.5 / 1 is 50.0%.
  EXPECT_EQ(lines[7]["prompt_lines"]["lines"].get<std::string>().rfind("1. Score +0.5000 (50.0%): ", 0), 0u);
  // The output holds ids and times, so both the seed and the clock have to be given for two runs
  // to match.
  EXPECT_EQ(evolve({"experience", "--seed", "3", "--time", "1700000000.25"}, input).out, run.out);

  // A clock before 1970 cannot be written: that answer fails, the session goes on.
  const ToolRun early = evolve({"experience", "--time", "-5"}, offer(0, 1) + R"({"export":true})" "\n" R"({"summary":true})" "\n");
  ASSERT_EQ(early.exit_code, 0) << early.err;
  const std::vector<json> early_lines = lines_of(early);
  ASSERT_EQ(early_lines.size(), 3u);
  EXPECT_EQ(early_lines[1]["error"]["message"], "SystemTime must be later than UNIX_EPOCH");
  EXPECT_EQ(early_lines[2]["error"]["message"], "SystemTime must be later than UNIX_EPOCH");
}

}  // namespace
