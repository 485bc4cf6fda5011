// Orphaned runs of the live-run file settled against the brokerages: the
// reports, runs kept for takeover, runs wound down and completed, and the
// runs that cannot be settled now.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/app_test_support.h"
#include "app/live/supervisor/rehydrate.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "support/fake_bridge/fake_bridge.h"
#include "support/temp_folder.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/broker/brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/data_provider.h"

namespace quenlor::app {
namespace rehydrate_test {

using codec::JsonValue;

// A provider that is only a brokerage.
class BrokerProvider final : public zir::DataProvider {
 public:
  explicit BrokerProvider(std::shared_ptr<zir::Brokerage> broker) : broker_(std::move(broker)) {}
  // Every market-data method here throws or returns nothing, so a rehydration that succeeds
  // through this provider can have used as_brokerage() alone. A stray data request shows up as the
  // "no data" exception.
  zir::SharedTickerData get_ticker_data(const zir::DataRequest&) const override {
    throw zir::InterpreterError::runtime("no data");
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker&) const override { return {}; }
  bool has_ticker_data(const zir::Ticker&, zir::BarSize) const override { return false; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  // The pointer is borrowed from broker_, so whoever uses it must keep this provider, or another
  // owner of the broker, alive for that long.
  zir::Brokerage* as_brokerage() const noexcept override { return broker_.get(); }

 private:
  std::shared_ptr<zir::Brokerage> broker_;
};

// A broker whose snapshot hangs until released.
class HangingBroker final : public zir::Brokerage {
 public:
  double get_cash_balance() const override { return 0; }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return {}; }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return {}; }
  std::vector<zir::BrokerExecution> get_executions() const override { return {}; }
  std::string place_order(const zir::OrderRequest&) const override { return "1"; }
  void cancel_order(const std::string&) const override {}
  std::string amend_order(const std::string& id, const zir::OrderRequest&) const override { return id; }
  // Blocks the calling thread until release(), then hands back an empty snapshot. The other
  // methods return at once, which makes the snapshot the one step that can run past a broker
  // limit.
  zir::BrokerAccountSnapshot account_snapshot() const override {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wake-ups and also a release() that came before the wait, where
    // no notification would arrive any more.
    released_cv.wait(lock, [&] { return released; });
    return {};
  }
  void release() {
    // The flag is set under the mutex the waiter holds while it tests the predicate. Otherwise the
    // change could fall between that test and the sleep, and the notification would be lost.
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  // Both are mutable because account_snapshot() is const in the interface and still has to lock
  // and wait.
  mutable std::mutex mutex;
  mutable std::condition_variable released_cv;
  // Nothing sets this back to false, so after one release() later snapshots return without
  // waiting.
  bool released = false;
};

// A bridge that dies right after it passed an order on: the order is at
// the broker, its outcome never came back.
class DiesAfterSending final : public zir::Brokerage {
 public:
  // Holds a plain reference and owns nothing: the wrapped broker must outlive this object.
  explicit DiesAfterSending(const zir::Brokerage& inner) : inner_(inner) {}
  double get_cash_balance() const override { return inner_.get_cash_balance(); }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return inner_.get_account_holdings(); }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return inner_.get_open_orders(); }
  std::vector<zir::BrokerExecution> get_executions() const override { return inner_.get_executions(); }
  // Sends first and throws second. The order id returned by the inner broker is dropped, so the
  // caller sees a failure while the order stands in the book. Throwing before the send would test
  // a different case, one where nothing was placed.
  std::string place_order(const zir::OrderRequest& r) const override {
    (void)inner_.place_order(r);
    throw zir::InterpreterError::runtime("bridge died");
  }
  void cancel_order(const std::string& id) const override { inner_.cancel_order(id); }
  std::string amend_order(const std::string& id, const zir::OrderRequest& r) const override {
    return inner_.amend_order(id, r);
  }
  zir::BrokerAccountSnapshot account_snapshot() const override { return inner_.account_snapshot(); }

 private:
  const zir::Brokerage& inner_;
};

// Member order matters here: folder comes first because the path of the runs file is built from
// it, and since members are destroyed in reverse, the directory goes away after the app and the
// broker that use it. Each test gets its own folder, book and app.
struct Rehydrate : ::testing::Test {
  test_support::TempFolder folder;
  app_testing::TestApp t;
  // seed(), rehydrate() and status() all work on this one path, and the file does not exist until
  // a test seeds a run.
  std::filesystem::path runs = folder.path() / "runtime" / "zir-live-runs.json";
  // One broker for the whole test, so orders and positions carry over between successive
  // rehydrate() calls, as they would at a real brokerage.
  std::shared_ptr<zir::DurableSimBroker> sim;

