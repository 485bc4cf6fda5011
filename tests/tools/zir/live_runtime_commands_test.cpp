// `zir live consolidate`, `edges`, `accumulate` and `leases` end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;
using zir_tool_test::run_live_ops;
using zir_tool_test::zir;

// Parses one JSON value per output line, so entry i is the answer to the i-th operation sent. A
// blank or malformed line makes json::parse throw, which fails the calling test.
std::vector<json> answer_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

TEST(ZirLiveConsolidate, TicksIntoFiveMinuteBars) {
  // The ticks at 10:01:10 and 10:03:00 both fall in the bar that starts at 10:00. The tick at
  // 10:05:00 lies on the boundary and belongs to the next bar, so it is the one whose answer
  // carries the finished bar.
  const auto run = run_live_ops({"consolidate", "--bar-size", "5_mins"},
                                {R"({"op":"tick","t":"2024-03-15T10:01:10Z","price":10,"size":5})",
                                 R"({"op":"tick","t":"2024-03-15T10:03:00Z","price":11,"size":2})",
                                 R"({"op":"tick","t":"2024-03-15T10:05:00Z","price":9,"size":1})",
                                 R"({"op":"is_closed","t":"2024-03-15T10:04:59Z"})",
                                 R"({"op":"is_closed","t":"2024-03-15T10:05:00Z"})",
                                 R"({"op":"tick","t":"2024-03-15T10:04:00Z","price":50,"size":1})",
                                 R"({"op":"close_working"})", R"({"op":"scan"})"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> lines = answer_lines(run.out);
  // Eight operations give eight answers, the failing one included, so the indexes below match the
  // order of the input.
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[1], json::parse(R"({"closed":null})"));
  // Open 10 and close 11 come from the two ticks in time order, the volume is 5 + 2 = 7, and the
  // bar is stamped with its start. The 10:05 tick's price of 9 must not reach the low.
  EXPECT_EQ(lines[2], json::parse(R"({"closed":{"o":10.0,"h":11.0,"l":10.0,"c":11.0,"v":7,"t":"2024-03-15T10:00:00Z"}})"));
  // By now the working bar starts at 10:05:00, so one second earlier lies in a closed bar and the
  // boundary itself does not.
  EXPECT_EQ(lines[3], json::parse(R"({"is_closed":true})"));
  EXPECT_EQ(lines[4], json::parse(R"({"is_closed":false})"));
  EXPECT_EQ(lines[5], json::parse(R"({"closed":null})"));  // late: dropped
  // close_working hands back the bar still being built without waiting for a later tick. It opened
  // at 9, the price of the 10:05 tick.
  EXPECT_EQ(lines[6]["closed"]["o"], 9.0);
  // A known operation that lacks a field is answered in line and the exit code stays 0. An unknown
  // operation ends the run instead, as the next test shows.
  EXPECT_EQ(lines[7], json::parse(R"({"error":"missing field `now`"})"));
}

TEST(ZirLiveConsolidate, BadLinesAndUsage) {
  const auto unknown = run_live_ops({"consolidate", "--bar-size", "1_min"}, {R"({"op":"close_working"})", R"({"op":"x"})",
                                                                           R"({"op":"close_working"})"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "{\"closed\":null}\n");
  EXPECT_EQ(unknown.err, "zir live consolidate: line 2: unknown op `x`\n");
  const auto not_json = run_live_ops({"consolidate", "--bar-size", "1_min"}, {"", "tick"});
  EXPECT_EQ(not_json.exit_code, 1);
  // rfind with position 0 is a starts-with test. The rest of the message is left open because the
  // parser supplies its wording.
  EXPECT_EQ(not_json.err.rfind("zir live consolidate: line 2: ", 0), 0u) << not_json.err;
  EXPECT_EQ(zir({"live", "consolidate"}).exit_code, 2);
  EXPECT_EQ(zir({"live", "consolidate", "--bar-size", "5m"}).exit_code, 2);
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {{"live", "consolidate"}, "zir live consolidate: missing --bar-size SIZE\n"},
      {{"live", "consolidate", "--bar-size"}, "zir live consolidate: option --bar-size needs a value\n"},
      {{"live", "consolidate", "--bar-size", "1_min", "--bar-size", "1_hour"},
       "zir live consolidate: option --bar-size given twice\n"},
  };
  for (const auto& [args, first_line] : usage) {
    const auto run = zir(args);
    // Both streams of rules are held here: exit code 2 for wrong usage, and a first line that
    // names the exact mistake. Only that prefix is compared, so text may follow it.
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.substr(0, first_line.size()), first_line) << run.err;
  }
}

