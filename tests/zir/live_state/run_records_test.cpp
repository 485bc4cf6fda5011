// The run's own records: planned orders, fills, stop revisions, pending
// brackets, cached stop settings, the execution checkpoint, the frontier
// report, manual stop updates, the run record and its audit entries.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "live_state_test_support.h"
#include "zir/live_state/run_state.h"

namespace zir {
namespace {

using live_state_test::expect_rereads;
using live_state_test::kRequest;
using live_state_test::kRequestWritten;
using live_state_test::kSession;
using live_state_test::reread;
using live_state_test::run_json;
using quenlor::codec::to_json_text;
using quenlor::codec::to_json_value;

// Counts top-level members only: a nested object counts as one key however many it holds. A text
// that is not JSON, such as the "error: ..." string reread gives for refused input, makes the
// parse throw, so the calling test fails instead of comparing a wrong count.
std::size_t key_count(const std::string& compact_object) {
  return nlohmann::ordered_json::parse(compact_object).size();
}

TEST(PlannedLiveOrder, OptionalKeysAndRefusals) {
  // Left without its closing brace so that each case can append further keys or close it as it
  // stands.
  const std::string head = R"({"ticker":{"Symbol":"AAPL"},"action":"buy","current_qty":0,"target_qty":10,"delta_qty":10)";
  // The first case cuts head just before current_qty and spells the three quantities again,
  // because integers read into floating-point fields are written back with a fraction: 10 becomes
  // 10.0. Input may also be an array taken by position. Five values fill ticker to delta_qty and
  // stop before the required request, and the 11 in the message is the full count of keys the
  // first case writes.
  expect_rereads<PlannedLiveOrder>({
      {head + R"(,"request":)" + kRequest + "}",
       head.substr(0, head.find("\"current_qty\"")) +
           R"("current_qty":0.0,"target_qty":10.0,"delta_qty":10.0,"request":)" + kRequestWritten +
           R"(,"reason":null,"intent_id":null,"zir_role":null,"deferred":false,"intent":null})"},
      {head + "}", "error: missing field `request`"},
      {R"([{"Symbol":"AAPL"},"buy",0,10,10])", "error: invalid length 5, expected struct PlannedLiveOrder with 11 elements"},
      {R"(7)", "error: invalid type: integer `7`, expected struct PlannedLiveOrder"},
  });
}

// run_symbol is the one optional key here that disappears when absent; the others, such as
// commission and time, are written as null. Both the text writer and the value writer have to make
// that same distinction.
TEST(LiveFillRecord, RunSymbolLeftOutWhenAbsentInBothWriters) {
  const std::string fill =
      R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":100,"price":50,"order_id":"7","paper":false})";
  const std::string written = reread<LiveFillRecord>(fill);
  // Keys come out in the record's own order, with supersedes_execution_id first, whatever order
  // the input had.
  EXPECT_EQ(written,
            R"({"supersedes_execution_id":null,"execution_id":null,"commission":null,"notional":null,)"
            R"("ticker":{"Symbol":"AAPL"},"side":"Buy","qty":100.0,"price":50.0,"display_qty":null,)"
            R"("display_price":null,"time":null,"order_id":"7","paper":false})");
  const auto record = quenlor::codec::read_json_text<LiveFillRecord>(fill);
  // The expected text above has 13 keys. Setting run_symbol adds one, placed directly after
  // ticker, which gives the 14 checked below.
  EXPECT_EQ(to_json_value(record).size(), 13u);
  LiveFillRecord tagged = record;
  tagged.run_symbol = "AAPL";
  EXPECT_THAT(to_json_text(tagged), testing::HasSubstr(R"("ticker":{"Symbol":"AAPL"},"run_symbol":"AAPL","side")"));
  EXPECT_EQ(to_json_value(tagged).size(), 14u);
  // The paper flag has no default: a fill that does not say whether it was simulated is refused
  // rather than read as false.
  EXPECT_EQ(reread<LiveFillRecord>(R"({"ticker":{"Symbol":"AAPL"},"side":"Buy","qty":1,"price":1,"order_id":"7"})"),
            "error: missing field `paper`");
}

// A missing intent_id reads as an empty string, while the other optional keys read as null. The
// acknowledged flag must be present, so an incomplete checkpoint cannot pass for an unacknowledged
// one.
TEST(StopRevisionCheckpoint, DefaultsRefusalsAndIdentity) {
  const std::string body = R"("source_session":)" + kSession + R"(,"revision":2,"acknowledged":true)";
  // In the first case substr(0, 0) adds no characters; it puts a std::string between two literals
  // so that + compiles. The revision is an unsigned 32-bit number, so -1 is refused with the value
  // named. The last case shows that an action is stored as an object keyed by its variant name and
  // comes back unchanged.
  expect_rereads<StopRevisionCheckpoint>({
      {"{" + body + "}", R"({"intent_id":"","broker_order_id":null,"role":null,"source_session":)" + kSession.substr(0, 0) +
                             R"({"venue":"nyse","trading_date":"2025-03-14"},"revision":2,"stop_price":null,"action":null,"acknowledged":true})"},
      {R"({"source_session":)" + kSession + R"(,"revision":2})", "error: missing field `acknowledged`"},
      {R"({"source_session":)" + kSession + R"(,"revision":-1,"acknowledged":true})",
       "error: invalid value: integer `-1`, expected u32"},
      {"{" + body + R"(,"action":{"Cancel":{"role":"StopLoss","order_id":"17"}}})",
       R"({"intent_id":"","broker_order_id":null,"role":null,"source_session":{"venue":"nyse","trading_date":"2025-03-14"},)"
       R"("revision":2,"stop_price":null,"action":{"Cancel":{"role":"StopLoss","order_id":"17"}},"acknowledged":true})"},
  });
  // A month and day below ten, so that the id checked next shows both padded to two digits.
  const SessionKey nasdaq{VenueKey::Nasdaq, TradingDate{std::chrono::year(2025), std::chrono::January, std::chrono::day(6)}};
  // The id joins run, symbol, the leg "sl", venue, date and revision with colons. The venue
  // appears as Nasdaq, unlike the lower-case form used in the JSON session, so the two spellings
  // are not interchangeable when an id is compared.
  EXPECT_EQ(stop_revision_intent_id("zir-live", "AAPL", nasdaq, 2), "stop-revision:zir-live:AAPL:sl:Nasdaq:2025-01-06:2");
  // The key holds neither run nor session, so within one map a symbol has one stop-loss entry and
  // a later revision takes its place. A dot in the symbol is kept as it is.
  EXPECT_EQ(stop_revision_key("HK.00700"), "HK.00700:sl");
}

// Only parent_order_id and initial_qty are required; missing flags read as false and missing ids
// and prices as null. The array form is stricter: the seven values lack just the final
// stop_loss_price, which could be left out as a named key, yet the array is refused because eight
// positions are expected.
TEST(PendingBracket, NullsFlagsAndRefusals) {
  expect_rereads<PendingBracket>({
      {R"({"parent_order_id":"9","initial_qty":10})",
       R"({"parent_order_id":"9","take_profit_order_id":null,"stop_loss_order_id":null,)"
       R"("broker_managed_children":false,"activated":false,"initial_qty":10.0,"take_profit_price":null,"stop_loss_price":null})"},
      {R"({"parent_order_id":"9"})", "error: missing field `initial_qty`"},
      {R"({"initial_qty":10})", "error: missing field `parent_order_id`"},
      {R"(["9",null,null,false,false,10,null])", "error: invalid length 7, expected struct PendingBracket with 8 elements"},
      {R"("9")", "error: invalid type: string \"9\", expected struct PendingBracket"},
  });
}

// The trailing stop stands before the plain loss stop and must stay there, so the list is neither
// sorted nor grouped by type. An empty list is valid, but a missing one is an error, which keeps
// "no stops" apart from "not recorded". A mode must match its full name exactly; the short form
// "risk" is refused with the list of accepted names.
TEST(CachedProtectiveSpec, StopsKeepTheirOrderAndModesAreExact) {
  const std::string stops =
      R"([{"stop_type":"StopTypeTrailing","mode":"StopModePoint","amount":2,"volatile":true},)"
      R"({"stop_type":"StopTypeLoss","mode":"StopModeRisk","amount":1.5,"volatile":false}])";
  expect_rereads<CachedProtectiveSpec>({
      {R"({"ticker":{"Symbol":"AAPL"},"stops":)" + stops + "}",
       R"({"ticker":{"Symbol":"AAPL"},"stops":[{"stop_type":"StopTypeTrailing","mode":"StopModePoint","amount":2.0,)"
       R"("volatile":true},{"stop_type":"StopTypeLoss","mode":"StopModeRisk","amount":1.5,"volatile":false}]})"},
      {R"({"ticker":{"Symbol":"AAPL"},"stops":[]})", R"({"ticker":{"Symbol":"AAPL"},"stops":[]})"},
      {R"({"ticker":{"Symbol":"AAPL"},"stops":[{"stop_type":"StopTypeLoss","mode":"risk","amount":1,"volatile":false}]})",
       "error: unknown variant `risk`, expected one of `StopModeDisable`, `StopModePercent`, `StopModeBars`, "
       "`StopModePoint`, `StopModeRisk`"},
      {R"({"ticker":{"Symbol":"AAPL"}})", "error: missing field `stops`"},
  });
}

// The one required member, written without outer braces so that tests can wrap it and append the
// keys they are about.
const std::string kReconciler = R"("reconciler":{"ledgers":[],"order_index":[]})";

// A checkpoint holding just the reconciler must read, with every other member taking its empty
// value, and writing it must give all 23 keys. An oca_nonce alone is refused, since without
// ledgers the state cannot say what the run owns.
TEST(LiveExecutionRuntimeState, OnlyTheReconcilerIsRequired) {
  const std::string written = reread<LiveExecutionRuntimeState>("{" + kReconciler + "}");
  EXPECT_EQ(written,
            R"({"oca_nonce":"","pending_wind_down":{},"accounting":{"converted_fees":{},"overflowed":false,"executions":[]},)"
            R"("paper_commissions":{},"paper_fees":{},"paper_positions":[],"reconciler":{"ledgers":[],"order_index":[]},)"
            R"("pending_brackets":{},"cached_protectives":{},"seen_executions":[],"reported_executions":[],"intents":{},)"
            R"("fired_edge_keys":[],"stop_revisions":{},"last_marks":{},"pending_fills":[],)"
            R"("pending_intent_cancellations":{},"pending_cancellation_terminal":{},"paper_venue":null,)"
            R"("last_market_time":null,"applied_corporate_actions":[],)"
            R"("return_ledger":{"matcher":{"long_lots":{},"short_lots":{},"returns":[]},"stats":{"returns":[],"drawdown":0.0}},)"
            R"("risk_gate":null})");
  EXPECT_EQ(key_count(written), 23u);
  EXPECT_EQ(reread<LiveExecutionRuntimeState>(R"({"oca_nonce":"ab"})"), "error: missing field `reconciler`");
  // An explicit null for these three optional members reads the same as leaving them out, so the
  // text written is identical.
  EXPECT_EQ(reread<LiveExecutionRuntimeState>("{" + kReconciler + R"(,"paper_venue":null,"risk_gate":null,"last_market_time":null})"),
            written);
}

// Positions are stored as a list of [ticker, position] pairs because a ticker is itself an object
// and cannot be a JSON key. The reader also knows an older object form, but takes it only when it
// is empty.
TEST(LiveExecutionRuntimeState, PaperPositionsForms) {
  const std::string position = R"({"qty":10,"avg_cost":5,"realized_pnl":0})";
  // Reads one value for paper_positions and returns just that member as written back, or the whole
  // error text.
  const auto read_positions = [&](const std::string& value) {
    const std::string text = reread<LiveExecutionRuntimeState>("{" + kReconciler + R"(,"paper_positions":)" + value + "}");
    // An error text is not JSON, so it has to leave here before the parse.
    if (text.starts_with("error: ")) return text;
    const auto parsed = nlohmann::ordered_json::parse(text);
    return parsed["paper_positions"].dump();
  };
  // A position may be an object or an array in the order qty, avg_cost, realized_pnl, so [1,2,3]
  // gives 1.0, 2.0 and 3.0. MSFT comes first in the input but AAPL is written first, since the
  // pairs are ordered by ticker.
  EXPECT_EQ(read_positions(R"([[{"Symbol":"MSFT"},)" + position + R"(],[{"Symbol":"AAPL"},[1,2,3]]])"),
            R"([[{"Symbol":"AAPL"},{"qty":1.0,"avg_cost":2.0,"realized_pnl":3.0}],)"
            R"([{"Symbol":"MSFT"},{"qty":10.0,"avg_cost":5.0,"realized_pnl":0.0}]])");
  // When a ticker is repeated the later pair wins: the first says 10 shares at 5, the second 1 at
  // 2, and only the second is left.
  EXPECT_EQ(read_positions(R"([[{"Symbol":"AAPL"},)" + position + R"(],[{"Symbol":"AAPL"},[1,2,3]]])"),
            R"([[{"Symbol":"AAPL"},{"qty":1.0,"avg_cost":2.0,"realized_pnl":3.0}]])");
  // An empty object holds no tickers to interpret, so it reads as no positions. With one member it
  // is refused, with a message of its own.
  EXPECT_EQ(read_positions("{}"), "[]");
  EXPECT_EQ(read_positions(R"({"AAPL":)" + position + "}"),
            "error: legacy paper position objects cannot contain non-string ticker keys");
  // Shapes that fit neither form: a string, null, a pair without its position, and a position that
  // lacks avg_cost and realized_pnl. They all end in the same general message, which does not name
  // the faulty part.
  for (const std::string& other : {std::string(R"("AAPL")"), std::string("null"), std::string(R"([[{"Symbol":"AAPL"}]])"),
                                   std::string(R"([[{"Symbol":"AAPL"},{"qty":1}]])")}) {
    EXPECT_EQ(read_positions(other), "error: data did not match any variant of untagged enum PaperPositionsRepr") << other;
  }

  // One state, one text: maps filled in any order write alike.
  LiveExecutionRuntimeState a;
  // Filled from the same symbols in reverse order. If the writer followed insertion order or hash
  // order, the two texts could differ although the states are equal.
  LiveExecutionRuntimeState b;
  const std::vector<std::string> symbols = {"MSFT", "AAPL", "ZZZ", "IBM", "A"};
  for (const std::string& symbol : symbols) a.paper_positions[Ticker::symbol(symbol)] = PaperPosition{1, 2, 3};
  for (auto it = symbols.rbegin(); it != symbols.rend(); ++it) b.paper_positions[Ticker::symbol(*it)] = PaperPosition{1, 2, 3};
  EXPECT_EQ(to_json_text(a), to_json_text(b));
}

// Maps are written by key and sets are written sorted, so "b" before "a" comes back with "a"
// first, and the three seen executions x2, x1, x2 come back as x1, x2. A paper fee stays a
// [ticker, amount] pair under its key.
TEST(LiveExecutionRuntimeState, MapsInKeyOrderAndSetsWithoutRepeats) {
  const std::string intent = live_state_test::intent_json();
  const std::string text = reread<LiveExecutionRuntimeState>(
      "{" + kReconciler + R"(,"intents":{"b":)" + intent + R"(,"a":)" + intent +
      R"(},"seen_executions":["x2","x1","x2"],"last_marks":{"MSFT":1,"AAPL":2},"paper_fees":{"p1":[{"Symbol":"AAPL"},0.5]}})");
  const auto parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed["intents"].begin().key(), "a");
  EXPECT_EQ(parsed["seen_executions"].dump(), R"(["x1","x2"])");
  EXPECT_EQ(parsed["last_marks"].dump(), R"({"AAPL":2.0,"MSFT":1.0})");
  EXPECT_EQ(parsed["paper_fees"].dump(), R"({"p1":[{"Symbol":"AAPL"},0.5]})");
}

// Each case starts from an empty state and adds one thing, so the answer depends on that thing
// alone. For wind-downs, cancellations and brackets an entry in the map is enough: the default
// OrderRequest and the bracket with just a parent id still count as open.
TEST(LiveExecutionRuntimeState, OpenExposure) {
  struct Case {
    const char* name;
    std::function<void(LiveExecutionRuntimeState&)> make;
    bool open;
  };
  // Takes a complete intent from the shared fixture and changes its status, so that status is the
  // only difference between the intent cases.
  const auto intent_with = [](LiveIntentStatus status) {
    LiveOrderIntent intent = quenlor::codec::read_json_text<LiveOrderIntent>(live_state_test::intent_json());
    intent.status = status;
    return intent;
  };
  const Case cases[] = {
      {"nothing", [](LiveExecutionRuntimeState&) {}, false},
      {"final intents", [&](LiveExecutionRuntimeState& s) {
         // Filled and Missed are final: nothing is left working at the broker. Both must be closed
         // for the state to count as flat, because one open intent among several is enough to make
         // it exposed.
         s.intents["a"] = intent_with(LiveIntentStatus::Filled);
         s.intents["b"] = intent_with(LiveIntentStatus::Missed);
       }, false},
      {"an acknowledged intent", [&](LiveExecutionRuntimeState& s) { s.intents["a"] = intent_with(LiveIntentStatus::Acknowledged); }, true},
      {"a pending wind-down", [](LiveExecutionRuntimeState& s) { s.pending_wind_down["AAPL"] = OrderRequest{}; }, true},
      {"a pending cancellation", [](LiveExecutionRuntimeState& s) { s.pending_intent_cancellations["a"] = {"7"}; }, true},
      {"a pending bracket", [](LiveExecutionRuntimeState& s) { s.pending_brackets["AAPL"] = PendingBracket{"9"}; }, true},
      {"a ledger within 1e-6 of flat", [](LiveExecutionRuntimeState& s) {
         // The first ledger value is the held quantity. 5e-7 is below the 1e-6 tolerance, so a
         // rounding remainder does not keep a run open.
         s.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{5e-7}});
       }, false},
      {"a ledger beyond 1e-6", [](LiveExecutionRuntimeState& s) {
         // A short position: -2e-6 counts by its size, not its sign. A plain "greater than" test
         // would miss it.
         s.reconciler.ledgers.push_back(LedgerEntry{"r1", "AAPL", PositionLedger{-2e-6}});
       }, true},
  };
  for (const Case& c : cases) {
    LiveExecutionRuntimeState state;
    c.make(state);
    EXPECT_EQ(state.has_open_exposure(), c.open) << c.name;
  }
}

