// `zir live accounting`, `zir live confidence` and `zir live risk` end to
// end: the books through their JSON forms, over the fixture symbol index.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;
using zir_tool_test::run_live_ops;


// Sends the operations to one process, one JSON object per line, so state built by an earlier
// operation is there for a later one. Answers come back one per line in the same order, which is
// why the tests can read answers[i] as the reply to ops[i]. An operation that is refused answers
// with an "error" object and the exit code still has to be 0.
std::vector<json> answers_of(const std::string& name, const std::vector<json>& ops) {
  std::vector<std::string> lines;
  for (const json& op : ops) lines.push_back(op.dump());
  const auto run = run_live_ops({name}, lines, {zir_tool_test::kPaperSymbolIndexEnv});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> answers;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) answers.push_back(json::parse(line));
  EXPECT_EQ(answers.size(), ops.size()) << run.out;
  return answers;
}

// Builds one fill of SYM. The commission is passed through as JSON because null and an amount of 0
// differ: null means the fee is not known yet, 0 is a known fee.
json execution(const std::string& id, const std::string& side, double qty, double price, json commission) {
  return json{{"execution_id", id}, {"order_id", "o-" + id}, {"ticker", {{"Symbol", "SYM"}}}, {"side", side},
              {"qty", qty},         {"price", price},        {"commission", commission}};
}

TEST(ZirLiveAccounting, ABookThroughItsOperations) {
  const json usd0 = {{"amount", 0}, {"currency", "USD"}};
  // The broker's 60 shares agree with the book: 100 bought less 40 sold.
  const json broker_long_60 = {{"currency", "USD"},
                               {"positions",
                                {{{"ticker", {{"Symbol", "SYM"}}}, {"qty", 60}, {"avg_cost", 10}, {"adopted", true}}}},
                               {"open_orders", json::array()}};
  // The first three executions are one fill under changing revisions. Y arrives first without a
  // commission and then again with one, so the same pnl question is asked once while the fee is
  // pending and once after it is known.
  const auto answers = answers_of(
      "accounting",
      {{{"op", "ingest"}, {"execution", execution("X.01", "Buy", 100, 10, usd0)}},
       {{"op", "ingest"}, {"execution", execution("X.02", "Buy", 100, 10, usd0)}},
       {{"op", "ingest"}, {"execution", execution("X.1", "Buy", 100, 10, usd0)}},
       {{"op", "ingest"}, {"execution", execution("Y", "Sell", 40, 12, nullptr)}},
       {{"op", "pnl"}, {"capital", "USD"}, {"marks", {{"SYM", 11}}}, {"snapshot", broker_long_60}, {"now", "2025-01-02T15:00:00Z"}},
       {{"op", "ingest"}, {"execution", execution("Y", "Sell", 40, 12, usd0)}},
       {{"op", "pnl"}, {"capital", "USD"}, {"marks", {{"SYM", 11}}}, {"snapshot", broker_long_60}, {"now", "2025-01-02T15:00:00Z"}},
       {{"op", "realized"}},
       {{"op", "load"}, {"book", {{"executions", json::array()}}}},
       {{"op", "book"}}});
  EXPECT_EQ(answers[0], json::parse(R"({"outcome":"recorded"})"));
  EXPECT_EQ(answers[1], json::parse(R"({"outcome":"superseded","replaced":"X.01"})"));
  // The suffix after the dot counts as a number: 1 is below the 2 already held, so X.1 is stale.
  // Compared as text, "1" would sort after "02" and replace it.
  EXPECT_EQ(answers[2], json::parse(R"({"outcome":"stale"})"));
  EXPECT_EQ(answers[4], json::parse(R"({"error":"broker commission pending; new risk is blocked until fees are known"})"));
  // Realized 40 x (12 - 10) = 80 plus open 60 x (11 - 10) = 60 gives 140. Counting X.01 and X.02
  // as separate buys would break both this and the net quantity of 60.
  EXPECT_EQ(answers[6], json::parse(R"({"pnl":140.0})"));
  EXPECT_EQ(answers[7]["realized"][0]["realized_pnl"], 80.0);
  EXPECT_EQ(answers[7]["realized"][0]["net_qty"], 60.0);
  // Loading a book replaces the old one instead of adding to it, so no execution of X or Y is
  // left.
  EXPECT_EQ(answers[9], json::parse(R"({"converted_fees":{},"overflowed":false,"executions":[]})"));
}

