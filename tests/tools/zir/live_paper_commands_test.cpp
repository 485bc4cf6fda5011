// `zir live venue` and `zir live money` end to end, over the fixture
// symbol index of the paper tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;
using zir_tool_test::run_live_ops;

// Feeds scripts of JSON operations, one per line, to the venue and money forms and checks the JSON
// answers by position. A test builds its lines with the helpers below, run_live_ops passes them to
// one run, and paper_answers parses the output so that answers[i] is the reply to lines[i]. Within
// a venue run the operations share state: order ids, trade ordinals and the policy set by one line
// decide what later lines answer. A line added in the middle therefore shifts the indices below it
// and can renumber the orders.
const std::string& kIndex = zir_tool_test::kPaperSymbolIndexEnv;

// Each output line must be a whole JSON document; json::parse throws on a blank or broken line and
// so fails the calling test. The newline that ends the output adds no extra entry, because getline
// yields nothing after it.
std::vector<json> paper_answers(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// dump() without an indent stays on one line and escapes newlines inside strings, so one operation
// is exactly one input line.
std::string op(json value) { return value.dump(); }

// The request carries no price: a test adds stop_price or limit_price to match the order type, and
// overrides the role when the order is an entry.
json paper_request(const std::string& side, double qty, const std::string& type, const std::string& symbol = "SYM") {
  return json{{"ticker", {{"Symbol", symbol}}}, {"side", side},         {"qty", qty},
              {"order_type", type},              {"outside_rth", false}, {"run_id", "r"},
              {"transmit", true},                {"execution_mode", "PaperLive"},
              {"allow_live", false},             {"role", "StopLoss"}};
}

// The ordinal, not the time, orders the prints. The venue wants it strictly rising over the trade
// operations of a run, so each call needs a fresh, higher number unless the refusal is what is
// tested.
json trade(std::uint64_t ordinal, double price, std::int64_t size, const std::string& time) {
  return json{{"ticker", {{"Symbol", "SYM"}}},
              {"event_time", time},
              {"source_ordinal", ordinal},
              {"price", price},
              {"size", size},
              {"source", {{"provider", "ib"}, {"source_type", "historical_trades"}}}};
}

// Follows one sell stop at 9.5. The evidence questions come before the order is ready and bring
// their own ready_at and trades. They leave the order alone: it later triggers at ordinal 5,
// although the evidence had already crossed 9.5 at ordinal 2.
TEST(ZirLiveVenue, AStopThroughItsLifeAndTheQuestionsAboutIt) {
  json stop = paper_request("Sell", 100, "Stop");
  stop["stop_price"] = 9.5;
  json bracket_parent = paper_request("Buy", 10, "Market");
  bracket_parent["role"] = "Entry";
  const std::vector<std::string> lines = {
      op({{"op", "queue"}, {"request", stop}, {"at", "2024-03-15T14:30:00Z"}}),
      op({{"op", "evidence"},
          {"order_ids", {"paper:r:00000001"}},
          {"ready_at", "2024-03-15T14:30:00Z"},
          {"trades", {trade(1, 9.6, 1000, "2024-03-15T14:30:01Z"), trade(2, 9.45, 1000, "2024-03-15T14:30:02Z"),
                      trade(3, 9.4, 1000, "2024-03-15T14:30:03Z")}}}),
      op({{"op", "evidence_ranges"},
          {"order_ids", {"paper:r:00000001"}},
          {"ready_at", "2024-03-15T14:30:00Z"},
          {"ranges", {{10.0, 10.2}, {9.4, 9.8}}}}),
      op({{"op", "ready"}, {"order_id", "paper:r:00000001"}, {"at", "2024-03-15T14:30:00Z"}}),
      op({{"op", "can_advance"}, {"order_ids", {"paper:r:00000001"}}, {"low", 9.51}, {"high", 9.8}}),
      op({{"op", "trade"}, {"trade", trade(5, 9.5, 1000, "2024-03-15T14:31:00Z")}}),
      op({{"op", "trade"}, {"trade", trade(6, 9.4, 1000, "2024-03-15T14:31:01Z")}}),
      op({{"op", "order"}, {"order_id", "paper:r:00000001"}}),
      op({{"op", "trade"}, {"trade", trade(6, 9.4, 1000, "2024-03-15T14:31:02Z")}}),
      op({{"op", "order"}, {"order_id", "paper:r:404"}}),
      op({{"op", "cancel"}, {"order_id", "paper:r:404"}}),
      op({{"op", "hash"}}),
  };
  // Operations that the venue refuses still leave exit code 0, since their errors come back as
  // ordinary answers in the output.
  const auto run = run_live_ops({"venue"}, lines, {kIndex});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answers = paper_answers(run.out);
  // Has to be an ASSERT: the checks below index the vector directly, and a short answer list would
  // be read past its end.
  ASSERT_EQ(answers.size(), lines.size()) << run.out;
  EXPECT_EQ(answers[0], json::parse(R"({"order_id":"paper:r:00000001"})"));
  // The trades 9.6, 9.45 and 9.4 settle the question: the second goes through the stop at 9.5 and
  // a third follows it.
  EXPECT_EQ(answers[1], json::parse(R"({"settled":true})"));
  // The first range, 10.0 to 10.2, stays above the stop, but 9.4 to 9.8 contains 9.5. One such
  // range is enough for a no.
  EXPECT_EQ(answers[2], json::parse(R"({"can_advance":false})"));
  EXPECT_EQ(answers[3], json::object());
  // A low of 9.51 never reaches 9.5, so this range can be passed over without looking at trades.
  EXPECT_EQ(answers[4], json::parse(R"({"can_advance":true})"));
  // The print at exactly 9.5 triggers the stop but does not fill it; the fill waits for the next
  // trade.
  EXPECT_EQ(answers[5], json::parse(R"({"executions":[]})"));
  ASSERT_EQ(answers[6]["executions"].size(), 1u);
  // The fill is 0.01 below the 9.4 print that caused it, worse for the seller, and not at the stop
  // price.
  EXPECT_EQ(answers[6]["executions"][0]["price"], 9.39);
  EXPECT_EQ(answers[6]["executions"][0]["execution_id"], "paper-exec:00000001");
  EXPECT_EQ(answers[7]["state"], "filled");
  // Stays at the triggering trade, 5, although the fill came with trade 6.
  EXPECT_EQ(answers[7]["triggered_at_ordinal"], 5);
  // The repeated ordinal is refused even though this print has a later time than the one before.
  EXPECT_EQ(answers[8], json::parse(R"({"error":"trade event ordinal 6 is not strictly greater than last ordinal 6"})"));
  // Asking for an unknown order answers null, whereas cancelling one, in the next answer, is an
  // error.
  EXPECT_TRUE(answers[9].is_null());
  EXPECT_EQ(answers[10], json::parse(R"({"error":"paper order not found: paper:r:404"})"));
  EXPECT_EQ(answers[11]["hash"].get<std::string>().size(), 16u);
}

// Runs a bracket over a bar, a market-on-close order through its auction, and an amendment
// followed by a rejection, all in one venue. The final checkpoint shows what each left behind.
TEST(ZirLiveVenue, BarsAuctionsAmendmentsAndBrackets) {
  json parent = paper_request("Buy", 100, "Market");
  parent["role"] = "Entry";
  json take_profit = paper_request("Sell", 100, "Limit");
  take_profit["limit_price"] = 11;
  // Larger than the auction can supply under the policy below, so that the order ends only partly
  // filled.
  json moc = paper_request("Buy", 300, "MarketOnClose");
  json amended = paper_request("Sell", 100, "Limit", "ES=H25");
  amended["limit_price"] = 4000.1;
  // Copied from the amended request, so the queued order and its modification differ in the limit
  // price alone.
  json es_limit = amended;
  es_limit["limit_price"] = 4100;
  json closing = trade(3, 10.0, 400, "2024-03-15T20:59:00Z");
  closing["conditions"] = {"closing_window"};
  const std::string at = "2024-03-15T14:30:00Z";
  // Queueing hands out ids by counting from 00000001, so link_bracket, ready and modify can name
  // orders by their place in this list. The policy comes first so that its participation rate
  // already holds when the auction is finalized.
  const std::vector<std::string> lines = {
      op({{"op", "policy"}, {"participation_rate", 0.25}, {"unknown_trade_size_blocks_fill", true}}),
      op({{"op", "queue"}, {"request", parent}, {"at", at}}),       // 1
      op({{"op", "queue"}, {"request", take_profit}, {"at", at}}),  // 2
      op({{"op", "link_bracket"}, {"parent", "paper:r:00000001"}, {"children", {"paper:r:00000002"}}}),
      op({{"op", "ready"}, {"order_id", "paper:r:00000001"}, {"at", at}}),
      op({{"op", "ready"}, {"order_id", "paper:r:00000002"}, {"at", at}}),
      op({{"op", "bar"}, {"ticker", "SYM"}, {"ordinal", 1}, {"open", 10}, {"high", 10.5}, {"low", 9.9},
          {"close", 10.2}, {"start_time", at}, {"end_time", "2024-03-15T14:31:00Z"}}),
      op({{"op", "order"}, {"order_id", "paper:r:00000002"}}),
      op({{"op", "queue"}, {"request", moc}, {"at", at}}),  // 3
      op({{"op", "ready"}, {"order_id", "paper:r:00000003"}, {"at", at}}),
      op({{"op", "trade"}, {"trade", closing}}),
      op({{"op", "finalize"}, {"ticker", "SYM"}, {"phase", "closing"}}),
      op({{"op", "queue"}, {"request", es_limit}, {"at", at}}),  // 4
      op({{"op", "modify"}, {"order_id", "paper:r:00000004"}, {"request", amended}}),
      op({{"op", "order"}, {"order_id", "paper:r:00000004"}}),
      op({{"op", "reject"}, {"order_id", "paper:r:00000004"}, {"reason", "no data"}}),
      op({{"op", "advance"}, {"order_ids", json::array()}, {"low", 1}, {"high", 2}}),
      op({{"op", "policy"}, {"slippage_bps", nullptr}, {"participation_rate", "x"}}),
      op({{"op", "checkpoint"}}),
  };
  const auto run = run_live_ops({"venue"}, lines, {kIndex});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answers = paper_answers(run.out);
  ASSERT_EQ(answers.size(), lines.size()) << run.out;
  EXPECT_EQ(answers[3], json::object());
  ASSERT_EQ(answers[6]["executions"].size(), 1u);  // the parent at the open; its child armed for the next bar
  // A market order takes the bar's open, 10, not its close of 10.2.
  EXPECT_EQ(answers[6]["executions"][0]["price"], 10.0);
  // The child works the 100 shares its parent bought. Its limit of 11 also lies above the bar's
  // high of 10.5.
  EXPECT_EQ(answers[7]["working_qty"], 100.0);
  EXPECT_EQ(answers[7]["state"], "submitted");
  EXPECT_EQ(answers[7]["parent_order_id"], "paper:r:00000001");
  // The closing print alone fills nothing; the market-on-close order waits for finalize.
  EXPECT_EQ(answers[10], json::parse(R"({"executions":[]})"));
  ASSERT_EQ(answers[11]["executions"].size(), 1u);
  // A rate of 0.25 on the 400 shares printed allows 100 of the 300 ordered.
  EXPECT_EQ(answers[11]["executions"][0]["qty"], 100.0);
  EXPECT_EQ(answers[11]["executions"][0]["auction_fill"], "unlabelled_closing");
  EXPECT_EQ(answers[13], json::parse(R"({"applied":true})"));
  // The requested 4000.1 is not on the quarter-point grid of ES prices and is held as 4000.0.
  EXPECT_EQ(answers[14]["current_limit_price"], 4000.0);
  EXPECT_EQ(answers[15], json::object());
  // An empty order list does not make advance a no-op: the range is still judged, and refused.
  EXPECT_EQ(answers[16], json::parse(R"({"error":"paper order range can affect execution and requires Time & Sales"})"));
  EXPECT_TRUE(answers[17].contains("error")) << answers[17];
  const json& orders = answers[18]["orders"];
  // The 200 shares the auction left over are not carried on; the order ends with this reason.
  EXPECT_EQ(orders["paper:r:00000003"]["rejection_reason"], "closing auction did not provide a complete fill");
  EXPECT_EQ(orders["paper:r:00000004"]["state"], "rejected_data_unavailable");
  EXPECT_EQ(answers[18]["bracket_groups"], json::parse(R"({"paper:r:00000001":{"child_order_ids":["paper:r:00000002"]}})"));
  // Still the first policy's rate: the later policy line failed on its text value and changed
  // nothing.
  EXPECT_EQ(answers[18]["policy"]["participation_rate"], 0.25);
}

TEST(ZirLiveVenue, BadLinesAndUsage) {
  const auto unknown = run_live_ops({"venue"}, {R"({"op":"hash"})", R"({"op":"fill"})"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "zir live venue: line 2: unknown op `fill`\n");
  EXPECT_EQ(paper_answers(unknown.out).size(), 1u);
  EXPECT_EQ(zir_tool_test::zir({"live", "venue", "extra"}).exit_code, 2);
  EXPECT_EQ(zir_tool_test::zir({"live", "money", "extra"}).exit_code, 2);
}

// Each line stands alone here: the model, the rates and the snapshot travel inside the operation
// that uses them.
TEST(ZirLiveMoney, ModelsChargesAndCurrencies) {
  const std::string rates =
      R"([{"base_currency":"USD","currency":"JPY","base_per_unit":0.0067,"source":"accountUpdates.ExchangeRate","as_of":"2025-01-02T14:30:00Z"}])";
  const std::vector<std::string> lines = {
      R"({"op":"model","script":"SetOption(\"CommissionMode\", 3.0); SetOption(\"CommissionAmount\", 2);"})",
      R"({"op":"model","script":"SetOption(\"CommissionMode\", 259);"})",
      R"({"op":"model","script":"x = ;"})",
      R"({"op":"charge","model":{"mode":1,"amount":0.001},"first":true,"qty":100,"price":50,"ticker":"SYM"})",
      R"({"op":"charge","model":{"mode":1,"amount":0.001},"first":true,"qty":2,"price":4000,"ticker":"ES=H25"})",
      R"({"op":"charge","model":[2,1.5],"first":false,"qty":100,"price":50,"ticker":"SYM"})",
      R"({"op":"charge","model":{"mode":3,"amount":-0.5},"first":true,"qty":1,"price":1,"ticker":"SYM"})",
      R"({"op":"point_value","ticker":"NQ=H25"})",
      R"({"op":"fx_rate","rates":)" + rates + R"(,"base":"USD","currency":"JPY","now":"2025-01-02T15:00:00Z"})",
      R"({"op":"fx_rate","rates":)" + rates + R"(,"base":"USD","currency":"JPY","now":"2025-01-02T15:00:00.000000001Z"})",
      R"({"op":"convert","from":"JPY","to":"USD","amount":100,"snapshot":{"currency":"USD","fx_rates":)" + rates +
          R"(,"positions":[],"open_orders":[]},"now":"2025-01-02T15:00:00Z"})",
      R"({"op":"currency","ticker":"8801.HK","capital":"HKD"})",
      R"({"op":"currency","ticker":{"IbContract":{"symbol":"AAPL","contract_id":1,"security_type":"OPT","primary_exchange":"","currency":"USD","description":null}},"capital":"USD"})",
  };
  const auto run = run_live_ops({"money"}, lines, {kIndex});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto answers = paper_answers(run.out);
  ASSERT_EQ(answers.size(), lines.size()) << run.out;
  EXPECT_EQ(answers[0], json::parse(R"({"mode":3,"amount":2.0})"));
  // 259 is 256 + 3, so cutting the mode down to a byte would give 3. The expected answer is mode
  // 0, as for no commission.
  EXPECT_EQ(answers[1], json::parse(R"({"mode":0,"amount":0.0})"));
  EXPECT_TRUE(answers[2].contains("error"));
  // Mode 1 charges a fraction of the traded value: 0.001 * 100 * 50 = 5.
  EXPECT_EQ(answers[3], json::parse(R"({"fee":5.0})"));
  // A future's value includes its point value, 50 for ES: 0.001 * 2 * 4000 * 50 = 400.
  EXPECT_EQ(answers[4], json::parse(R"({"fee":400.0})"));
  // The model may also be given as a pair of mode and amount. With first false, this mode 2 charge
  // is zero.
  EXPECT_EQ(answers[5], json::parse(R"({"fee":0.0})"));
  EXPECT_EQ(answers[6], json::parse(R"({"error":"invalid modeled commission"})"));
  // A missing point value is an error; falling back to 1 would understate the contract's value.
  EXPECT_EQ(answers[7], json::parse(R"({"error":"futures point value unknown for NQ=H25"})"));
  // The rate is exactly 30 minutes old here and still accepted. One nanosecond more, in the next
  // answer, makes it stale, so the limit is inclusive.
  EXPECT_EQ(answers[8]["base_per_unit"], 0.0067);
  EXPECT_EQ(answers[9], json::parse(R"({"error":"invalid, conflicting, stale or future USD/JPY broker FX"})"));
  // Compares with the same product, not the literal 0.67, because the check is exact on doubles.
  EXPECT_EQ(answers[10]["amount"].get<double>(), 100 * 0.0067);
  EXPECT_EQ(answers[11], json::object());
  EXPECT_EQ(answers[12],
            json::parse(R"({"error":"option contract accounting is unsupported; use stocks or qualified futures"})"));
}

}  // namespace