  Rehydrate() {
    // The book is given no account, and the account test below depends on that: a run that asks
    // for DU9 still matches it.
    zir::SimBook book;
    book.cash = 100000;
    book.currency = "USD";
    zir::DurableSimBroker::create(folder.path() / "book.json", book);
    sim = std::make_shared<zir::DurableSimBroker>(folder.path() / "book.json");
  }

  // allow_live follows from the mode, so a Live run is permitted and a PaperLive run is not,
  // without each test saying so. The capital of 5000 is the figure the report test looks for.
  zir::LiveExecutionConfig config(const std::string& run_id, zir::ExecutionMode mode,
                                  std::optional<std::string> account = std::nullopt) {
    zir::LiveExecutionConfig c = zir::LiveExecutionConfig::defaults();
    c.run_id = run_id;
    c.execution_mode = mode;
    c.allow_live = mode == zir::ExecutionMode::Live;
    c.account = std::move(account);
    c.allocated_capital = 5000;
    return c;
  }
  // A run record, with the handler's checkpoint unless told otherwise.
  void seed(const zir::LiveExecutionConfig& c, bool checkpoint = true) {
    const zir::LiveRunStateStore store(runs);
    (void)store.record_start_or_resume(c, std::nullopt);
    // Without this step the run has a record but no execution runtime, which is the state behind
    // the "durable execution ownership is missing" reason.
    if (checkpoint) {
      // The state saved is that of a new handler that has placed nothing. Since hold() trades
      // later and leaves the run file alone, a position it opens has to be found at the broker,
      // not in the checkpoint.
      auto handler = zir::LiveExecutionHandler::create(c, zir::RiskLimits{});
      (void)store.record_execution_runtime(c.run_id, handler.runtime_state(), zir::CheckpointWrite::Forced);
    }
  }
  // The run long `qty` SYM at the broker through a filled entry of its own.
  void hold(const std::string& run_id, double qty) {
    zir::OrderRequest r;
    r.ticker = zir::Ticker::symbol("SYM");
    r.side = zir::BrokerSide::Buy;
    r.qty = qty;
    r.order_type = zir::BrokerOrderType::Market;
    // The run id on the order ties the position to its run. The book itself is shared by whatever
    // runs a test seeds.
    r.run_id = run_id;
    r.execution_mode = zir::ExecutionMode::Live;
    r.allow_live = true;
    r.role = zir::OrderRole::Entry;
    // The id is fixed, so a second hold() in one test would send the same client order id again. A
    // test that needs two entries must vary it.
    r.client_order_id = "e1";
    (void)sim->fill(sim->place_order(r), 10);
  }
  JsonValue rehydrate(std::vector<std::shared_ptr<zir::DataProvider>> brokerages,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Runs the coroutine to its end on the app's runtime and blocks the test thread meanwhile. The
    // brokerages are passed in explicitly, so the app's own provider slots play no part in tests
    // that use this helper.
    RehydrateOptions options;
    options.runs_file = runs;
    options.brokerages = std::move(brokerages);
    options.broker_limit = limit;
    return t.app.runtime().block_on(live_session_rehydrate(t.app, options));
  }
  // A new provider over the same broker each time, so passing broker() twice gives two brokerages
  // that show one and the same book.
  std::shared_ptr<zir::DataProvider> broker() { return std::make_shared<BrokerProvider>(sim); }
  // Opens the store anew, so the answer is what reached the file. The result is dereferenced
  // unchecked: the run must have been seeded.
  zir::LiveRunStatus status(const std::string& run_id) { return zir::LiveRunStateStore(runs).read_run(run_id)->status; }
};

// No run was seeded, so the runs file was never written. That counts as nothing to do and gives an
// empty array, not an error.
TEST_F(Rehydrate, NoFileNoRuns) { EXPECT_EQ(rehydrate({broker()}), JsonValue::array()); }

