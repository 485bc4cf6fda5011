// `zir live tag`, `zir live oca` and the `zir live broker` driver end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;
using zir_tool_test::zir;

// Runs `zir live broker` with the given lines on standard input.
test_support::ToolRun live_broker(const std::vector<std::string>& lines) {
  // The lines go to a single driver process, so order ids, cash and ledgers carry over from one
  // line to the next.
  return zir_tool_test::run_live_ops({"broker"}, lines);
}

// Parses one JSON value per line. Empty output gives an empty vector, and a line that is not JSON
// throws and fails the test.
std::vector<json> output_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// Kept as text, not as a json value, because the tests splice it into operation lines. It is a
// complete object, so each line that uses it still has to close its own outer brace.
const std::string kRequest =
    R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":10,"order_type":"Market","outside_rth":false,)"
    R"("run_id":"r1","transmit":true,"execution_mode":"Live","allow_live":true})";

// The list of `zir live` shows each command with the options the command
// itself takes: its own usage line is the start of its row.
TEST(ZirLive, TheListShowsEachCommandsOwnUsage) {
  const auto list = zir({"live", "--help"});
  ASSERT_EQ(list.exit_code, 0);
  const auto own = zir({"live", "tighten-stop"});
  ASSERT_EQ(own.exit_code, 2);
  const std::string marker = "usage: ";
  const std::size_t at = own.err.find(marker);
  // Must hold before the substring below is cut, since its start and length are computed from this
  // position.
  ASSERT_NE(at, std::string::npos) << own.err;
  const std::string usage = own.err.substr(at + marker.size(), own.err.find('\n', at) - at - marker.size());
  // The two spaces before and four after mark the ends of the usage column, so a usage line that
  // is only the beginning of a longer one in the list does not match.
  EXPECT_NE(list.err.find("  " + usage + "    "), std::string::npos) << usage << "\n" << list.err;
}

TEST(ZirLive, TagParseFormatAndMatch) {
  // The ticker itself contains a colon, so the fields after it cannot be found by counting colons
  // from the left.
  const auto parsed = zir({"live", "tag", "parse", "quenlor:r1:ES:FUT:entry:r1=se:intent-7"});
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_EQ(parsed.out, R"({"run_id":"r1","ticker":"ES:FUT","id":"intent-7","role":"Entry","reason":"signal_entry"})"
                        "\n");
  // With too few fields after the run id the text is no tag. That is exit code 1 without usage
  // text, as the call itself was well formed.
  const auto not_tag = zir({"live", "tag", "parse", "quenlor:r1:AAPL:ord7"});
  EXPECT_EQ(not_tag.exit_code, 1);
  EXPECT_EQ(not_tag.err, "zir live tag: not an order tag: quenlor:r1:AAPL:ord7\n");

  const auto formatted = zir({"live", "tag", "format", "--run", "r1", "--ticker", "AAPL", "--role", "TakeProfit",
                              "--reason", "profit_target"});
  ASSERT_EQ(formatted.exit_code, 0) << formatted.err;
  // No --id was given, and the tag ends in the short role name instead. The next call gives an id
  // but no reason, and the reason field is left out altogether.
  EXPECT_EQ(formatted.out, "quenlor:r1:AAPL:tp:r1=pt:tp\n");
  EXPECT_EQ(zir({"live", "tag", "format", "--run", "r1", "--ticker", "AAPL", "--role", "Entry", "--id", "i7"}).out,
            "quenlor:r1:AAPL:entry:i7\n");
  // --role takes the capitalised name "Entry". The lower-case form that appears inside a tag is
  // refused.
  const auto bad_role = zir({"live", "tag", "format", "--run", "r1", "--ticker", "AAPL", "--role", "entry"});
  EXPECT_EQ(bad_role.exit_code, 1);
  EXPECT_NE(bad_role.err.find("unknown variant `entry`"), std::string::npos) << bad_role.err;
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
      {{"format", "--run", "r1"}, "zir live tag: missing --ticker\n"},
      {{"format", "--run", "r1", "--ticker", "AAPL", "--role", "Entry", "--run", "r2"},
       "zir live tag: option --run given twice\n"},
      {{"format", "--run", "r1", "--ticker", "AAPL", "--role"}, "zir live tag: option --role needs a value\n"},
      {{"format", "--run", "r1", "--ticker", "AAPL", "--role", "Entry", "--side", "buy"},
       "zir live tag: unexpected argument '--side'\n"},
      {{"matches", "quenlor:r1"}, "zir live tag: missing --run\n"},
  };
  // Only the start of the error output is compared, so usage text may follow the message.
  for (const auto& [args, first_line] : usage) {
    std::vector<std::string> words = {"live", "tag"};
    words.insert(words.end(), args.begin(), args.end());
    const auto run = zir(words);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.substr(0, first_line.size()), first_line) << run.err;
  }

  // Run r10 begins with r1, so a bare prefix test would claim another run's order. The next call
  // shows that a tag that ends right after the run id does match.
  EXPECT_EQ(zir({"live", "tag", "matches", "quenlor:r10:AAPL:entry:ord7", "--run", "r1"}).out, "false\n");
  EXPECT_EQ(zir({"live", "tag", "matches", "quenlor:r1", "--run", "r1"}).out, "true\n");

  // The group names are fixed values: the same run, ticker and optional third word must give the
  // same name each time. A change in how they are derived fails here. An empty run id is accepted
  // and gets a name of its own.
  EXPECT_EQ(zir({"live", "oca", "r1", "AAPL"}).out, "zq-af756133bc58b3b6\n");
  EXPECT_EQ(zir({"live", "oca", "r1", "AAPL", "abc"}).out, "zq-0d54050a91bd90e6\n");
  EXPECT_EQ(zir({"live", "oca", "", "AAPL"}).out, "zq-23be08ba0be46c5d\n");
  EXPECT_EQ(zir({"live"}).exit_code, 2);
  EXPECT_EQ(zir({"live", "nope"}).exit_code, 2);
}