// Runs the command and returns its parsed answer on exit 0, or its stderr text as a JSON string
// otherwise, so a refusal can be compared directly with a literal. The exit check is an EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
json edges(const std::vector<std::string>& extra, int expected_exit = 0) {
  std::vector<std::string> args = {"live", "edges"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto run = zir(args);
  EXPECT_EQ(run.exit_code, expected_exit) << run.err;
  return run.exit_code == 0 ? json::parse(run.out) : json(run.err);
}

TEST(ZirLiveEdges, DueEdgesAndDeadlines) {
  // New York is at UTC-4 on this date, so 15:48 local is 19:48Z, exactly the close deadline.
  const json at_deadline =
      edges({"--venue", "nyse", "--date", "2024-03-15", "--open", "09:30", "--close", "16:00", "--at", "15:48"});
  EXPECT_EQ(at_deadline["schedule"]["close_submit_deadline"], "2024-03-15T19:48:00Z");
  // With no --fired given, the morning's open_reconcile is still listed as due beside the
  // pre-close decision.
  ASSERT_EQ(at_deadline["due"].size(), 2u);
  EXPECT_EQ(at_deadline["due"][0]["edge"], "open_reconcile");
  // An instant equal to the deadline does not count as past it: deadline_passed turns true only
  // after 19:48:00Z.
  EXPECT_EQ(at_deadline["due"][1], json::parse(R"({"session":{"venue":"nyse","trading_date":"2024-03-15"},)"
                                               R"("edge":"pre_close_decision","at":"2024-03-15T19:47:00Z",)"
                                               R"("deadline":"2024-03-15T19:48:00Z","deadline_passed":false})"));
  // This is one nanosecond after the deadline, given as a full UTC instant rather than a local
  // time. Naming open_reconcile as fired removes it, and the late decision stays in the list,
  // marked as passed.
  const json past = edges({"--venue", "nyse", "--date", "2024-03-15", "--open", "09:30", "--close", "16:00", "--at",
                           "2024-03-15T19:48:00.000000001Z", "--fired", "open_reconcile"});
  ASSERT_EQ(past["due"].size(), 1u);
  EXPECT_EQ(past["due"][0]["deadline_passed"], true);
  // Hong Kong is at UTC+8, so 16:12 local is 08:12Z, late enough for all four edges to be due.
  const json hk = edges({"--venue", "hkex", "--date", "2024-03-15", "--open", "09:30", "--close", "16:00", "--at",
                         "16:12"});
  std::vector<std::string> names;
  for (const json& e : hk["due"]) names.push_back(e["edge"]);
  EXPECT_EQ(names, (std::vector<std::string>{"open_reconcile", "pre_close_decision", "auction_submit", "canonical_close"}));
  // 08:01:05Z is 16:01:05 local: here the auction submission comes after the 16:00 close, whereas
  // the New York deadline above lies 12 minutes before it.
  EXPECT_EQ(hk["due"][2]["at"], "2024-03-15T08:01:05Z");
  EXPECT_EQ(hk["schedule"]["realization"], "hk_auction");
}

TEST(ZirLiveEdges, RefusalsAndUsage) {
  // Times that parse but make an impossible schedule are refused with exit code 1. A venue the
  // command does not know, further down, is a usage error with code 2.
  EXPECT_EQ(edges({"--venue", "nyse", "--date", "2024-03-15", "--open", "16:00", "--close", "09:30", "--at", "12:00"}, 1),
            "zir live edges: invalid swing auction schedule: auction schedule has invalid or unsafe boundaries\n");
  EXPECT_EQ(edges({"--venue", "nyse", "--date", "2024-03-15", "--open", "09:30", "--close", "16:00", "--at", "12:00",
                   "--margin", "-1"},
                  1),
            "zir live edges: auction safety margin may only move a venue deadline earlier\n");
  // The returned text is ignored on purpose; the helper itself checks the exit code.
  edges({"--venue", "lse", "--date", "2024-03-15", "--open", "09:30", "--close", "16:00", "--at", "12:00"}, 2);
  const std::vector<std::string> day = {"--venue", "nyse",  "--date",  "2024-03-15",
                                        "--open",  "09:30", "--close", "16:00"};
  // Takes its argument by value and puts the full set of day options in front, so each case spells
  // out just the part that is wrong.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), day.begin(), day.end());
    return more;
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {day, "zir live edges: missing --at\n"},
      {with({"--at", "12:00", "--margin"}), "zir live edges: option --margin needs a value\n"},
      {with({"--at", "12:00", "--at", "15:50"}), "zir live edges: option --at given twice\n"},
      {with({"--at", "12:00", "--venue", "hkex"}), "zir live edges: option --venue given twice\n"},
  };
  for (const auto& [args, first_line] : usage) {
    const std::string err = edges(args, 2).get<std::string>();
    EXPECT_EQ(err.substr(0, first_line.size()), first_line) << err;
  }
}

