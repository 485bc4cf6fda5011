// build/tests/futu-engine end to end: the registries over real files under
// a temporary HOME, across restarts, with the lock and refused files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include "common/process/process.h"
#include "futulink/futu_state.h"
#include "futulink_test_support.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::StartsWith;

// Runs the engine executable as a separate process, feeds it JSON request lines and compares its
// answers, including those of a later process on the same files. FutuEngineTool::run() gives one
// process a whole batch and waits for its end, and results() also checks the opening "loaded"
// line; as home_ lives for the whole test, successive batches act as restarts. LiveTool trades one
// line at a time with a running process instead. The account id used throughout is 2^64 - 1, which
// does not fit a signed 64-bit integer.
const std::string kHeader = R"("header":{"trd_env":1,"acc_id":18446744073709551615,"trd_market":2})";
// The quantity is that of the full entry; a placed leg takes the filled part instead, 40.0 after
// the first fill of 40.
const std::string kTp = "{" + kHeader + R"(,"trd_side":2,"order_type":1,"code":"AAPL","qty":100,"price":190,)"
                                        R"("remark":"quenlor:r7:AAPL:tp:r1=pt:1"})";
const std::string kSl = "{" + kHeader + R"(,"trd_side":2,"order_type":3,"code":"AAPL","qty":100,"aux_price":170,)"
                                        R"("remark":"quenlor:r7:AAPL:sl:r1=sl:2"})";
// Side 1 against side 2 of both legs, and no remark: the timed test expects the trimmed pending id
// there.
const std::string kParent = "{" + kHeader + R"(,"trd_side":1,"order_type":1,"code":"AAPL","qty":100,"price":180})";

