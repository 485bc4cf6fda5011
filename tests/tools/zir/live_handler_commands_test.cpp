// `zir live allocate` and `zir live recover` end to end: a stored run's
// handler against a broker kept in a book file, including a process killed
// right after it placed an allocation cut.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/codec/record.h"
#include "support/golden_files.h"
#include "tool_test_support.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/cli_order_journal.h"
#include "zir/live_state/run_state_store.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using zir_tool_test::ScratchDir;

// Runs the zir tool as a child process and checks what it leaves on disk. A test builds a run's
// checkpoint in process, stores it in a runs file, and in most cases creates a broker book file
// beside it; it then runs `allocate` or `recover` and reopens the files to compare. Those files
// and the order journal under HOME are the only state shared between the test and the tool, so
// everything must be stored before the command starts. The crash tests run a command twice, and
// the second run has just what the killed one left in the files.
const zir::Ticker kAapl = zir::Ticker::symbol("AAPL");
const zir::Ticker kMsft = zir::Ticker::symbol("MSFT");

// Fixture that gives a test its own scratch directory for the runs file, the book, the journal and
// HOME. The helpers share fixed values: run r1, capital 1000 and broker account DU1. Tests that
// look up a cut by tag depend on the first two.
class LiveHandlerTool : public testing::Test {
 protected:
  // The directory name includes the test's name, so differently named tests do not share files.
  // HOME is changed for the whole process, and before any command starts, because both the child
  // and the in-process CliOrderJournal::default_path() are expected to resolve to the scratch
  // home.
  LiveHandlerTool()
      : dir_("zir_live_handler_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())) {
    ::setenv("HOME", dir_.path("home").c_str(), 1);  // the order journal goes under it
  }