// Pins what a run does when nobody sets anything: paper mode, live trading not allowed and no
// broker orders sent. A changed default here alters every run started without explicit settings,
// so it should be a deliberate step.
TEST(LiveExecutionConfig, Defaults) {
  const LiveExecutionConfig config = LiveExecutionConfig::defaults();
  EXPECT_EQ(config.run_id, "zir-live");
  EXPECT_EQ(config.execution_mode, ExecutionMode::PaperLive);
  EXPECT_FALSE(config.allow_live);
  EXPECT_EQ(config.reconciliation_policy, ReconciliationPolicy::NetToTarget);
  EXPECT_EQ(config.allocated_capital, 1000.0);
  EXPECT_EQ(config.bar_size, BarSize(BarSize::Kind::Daily));
  EXPECT_EQ(config.auction_realization, AuctionRealization::Disabled);
  EXPECT_EQ(config.time_in_force, std::optional<std::string>("DAY"));
  EXPECT_EQ(config.order_type, BrokerOrderType::Market);
  // Each of these is optional and must be empty, not merely zero: an offset of 0 would still count
  // as set and fail the check.
  EXPECT_FALSE(config.order_type_override || config.exit_order_type || config.limit_price_offset_bps ||
               config.account || config.capital_currency);
  EXPECT_TRUE(config.tickers.empty() && config.collateral_margins.empty() && config.collateral_full_notional.empty());
  EXPECT_FALSE(config.sends_broker_orders());
}

