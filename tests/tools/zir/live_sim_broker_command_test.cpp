// `zir live sim-broker`: a book made, moved by hand and shown, and the
// command's refusals and usage errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using nlohmann::json;

// Gives each test its own scratch directory and book path. dir_ must stay declared before book_,
// since members are initialised in that order and book_ is built from it.
class ZirLiveSimBroker : public ::testing::Test {
 protected:
  // Puts the subcommand in front and the book option at the end, so tests write just the part in
  // between. No operations are sent on stdin.
  test_support::ToolRun sim(std::vector<std::string> args) {
    args.insert(args.begin(), "sim-broker");
    args.insert(args.end(), {"--book", book_});
    return zir_tool_test::run_live_ops(args, {});
  }
  zir_tool_test::ScratchDir dir_{"zir_live_sim_broker"};
  std::string book_ = dir_.path("book.json");
};

// An order as a run would place it, written into the book by hand.
const std::string kOrder = R"({"order":{"order_id":"SIM-1","ticker":{"Symbol":"AAPL"},"account":"DU1","side":"Buy","qty":100.0,
  "filled_qty":0.0,"limit_price":null,"status":"Submitted","order_ref":"quenlor:r1:AAPL:entry:i1","reason":null,
  "rejection_reason":null,"raw":null},
  "request":{"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":100.0,"order_type":"Market","outside_rth":false,"run_id":"r1",
  "transmit":true,"execution_mode":"Live","allow_live":true,"client_order_id":"i1"},
  "placed_at":"2025-03-14T14:30:00Z"})";

TEST_F(ZirLiveSimBroker, MakesMovesAndShowsABook) {
  const auto init = sim({"init", "--account", "DU1", "--cash", "5000", "--currency", "EUR", "--no-oca"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const json made = json::parse(init.out);
  EXPECT_EQ(made["account"], "DU1");
  EXPECT_EQ(made["cash"], 5000.0);
  EXPECT_EQ(made["currency"], "EUR");
  // --no-oca switches off protective_oca alone.
  EXPECT_EQ(made["capabilities"],
            json::parse(R"({"protective_oca":false,"execution_reconciliation":true,"manages_bracket_children":false})"));
  EXPECT_EQ(made["clock"], nullptr);
  EXPECT_EQ(made["next_order_number"], 1);

  // Put an order in the book as a run would have.
  json book = json::parse(sim({"show"}).out);
  book["orders"].push_back(json::parse(kOrder));
  // The order written in by hand is SIM-1, so the counter has to move on to 2 or the next order
  // could get the same id.
  book["next_order_number"] = 2;
  // The changed book must be on disk before the fill, because the tool works from the file and not
  // from this JSON value.
  dir_.file("book.json", book.dump());

  const auto fill = sim({"fill", "SIM-1", "--price", "10.5", "--qty", "60", "--time", "2025-03-14T15:00:00Z"});
  ASSERT_EQ(fill.exit_code, 0) << fill.err;
  const json execution = json::parse(fill.out);
  EXPECT_EQ(execution["execution_id"], "SIMX-1");
  EXPECT_EQ(execution["qty"], 60.0);
  // No commission was given, so it is zero, stated in the book's currency and not in dollars.
  EXPECT_EQ(execution["commission"], json::parse(R"({"amount":0.0,"currency":"EUR"})"));
  EXPECT_EQ(execution["time"], "2025-03-14T15:00:00Z");

  const auto cancel = sim({"cancel", "SIM-1"});
  ASSERT_EQ(cancel.exit_code, 0) << cancel.err;
  EXPECT_EQ(json::parse(cancel.out)["status"], "Cancelled");
  // 60 of 100 were filled, so cancelling ends the remaining 40 and leaves the filled quantity as
  // it was.
  EXPECT_EQ(json::parse(cancel.out)["filled_qty"], 60.0);

  // The quantity starts with a dash but has to be read as a number, not as an option.
  const auto short_held = sim({"position", "MSFT", "-30", "--avg", "400"});
  ASSERT_EQ(short_held.exit_code, 0) << short_held.err;
  EXPECT_EQ(json::parse(short_held.out)["qty"], -30.0);
  const json shown = json::parse(sim({"show"}).out);
  // One position comes from the fill of 60 AAPL, the other is the short set by hand.
  ASSERT_EQ(shown["positions"].size(), 2u);
  EXPECT_EQ(shown["positions"][0]["qty"], 60.0);
  // Setting a position to zero leaves nothing to show, so the answer is null.
  EXPECT_EQ(sim({"position", "MSFT", "0"}).out, "null\n");
}

TEST_F(ZirLiveSimBroker, RefusalsExitOneAndUsageTwo) {
  ASSERT_EQ(sim({"init"}).exit_code, 0);
  // A second init must not overwrite a book, which may hold orders and positions.
  const auto again = sim({"init"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "zir live sim-broker: sim broker book " + book_ + ": a file is already there\n");
  const auto unknown = sim({"reject", "SIM-4", "--reason", "halted"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "zir live sim-broker: simulated order not found: SIM-4\n");
  EXPECT_EQ(sim({"cancel", "SIM-4"}).exit_code, 1);

  // The book holds no SIM-1, and an unknown order alone would exit with 1. Code 2 therefore shows
  // that the arguments are checked before the order is looked up.
  const std::vector<std::vector<std::string>> usage = {
      {"fill", "SIM-1"},                        // no price
      {"fill", "SIM-1", "--price", "ten"},      // not a number
      {"fill", "SIM-1", "--price", "1", "--time", "today"},
      {"show", "--qty", "1"},                   // an option of another form
      {"position", "AAPL"},                     // no quantity
      {"bogus"},
  };
  for (const auto& args : usage) {
    EXPECT_EQ(sim(args).exit_code, 2) << args[0];
  }
  // Calls the tool directly because the sim helper would add the book option.
  EXPECT_EQ(zir_tool_test::run_live_ops({"sim-broker", "show"}, {}).exit_code, 2);  // no book
}

}  // namespace
