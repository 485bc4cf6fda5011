// Commands on a stored run's handler, end to end: a runs file written
// through the store with a handler's checkpoint, then the tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/paper_symbol_index.h"
#include "tool_test_support.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;
using zir_tool_test::ScratchDir;

// One shared instant for orders and fills, so that nothing in the results depends on the clock.
const zir::UtcDateTime kT0 = zir::make_utc(2025, 3, 14, 20, 0);

// The execution mode is left at its default, which these tests use as paper; live_stopped_run
// switches it over. The run id has to match the one in market() and on the tool's command lines.
zir::LiveExecutionConfig paper_config() {
  zir::LiveExecutionConfig config;
  config.run_id = "book-run";
  config.capital_currency = "USD";
  config.allocated_capital = 100000;
  return config;
}

// The role follows from the side: a buy is an entry, a sell an exit. A stop is made from the same
// request by then setting its order type, role and stop price.
zir::OrderRequest market(const zir::Ticker& ticker, zir::BrokerSide side, double qty) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = side;
  r.qty = qty;
  r.run_id = "book-run";
  r.role = side == zir::BrokerSide::Buy ? zir::OrderRole::Entry : zir::OrderRole::Exit;
  return r;
}

// Stores the run with the handler's checkpoint.
void store_run(const std::string& runs_file, const zir::LiveExecutionHandler& handler) {
  const zir::LiveRunStateStore store(runs_file);
  // The run has to be recorded before its checkpoint, which is stored under the same run id.
  store.record_start_or_resume(handler.config, std::nullopt);
  // In a helper, ASSERT_TRUE returns from the helper alone; the calling test goes on after the
  // failure has been recorded.
  ASSERT_TRUE(store.record_execution_runtime(handler.config.run_id, handler.runtime_state(),
                                             zir::CheckpointWrite::Forced));
}

class StoredRunCommandsTest : public ::testing::Test {
 protected:
  // The symbol index is set before a test builds its handlers. If that fails, gtest skips the test
  // body.
  void SetUp() override { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }
  ScratchDir scratch_{"zir_stored_run_commands"};
};

TEST_F(StoredRunCommandsTest, PaperBookShowsRowsPnlHashAndNextOrder) {
  const std::string runs = scratch_.path("runs.json");
  auto handler = zir::LiveExecutionHandler::create(paper_config(), zir::RiskLimits{100000, 20000});
  const zir::Ticker es = zir::Ticker::symbol("ES=H25");
  const zir::Ticker sym = zir::Ticker::symbol("SYM");
  handler.paper_commissions["ES=H25"] = zir::LiveCommissionModel{2, 4.5};
  // Ids are numbered in the order of queueing: this order ends in 00000001 and the next in
  // 00000002. That is why the book later announces 00000003 as the next.
  const std::string es_order = handler.queue_paper_order(market(es, zir::BrokerSide::Buy, 2), kT0);
  const std::string sym_order = handler.queue_paper_order(market(sym, zir::BrokerSide::Buy, 100), kT0);
  std::vector<zir::PaperExecution> fills(2);
  // The fields are given by position; the end of the list is quantity 2, price 4000, a running
  // number and the time. The order id ties the fill to the order queued above.
  fills[0] = {"paper-exec:00000001", es_order, std::nullopt, es, zir::BrokerSide::Buy, zir::OrderRole::Entry, 2, 4000,
              1, kT0};
  fills[1] = {"paper-exec:00000002", sym_order, std::nullopt, sym, zir::BrokerSide::Buy, zir::OrderRole::Entry, 100,
              10, 2, kT0};
  handler.ingest_paper_executions(fills);
  // Only SYM gets a stored mark. ES=H25 has none, so its price has to come from the command line.
  handler.last_marks["SYM"] = 11;
  store_run(runs, handler);

  // The ticker itself contains an equals sign, so the item has to be split at the last one: ES=H25
  // at 4010, not ES at H25=4010.
  const auto run = zir_tool_test::run_live_ops(
      {"paper-book", "book-run", "--marks", "ES=H25=4010", "--runs-file", runs}, {}, {zir_tool_test::kPaperSymbolIndexEnv});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["positions"].size(), 2u);
  // Rows by the ticker's compact JSON: {"Symbol":"ES=H25"} before {"Symbol":"SYM"}.
  EXPECT_EQ(out["positions"][0]["market_price"], 4010);
  // The price rose 10 points on 2 contracts at 50 per point: 10 * 2 * 50 = 1000.
  EXPECT_EQ(out["positions"][0]["unrealized_pnl"], 1000);
  // Nothing has been sold yet, so the realized figure is just the commission.
  EXPECT_EQ(out["positions"][0]["realized_pnl"], -4.5);
  EXPECT_EQ(out["positions"][1]["market_price"], 11);  // the run's last mark
  // (11 - 10) * 100 = 100, with no multiplier for a plain symbol.
  EXPECT_EQ(out["positions"][1]["unrealized_pnl"], 100);
  // The total is net of commission: 1000 - 4.5 + 100 = 1095.5.
  EXPECT_EQ(out["pnl"], 1000 - 4.5 + 100);
  // The tool rebuilds the handler from the stored checkpoint and must reach the same hash as the
  // handler in memory, even though the tool was also given a mark that this one never had.
  EXPECT_EQ(out["result_hash"], handler.paper_result_hash());
  EXPECT_EQ(out["next_order_id"], "paper:book-run:00000003");
}