// Five members are written only when they carry something: four optional texts and the list of
// order errors. The bare report therefore has 17 keys and the full one 17 + 5 = 22. trust_score
// does not belong to them and stays as null.
TEST(LiveExecutionReport, OptionalTextsAndOrderErrorsLeftOut) {
  LiveExecutionReport report;
  report.run_id = "r1";
  const std::string bare = to_json_text(report);
  EXPECT_EQ(key_count(bare), 17u);
  EXPECT_THAT(bare, testing::HasSubstr(R"("risk_decision":"Continue","trust_score":null,)"));
  // commission_updates leads the text even when it is empty, so a reader of the bare report still
  // finds it.
  EXPECT_THAT(bare, testing::StartsWith(R"({"commission_updates":{},"run_id":"r1","run_pnl":0.0,"risk_decision")"));
  report.broker_query_error = "down";
  report.accounting_error = "no fx";
  report.risk_baseline = "measured";
  report.capital_currency = "USD";
  report.order_errors = {"refused"};
  const std::string full = to_json_text(report);
  EXPECT_EQ(key_count(full), 22u);
  // Compares whole texts, so the value form must match the text form in key order as well as in
  // content.
  EXPECT_EQ(to_json_value(report).dump(), full);
}

TEST(ManualStopUpdate, CompactText) {
  // The members are given by position: order id, previous price, new price. Swapping the two
  // prices would still compile, and this text is what would show it.
  EXPECT_EQ(to_json_text(ManualStopUpdate{"123", 95.0, 97.5}), R"({"order_id":"123","previous_price":95.0,"price":97.5})");
}