// The tool kept running, one request at a time, so that the test can change
// the files between two requests.
class LiveTool {
 public:
  explicit LiveTool(const std::filesystem::path& home) {
    std::map<std::string, std::string> env{{"HOME", home.string()}};
    // Standard error stays that of the test, so the tool's messages show in the test log and
    // cannot fill a pipe nobody reads.
    child_ = quenlor::process::spawn({.program = FUTU_ENGINE,
                                      .env = env,
                                      .stdin_stream = quenlor::process::Stdio::pipe(),
                                      .stderr_stream = quenlor::process::Stdio::inherit()});
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
  }
  ~LiveTool() {
    // The write end goes before the wait, because the tool ends at the end of its input; otherwise
    // the ten seconds would run out.
    in_ = {};
    child_.wait_until(quenlor::process::Clock::now() + std::chrono::seconds(10));
  }
  // Pairs a request with the next line of output, so the "loaded" line must have been taken with
  // next() before the first call.
  json ask(const std::string& request) {
    const std::string line = request + "\n";
    EXPECT_EQ(::write(in_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return next();
  }
  // Reads byte by byte so that nothing after the newline is consumed. The ten seconds apply to
  // each byte, not to the line. A failure is recorded and null returned, so the caller's
  // comparison fails without an exception.
  json next() {
    std::string line;
    char c = 0;
    while (c != '\n') {
      pollfd fd{out_.get(), POLLIN, 0};
      // When the tool has hung up, poll still returns 1 and read gives 0, so an early end is
      // reported without waiting for the time-out.
      if (::poll(&fd, 1, 10'000) != 1 || ::read(out_.get(), &c, 1) != 1) {
        ADD_FAILURE() << "no answer from futu-engine";
        return nullptr;
      }
      if (c != '\n') line += c;
    }
    return json::parse(line);
  }

 private:
  quenlor::process::Child child_;
  quenlor::process::UniqueFd in_;
  quenlor::process::UniqueFd out_;
};

struct Session {
  int exit_code;
  std::vector<json> lines;
};

class FutuEngineTool : public testing::Test {
 protected:
  // Returns after the tool has ended, so its lock is free for the next call. Text on standard
  // error fails the test even where exit code 1 is expected, since refusals are reported as an
  // event on standard output.
  Session run(const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& request : requests) input += request + "\n";
    const test_support::ToolRun run =
        test_support::run_tool("/usr/bin/env", {"HOME=" + home_.home().string(), FUTU_ENGINE}, &input);
    Session session{run.exit_code, {}};
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) session.lines.push_back(json::parse(line));
    EXPECT_TRUE(run.err.empty()) << run.err;
    return session;
  }
  // The results of a session that opened with `brackets` and `timed`.
  std::vector<json> results(const std::vector<std::string>& requests, int brackets, int timed) {
    Session session = run(requests);
    EXPECT_EQ(session.exit_code, 0);
    // The opening event plus exactly one answer for each request, refused ones included.
    EXPECT_EQ(session.lines.size(), requests.size() + 1);
    if (session.lines.empty()) return {};
    // These counts come from the files as the previous session left them, not from the requests of
    // this one.
    EXPECT_EQ(session.lines[0], json({{"event", "loaded"}, {"brackets", brackets}, {"timed", timed}}));
    return std::vector<json>(session.lines.begin() + 1, session.lines.end());
  }

  futulink_test::StateHome home_;
};

// Shortens each action to its kind, its leg or else its order number, and its quantity if it has
// one: "place StopLoss 40.0", "modify 11 100.0", "cancel 12".
std::vector<std::string> kinds(const json& actions) {
  std::vector<std::string> out;
  for (const json& action : actions) {
    out.push_back(action["action"].get<std::string>() + " " +
                  (action.contains("leg") ? action["leg"].get<std::string>() : action["order_id"]["order_id"].dump()) +
                  (action.contains("qty") ? " " + action["qty"].dump() : ""));
  }
  return out;
}

// Fill f1 of 40 arms both legs, which become orders 11 and 12. After the restart f1 is ignored as
// a repeat, f2 raises the legs to 40 + 60 = 100, and a fill of 100 on order 11 cancels order 12
// and removes the bracket.
TEST_F(FutuEngineTool, ABracketLivesOnExactlyAcrossRestartsUntilItCloses) {
  const auto first = results({R"({"op":"register","run_key":"r7:AAPL","take_profit":)" + kTp + R"(,"stop_loss":)" + kSl + "}",
                              R"({"op":"record_parent_order","run_key":"r7:AAPL","order_id":{"order_id":10}})",
                              R"({"op":"on_fill_update","fill_id":"f1","order_id":{"order_id":10},"qty":40})",
                              R"({"op":"record_child_order","run_key":"r7:AAPL","leg":"TakeProfit","order_id":{"order_id":11}})",
                              R"({"op":"adopt_order_identity","remark":"quenlor:r7:AAPL:sl:r1=sl:2","order_id":{"order_id":12,"order_id_ex":"X12"},"dead":false,"qty":40,"filled":0})",
                              R"({"op":"bracket","run_key":"r7:AAPL"})"},
                             0, 0);
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], json({{"ok", true}, {"result", true}}));
  EXPECT_THAT(kinds(first[2]["result"]), ElementsAre("place TakeProfit 40.0", "place StopLoss 40.0"));
  EXPECT_EQ(first[2]["result"][1]["spec"]["aux_price"], 170.0);
  const json before = first[5]["result"];
  EXPECT_EQ(before["stop_loss_id"], json({{"order_id", 12}, {"order_id_ex", "X12"}}));
  const auto second = results({R"({"op":"bracket","run_key":"r7:AAPL"})",
                               R"({"op":"on_fill_update","fill_id":"f1","order_id":{"order_id":10},"qty":40})",
                               R"({"op":"on_fill_update","fill_id":"f2","order_id":{"order_id":10},"qty":60})",
                               R"({"op":"tracked_headers"})",
                               R"({"op":"on_fill_update","fill_id":"t1","order_id":{"order_id":11},"qty":100})",
                               R"({"op":"bracket","run_key":"r7:AAPL"})"},
                              1, 0);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[0]["result"], before);
  EXPECT_EQ(second[1]["result"], json::array());  // applied before the restart
  EXPECT_THAT(kinds(second[2]["result"]), ElementsAre("modify 11 100.0", "modify 12 100.0"));
  // Both legs carry this header, yet it is listed once.
  EXPECT_EQ(second[3]["result"],
            json::parse(R"([{"trd_env":1,"acc_id":18446744073709551615,"trd_market":2}])"));
  EXPECT_THAT(kinds(second[4]["result"]), ElementsAre("cancel 12"));
  EXPECT_EQ(second[5]["result"], nullptr);
  // One more start loads nothing, so the closing reached the file and not just the memory of the
  // process.
  results({}, 0, 0);
}