TEST_F(StoredRunCommandsTest, PaperBookRefusesWhatItCannotShow) {
  const std::string runs = scratch_.path("runs.json");
  const zir::LiveRunStateStore store(runs);
  // The run is recorded without a checkpoint, so it exists in the file but has no book to show.
  store.record_start_or_resume(paper_config(), std::nullopt);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Code 1 is for a run that cannot be shown, code 2 for wrong arguments. The case with bad marks
  // names the same run without a checkpoint and still gets 2, so the arguments are checked first.
  const std::vector<Case> cases = {
      {{"paper-book", "book-run", "--runs-file", runs},
       1,
       "zir live paper-book: live run book-run has no execution checkpoint"},
      {{"paper-book", "other", "--runs-file", runs}, 1, "zir live paper-book: live run other is not in the runs file"},
      {{"paper-book", "book-run", "--marks", "SYM", "--runs-file", runs},
       2,
       "--marks takes TICKER=PRICE items separated by commas"},
      {{"paper-book"}, 2, "missing RUN"},
      {{"paper-book", "book-run", "--runs-file", "/nowhere/runs.json", "--runs-file", runs},
       2,
       "zir live paper-book: option --runs-file given twice"},
      {{"paper-book", "book-run", "--runs-file", runs, "--marks"},
       2,
       "zir live paper-book: option --marks needs a value"},
  };
  for (const Case& c : cases) {
    const auto run = zir_tool_test::zir([&] {
      std::vector<std::string> words{"live"};
      words.insert(words.end(), c.args.begin(), c.args.end());
      return words;
    }());
    EXPECT_EQ(run.exit_code, c.code) << c.err;
    // Searches for the message anywhere in stderr, since some cases give just a part of the line.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// A paper run long 100 SYM with its stop resting at 95 on the venue.
zir::LiveExecutionHandler stopped_run() {
  auto handler = zir::LiveExecutionHandler::create(paper_config(), zir::RiskLimits{100000, 20000});
  const zir::Ticker sym = zir::Ticker::symbol("SYM");
  handler.cached_protectives["SYM"] = zir::CachedProtectiveSpec{sym, {}};
  const std::string entry = handler.queue_paper_order(market(sym, zir::BrokerSide::Buy, 100), kT0);
  const std::vector<zir::PaperExecution> fill = {
      {"paper-exec:00000001", entry, std::nullopt, sym, zir::BrokerSide::Buy, zir::OrderRole::Entry, 100, 100, 1, kT0}};
  handler.ingest_paper_executions(fill);
  // market() makes this sell an exit; the role is changed to StopLoss below.
  auto stop = market(sym, zir::BrokerSide::Sell, 100);
  stop.order_type = zir::BrokerOrderType::Stop;
  stop.role = zir::OrderRole::StopLoss;
  stop.stop_price = 95;
  const std::string stop_id = handler.queue_paper_order(stop, kT0);
  // The stop is kept in two places, the paper venue and the reconciler's ledger, under the same
  // id. It has to be queued first because queueing yields that id. The tighten test checks both
  // places, as they must move together.
  handler.reconciler.register_resting_order(stop_id, "book-run", sym, zir::OrderRole::StopLoss, 100, 95);
  return handler;
}

TEST_F(StoredRunCommandsTest, TightenStopMovesThePaperStopAndStoresTheCheckpoint) {
  const std::string runs = scratch_.path("runs.json");
  store_run(runs, stopped_run());
  // For a long position a higher stop is a tighter one. 96.004 is rounded to 96.0, above the
  // working 95 and below both last prices.
  const auto run = zir_tool_test::zir({"live", "tighten-stop", "book-run", "SYM", "96.004", "--last", "99,98.5",
                                       "--runs-file", runs});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"order_id\":\"paper:book-run:00000002\",\"previous_price\":95.0,\"price\":96.0}\n");
  const auto stored = zir::LiveRunStateStore(runs).read_run("book-run");
  ASSERT_TRUE(stored && stored->execution_runtime);
  // The tool ran as its own process, so its change can be seen only in the runs file. A fresh
  // handler restored from there shows what a resumed run would get.
  auto handler = zir::LiveExecutionHandler::create(paper_config(), {});
  handler.restore_runtime_state(*stored->execution_runtime);
  EXPECT_EQ(handler.reconciler.ledger("book-run", zir::Ticker::symbol("SYM"))->sl->price, 96);
  EXPECT_EQ(handler.paper_venue.order("paper:book-run:00000002")->current_stop_price, 96);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // These run after the successful move, so the working stop is 96. 95.5 would loosen it, although
  // it is above the original 95. 98.996 is rounded to 99 before the check, and a stop equal to the
  // last price already counts as through the market.
  const std::vector<Case> cases = {
      {{"95.5", "--last", "99"},
       1,
       "zir live tighten-stop: STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; 95.5 is not closer to the "
       "market than the working 96"},
      {{"98.996", "--last", "99"},
       1,
       "zir live tighten-stop: STOP_THROUGH_MARKET: a stop at 99 is through the last price 99 and would trigger at "
       "once"},
      {{"97"}, 1, "zir live tighten-stop: STOP_NOT_ADJUSTABLE: no current price for SYM to check the stop against"},
      {{"x", "--last", "99"}, 2, "PRICE must be a number"},
      // A last price that checks nothing is no last price: the stop would
      // go through the market unchecked.
      {{"120", "--last", "0"}, 2, "--last takes positive prices separated by commas"},
      {{"120", "--last", "-99"}, 2, "--last takes positive prices separated by commas"},
      {{"120", "--last", "99,0"}, 2, "--last takes positive prices separated by commas"},
      {{"120", "--last", "inf"}, 2, "--last takes positive prices separated by commas"},
      {{"97", "--last", "99", "--last", "50"}, 2, "zir live tighten-stop: option --last given twice"},
      {{"97", "--last", "99", "--runs-file", "/nowhere/runs.json"},
       2,
       "zir live tighten-stop: option --runs-file given twice"},
      {{"97", "--at", "99"}, 2, "zir live tighten-stop: unknown option --at"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"live", "tighten-stop", "book-run", "SYM"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // The option is added to each case, so a case that brings its own --runs-file ends up giving
    // it twice.
    words.insert(words.end(), {"--runs-file", runs});
    const auto refused = zir_tool_test::zir(words);
    EXPECT_EQ(refused.exit_code, c.code) << c.err;
    EXPECT_NE(refused.err.find(c.err), std::string::npos) << refused.err;
  }
  // Reads the file again after the refusals: none of them may have moved the stored stop.
  const auto after = zir::LiveRunStateStore(runs).read_run("book-run");
  ASSERT_TRUE(after && after->execution_runtime);
  auto reread = zir::LiveExecutionHandler::create(paper_config(), {});
  reread.restore_runtime_state(*after->execution_runtime);
  EXPECT_EQ(reread.paper_venue.order("paper:book-run:00000002")->current_stop_price, 96);
}

// A live run long 100 SYM at the simulated broker of a book, its stop
// working there at 95.
zir::LiveExecutionHandler live_stopped_run(const std::string& book,
                                           const std::optional<std::string>& account = std::nullopt) {
  zir::LiveExecutionConfig config = paper_config();
  // With no account given, the run is not bound to one. The account test passes DU2, while the
  // book made below answers for DU1.
  config.account = account;
  config.execution_mode = zir::ExecutionMode::Live;
  config.allow_live = true;
  auto handler = zir::LiveExecutionHandler::create(config, zir::RiskLimits{100000, 20000});
  const zir::Ticker sym = zir::Ticker::symbol("SYM");
  handler.cached_protectives["SYM"] = zir::CachedProtectiveSpec{sym, {}};
  zir::BrokerExecution entry;
  entry.execution_id = "x1";
  entry.order_id = "o1";
  entry.ticker = sym;
  entry.side = zir::BrokerSide::Buy;
  entry.qty = 100;
  entry.price = 100;
  // The tag carries the run id, ticker and role, which link this fill to the run's position in the
  // reconciler. The entry is never placed in the book, so the stop becomes the book's first order,
  // SIM-1.
  entry.order_ref = zir::build_order_tag_with_reason("book-run", sym, zir::OrderRole::Entry, std::nullopt, "entry");
  handler.reconciler.ingest_execution(entry);
  zir::SimBook initial;
  initial.account = "DU1";
  // Creates the book file, which must exist before a broker is opened on it below.
  zir::DurableSimBroker::create(book, initial);
  auto stop = market(sym, zir::BrokerSide::Sell, 100);
  stop.order_type = zir::BrokerOrderType::Stop;
  stop.role = zir::OrderRole::StopLoss;
  stop.stop_price = 95;
  // market() sets no execution mode, so the request needs its own live settings as well as the
  // run's config.
  stop.execution_mode = zir::ExecutionMode::Live;
  stop.allow_live = true;
  const std::string stop_id = zir::DurableSimBroker(book).place_order(stop);
  // The broker's id goes into the ledger, so that the tool can find the order to move in the book.
  handler.reconciler.register_resting_order(stop_id, "book-run", sym, zir::OrderRole::StopLoss, 100, 95);
  return handler;
}

TEST_F(StoredRunCommandsTest, TightenStopMovesALiveRunsStopAtItsBrokerAndStoresTheConfirmedRevision) {
  const std::string runs = scratch_.path("runs.json");
  const std::string book = scratch_.path("book.json");
  store_run(runs, live_stopped_run(book));
  // Without a broker the command has to refuse: moving the stop in the checkpoint alone would
  // leave the real order at 95.
  const auto without_broker =
      zir_tool_test::zir({"live", "tighten-stop", "book-run", "SYM", "96", "--last", "99", "--runs-file", runs});
  EXPECT_EQ(without_broker.exit_code, 1);
  EXPECT_NE(without_broker.err.find("live run book-run sends its orders to a broker; give its broker"),
            std::string::npos)
      << without_broker.err;

  // The waits a harness may shorten must be given whole.
  const auto bad_waits = test_support::run_tool(
      "/usr/bin/env", {"QUENLOR_LIVE_WAITS_MS=0,5000", ZIR_TOOL, "live", "tighten-stop", "book-run", "SYM", "96",
                       "--last", "99", "--book", book, "--runs-file", runs});
  EXPECT_EQ(bad_waits.exit_code, 1);
  EXPECT_NE(bad_waits.err.find("QUENLOR_LIVE_WAITS_MS takes three whole numbers of milliseconds separated by commas"),
            std::string::npos)
      << bad_waits.err;
  // A refusal over the settings must come before the broker is touched, so the stop still stands
  // at 95.
  EXPECT_EQ(zir::DurableSimBroker(book).book().orders.at(0).request.stop_price, 95);

  const auto run = test_support::run_tool(
      "/usr/bin/env", {"QUENLOR_LIVE_WAITS_MS=0,5000,0", ZIR_TOOL, "live", "tighten-stop", "book-run", "SYM",
                       "96.004", "--last", "99", "--book", book, "--runs-file", runs});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"order_id\":\"SIM-1\",\"previous_price\":95.0,\"price\":96.0}\n");
  const zir::SimBook held = zir::DurableSimBroker(book).book();
  // Still one order with the same id: the stop was revised in place, not cancelled and placed
  // anew, so the position was not left without one.
  ASSERT_EQ(held.orders.size(), 1u);
  EXPECT_EQ(held.orders[0].request.stop_price, 96);
  const auto stored = zir::LiveRunStateStore(runs).read_run("book-run");
  ASSERT_TRUE(stored && stored->execution_runtime);
  // Revisions are stored under ticker and leg. The acknowledged flag shows that the checkpoint was
  // written with the broker's confirmation, not just with the request.
  const zir::StopRevisionCheckpoint& revision = stored->execution_runtime->stop_revisions.at("SYM:sl");
  EXPECT_TRUE(revision.acknowledged);
  EXPECT_EQ(revision.stop_price, 96);
  EXPECT_EQ(revision.broker_order_id, "SIM-1");

  // A paper run's stop is on its venue, never at a broker.
  const std::string paper_runs = scratch_.path("paper-runs.json");
  // Both runs are called book-run, so the paper run needs a file of its own.
  store_run(paper_runs, stopped_run());
  const auto paper = zir_tool_test::zir({"live", "tighten-stop", "book-run", "SYM", "96", "--last", "99", "--book",
                                         book, "--runs-file", paper_runs});
  EXPECT_EQ(paper.exit_code, 1);
  EXPECT_NE(paper.err.find("trades on paper; its stop rests on the paper venue, not at a broker"), std::string::npos)
      << paper.err;
}

// The stop of a run of one account is not moved at a broker answering for
// another: the order of that id there is another account's.
TEST_F(StoredRunCommandsTest, TightenStopRefusesABrokerOfAnotherAccount) {
  const std::string runs = scratch_.path("runs.json");
  const std::string book = scratch_.path("book.json");
  store_run(runs, live_stopped_run(book, "DU2"));
  const auto run = test_support::run_tool(
      "/usr/bin/env", {"QUENLOR_LIVE_WAITS_MS=0,5000,0", ZIR_TOOL, "live", "tighten-stop", "book-run", "SYM", "96",
                       "--last", "99", "--book", book, "--runs-file", runs});
  EXPECT_EQ(run.exit_code, 1);
  // The whole of stderr is compared, so nothing else may be reported before or after the account
  // mismatch.
  EXPECT_EQ(run.err,
            "zir live tighten-stop: live run book-run trades account DU2; its broker answers for account DU1\n");
  EXPECT_EQ(zir::DurableSimBroker(book).book().orders.at(0).request.stop_price, 95);
  const auto stored = zir::LiveRunStateStore(runs).read_run("book-run");
  ASSERT_TRUE(stored && stored->execution_runtime);
  // The refusal comes before a revision is recorded, so a resumed run finds no half-finished
  // change to follow up.
  EXPECT_TRUE(stored->execution_runtime->stop_revisions.empty());
}

}  // namespace