// --- the run record --------------------------------------------------------

const std::string kMinimalRunWritten =
    R"({"run_id":"r1","status":"Running","account":null,"execution_mode":"Live","allow_live":true,)"
    R"("reconciliation_policy":"NetToTarget","allocated_capital":1000.0,"capital_currency":null,"bar_size":null,)"
    R"("honor_script_trade_timing":false,"allow_estimated_same_day_moc":false,"auction_realization":"disabled",)"
    R"("started_at":"2025-03-14T14:30:00Z","updated_at":"2025-03-14T14:30:00Z","last_frontier":null,)"
    R"("last_risk_decision":null,"placed_order_ids":[],"managed_positions":[],"latest_snapshot":null,"audit":[],)"
    R"("trades":[],"applied_corporate_actions":[],"execution_runtime":null})";

// A record with its optional keys missing reads, and the next write adds them all, 23 in total. An
// unknown key such as later_version is skipped without an error and is gone after that write, so a
// program that does not know a key drops it from the record.
TEST(LiveRunState, MissingOptionalKeysReadAndAreWrittenBack) {
  EXPECT_EQ(reread<LiveRunState>(run_json()), kMinimalRunWritten);
  EXPECT_EQ(key_count(kMinimalRunWritten), 23u);
  EXPECT_EQ(reread<LiveRunState>(run_json(R"("account":null,"later_version":[1,2],)")), kMinimalRunWritten);
}