// Each bar has volume 1, so the volume of a merged bar equals the number of minutes in it. The
// hour and minute are padded to two digits to keep the timestamp valid.
std::string minute_bar(int h, int m) {
  char text[160];
  std::snprintf(text, sizeof text, R"({"o":10,"h":11,"l":9,"c":10.5,"v":1,"t":"2024-03-15T%02d:%02d:00Z"})", h, m);
  return text;
}

TEST(ZirLiveAccumulate, PreviewAndItsIncompleteForm) {
  const std::string session =
      R"({"op":"new","session":{"trading_segments":[{"start":"2024-03-15T13:30:00Z","end":"2024-03-15T20:00:00Z"}],)"
      R"("session":{"venue":"nyse","trading_date":"2024-03-15"},"session_open":"2024-03-15T13:30:00Z",)"
      R"("session_close":"2024-03-15T20:00:00Z","data_through":"2024-03-15T20:00:00Z","bar_time":"2024-03-15T00:00:00Z"}})";
  const auto with_minutes = [&](bool skip_one) {
    std::string bars = "[";
    // Minutes run from 810 (13:30) up to but not including 1190 (19:50), which gives 380 bars, the
    // last one starting at 19:49. With skip_one the bar at 900, 15:00, is left out.
    for (int minute = 13 * 60 + 30; minute < 19 * 60 + 50; ++minute) {
      if (skip_one && minute == 15 * 60) continue;
      if (bars.size() > 1) bars += ",";
      bars += minute_bar(minute / 60, minute % 60);
    }
    bars += "]";
    // The watermark is the start of the last bar and through is its end, one minute later.
    return R"({"op":"bootstrap","bars":)" + bars +
           R"(,"watermark":"2024-03-15T19:49:00Z","through":"2024-03-15T19:50:00Z"})";
  };
  // The first operation comes before any session exists, to show that it is answered with an error
  // and the same run can then go on.
  const auto complete = run_live_ops({"accumulate"}, {R"({"op":"forming"})", session, with_minutes(false),
                                                      R"({"op":"preview","at":"2024-03-15T19:50:30Z"})",
                                                      R"({"op":"minute","t":"2024-03-15T19:49:59Z"})",
                                                      R"({"op":"minute","t":"2024-03-15T19:50:00Z"})"});
  ASSERT_EQ(complete.exit_code, 0) << complete.err;
  const std::vector<json> lines = answer_lines(complete.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], json::parse(R"({"error":"no session yet: send a \"new\" operation first"})"));
  EXPECT_EQ(lines[1], json::object());
  EXPECT_EQ(lines[2]["state"], "live_complete_so_far");
  // The preview is asked for at 19:50:30, but the minute then running is not complete, so data is
  // expected through 19:50:00.
  EXPECT_EQ(lines[3]["quality"]["expected_through"], "2024-03-15T19:50:00Z");
  EXPECT_EQ(lines[3]["quality"]["is_estimate"], true);
  EXPECT_EQ(lines[3]["quality"]["state"], "preview_eligible");
  EXPECT_EQ(lines[3]["source_bar_kind"], "pre_close_preview_bar");
  // 380 minutes of volume 1 each.
  EXPECT_EQ(lines[3]["bar"]["v"], 380);
  // 19:49:59 falls in the bar that starts at 19:49:00. 19:50:00 would need the next bar, which was
  // not supplied, hence the null that follows.
  EXPECT_EQ(lines[4]["t"], "2024-03-15T19:49:00Z");
  EXPECT_TRUE(lines[5].is_null());

  const auto gap = run_live_ops({"accumulate"}, {session, with_minutes(true),
                                                 R"({"op":"preview","at":"2024-03-15T19:50:30Z"})"});
  ASSERT_EQ(gap.exit_code, 0) << gap.err;
  // A single hole in the middle is enough to refuse the preview, even with the opening bar
  // present. The refusal is an answer, not a failed run.
  EXPECT_EQ(answer_lines(gap.out)[2],
            json::parse(R"({"error":"session preview is incomplete: opening_bar_seen=true, missing_intervals=1"})"));
}