// The claim made at 1000 still holds at 5999 in another process. At 6000 the order is marked
// ambiguous, and that mark must outlive the next restart too.
TEST_F(FutuEngineTool, TimedOrdersKeepTheirLeasesAndQuarantinesAcrossRestarts) {
  const std::string place = R"({"op":"register_bracket","pending_id":"  ab  ","session_edge":"Open","fire_at_utc_ms":1000,)"
                            R"("now":999,"run_key":"r7:AAPL","order":)" + kParent + R"(,"stop_loss":)" + kSl + "}";
  const auto first = results({place, place, R"({"op":"claim_due","now":1000})",
                              R"({"op":"snapshot_for_account","trd_env":1,"acc_id":18446744073709551615,"trd_market":2})"},
                             0, 0);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], json({{"ok", true}, {"result", nullptr}}));
  EXPECT_EQ(first[1], first[0]);
  EXPECT_EQ(first[2]["result"][0]["order_id_ex"], "ab");
  EXPECT_EQ(first[2]["result"][0]["remark"], "ab");
  EXPECT_EQ(first[2]["result"][0]["timed_bracket"], true);
  EXPECT_EQ(first[3]["result"].size(), 1u);
  const auto second = results({R"({"op":"claim_due","now":5999})", place,
                               R"({"op":"mark_ambiguous","pending_id":"ab","now":6000})",
                               R"({"op":"complete","pending_id":"  ab  "})"},
                              0, 1);
  EXPECT_EQ(second[0]["result"], json::array());
  // The same request was accepted twice before the claim; once the order is claimed it counts as
  // different.
  EXPECT_EQ(second[1]["error"], "timed market pending_id ab is already registered with different parameters");
  EXPECT_EQ(second[2]["result"], true);
  // An ambiguous order is not completed by its id, so the third session still loads one timed
  // order.
  EXPECT_EQ(second[3]["result"], false);
  const auto third = results({R"({"op":"expire_stale","now":100000000})", R"({"op":"claim_due","now":100000000})",
                              R"({"op":"claim_ambiguous","now":6000})", R"({"op":"cancel","pending_id":"ab"})",
                              R"({"op":"pending_timed_order_to_json","pending_id":"ab"})"},
                             0, 1);
  // However late it is, a quarantined order neither expires nor comes due again; claim_ambiguous
  // is what hands it out.
  EXPECT_EQ(third[0]["result"], json::array());
  EXPECT_EQ(third[1]["result"], json::array());
  EXPECT_EQ(third[2]["result"][0]["order_id_ex"], "ab");
  EXPECT_EQ(third[3]["result"]["emulation"], "queued continuous-market bracket parent near the RTH edge");
  EXPECT_EQ(third[4]["result"], nullptr);
}