// The run record accepts missing optional keys but not missing lists that say what the run did:
// audit, placed_order_ids and managed_positions must be present, even if empty.
TEST(LiveRunState, ReadingRules) {
  std::string run = run_json();
  // Removes one key from a fresh copy of the record and leaves the original as it is. If the text
  // is not found, erase throws, so a changed fixture shows up as a failure rather than as a case
  // that tests nothing.
  const auto without = [&](const std::string& key_and_value) {
    std::string text = run;
    text.erase(text.find(key_and_value), key_and_value.size());
    return text;
  };
  // A null for trades is not taken as an empty list, and a second status is an error instead of
  // replacing the first. In the last case the original allocated_capital is removed and a null one
  // put in after the opening brace, so the type error cannot be a duplicate-key error in disguise.
  expect_rereads<LiveRunState>({
      {without(R"(,"audit":[])"), "error: missing field `audit`"},
      {without(R"(,"placed_order_ids":[])"), "error: missing field `placed_order_ids`"},
      {without(R"(,"managed_positions":[])"), "error: missing field `managed_positions`"},
      {run_json(R"("trades":null,)"), "error: invalid type: null, expected a sequence"},
      {run_json(R"("status":"Halted",)"), "error: duplicate field `status`"},
      {"{" + without(R"("allocated_capital":1000,)").substr(1).insert(0, R"("allocated_capital":null,)"),
       "error: invalid type: null, expected f64"},
  });
  std::string running = run;
  // Nine characters are the word with its two quotes. Status names are matched with their capital
  // letter, as the refusal shows.
  running.replace(running.find(R"("Running")"), 9, R"("running")");
  EXPECT_EQ(reread<LiveRunState>(running),
            "error: unknown variant `running`, expected one of `Starting`, `Running`, `Submitted`, `Halted`, "
            "`Completed`, `Interrupted`");
}