  // Spelled out rather than taken from default_path(), so reading through it also checks where the
  // journal is written.
  std::filesystem::path journal_file() const {
    return std::filesystem::path(dir_.path("home")) / ".quenlor" / "runtime" / "zir-cli-orders.jsonl";
  }
  // The events of the journal's entries, by their order tag.
  std::map<std::string, std::vector<json>> journal_by_tag() const {
    // Joins events to tags: the tag is read from an entry's pending event, and later events of
    // that entry are matched through its entry id.
    std::map<std::string, std::string> tag_of;
    std::map<std::string, std::vector<json>> events;
    std::ifstream in(journal_file());
    // If no journal exists the stream fails to open, the loop never runs and the result is an
    // empty map.
    for (std::string line; std::getline(in, line);) {
      const json event = json::parse(line);
      const std::string entry = event["entry"];
      // An entry is filed under its first tag only, which suffices here because a cut is journaled
      // with one tag.
      if (event["event"] == "pending") tag_of[entry] = event["tags"][0];
      // at() throws when an entry has an event before its pending one, so a journal written out of
      // order fails the test.
      events[tag_of.at(entry)].push_back(event);
    }
    return events;
  }
  static std::vector<std::string> kinds(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const json& event : events) out.push_back(event["event"]);
    return out;
  }
  // The tag of the run's cut of the ticker when its capital goes from 1000 to 500.
  static std::string cut_tag(const zir::Ticker& ticker) {
    // Rebuilds the tag of a cut without running the tool. Side and quantity are left unset, so the
    // lookups hold only while the tag does not depend on them.
    zir::OrderRequest cut;
    cut.ticker = ticker;
    cut.run_id = "r1";
    cut.role = zir::OrderRole::Exit;
    cut.reason = zir::OrderReason::AllocationRebalance;
    // The id is derived from the run, the ticker and both capitals, so repeating the same change
    // gives the same tag. That is what lets a second try recognise the first one's cut. A test
    // using other amounts than 1000 and 500 would not find its entries with this helper.
    cut.client_order_id = zir::allocation_cut_client_id("r1", ticker, 1000, 500);
    return cut.order_tag();
  }

  std::string runs_file() const { return dir_.path("runs.json"); }
  std::string book() const { return dir_.path("book.json"); }

  // Live takes two settings, the mode and allow_live; the paper variant keeps the defaults for
  // both.
  zir::LiveExecutionConfig config(bool live) const {
    zir::LiveExecutionConfig c = zir::LiveExecutionConfig::defaults();
    c.run_id = "r1";
    c.allocated_capital = 1000;
    if (live) {
      c.execution_mode = zir::ExecutionMode::Live;
      c.allow_live = true;
    }
    return c;
  }
  // Stores the run with the handler's checkpoint.
  void store(const zir::LiveExecutionConfig& c, const zir::LiveExecutionHandler& handler) const {
    // The run is recorded first because a checkpoint can only be stored for a run the file already
    // holds. The handler's state is captured at this call, so changes made to the handler
    // afterwards are not in the file.
    const zir::LiveRunStateStore runs(runs_file());
    runs.record_start_or_resume(c, std::nullopt);
    runs.record_execution_runtime(c.run_id, handler.runtime_state(), zir::CheckpointWrite::Forced);
  }
  zir::LiveExecutionHandler handler(const zir::LiveExecutionConfig& c) const {
    // The risk limits get the same capital as the config, so the handler does not start with two
    // different amounts.
    zir::RiskLimits limits;
    limits.allocated_capital = c.allocated_capital;
    return zir::LiveExecutionHandler::create(c, limits);
  }
  // A negative qty is a short position. Cost and market price are equal, so the position carries
  // no gain or loss.
  static zir::BrokerPosition run_position(const zir::Ticker& ticker, double qty) {
    zir::BrokerPosition p;
    p.ticker = ticker;
    p.qty = qty;
    p.avg_cost = 100;
    p.market_price = 100;
    p.run_id = "r1";
    return p;
  }
  // A live buy of 10 AAPL for the intent, and the intent itself.
  static zir::OrderRequest aapl_buy(const std::string& intent_id) {
    // The intent id doubles as the client order id, which ties the order in the book to the intent
    // in the checkpoint.
    zir::OrderRequest request;
    request.ticker = kAapl;
    request.side = zir::BrokerSide::Buy;
    request.qty = 10;
    request.run_id = "r1";
    request.execution_mode = zir::ExecutionMode::Live;
    request.allow_live = true;
    request.client_order_id = intent_id;
    return request;
  }
  static zir::LiveOrderIntent aapl_intent(const std::string& id, zir::LiveIntentStatus status,
                                          std::vector<std::string> broker_order_ids) {
    // An empty broker_order_ids stands for an intent whose send was never confirmed: the
    // checkpoint then has no order id to look up.
    zir::LiveOrderIntent intent;
    intent.intent_id = id;
    intent.run_id = "r1";
    intent.ticker = kAapl;
    intent.signal_session.venue = zir::VenueKey::Nyse;
    intent.signal_session.trading_date =
        zir::TradingDate{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{14}};
    intent.target_session = intent.signal_session;
    intent.status = status;
    intent.broker_order_ids = std::move(broker_order_ids);
    // The same request a test places directly at the broker, so the stored intent and the order in
    // the book agree.
    intent.request = aapl_buy(id);
    return intent;
  }
  // The book answers for account DU1. The account check compares this with the run's account, so a
  // test that sets another one in the config is refused.
  void make_book(std::vector<zir::BrokerPosition> positions) const {
    zir::SimBook initial;
    initial.account = "DU1";
    initial.positions = std::move(positions);
    zir::DurableSimBroker::create(book(), initial);
  }
  // Runs `zir live` with the test's runs file added to the arguments. With crash_at set, the tool
  // kills itself at the named point.
  test_support::ToolRun zir(std::vector<std::string> args, const std::string& crash_at = {}) const {
    args.insert(args.end(), {"--runs-file", runs_file()});
    args.insert(args.begin(), "live");
    if (crash_at.empty()) return zir_tool_test::zir(args);
    // Going through env sets the variable for this one child and leaves the test process and later
    // commands alone. For cancel.after_send the arguments become
    // QUENLOR_CRASH_AT=cancel.after_send, the tool's path, live, recover, r1 and so on. env
    // replaces itself with the tool, so the exit code is the tool's own.
    args.insert(args.begin(), {"QUENLOR_CRASH_AT=" + crash_at, ZIR_TOOL});
    return test_support::run_tool("/usr/bin/env", args);
  }
  // Opens the runs file anew on each call, so it shows what the last command wrote and not what
  // the test stored earlier.
  std::optional<zir::LiveRunState> stored() const { return zir::LiveRunStateStore(runs_file()).read_run("r1"); }

  ScratchDir dir_;
};