TEST(ZirLiveLeases, QueueThenPreemptOnAFullProvider) {
  std::vector<std::string> lines;
  // A lower rank is more urgent: rank 0 below displaces a lease of rank 1. The ticker goes into
  // the JSON unescaped, so it must be a plain symbol.
  const auto acquire = [](const std::string& ticker, int rank) {
    return R"({"op":"acquire","key":{"provider":"tws","ticker":{"Symbol":")" + ticker +
           R"("}},"owner":{"primary":"replay-1"},"backend":"replay","priority":)" + std::to_string(rank) +
           R"(,"activation":{"market_time":"2024-03-15T13:30:00Z"}})";
  };
  // T000 to T099 fill all 100 places of the provider.
  for (int i = 0; i < 100; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "T%03d", i);
    lines.push_back(acquire(name, 1));
  }
  // U has the same rank as the holders and has to wait; V outranks them and takes a place from one
  // of them.
  lines.push_back(acquire("U", 1));
  lines.push_back(acquire("V", 0));
  lines.push_back(R"({"op":"lease","key":{"provider":"tws","ticker":{"Symbol":"T099"}}})");
  lines.push_back(R"({"op":"lease","key":{"provider":"tws","ticker":{"Symbol":"nope"}}})");
  lines.push_back(acquire("W", 5));
  lines.push_back(R"({"op":"status"})");
  const auto run = run_live_ops({"leases"}, lines);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<json> answers = answer_lines(run.out);
  // 100 acquires plus the six operations after them. Indexes 100 to 105 are U, V, the two lease
  // lookups, W and the status.
  ASSERT_EQ(answers.size(), 106u);
  EXPECT_EQ(answers[100]["actions"],
            json::parse(R"([{"Queued":{"provider":"tws","key":{"provider":"tws","ticker":{"Symbol":"U"}},)"
                        R"("used":100,"capacity":100,"rank":1}}])"));
  const json& urgent = answers[101]["actions"];
  // The order matters: the old lease is stopped before the new one starts, and the backfill then
  // reaches back to the market time given at activation.
  ASSERT_EQ(urgent.size(), 3u);
  EXPECT_EQ(urgent[0], json::parse(R"({"Stop":{"key":{"provider":"tws","ticker":{"Symbol":"T099"}},"preempted":true}})"));
  EXPECT_EQ(urgent[1]["Start"]["backend"], "replay");
  EXPECT_EQ(urgent[2]["Backfill"]["from"], "2024-03-15T13:30:00Z");
  // A preempted lease is not dropped. T099 still has its record and waits for capacity, whereas a
  // ticker that was never asked for gives null.
  EXPECT_EQ(answers[102]["state"], "awaiting");
  EXPECT_EQ(answers[102]["degraded_reason"], json::parse(R"({"kind":"capacity"})"));
  EXPECT_TRUE(answers[102]["owners"][0].is_array());
  EXPECT_TRUE(answers[103].is_null());
  EXPECT_EQ(answers[104]["error"], "invalid value: integer `5`, expected a priority rank below 3");
  std::vector<std::string> providers;
  for (const json& p : answers[105]["providers"]) providers.push_back(p["provider"]);
  EXPECT_EQ(providers, (std::vector<std::string>{"capture", "futu", "synthetic", "tws"}));
  // The 100 first tickers plus U and V. T099 still counts although it was stopped, and W does not
  // because its rank was refused.
  EXPECT_EQ(answers[105]["leases"].size(), 102u);
}

}  // namespace