// Times with an offset are converted to UTC: 22:30 at +08:00 is 14:30Z. The fraction is written in
// groups of three digits, so .12 becomes .120 and .000123 keeps six digits.
TEST(LiveRunState, NumbersAndTimestamps) {
  std::string run = run_json();
  // 35 is the length of the whole started_at member: 12 for the quoted key, 1 for the colon and 22
  // for the quoted time.
  run.replace(run.find(R"("started_at":"2025-03-14T14:30:00Z")"), 35, R"("started_at":"2025-03-14T22:30:00.12+08:00")");
  const std::string written = reread<LiveRunState>(run);
  EXPECT_THAT(written, testing::HasSubstr(R"("allocated_capital":1000.0,)"));
  EXPECT_THAT(written, testing::HasSubstr(R"("started_at":"2025-03-14T14:30:00.120Z")"));
  run.replace(run.find("22:30:00.12+08:00"), 17, "14:30:00.000123Z");
  EXPECT_THAT(reread<LiveRunState>(run), testing::HasSubstr(R"("started_at":"2025-03-14T14:30:00.000123Z")"));
}

// order_errors and broker_query_error are left out when empty, even if the input named them, while
// other missing values are written as null or an empty list. An entry with neither has 11 keys.
TEST(LiveRunAuditEntry, KeysLeftOutAndDefaults) {
  const std::string head = R"({"ts":"2025-03-14T20:00:00Z","risk_decision":"Continue","planned_orders":[],)"
                           R"("submitted_order_ids":[],"flatten_actions":[])";
  // Split here because order_errors, when present, is written between submitted_order_ids and
  // flatten_actions.
  const std::string written_tail =
      R"("risk_decision":"Continue","trust_score":null,"confidence_scores":[],"planned_orders":[],"submitted_order_ids":[],)";
  // What an entry without metadata gets: nulls, no corporate actions, and "standard" as the kind
  // of source bar.
  const std::string metadata =
      R"("metadata":{"edge":null,"auction_phase":null,"session":null,"next_session":null,"realization":null,)"
      R"("ack_deadline":null,"source_bar_kind":"standard","quality":null,"corporate_actions":[]})";
  expect_rereads<LiveRunAuditEntry>({
      {head + R"(,"order_errors":[],"broker_query_error":null})",
       R"({"ts":"2025-03-14T20:00:00Z","frontier":null,)" + written_tail + R"("flatten_actions":[],)" + metadata +
           R"(,"strategy_pnl":null,"strategy_equity":null})"},
      {head + R"(,"order_errors":["a","b"],"broker_query_error":"down","strategy_pnl":5})",
       R"({"broker_query_error":"down","ts":"2025-03-14T20:00:00Z","frontier":null,)" + written_tail +
           R"("order_errors":["a","b"],"flatten_actions":[],)" + metadata + R"(,"strategy_pnl":5.0,"strategy_equity":null})"},
      {R"({"ts":"2025-03-14T20:00:00Z","risk_decision":"Continue","planned_orders":[],"submitted_order_ids":[]})",
       "error: missing field `flatten_actions`"},
  });
  EXPECT_EQ(key_count(reread<LiveRunAuditEntry>(head + "}")), 11u);
}