// Three runs go in and two reports come out, because "done" is already completed. The ids mix
// upper and lower case on purpose: "B" sorts before "a" by byte value (0x42 against 0x61), while a
// case-blind sort or the seeding order would put "a" first.
TEST_F(Rehydrate, RunsWithNothingAtTheBrokerAreCompletedInOrder) {
  seed(config("a", zir::ExecutionMode::PaperLive));
  seed(config("B", zir::ExecutionMode::PaperLive));
  seed(config("done", zir::ExecutionMode::PaperLive));
  (void)zir::LiveRunStateStore(runs).record_completed("done");
  const JsonValue reports = rehydrate({broker()});
  ASSERT_EQ(reports.size(), 2u) << reports.dump();
  EXPECT_EQ(reports[0]["run_id"], "B") << "byte order of run ids";
  EXPECT_EQ(reports[1]["run_id"], "a");
  // Collected into a vector, not a set, so the comparison pins the order of the fields as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : reports[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "execution_mode", "allocated_capital", "started_at",
                                            "flatten_actions", "recovered", "awaiting_takeover", "errors"}));
  EXPECT_EQ(reports[0]["execution_mode"], "PaperLive");
  EXPECT_EQ(reports[0]["allocated_capital"], 5000.0);
  EXPECT_EQ(reports[0]["flatten_actions"], 0);
  EXPECT_EQ(reports[0]["recovered"], true);
  // The key is present with a null value, as the list of keys above shows. A reader can test for
  // null without checking that the field exists.
  EXPECT_TRUE(reports[0]["awaiting_takeover"].is_null());
  EXPECT_EQ(reports[0]["errors"], JsonValue::array());
  EXPECT_EQ(status("a"), zir::LiveRunStatus::Completed);
  EXPECT_EQ(rehydrate({broker()}), JsonValue::array()) << "settled runs are not treated again";
  // Settling runs that had nothing at the broker must not announce a changed book.
  EXPECT_TRUE(t.sink->named("broker-book-updated").empty());
}

// The application's own slots: a provider without a bridge attached serves
// only its cache and is no brokerage, so an empty Futu slot's provider
// keeps no run from settling on the TWS bridge that is there.
TEST_F(Rehydrate, OnlyProvidersWithABridgeAttachedAreBrokerages) {
  // Both slots are filled from the start, so what the two lookups below tell apart is an attached
  // connection, not an occupied slot.
  auto state = std::make_shared<AppState>();
  auto tws = std::make_shared<zir::TWSDataProvider>(folder.path() / "tws");
  auto futu = std::make_shared<zir::FutuDataProvider>(folder.path() / "futu");
  **state->tws_provider.try_lock() = tws;
  **state->futu_provider.try_lock() = futu;
  auto& rt = t.app.runtime();
  EXPECT_TRUE(rt.block_on(connected_brokerages(*state)).empty());
  quenlor::testing::FakeBridge bridge(R"({"bridge":"tws","account":{"id":"DU1"}})");
  // Connects the same object that already sits in the slot, so the next lookup sees the change
  // without the slot being assigned again.
  tws->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
  const auto found = rt.block_on(connected_brokerages(*state));
  ASSERT_EQ(found.size(), 1u);
  // Compares addresses: the provider found is the very one in the slot, not a second one built for
  // the same bridge.
  EXPECT_EQ(found[0].get(), tws.get());

  t.app.manage(state);
  seed(config("paper", zir::ExecutionMode::PaperLive));
  // options.brokerages is left unset here, unlike in the rehydrate() helper, so the brokerages
  // have to come from the state just handed to the app.
  RehydrateOptions options;
  options.runs_file = runs;
  const JsonValue reports = rt.block_on(live_session_rehydrate(t.app, options));
  ASSERT_EQ(reports.size(), 1u);
  // An empty list also shows that the unconnected Futu provider added no reason of its own.
  EXPECT_EQ(reports[0]["errors"], JsonValue::array()) << reports.dump();
  EXPECT_EQ(reports[0]["recovered"], true);
  EXPECT_EQ(status("paper"), zir::LiveRunStatus::Completed);
}