TEST(ZirLiveConfidence, ALedgerAndItsScores) {
  const json baseline = {{"recent_window", "2023"}, {"mean_return", 0.01}, {"stddev_return", 0.02},
                         {"win_rate", 0.6},         {"max_drawdown", 0.1}, {"n_trades", 120}};
  const auto answers = answers_of(
      "confidence", {{{"op", "fill"}, {"ticker", "SYM"}, {"side", "Short"}, {"qty", 4}, {"price", 100}},
                     {{"op", "fill"}, {"ticker", "SYM"}, {"side", "Short"}, {"qty", 4}, {"price", 110}},
                     {{"op", "fill"}, {"ticker", "SYM"}, {"side", "Buy"}, {"qty", 10}, {"price", 90}},
                     {{"op", "score"}, {"baseline", baseline}, {"settings", {{"min_live_trades", 2}, {"test", "sprt"}}}},
                     {{"op", "ledger"}}});
  EXPECT_EQ(answers[0], json::parse(R"({"returns":[]})"));
  // The single buy of 10 closes two short lots of 4 and yields one return for each lot, not one
  // for the fill.
  ASSERT_EQ(answers[2]["returns"].size(), 2u);
  // Lots close oldest first: the short at 100 bought back at 90 returns 10 / 100 = 0.1. Taking the
  // 110 lot first would give 20 / 110.
  EXPECT_DOUBLE_EQ(answers[2]["returns"][0].get<double>(), 0.1);
  EXPECT_EQ(answers[3]["live_n"], 2);
  EXPECT_EQ(answers[3]["selected"], "sprt");
  // Both scores are reported even though the settings name one test. The setting decides which of
  // them becomes trust_score.
  EXPECT_EQ(answers[3]["scores"].size(), 2u);
  EXPECT_EQ(answers[3]["trust_score"], answers[3]["scores"][1]);
  EXPECT_EQ(answers[3]["trust_score"]["reason"], "sprt_edge_intact");
  // The buy of 10 covers 4 + 4 and the remaining 2 open a long lot at 90.
  EXPECT_EQ(answers[4]["matcher"]["long_lots"]["SYM"], json::parse("[[90.0,2.0]]"));
}

TEST(ZirLiveRisk, GateDayKeysAndFlattening) {
  const json position = {{"ticker", {{"Symbol", "SYM"}}}, {"qty", 5},        {"avg_cost", 90},
                         {"market_price", 100},           {"adopted", false}, {"run_id", "r1"}};
  // The order matters: the first frontier comes before any gate and must be refused, and the two
  // later ones share a session key so that the second is measured against the first.
  const auto answers = answers_of(
      "risk",
      {{{"op", "frontier"}, {"pnl", 0}},
       {{"op", "gate"}, {"allocated_capital", 1000}, {"max_loss", 200}, {"confidence_halt_below", 0.35},
        {"confidence_halt_frontiers", 2}, {"max_daily_loss_pct", 3}},
       {{"op", "frontier"}, {"pnl", 10}, {"session_key", 738949}, {"exposure_history", true}},
       {{"op", "frontier"}, {"pnl", -20}, {"session_key", 738949}},
       {{"op", "day_key"}, {"time_zone", "America/New_York"}, {"futures_session", true}, {"time", "2024-03-04T22:30:00Z"}},
       {{"op", "day_key"}, {"time_zone", "Nowhere/Else"}, {"time", "2024-03-04T22:30:00Z"}},
       {{"op", "flatten"}, {"run_id", "r1"}, {"positions", {position}}, {"order_type", "Limit"},
        {"limit_price_offset_bps", 25}, {"reason", "risk_halt"}}});
  EXPECT_EQ(answers[0], json::parse(R"({"error":"no risk gate: send a gate operation first"})"));
  EXPECT_EQ(answers[1]["runtime"]["session_key"], nullptr);
  EXPECT_EQ(answers[2]["decision"], "Continue");
  EXPECT_EQ(answers[2]["runtime"]["baseline_source"], "measured");
  // The session's loss runs from its first pnl, not from zero: -20 - 10 = -30, and 3% of 1000 is
  // 30, so reaching the limit exactly already halts. The total loss of 20 is far from max_loss.
  // The raw string needs its j delimiter because the message contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(answers[3]["decision"],
            json::parse(R"j({"DailyHalt":{"reason":"max_daily_loss breached: -30.00 this session (3.0% of 1000.00 allocated)"}})j"));
  EXPECT_EQ(answers[3]["runtime"]["daily_halted"], true);
  // 22:30 UTC is 17:30 in New York on 4 March. With futures_session set, that evening already
  // counts to the next day: 738950 is 5 March 2024 when 0001-01-01 is day 1.
  EXPECT_EQ(answers[4], json::parse(R"({"day_key":738950})"));
  // An unknown time zone answers a null key, not an error.
  EXPECT_EQ(answers[5], json::parse(R"({"day_key":null})"));
  const json& order = answers[6]["orders"][0];
  EXPECT_EQ(order["side"], "Sell");
  EXPECT_EQ(order["qty"], 5.0);
  EXPECT_EQ(order["order_type"], "Limit");
  // The offset is taken from the market price, not from the average cost, and downwards for a
  // sell: 100 x (1 - 25 / 10000) = 99.75.
  EXPECT_EQ(order["limit_price"], 99.75);
  EXPECT_EQ(order["time_in_force"], "DAY");
  EXPECT_EQ(order["role"], "Exit");
  EXPECT_EQ(order["reason"], "risk_halt");
  EXPECT_EQ(answers[6]["cancel_order_ids"], json::array());
}

}  // namespace