// Starting takes the clock value as an argument, so started_at and updated_at are equal and exact
// in the test. A fresh run copies its settings but has no account, snapshot or checkpoint until
// something supplies them.
TEST(LiveRunState, StartFromSettingsAndSnapshot) {
  const UtcDateTime now = make_utc(2025, 3, 14, 14, 30);
  const LiveRunState fresh = LiveRunState::start(LiveExecutionConfig::defaults(), std::nullopt, now);
  EXPECT_EQ(fresh.run_id, "zir-live");
  EXPECT_EQ(fresh.status, LiveRunStatus::Starting);
  EXPECT_EQ(fresh.execution_mode, ExecutionMode::PaperLive);
  EXPECT_FALSE(fresh.allow_live);
  EXPECT_EQ(fresh.reconciliation_policy, ReconciliationPolicy::NetToTarget);
  EXPECT_EQ(fresh.allocated_capital, 1000.0);
  EXPECT_EQ(fresh.bar_size, std::optional<BarSize>(BarSize::Kind::Daily));
  EXPECT_EQ(fresh.auction_realization, AuctionRealization::Disabled);
  EXPECT_FALSE(fresh.account || fresh.capital_currency || fresh.execution_runtime || fresh.latest_snapshot);
  EXPECT_EQ(fresh.started_at, now);
  EXPECT_EQ(fresh.updated_at, now);
  EXPECT_TRUE(fresh.managed_positions.empty());

  BrokerAccountSnapshot snapshot;
  snapshot.account = "DU1";
  BrokerPosition tagged;
  tagged.ticker = Ticker::symbol("AAPL");
  // A position belongs to the run when its tag is the run id with the "quenlor:" prefix. The three
  // positions cover the choices: tagged for this run, adopted without a tag, and tagged for
  // someone else.
  tagged.run_id = "quenlor:zir-live";
  BrokerPosition adopted;
  adopted.ticker = Ticker::symbol("MSFT");
  adopted.adopted = true;
  BrokerPosition other;
  other.ticker = Ticker::symbol("IBM");
  other.run_id = "someone-else";
  snapshot.positions = {tagged, adopted, other};
  struct Case {
    ReconciliationPolicy policy;
    std::vector<std::string> kept;
  };
  // The foreign position is dropped under every policy. The adopted one is kept by two of them and
  // dropped by IgnoreAndIsolate, which leaves just the run's own AAPL.
  for (const Case& c : {Case{ReconciliationPolicy::AdoptAndManage, {"AAPL", "MSFT"}},
                        Case{ReconciliationPolicy::NetToTarget, {"AAPL", "MSFT"}},
                        Case{ReconciliationPolicy::IgnoreAndIsolate, {"AAPL"}}}) {
    LiveExecutionConfig config;
    config.reconciliation_policy = c.policy;
    const LiveRunState run = LiveRunState::start(config, snapshot, now);
    std::vector<std::string> kept;
    for (const BrokerPosition& position : run.managed_positions) kept.push_back(position.ticker.to_string());
    EXPECT_EQ(kept, c.kept) << to_string(c.policy);
    // The settings name no account here, so the snapshot's is used. Below, a configured U7 wins
    // over the snapshot's DU1.
    EXPECT_EQ(run.account, std::optional<std::string>("DU1"));
  }
  LiveExecutionConfig with_account;
  with_account.account = "U7";
  EXPECT_EQ(LiveRunState::start(with_account, snapshot, now).account, std::optional<std::string>("U7"));
}