TEST_F(FutuEngineTool, ARefusedFileOrAHeldLockEndsTheSessionBeforeAnyRequest) {
  home_.write(home_.brackets(), R"({"brackets":[{"run_key":"r7:AAPL"}]})");
  Session refused = run({R"({"op":"remove","run_key":"r7:AAPL"})"});
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.lines[0]["event"], "error");
  EXPECT_THAT(refused.lines[0]["error"].get<std::string>(),
              StartsWith("cannot load persisted futu bracket registry " + home_.brackets().string() +
                         ": missing field `state`"));
  // The refused file stays byte for byte, because an empty registry written over it would lose
  // what it holds.
  EXPECT_EQ(futulink_test::slurp(home_.brackets()), R"({"brackets":[{"run_key":"r7:AAPL"}]})");
  // With this file still there, the opening below would be refused for its content and never hold
  // the lock.
  std::filesystem::remove(home_.brackets());
  auto held = futulink::open_futu_state(home_.runtime());
  ASSERT_TRUE(held.ok()) << held.error();
  Session locked = run({});
  EXPECT_EQ(locked.exit_code, 1);
  ASSERT_EQ(locked.lines.size(), 1u);
  EXPECT_EQ(locked.lines[0], json({{"event", "error"},
                                   {"error", "futu state in " + home_.runtime().string() +
                                                 " is in use by another process"}}));
}

// Five refused lines of different kinds do not stop the session: the remarks after them are parsed
// and the last request still registers a bracket.
TEST_F(FutuEngineTool, BadLinesAreAnsweredAndTheSessionGoesOn) {
  const auto answers = results({"not json", R"({"op":"fly"})", R"({"op":"remove"})", R"({"op":"remove","extra":1})",
                                R"({"op":"record_child_order","run_key":"k","leg":"Exit","order_id":{"order_id":1}})",
                                R"({"op":"parse_remark","remark":"quenlor:r7:AAPL:tp:r1=XY:1"})",
                                R"({"op":"parse_remark","remark":"quenlor:r7:AAPL:tp"})",
                                R"({"op":"register","run_key":"r7:AAPL"})"},
                               0, 0);
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0]["error"], "futu-engine: expected ident at line 1 column 2");
  EXPECT_EQ(answers[1]["error"], "futu-engine: unknown op `fly`");
  EXPECT_EQ(answers[2]["error"], "futu-engine: remove needs `run_key`");
  EXPECT_THAT(answers[3]["error"].get<std::string>(), StartsWith("futu-engine: unknown field `extra`"));
  EXPECT_THAT(answers[4]["error"].get<std::string>(), StartsWith("futu-engine: unknown variant `Exit`"));
  // The run key itself contains a colon, so r7:AAPL must come out whole, with tp as the leg after
  // it.
  EXPECT_EQ(answers[5]["result"], json({{"run_key", "r7:AAPL"}, {"leg", "tp"}}));
  EXPECT_EQ(answers[6]["result"], nullptr);
  EXPECT_EQ(answers[7]["result"], true);
}

TEST_F(FutuEngineTool, AWriteThatFailsLeavesTheRegistryAsItWasUntilWritingWorksAgain) {
  LiveTool tool(home_.home());
  EXPECT_EQ(tool.next()["event"], "loaded");
  const std::string place = R"({"op":"register_inner","pending_id":"ab","session_edge":"Close","fire_at_utc_ms":2,)"
                            R"("now":1,"order":)" + kParent + "}";
  // Blocked after the tool has loaded, so the failure is met in writing and not in opening.
  home_.block(home_.timed());
  home_.block(home_.brackets());
  EXPECT_EQ(tool.ask(place), json({{"ok", false}, {"error", "failed to durably persist timed order ab: Is a directory"}}));
  EXPECT_EQ(tool.ask(R"({"op":"register","run_key":"r7:AAPL"})"),
            json({{"ok", false}, {"error", "failed to persist " + home_.brackets().string() + ": Is a directory"}}));
  // A bracket whose write failed must not stay in memory, or this process would know one that the
  // next start cannot find.
  EXPECT_EQ(tool.ask(R"({"op":"bracket","run_key":"r7:AAPL"})")["result"], nullptr);
  home_.unblock(home_.timed());
  home_.unblock(home_.brackets());
  EXPECT_EQ(tool.ask(place)["ok"], true);
  EXPECT_EQ(tool.ask(R"({"op":"register","run_key":"r7:AAPL"})")["result"], true);
}

}  // namespace