TEST_F(Rehydrate, ALiveRunHoldingItsPositionWaitsForTakeover) {
  seed(config("L1", zir::ExecutionMode::Live));
  hold("L1", 5);
  // Read before the call so that the check below compares against whatever status seeding gave,
  // without naming it.
  const auto before = status("L1");
  const JsonValue reports = rehydrate({broker()});
  ASSERT_EQ(reports.size(), 1u);
  // The entry was filled in hold(), so it counts as a position and no longer as a working order:
  // one and zero.
  EXPECT_EQ(reports[0]["awaiting_takeover"], JsonValue::parse(R"({"positions":1,"working_orders":0})"));
  EXPECT_EQ(reports[0]["recovered"], false);
  EXPECT_EQ(reports[0]["flatten_actions"], 0);
  EXPECT_EQ(status("L1"), before) << "kept as it was";
  // A flatten would leave a trace here, since orders in this book stay open until the test fills
  // them.
  EXPECT_TRUE(sim->get_open_orders().empty()) << "never flattened here";
  EXPECT_EQ(sim->get_account_holdings().size(), 1u);
  // A completed run drops out of later calls. One that waits for takeover keeps its status and is
  // reported again each time the test asks.
  EXPECT_EQ(rehydrate({broker()})[0]["awaiting_takeover"]["positions"], 1) << "treated again by a later call";
}

TEST_F(Rehydrate, RunsThatCannotBeSettledKeepTheirReasons) {
  seed(config("bare", zir::ExecutionMode::Live), false);
  // Two brokerages give the same reason twice: reasons are gathered per brokerage and not merged,
  // even when the text is equal.
  const JsonValue two = rehydrate({broker(), broker()});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0]["errors"],
            JsonValue::array({"durable execution ownership is missing; manual reconciliation required",
                              "durable execution ownership is missing; manual reconciliation required"}));
  EXPECT_EQ(two[0]["recovered"], false);
  EXPECT_NE(status("bare"), zir::LiveRunStatus::Completed);

  seed(config("elsewhere", zir::ExecutionMode::Live, "DU9"));
  JsonValue reports = rehydrate({broker()});
  // "bare" is still unsettled and is reported again, so "elsewhere" takes the second place by id
  // order.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["run_id"], "elsewhere");
  EXPECT_EQ(reports[1]["errors"], JsonValue::array()) << "the simulated book names no account: it matches";

  zir::SimBook other;
  // This book does name an account, DU1, so a run kept for DU9 must not be settled against it.
  other.account = "DU1";
  zir::DurableSimBroker::create(folder.path() / "other.json", other);
  auto du1 = std::make_shared<BrokerProvider>(std::make_shared<zir::DurableSimBroker>(folder.path() / "other.json"));
  seed(config("z-far", zir::ExecutionMode::Live, "DU9"));
  reports = rehydrate({du1});
  // "z-far" sorts after the other ids, so back() finds it whether or not the earlier runs are
  // still being reported.
  EXPECT_EQ(reports.back()["run_id"], "z-far");
  EXPECT_EQ(reports.back()["errors"], JsonValue::array({"no connected brokerage matched the persisted account"}));
  // An empty list of brokerages ends with the same reason as a list without a match. The run can
  // be asked about again because the previous call left it unsettled.
  EXPECT_EQ(rehydrate({}).back()["errors"], JsonValue::array({"no connected brokerage matched the persisted account"}));
}

TEST_F(Rehydrate, ARunInUseElsewhereIsSkipped) {
  seed(config("busy", zir::ExecutionMode::PaperLive));
  {
    // The claim must be a named variable: it is held until the closing brace, whereas an unnamed
    // temporary would give it back before the rehydration starts.
    const auto claim = zir::LiveRunClaim::take(runs, "busy");
    const JsonValue reports = rehydrate({broker()});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["errors"], JsonValue::array({"live run busy is in use by another process"}));
    EXPECT_EQ(reports[0]["recovered"], false);
    // The skipped run keeps the status it was seeded with, so the process that holds the claim
    // finds its record unchanged.
    EXPECT_EQ(status("busy"), zir::LiveRunStatus::Starting);
  }
  EXPECT_EQ(rehydrate({broker()})[0]["recovered"], true) << "treated once the claim is given back";
}

TEST_F(Rehydrate, ConcurrentRehydrationsTreatARunOnce) {
  seed(config("once", zir::ExecutionMode::PaperLive));
  using namespace boost::asio::experimental::awaitable_operators;
  RehydrateOptions options;
  options.runs_file = runs;
  options.brokerages = std::vector<std::shared_ptr<zir::DataProvider>>{broker()};
  // The app and the options are passed as parameters, not captured: a coroutine keeps its by-value
  // parameters in its own frame, while captures live in the lambda object.
  const auto [a, b] = t.app.runtime().block_on([](App& app, RehydrateOptions o)
                                                   -> boost::asio::awaitable<std::tuple<JsonValue, JsonValue>> {
    // The && starts both calls and waits for both, so they overlap on one runtime and over one
    // runs file.
    co_return co_await (live_session_rehydrate(app, o) && live_session_rehydrate(app, o));
  }(t.app, options));
  // The sum is checked because either call may win the run. The other must return an empty array:
  // an "in use" report like the one in the test above would make the sum 2.
  EXPECT_EQ(a.size() + b.size(), 1u) << a.dump() << b.dump();
}