// The pretty file writer, the compact writer and the value form must agree on which keys exist and
// on their order. The audit entry with an order error makes sure a key that is often left out is
// covered too.
TEST(LiveRunState, FileAndValueFormsCarryTheSameKeys) {
  LiveRunState run = quenlor::codec::read_json_text<LiveRunState>(run_json());
  LiveRunAuditEntry entry;
  entry.order_errors = {"x"};
  run.audit.push_back(entry);
  std::string pretty;
  quenlor::codec::write_json_text_pretty(pretty, run);
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(), to_json_value(run).dump());
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(), to_json_text(run));
}

// Guards the file format as a whole. Reading what was written must give equal runs, and writing
// those again must give the same bytes, so a file does not drift as it is read and rewritten.
TEST(LiveRunMap, AFileWithEveryRecordReadsBackAsItself) {
  // A live run holding every nested record and a finished paper run.
  const std::string text =
      live_state_test::file_text(std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/live_state/live_and_paper.json");
  const LiveRunMap runs = quenlor::codec::read_json_text<LiveRunMap>(text);
  ASSERT_EQ(runs.size(), 2u);
  const LiveRunState& live = runs.at("r1");
  // Asserted rather than expected, because the next lines dereference the checkpoint.
  ASSERT_TRUE(live.execution_runtime);
  EXPECT_TRUE(live.execution_runtime->has_open_exposure());
  EXPECT_TRUE(live.holds_live_exposure());
  EXPECT_EQ(live.execution_runtime->intents.at("intent-b6b95fd61330976d").qty_policy, IntentQtyPolicy::reduce_position(30));
  std::string pretty;
  quenlor::codec::write_json_text_pretty(pretty, runs);
  EXPECT_EQ(quenlor::codec::read_json_text<LiveRunMap>(pretty), runs);
  std::string again;
  quenlor::codec::write_json_text_pretty(again, quenlor::codec::read_json_text<LiveRunMap>(pretty));
  EXPECT_EQ(again, pretty);
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty).dump(), to_json_value(runs).dump());
}

}  // namespace
}  // namespace zir