// No --book is given: a paper run's venue is part of its checkpoint, so the queued order is looked
// for there.
TEST_F(LiveHandlerTool, APaperRunsAllocationCutIsQueuedAndTheCapitalStored) {
  auto c = config(false);
  auto h = handler(c);
  h.paper_positions[kAapl] = zir::PaperPosition{100, 10, 0};
  h.last_market_time = zir::make_utc(2025, 3, 14, 20, 0);
  store(c, h);
  const auto run = zir({"allocate", "r1", "500"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["orders"].size(), 1u);
  // Capital going from 1000 to 500 halves the position: 100 shares held, 50 to sell, hence
  // +100->-50.
  EXPECT_THAT(out["orders"][0].get<std::string>(), testing::EndsWith(":AAPL:+100->-50"));
  EXPECT_EQ(out["notes"], json::array());
  const auto after = stored();
  EXPECT_EQ(after->allocated_capital, 500);
  ASSERT_TRUE(after->execution_runtime->paper_venue);
  EXPECT_EQ(after->execution_runtime->paper_venue->orders.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(journal_file())) << "a paper run journals nothing";
}

// Checks that a repeated command recognises an order placed by its killed predecessor. The
// broker's list decides this, as the journal entry never got past pending.
TEST_F(LiveHandlerTool, ALiveCutKilledAfterItsPlacementIsNotSentAgain) {
  auto c = config(true);
  store(c, handler(c));
  // Halving the capital sells 50 of the 100 AAPL and buys back 20 of the 40 MSFT held short.
  make_book({run_position(kAapl, 100), run_position(kMsft, -40)});

  // The process dies when the AAPL cut is in the book but before its acceptance is journaled,
  // before MSFT is cut and before the new capital is stored.
  const auto killed = zir({"allocate", "r1", "500", "--book", book()}, "allocation.after_place");
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
  EXPECT_THAT(killed.err, HasSubstr("crash point allocation.after_place"));
  EXPECT_EQ(stored()->allocated_capital, 1000) << "the killed change was never recorded";

  // The stored capital is still 1000, so this run derives the same tags as the killed one and can
  // match its AAPL cut.
  const auto repeated = zir({"allocate", "r1", "500", "--book", book()});
  ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
  const json out = json::parse(repeated.out);
  ASSERT_EQ(out["orders"].size(), 1u) << out.dump();  // MSFT's cut only
  ASSERT_EQ(out["notes"].size(), 1u);
  EXPECT_THAT(out["notes"][0].get<std::string>(), HasSubstr("already at the broker"));
  const zir::SimBook after = zir::DurableSimBroker(book()).book();
  // Two orders in total: the first from the killed process, the second from the repeat. A third
  // would mean AAPL had been cut twice.
  ASSERT_EQ(after.orders.size(), 2u);
  EXPECT_EQ(after.orders[0].request.ticker, kAapl);
  EXPECT_EQ(after.orders[0].request.qty, 50);
  EXPECT_EQ(after.orders[1].request.ticker, kMsft);
  EXPECT_EQ(after.orders[1].request.side, zir::BrokerSide::Cover);
  EXPECT_EQ(after.orders[1].request.qty, 20);
  EXPECT_EQ(stored()->allocated_capital, 500);
  // The killed send's entry stays pending; the broker, which lists the cut,
  // is the truth and nothing was sent for it again.
  const auto journal = journal_by_tag();
  EXPECT_EQ(kinds(journal.at(cut_tag(kAapl))), (std::vector<std::string>{"pending"}));
  EXPECT_EQ(kinds(journal.at(cut_tag(kMsft))), (std::vector<std::string>{"pending", "accepted"}));
}

// The undisturbed path: one journal entry per cut, pending before the send and accepted with the
// broker's order id after it.
TEST_F(LiveHandlerTool, ALiveCutIsJournaledPendingThenAcceptedAndSentOnce) {
  auto c = config(true);
  store(c, handler(c));
  make_book({run_position(kAapl, 100), run_position(kMsft, -40)});

  const auto run = zir({"allocate", "r1", "500", "--book", book()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["orders"].size(), 2u) << out.dump();
  EXPECT_EQ(out["notes"], json::array());
  EXPECT_EQ(zir::DurableSimBroker(book()).book().orders.size(), 2u);
  const auto journal = journal_by_tag();
  ASSERT_EQ(journal.size(), 2u);
  // Pairs each ticker with the reported order at the same position, so the test also fixes the
  // order of the output: AAPL, then MSFT.
  for (const auto& [ticker, order_id] : {std::pair(kAapl, out["orders"][0]), std::pair(kMsft, out["orders"][1])}) {
    const std::vector<json>& events = journal.at(cut_tag(ticker));
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"pending", "accepted"})) << ticker.to_string();
    EXPECT_EQ(events[0]["command"], "allocate");
    EXPECT_EQ(events[0]["client_order_id"], zir::allocation_cut_client_id("r1", ticker, 1000, 500));
    EXPECT_EQ(events[1]["order_ids"], json::array({order_id}));
  }
  // perms::all masks the nine read, write and execute bits, so this demands exactly 0600: nobody
  // but the owner can read the journal.
  EXPECT_EQ(std::filesystem::status(journal_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A send whose outcome is unknown and which the broker does not list (a
// lost reply, an acknowledgement still on its way) is held, never sent again.
TEST_F(LiveHandlerTool, ACutWithAnUnresolvedEntryTheBrokerDoesNotListIsHeld) {
  // Both unresolved states must hold the cut: an entry with only its pending event, and one marked
  // unknown.
  for (const bool unknown : {false, true}) {
    SCOPED_TRACE(unknown ? "unknown" : "pending");
    // Clears what the previous pass left, including the journal under home; otherwise its entries
    // would decide the second pass. remove_all accepts files and directories alike and does not
    // fail on a missing path.
    for (const std::string& file : {dir_.path("home"), runs_file(), book()}) std::filesystem::remove_all(file);
    auto c = config(true);
    store(c, handler(c));
    make_book({run_position(kAapl, 100), run_position(kMsft, -40)});
    const zir::CliOrderJournal earlier(zir::CliOrderJournal::default_path());
    // Writes the entry an earlier allocate would have left for the AAPL cut, while the book gets
    // no order for it. The returned entry id is what record_unknown attaches its event to.
    const std::string entry = earlier.record_pending({"allocate", json::object(), std::nullopt, {cut_tag(kAapl)}, true});
    if (unknown) earlier.record_unknown(entry, "reply lost");

    const auto run = zir({"allocate", "r1", "500", "--book", book()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json out = json::parse(run.out);
    ASSERT_EQ(out["orders"].size(), 1u) << out.dump();  // MSFT's cut only
    EXPECT_EQ(out["notes"], json::array({"allocation cut " + cut_tag(kAapl) +
                                         " outcome unknown; held for reconciliation"}));
    const zir::SimBook after = zir::DurableSimBroker(book()).book();
    ASSERT_EQ(after.orders.size(), 1u);
    EXPECT_EQ(after.orders[0].request.ticker, kMsft);
    // The counts are the events written above, pending alone or pending and unknown, so the
    // command must have added none of its own.
    EXPECT_EQ(journal_by_tag().at(cut_tag(kAapl)).size(), unknown ? 2u : 1u) << "nothing new for the held cut";
  }
}

// A refusal is a known outcome: nothing rests at the broker, so the rejected entry must not block
// the same cut later, as a pending or unknown one would.
TEST_F(LiveHandlerTool, ABrokerRefusalIsJournaledRejectedAndDoesNotHoldTheNextTry) {
  auto c = config(true);
  store(c, handler(c));
  zir::SimBook initial;
  initial.account = "DU1";
  initial.positions = {run_position(kAapl, 100)};
  // Makes the book refuse orders for AAPL with this text, which the command is expected to pass on
  // in its error.
  initial.reject_tickers = {{"AAPL", "no shorting today"}};
  zir::DurableSimBroker::create(book(), initial);

  const auto refused = zir({"allocate", "r1", "500", "--book", book()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("no shorting today"));
  EXPECT_EQ(kinds(journal_by_tag().at(cut_tag(kAapl))), (std::vector<std::string>{"pending", "rejected"}));

  // The book is replaced by one with the same position and no refusals. The journal is kept, so
  // the retry meets the rejected entry under its own tag.
  initial.reject_tickers.clear();
  std::filesystem::remove(book());
  zir::DurableSimBroker::create(book(), initial);
  const auto again = zir({"allocate", "r1", "500", "--book", book()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(zir::DurableSimBroker(book()).book().orders.size(), 1u);
}

// The journal entry has to be written before the send. If that fails the order must not go out,
// since a crash afterwards would leave no trace of it.
TEST_F(LiveHandlerTool, AJournalThatCannotBeWrittenSendsNothing) {
  auto c = config(true);
  store(c, handler(c));
  make_book({run_position(kAapl, 100)});
  // Creates a directory at the journal's own path, so opening it for writing fails even for a user
  // whom file permissions would not stop.
  std::filesystem::create_directories(journal_file());  // not a file

  const auto run = zir({"allocate", "r1", "500", "--book", book()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("zir live allocate: order journal " + journal_file().string() + " cannot be written"));
  EXPECT_TRUE(zir::DurableSimBroker(book()).book().orders.empty());
  EXPECT_EQ(stored()->allocated_capital, 1000);
}

// Recovers two intents stopped in Dispatching. The one whose order id the broker knows becomes
// acknowledged; the one without an id stays as it was, with the reason in last_error. The command
// still exits with 0.
TEST_F(LiveHandlerTool, RecoverSettlesADispatchedIntentAndStoresTheCheckpoint) {
  auto c = config(true);
  make_book({});
  auto h = handler(c);
  // Placed before the checkpoint is built, because the intent has to carry the id the broker
  // returns.
  const std::string order_id = zir::DurableSimBroker(book()).place_order(aapl_buy("i1"));
  const zir::LiveOrderIntent placed = aapl_intent("i1", zir::LiveIntentStatus::Dispatching, {order_id});
  const zir::LiveOrderIntent held = aapl_intent("i2", zir::LiveIntentStatus::Dispatching, {});
  // Keyed by intent id, which must match the id inside each intent; the output is expected in the
  // same order.
  h.intents = {{"i1", placed}, {"i2", held}};
  store(c, h);

  const auto run = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["intents"].size(), 2u) << out.dump();
  EXPECT_EQ(out["intents"][0]["status"], "acknowledged");
  EXPECT_EQ(out["intents"][1]["status"], "dispatching");
  EXPECT_EQ(out["intents"][1]["last_error"], "ambiguous dispatch checkpoint has no adopted broker id; held fail-closed");
  EXPECT_EQ(stored()->execution_runtime->intents.at("i1").status, zir::LiveIntentStatus::Acknowledged);
}

TEST_F(LiveHandlerTool, RecoverBooksTheFillOfAnOrderThatFilledWhileTheRunWasDown) {
  auto c = config(true);
  make_book({});
  const zir::DurableSimBroker sim(book());
  const std::string order_id = sim.place_order(aapl_buy("i1"));
  auto h = handler(c);
  h.intents = {{"i1", aapl_intent("i1", zir::LiveIntentStatus::Dispatching, {order_id})}};
  // The checkpoint is stored before the fill happens, so it knows the order but not the fill.
  // Recovery can learn of it only from the book.
  store(c, h);
  sim.fill(order_id, 101.5);

  const auto run = zir({"recover", "r1", "--book", book(), "--at", "2025-03-14T20:00:00Z"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  ASSERT_EQ(out["intents"].size(), 1u) << out.dump();
  EXPECT_EQ(out["intents"][0]["status"], "filled");
  ASSERT_EQ(out["fills"].size(), 1u) << out.dump();
  EXPECT_EQ(out["fills"][0]["qty"], 10.0);
  const auto after = stored();
  EXPECT_EQ(after->trades.size(), 1u) << "the fills are the checkpoint's update";
  // The fill has moved on to the trades and is no longer waiting. One left here could be booked a
  // second time by a later recovery.
  EXPECT_TRUE(after->execution_runtime->pending_fills.empty());

  // Run again: nothing new.
  const auto again = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out)["fills"], json::array());
  // The book still shows the filled order, so an unchanged count proves that the fill is
  // recognised as already booked.
  EXPECT_EQ(stored()->trades.size(), 1u);
}

// A stored live run holding every kind of record, its pending work taken
// out: with nothing to recover, the checkpoint stored again is, field for
// field, the one the file held, but for the resting protective legs, which
// are taken from the broker's open orders.
TEST_F(LiveHandlerTool, RecoverRestoresTheStoredCheckpointWhole) {
  json runs = json::parse(quenlor::golden::read_file(std::string(QUENLOR_SOURCE_DIR) +
                                                     "/tests/fixtures/live_state/live_and_paper.json"));
  json& runtime = runs["r1"]["execution_runtime"];
  // Empties the work that recovery would otherwise carry out, so that any remaining difference
  // comes from restoring and storing the checkpoint.
  for (const char* pending : {"pending_wind_down", "pending_fills", "pending_intent_cancellations",
                              "pending_cancellation_terminal", "pending_brackets"}) {
    runtime[pending] = json::object();
  }
  // pending_fills is a list, unlike its neighbours, so the object set by the loop is replaced with
  // an array.
  runtime["pending_fills"] = json::array();
  // An unacknowledged revision would make recovery place a stop, as the next test shows, and the
  // checkpoint would change.
  runtime["stop_revisions"]["AAPL:sl"]["acknowledged"] = true;
  dir_.file("runs.json", runs.dump());
  make_book({run_position(kAapl, 4)});  // the run's position, still held
  const std::optional<zir::LiveExecutionRuntimeState> before = stored()->execution_runtime;
  ASSERT_TRUE(before);
  // Guards the comparison: with these parts missing from the fixture, the test could pass without
  // showing that they survive.
  ASSERT_FALSE(before->intents.empty());
  ASSERT_TRUE(before->paper_venue && before->risk_gate && before->last_market_time);

  const auto run = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json out = json::parse(run.out);
  EXPECT_EQ(out["intents"], json::array()) << out.dump();
  EXPECT_EQ(out["cancelled"], json::array());
  const std::optional<zir::LiveExecutionRuntimeState> after = stored()->execution_runtime;
  ASSERT_TRUE(after);
  // Only the resting protective legs follow the broker, which holds no order.
  json expected = json::parse(quenlor::codec::to_json_text(*before));
  // The third element of the first ledger entry holds the protective legs. Both must be present
  // beforehand, or clearing them in the expected value would prove nothing.
  json& ledger = expected["reconciler"]["ledgers"][0][2];
  ASSERT_TRUE(ledger["tp"].is_object() && ledger["sl"].is_object()) << expected["reconciler"].dump();
  ledger["tp"] = ledger["sl"] = nullptr;
  // The index goes with the legs: no open orders at the broker means no order ids to look up.
  expected["reconciler"]["order_index"] = json::array();
  // Compared as parsed JSON, so the order of keys in the text does not matter while a lost or
  // altered field does.
  EXPECT_EQ(json::parse(quenlor::codec::to_json_text(*after)), expected);
}

// A stop placement recorded ahead of its send and never confirmed: the
// broker shows no such stop, so recovery places it once and records it
// confirmed; a second recovery finds it and sends nothing.
TEST_F(LiveHandlerTool, RecoverSettlesAStopRevisionLeftUnacknowledged) {
  json runs = json::parse(quenlor::golden::read_file(std::string(QUENLOR_SOURCE_DIR) +
                                                     "/tests/fixtures/live_state/live_and_paper.json"));
  json& runtime = runs["r1"]["execution_runtime"];
  // The stop revision is left out of this clearing, as it is the one piece of pending work under
  // test.
  for (const char* pending : {"pending_wind_down", "pending_intent_cancellations", "pending_cancellation_terminal",
                              "pending_brackets"}) {
    runtime[pending] = json::object();
  }
  runtime["pending_fills"] = json::array();
  // Checks the premise: if the fixture's revision were already acknowledged, recovery would have
  // no reason to send anything.
  ASSERT_FALSE(runtime["stop_revisions"]["AAPL:sl"]["acknowledged"].get<bool>());
  dir_.file("runs.json", runs.dump());
  make_book({run_position(kAapl, 4)});

  const auto run = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const zir::SimBook held = zir::DurableSimBroker(book()).book();
  ASSERT_EQ(held.orders.size(), 1u);
  EXPECT_EQ(held.orders[0].request.stop_price, 95);
  const zir::StopRevisionCheckpoint revision = stored()->execution_runtime->stop_revisions.at("AAPL:sl");
  EXPECT_TRUE(revision.acknowledged);
  // The checkpoint must name the very order in the book, not merely say that the stop is
  // confirmed.
  EXPECT_EQ(revision.broker_order_id, held.orders[0].order.order_id);

  const auto again = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(zir::DurableSimBroker(book()).book().orders.size(), 1u);
}

// Checks that a cancel already carried out at the broker, but not yet in the checkpoint, is
// completed by the next recovery.
TEST_F(LiveHandlerTool, ARecoveryKilledAfterSendingACancelFinishesItWhenRun) {
  auto c = config(true);
  make_book({});
  const std::string order_id = zir::DurableSimBroker(book()).place_order(aapl_buy("i1"));
  auto h = handler(c);
  h.intents = {{"i1", aapl_intent("i1", zir::LiveIntentStatus::CancelPending, {order_id})}};
  // The two maps work together under the intent's id: one lists the orders still to cancel, the
  // other the status the intent takes once they are gone, here Missed.
  h.pending_intent_cancellations = {{"i1", {order_id}}};
  h.pending_cancellation_terminal = {{"i1", zir::LiveIntentStatus::Missed}};
  store(c, h);

  // The process dies between the broker's cancel and the storing of the checkpoint, so the book
  // says Cancelled while the run still says CancelPending.
  const auto killed = zir({"recover", "r1", "--book", book()}, "cancel.after_send");
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
  EXPECT_EQ(zir::DurableSimBroker(book()).book().orders.at(0).order.status, zir::BrokerOrderStatus::Cancelled);
  EXPECT_EQ(stored()->execution_runtime->intents.at("i1").status, zir::LiveIntentStatus::CancelPending);

  const auto again = zir({"recover", "r1", "--book", book()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const json out = json::parse(again.out);
  // The order is reported as cancelled although the killed process sent the cancel: the list shows
  // what was settled, not what this run sent.
  EXPECT_EQ(out["cancelled"], json::array({order_id}));
  const auto after = stored()->execution_runtime;
  EXPECT_EQ(after->intents.at("i1").status, zir::LiveIntentStatus::Missed);
  EXPECT_TRUE(after->pending_intent_cancellations.empty());
}

// A run that leaves the runs file while a command acts on it (pruned by
// another process) keeps nothing of what the command did: the command
// says so and fails instead of reporting success.
TEST_F(LiveHandlerTool, ACommandWhoseRunWentMeanwhileFails) {
  const auto c = config(true);
  make_book({});
  // Gives a valid runs file that simply lacks r1, so the command fails for the missing run and not
  // for an unreadable file.
  zir::LiveExecutionConfig other = config(true);
  other.run_id = "r2";
  const std::string without_r1 = dir_.path("without_r1.json");
  zir::LiveRunStateStore(without_r1).record_start_or_resume(other, std::nullopt);
  const std::vector<std::vector<std::string>> commands = {{"recover", "r1", "--book", book()},
                                                          {"allocate", "r1", "500", "--book", book()}};
  for (const auto& args : commands) {
    // Puts r1 back, since the previous pass ended with a runs file without it. The replacement is
    // copied afresh too, because the rename below uses it up.
    store(c, handler(c));
    std::filesystem::copy_file(without_r1, dir_.path("next.json"), std::filesystem::copy_options::overwrite_existing);
    // The book held, the command waits for it once it has read the run.
    const int lock = ::open((book() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    test_support::ToolRun run;
    // zir() returns only when the command has ended, and the command cannot end while the book is
    // locked, so it needs a thread of its own.
    std::thread acting([&] { run = zir(args); });
    // The kernel lists a process waiting for a lock with "->": once the
    // command waits for the book, it has read the run.
    const auto waits_for_book = [&] {
      struct stat info {};
      if (::stat((book() + ".lock").c_str(), &info) != 0) return false;
      // In /proc/locks the inode follows a colon and ends with a space. Matching both delimiters
      // keeps inode 131 from matching 1310 or 2131.
      const std::string inode = ":" + std::to_string(info.st_ino) + " ";
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
      }
      return false;
    };
    bool waiting = false;
    // Polls up to 3000 times with 10 ms pauses, about 30 seconds, before giving up.
    for (int i = 0; i < 3000 && !waiting; ++i) {
      waiting = waits_for_book();
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must not be an ASSERT: returning here would destroy a thread that is still joinable, which
    // terminates the process, and would leave the lock held.
    EXPECT_TRUE(waiting) << args[0] << " never waited for the book";
    // The swap comes before the lock is released, so the command goes on only when its run is
    // already gone. A rename replaces the file in one step, so no half-written file can be read.
    std::filesystem::rename(dir_.path("next.json"), runs_file());
    ::close(lock);
    // run is written by the thread and may be read only after the join.
    acting.join();
    EXPECT_EQ(run.exit_code, 1) << args[0] << " " << run.out;
    EXPECT_THAT(run.err, HasSubstr("live run r1 is missing from the runs file; checkpoint not stored")) << args[0];
  }
}

// A run another process is acting on is not touched: the command stops
// before it reads the run.
TEST_F(LiveHandlerTool, ARunInUseByAnotherProcessIsRefused) {
  const auto c = config(true);
  make_book({});
  store(c, handler(c));
  // The claim is held by the test process until the end of the test, which makes the test the
  // other process for both commands.
  const zir::LiveRunClaim claim = zir::LiveRunClaim::take(runs_file(), "r1");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"recover", "r1", "--book", book()}, {"allocate", "r1", "500", "--book", book()}}) {
    const auto run = zir(args);
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_THAT(run.err, HasSubstr("live run r1 is in use by another process")) << args[0];
  }
  EXPECT_EQ(stored()->allocated_capital, 1000);
}

// A broker answering for another account than the run's holds another
// account's positions and orders: nothing is cut, adopted or cancelled
// there, and the run is left as it was.
TEST_F(LiveHandlerTool, ABrokerOfAnotherAccountIsRefused) {
  auto c = config(true);
  // The book made below answers for DU1, so the accounts differ.
  c.account = "DU2";
  store(c, handler(c));
  make_book({run_position(kAapl, 100)});
  const auto before = stored();
  ASSERT_TRUE(before);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"allocate", "r1", "500", "--book", book()}, {"recover", "r1", "--book", book()}}) {
    const auto run = zir(args);
    EXPECT_EQ(run.exit_code, 1) << args[0] << " " << run.out;
    // Compares the whole of stderr, so the refusal must be the only thing the command prints
    // there.
    EXPECT_EQ(run.err,
              "zir live " + args[0] + ": live run r1 trades account DU2; its broker answers for account DU1\n");
  }
  EXPECT_TRUE(zir::DurableSimBroker(book()).book().orders.empty());
  const auto after = stored();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->allocated_capital, 1000);
  // The whole checkpoint is compared, so a command that refuses only after altering the run would
  // be caught.
  EXPECT_EQ(after->execution_runtime, before->execution_runtime);
}

TEST_F(LiveHandlerTool, CommandErrors) {
  auto paper = config(false);
  store(paper, handler(paper));
  make_book({});
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Exit code 2 marks a wrongly formed command line; 1 marks one that was understood but could not
  // be carried out. The -5 case also shows that a negative amount is read as the capital and not
  // as an option.
  const Case cases[] = {
      {{"recover", "r1", "--book", book()}, 1, "zir live recover: live run r1 is a paper run\n"},
      {{"recover", "nobody", "--book", book()}, 1, "zir live recover: live run nobody is not in the runs file\n"},
      {{"allocate", "r1", "-5"}, 1, "zir live allocate: allocated capital must be a finite positive amount\n"},
      {{"allocate", "r1", "lots"}, 1, "zir live allocate: CAPITAL must be a number, not lots\n"},
      {{"allocate", "r1"}, 2, "usage: zir live allocate"},
      {{"recover", "r1", "--book", book(), "--endpoint", "x"}, 2, "--book and --endpoint do not go together"},
  };
  for (const Case& c : cases) {
    const auto run = zir(c.args);
    EXPECT_EQ(run.exit_code, c.code) << c.args[0] << " " << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  // A run stored without a checkpoint.
  auto bare = config(true);
  // Recorded under another id without the second step of store(), so the run exists but has no
  // execution state to recover from.
  bare.run_id = "r2";
  zir::LiveRunStateStore(runs_file()).record_start_or_resume(bare, std::nullopt);
  const auto run = zir({"recover", "r2", "--book", book()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zir live recover: live run r2 has no execution checkpoint\n");
}

}  // namespace