TEST(ZirLive, BrokerDriverPlacesCancelsAndBrackets) {
  // Cancelling SIM-1 does not free its number: the next order is SIM-3. The failed amend and the
  // two other refused operations use up no number either, so the bracket at the end gets SIM-4.
  const auto run = live_broker({
      R"({"op":"new","account":null,"cash":250})",
      R"({"op":"place","request":)" + kRequest + "}",
      R"({"op":"place","request":)" + kRequest + "}",
      R"({"op":"cancel","order_id":"SIM-1"})",
      R"({"op":"place","request":)" + kRequest + "}",
      R"({"op":"amend","order_id":"SIM-9","request":)" + kRequest + "}",
      R"({"op":"validate","request":{"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":1.5,"order_type":"Market",)"
      R"("outside_rth":false,"run_id":"r1","transmit":true,"execution_mode":"Live","allow_live":true}})",
      R"({"op":"status","text":" SUBMITTED "})",
      R"({"op":"ack","order_id":"x","deadline":"2000-01-01T00:00:00Z"})",
      R"({"op":"snapshot"})",
      R"({"op":"place"})",
      R"({"op":"bracket","parent":)" + kRequest + R"(,"take_profit":null,"stop_loss":null})",
  });
  // Operations answered with an "error" do not end the driver or change its exit code.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = output_lines(run.out);
  ASSERT_EQ(lines.size(), 12U) << run.out;
  EXPECT_EQ(lines[0], json::object());
  EXPECT_EQ(lines[1]["order_id"], "SIM-1");
  EXPECT_EQ(lines[2]["order_id"], "SIM-2");
  EXPECT_EQ(lines[4]["order_id"], "SIM-3");
  EXPECT_EQ(lines[5]["error"], "simulated order not found for amend: SIM-9");
  EXPECT_EQ(lines[6]["error"], "order qty 1.5 must be a whole number of units for AAPL");
  // The text was " SUBMITTED ", so blanks around it and letter case are ignored.
  EXPECT_EQ(lines[7]["status"], "Submitted");
  EXPECT_EQ(lines[8]["status"], "Submitted");
  EXPECT_EQ(lines[9]["cash_balance"], 250.0);
  // SIM-2 and SIM-3 are open, SIM-1 was cancelled, and the bracket comes only after this snapshot.
  EXPECT_EQ(lines[9]["open_orders"].size(), 2U);
  EXPECT_EQ(lines[10]["error"], "missing field `request`");
  // With neither take profit nor stop loss, a bracket is its parent order alone.
  EXPECT_EQ(lines[11]["order_ids"], json::parse(R"(["SIM-4"])"));
}