TEST_F(Rehydrate, ABrokerPastItsLimit) {
  seed(config("slow", zir::ExecutionMode::Live));
  // The test keeps its own pointer to the broker, since it has to release it after the provider
  // was handed over.
  auto hanging = std::make_shared<HangingBroker>();
  const JsonValue reports = rehydrate({std::make_shared<BrokerProvider>(hanging)}, std::chrono::seconds(1));
  // The snapshot call is still waiting when the rehydration gives up on it. Without the release
  // that wait would go on after the test is over.
  hanging->release();
  ASSERT_EQ(reports.size(), 1u);
  // Two reasons, in this order: the snapshot that failed, then the lack of a match that follows
  // from it, because no other brokerage was offered.
  EXPECT_EQ(reports[0]["errors"], JsonValue::array({"account snapshot failed: timed out after 1 seconds",
                                                    "no connected brokerage matched the persisted account"}));
  EXPECT_NE(status("slow"), zir::LiveRunStatus::Completed);
}

// Plays one close through three stages: sent with its outcome lost, found working by a first
// rehydration, then filled and settled by a second. Through all of it the book must show one close
// and no more.
TEST_F(Rehydrate, AWindDownCutAfterItsCloseWentOutIsNeverClosedTwice) {
  const auto c = config("W", zir::ExecutionMode::Live);
  seed(c);
  hold("W", 5);
  {
    // The session's own wind-down, its process gone after the close left.
    auto handler = zir::LiveExecutionHandler::create(c, zir::RiskLimits{});
    // The handler starts from the saved checkpoint, as a resumed session would, and not from an
    // empty state.
    handler.restore_runtime_state(*zir::LiveRunStateStore(runs).read_run("W")->execution_runtime);
    const zir::LiveRunStateStore store(runs);
    // Wraps the test's own broker, so the close sent during the failed wind-down is in the book
    // that the later rehydrations look at.
    DiesAfterSending dying(*sim);
    // The callback writes the states it is given to the run file. What the wind-down saved before
    // the exception is therefore all that the later calls have to go on, just as after a lost
    // process.
    EXPECT_THROW((void)zir::wind_down_owned(handler, dying, zir::OrderReason::RiskHalt, true, true,
                                            [&](zir::LiveExecutionRuntimeState state) {
                                              (void)store.record_execution_runtime("W", state,
                                                                                   zir::CheckpointWrite::Forced);
                                            }),
                 zir::InterpreterError);
  }
  // The entry was filled by hold(), so the one order still open is the close.
  ASSERT_EQ(sim->get_open_orders().size(), 1u) << "the close is at the broker";
  const JsonValue working = rehydrate({broker()});
  ASSERT_EQ(working.size(), 1u);
  // The close is found as a working order, so the run waits. A new close placed next to it could
  // sell the 5 shares twice and leave the account short.
  EXPECT_EQ(working[0]["awaiting_takeover"]["working_orders"], 1) << working.dump();
  EXPECT_EQ(working[0]["flatten_actions"], 0);
  EXPECT_EQ(sim->get_open_orders().size(), 1u) << "no second close";

  (void)sim->fill(sim->get_open_orders()[0].order_id, 11);
  // With the close filled, 5 bought and 5 sold leave no position, so the same run that waited
  // before can now be completed.
  const JsonValue settled = rehydrate({broker()});
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0]["recovered"], true) << settled.dump();
  // Still zero: the position was closed by the order from before the interruption, not by one this
  // call placed.
  EXPECT_EQ(settled[0]["flatten_actions"], 0);
  EXPECT_TRUE(sim->get_account_holdings().empty());
  // A duplicate close would show up as a third completed order here, or as a second open one in
  // the check further up.
  EXPECT_EQ(sim->get_completed_orders().size(), 2u) << "the entry and one close";
  EXPECT_EQ(status("W"), zir::LiveRunStatus::Completed);
}

}  // namespace rehydrate_test
}  // namespace quenlor::app