TEST(ZirLive, BrokerDriverProtects) {
  // The order_ref is a tag, and the ledger learns run, ticker and role from it. Nothing else in
  // the fill names the run.
  const std::string entry_fill =
      R"({"execution_id":"e1","order_id":"o1","ticker":{"Symbol":"AAPL"},"side":"Buy","qty":100,"price":100,)"
      R"("order_ref":"quenlor:r1:AAPL:entry:i1"})";
  const auto run = live_broker({
      R"({"op":"plan","stops":[{"stop_type":"StopTypeLoss","mode":"StopModePercent","amount":2,"volatile":false},)"
      R"({"stop_type":"StopTypeLoss","mode":"StopModePoint","amount":3,"volatile":false}],"is_short":false,"entry":100})",
      R"({"op":"ingest","execution":)" + entry_fill + "}",
      R"({"op":"reconcile","run":"r1","ticker":"AAPL","plan":{"take_profit":{"price":105.004,"order_type":"Limit"},)"
      R"("stop_loss":{"price":95,"order_type":"Stop"}},"tp_increment":0.01,"sl_increment":0.01})",
      R"({"op":"apply","run":"r1","ticker":"AAPL","order_id":"41","action":{"Place":{"role":"StopLoss",)"
      R"("reason":"stop_loss","side":"Sell","qty":100,"order_type":"Stop","price":95.0}}})",
      R"({"op":"apply","run":"r1","ticker":"AAPL","action":{"Cancel":{"role":"Entry","order_id":"41"}}})",
      R"({"op":"apply","run":"r1","ticker":"AAPL","action":{"Cancel":{"order_id":"41"}}})",
      R"({"op":"split","run":"r1","action":{"ticker":{"Symbol":"AAPL"},"effective_at":"2024-01-02T00:00:00Z","factor":2}})",
      R"({"op":"ledger","run":"r1","ticker":"AAPL"})",
      R"({"op":"ledger","run":"r2","ticker":"AAPL"})",
      R"({"op":"bracket_plan","parent":)" + kRequest + R"(,"plan":{"take_profit":null,"stop_loss":{"price":95,"order_type":"Stop"}}})",
      R"({"op":"checkpoint"})",
      R"({"op":"nope"})",
      R"({"op":"checkpoint"})",
  });
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zir live broker: line 12: unknown op `nope`\n");
  const auto lines = output_lines(run.out);
  ASSERT_EQ(lines.size(), 11U) << run.out;
  // For a long entry at 100 the two stops lie at 100 - 2% = 98 and 100 - 3 = 97. The plan carries
  // one stop, the 98.
  EXPECT_EQ(lines[0]["stop_loss"]["price"], 98.0);
  EXPECT_EQ(lines[0]["stop_loss"]["order_type"], "Stop");
  EXPECT_TRUE(lines[0]["take_profit"].is_null());
  EXPECT_EQ(lines[1]["attribution"], json::parse(R"(["r1","AAPL","Entry"])"));
  ASSERT_EQ(lines[2].size(), 2U);
  // 105.004 is rounded to the 0.01 increment, giving 105.00.
  EXPECT_EQ(lines[2][0]["Place"]["price"], 105.0);
  EXPECT_EQ(lines[2][1]["Place"]["price"], 95.0);
  EXPECT_EQ(lines[2][1]["Place"]["side"], "Sell");
  EXPECT_EQ(lines[2][1]["Place"]["qty"], 100.0);
  EXPECT_EQ(lines[4]["error"], "protective action role must be TakeProfit or StopLoss");
  EXPECT_EQ(lines[5]["error"], "missing field `role`");
  // A split by 2 doubles quantities and halves prices: 100 at 100 becomes 200 at 50, and the stop
  // of 100 at 95 becomes 200 at 47.5. The stop keeps order id 41, which also shows that the two
  // refused cancels left it in place.
  EXPECT_EQ(lines[7]["filled_position"], 200.0);
  EXPECT_EQ(lines[7]["avg_price"], 50.0);
  EXPECT_EQ(lines[7]["sl"], json::parse(R"({"order_id":"41","qty":200.0,"price":47.5})"));
  // A run without fills has a null ledger, which is not an error.
  EXPECT_TRUE(lines[8].is_null());
  // The request asked for transmit, but the parent is held back and only the last leg releases the
  // bracket, so the entry does not go live before its stop is attached.
  EXPECT_FALSE(lines[9]["parent"]["transmit"]);
  EXPECT_TRUE(lines[9]["stop_loss"]["transmit"]);
  EXPECT_EQ(lines[10]["order_index"], json::parse(R"([["41","r1","AAPL","StopLoss"]])"));
}

TEST(ZirLive, BrokerDriverRefusesLinesThatAreNotOperations) {
  const auto run = live_broker({R"({"op":"snapshot"})", "", "not json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(output_lines(run.out).size(), 1U);
  EXPECT_EQ(run.err.rfind("zir live broker: line 3: not JSON", 0), 0U) << run.err;
  EXPECT_EQ(live_broker({R"(["op"])"}).err, "zir live broker: line 1: expected an object with a text \"op\"\n");
  EXPECT_EQ(zir({"live", "broker", "extra"}).exit_code, 2);
}

}  // namespace
