// The execution interest of a replay child over a real paper book, a real
// market-data manager and a real bundle store, with a resolver the tests
// script: leases follow the active orders, covered interest is released at
// once, each ticker's window is settled by the cheapest evidence that can,
// and resolved windows are sealed as new revisions.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/runtime.h"
#include "interest_fixtures.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"
#include "zir/paper/paper_events.h"

namespace {

using namespace interest_testing;
using E = zir::ReplayWindowEvidence;

// The end of the first sealed bar and the start of the second, so the next bar of an order queued
// now runs from 14:35 to 14:40.
const UtcDateTime kT0 = instant("2024-03-04T14:35:00Z");

// Five-minute SYM bars of 2024-03-04 from 14:30 to 15:00 (bar time at each
// bar's end, low 99, high 101).
std::vector<zir::SourceBarEvent> sym_bars() {
  std::vector<zir::SourceBarEvent> bars;
  for (int i = 0; i < 6; ++i) bars.push_back(source_bar(kSym, instant("2024-03-04T14:30:00Z") + std::chrono::minutes(5 * i), 300s));
  return bars;
}

zir::ReplayBundleDraft draft_of(std::vector<zir::SourceBarEvent> bars,
                                zir::ReplayFidelity fidelity = zir::ReplayFidelity::TradeTicks) {
  // Borrowed for its manifest so that draft and unsealed bundle describe the same dataset. The
  // rth_only flag and adjustment mode below are written out again and must be kept equal to it by
  // hand.
  const zir::ReplaySealedBundle shape = bundle_of({}, fidelity);
  zir::ReplayBundleDraft draft;
  draft.dataset_id = shape.manifest.dataset_id;
  draft.dataset_hash = shape.manifest.dataset_hash;
  draft.acquired_at = instant("2024-03-06T00:00:00Z");
  // NICK is listed, but sym_bars holds no bar of it. The test of a ticker without a window rests
  // on that gap.
  draft.symbols = {kSym, kOther};
  draft.venue = shape.manifest.venue;
  draft.timezone = shape.manifest.timezone;
  draft.start_session = shape.manifest.start_session;
  draft.end_session = shape.manifest.end_session;
  draft.rth_only = true;
  draft.adjustment_mode = "split";
  draft.fidelity = fidelity;
  draft.source_bars = std::move(bars);
  // The daily bar covers the first session alone; 2024-03-05 is in the dataset's range but has
  // none.
  draft.canonical_session_bars = {{kSym, nyse("2024-03-04"),
                                   zir::Bar{100, 102, 98, 101, 1000, instant("2024-03-04T00:00:00Z")},
                                   zir::SourceBarKind::CanonicalSessionBar}};
  return draft;
}

// Member order matters. bundle_ is sealed into store_ and resolution_ takes both the store path
// and resolver_, so those must be built first; destruction runs in reverse, which removes the
// folder after its users are gone.
class InterestSync : public ::testing::Test {
 protected:
  test_support::TempFolder store_;
  quenlor::app::AppRuntime runtime_{2, 2};
  zir::ReplaySealedBundle bundle_ = zir::ReplayBundleStore(store_.path()).seal_revision(draft_of(sym_bars()));
  std::shared_ptr<ScriptedResolver> resolver_ = std::make_shared<ScriptedResolver>();
  ReplayExecutionResolution resolution_{store_.path(), resolver_, nullptr};
  // The provider name must be the one lease_of puts in its key, or the lookup asks for a different
  // lease.
  zir::ExecutionMarketDataManager manager_{{{"tws", zir::ExecutionProviderPolicy{100, 5000}}}};
  zir::LiveExecutionHandler handler_ = paper_handler();
  ReplayInterestState state_;
  // Stays empty throughout these tests, so sync runs without session schedules.
  ReplaySessionSchedules schedules_;

  // resolution_ is built with a null pointer, so the pool has to be set before the first sync. The
  // pool belongs to runtime_, which lives as long as the fixture.
  void SetUp() override { resolution_.blocking = &runtime_.blocking(); }

  // Runs one pass of the interest at replay time t and waits for it. The bundle, leases, orders
  // and owners carry over to the next pass, while the result holds just the windows this pass
  // resolved; one that finds its data covered returns an empty vector.
  std::vector<zir::ReplayExecutionWindow> sync(UtcDateTime t) {
    return runtime_.block_on(sync_replay_execution_interest("r1", bundle_, resolution_, manager_, handler_, state_,
                                                            schedules_, t));
  }
  std::string sync_failure(UtcDateTime t) {
    try {
      (void)sync(t);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  // Goes past orders and leases: neither the handler nor the manager is passed, so a request may
  // name an interest id that no order has.
  zir::ReplayExecutionWindow resolve(ReplayExecutionWindowRequest request) {
    return runtime_.block_on(resolve_and_seal_replay_window(bundle_, resolution_, std::move(request)));
  }
  std::string resolve_failure(ReplayExecutionWindowRequest request) {
    try {
      (void)resolve(std::move(request));
    } catch (const std::exception& e) {
      return e.what();
    }
    // A plain text instead of an error, so a request that unexpectedly succeeds shows up as a
    // readable mismatch.
    return "no failure";
  }
  const zir::ExecutionLease* lease_of(const zir::Ticker& ticker) const {
    return manager_.lease(zir::ExecutionMarketDataKey{"tws", ticker});
  }
  // Dereferences the lookup without a check, so pass an id that the current handler_ has returned.
  const zir::PaperOrder& order(const std::string& id) const { return *handler_.paper_venue.order(id); }
  // A tape answering every request with no prints.
  void quiet_tape() {
    // An answer without prints still spans the whole request, so it counts as full coverage of a
    // quiet market and not as a gap.
    resolver_->window = [](const ReplayExecutionWindowRequest& r) { return tape_for(r); };
  }
};

TEST_F(InterestSync, LeasesFollowTheActiveOrders) {
  quiet_tape();
  const std::string id = handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market), kT0);
  const auto windows = sync(kT0);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].interest_ids, std::vector<std::string>{id});
  EXPECT_EQ(windows[0].start_time, kT0);
  // The window ends with the next sealed bar, 14:35 to 14:40, and not at the time of the sync.
  EXPECT_EQ(windows[0].end_time, instant("2024-03-04T14:40:00Z"));
  ASSERT_EQ(state_.owners.size(), 1u);
  EXPECT_EQ(state_.owners.at(id).owner, (zir::ExecutionLeaseOwnerId{"r1", 0, id}));
  EXPECT_EQ(state_.owners.at(id).fingerprint, replay_order_fingerprint(handler_.paper_orders()[0]));
  EXPECT_EQ(order(id).state, zir::PaperOrderState::Submitted) << "its data is ready";
  // The time reported is how far the data reaches, 14:40, although replay itself still stands at
  // 14:35.
  EXPECT_EQ(replay_execution_progress(manager_, "r1"), (ReplayExecutionProgress{"ready", 1, instant("2024-03-04T14:40:00Z"), {}}));

  // Still working and covered: nothing is asked again.
  EXPECT_TRUE(sync(kT0 + 1min).empty());
  // 14:36 lies inside the covered 14:35 to 14:40, so the count still shows the single request of
  // the first sync.
  EXPECT_EQ(resolver_->calls.size(), 1u);

  // Gone: its owner is released and nothing else happens.
  handler_.paper_venue.cancel_order(id);
  // Cancelling touches the venue alone; the owner goes when this sync finds the order no longer
  // active.
  EXPECT_TRUE(sync(kT0 + 2min).empty());
  EXPECT_TRUE(state_.owners.empty());
  // The lease outlives its last owner for a while, so it must still be found here, with nobody
  // holding it.
  EXPECT_TRUE(lease_of(kSym)->owners.empty());
  EXPECT_EQ(replay_execution_progress(manager_, "r1").state, "idle");
}

TEST_F(InterestSync, OnlyOpenStatusesAreActiveInterest) {
  quiet_tape();
  const std::string filled = handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market), kT0);
  // A sell stop at 90 is far below the print at 100 that follows, so this order keeps working
  // while the market order on the same ticker fills.
  const std::string working = handler_.queue_paper_order(stop_of(90), kT0);
  (void)sync(kT0);
  // Fed straight to the venue, past the sync, so the filled order still has its owner until the
  // next sync compares owners with orders.
  zir::NormalizedTradeEvent print;
  print.ticker = kSym;
  print.price = 100;
  print.size = 1e6;  // ample for the whole order
  print.time = kT0 + 10s;
  print.ordinal = 7;
  (void)handler_.paper_venue.process_trade(print);
  // Without a real fill the checks below would prove nothing, so stop here if the print did not
  // fill the order.
  ASSERT_EQ(order(filled).state, zir::PaperOrderState::Filled);
  (void)sync(kT0 + 20s);
  EXPECT_FALSE(state_.owners.contains(filled));
  EXPECT_TRUE(state_.owners.contains(working));
}

// The paper venue gives no order the Unknown status itself, so the table
// holds it: an order of unknown outcome may still fill and keeps its
// interest; ended orders lose theirs.
TEST(InterestStatuses, WhichOrdersKeepTheirInterest) {
  using S = zir::BrokerOrderStatus;
  const std::pair<S, bool> cases[] = {{S::Unknown, true},    {S::PendingSubmit, true}, {S::Submitted, true},
                                      {S::PartiallyFilled, true}, {S::Filled, false},   {S::Cancelled, false},
                                      {S::Inactive, false},  {S::Rejected, false}};
  for (const auto& [status, active] : cases) EXPECT_EQ(replay_order_is_active(status), active) << zir::to_string(status);
}

TEST_F(InterestSync, AChangedOrderIsAcquiredAgain) {
  quiet_tape();
  zir::OrderRequest limit = order_of(zir::BrokerOrderType::Limit);
  limit.limit_price = 95;
  const std::string id = handler_.queue_paper_order(limit, kT0);
  (void)sync(kT0);
  // A copy and not a reference, because the next sync replaces the entry that holds it.
  const std::string before = state_.owners.at(id).fingerprint;
  zir::OrderRequest bigger = limit;
  // Going from 10 to 20 is the whole change: quantity alone must alter the fingerprint, though the
  // order id stays the same.
  bigger.qty = 20;
  ASSERT_TRUE(handler_.paper_venue.modify_order(id, bigger));
  // Captured from here on, so the reuse message can come from the second sync alone.
  CapturedLog log;
  // Within the coverage already sealed: the renewed owner is ready at once.
  EXPECT_TRUE(sync(kT0 + 1min).empty());
  EXPECT_NE(state_.owners.at(id).fingerprint, before);
  // The activation time moves from 14:35 to 14:36, which shows that the owner was acquired anew
  // and not just relabelled.
  EXPECT_EQ(lease_of(kSym)->owners.at(state_.owners.at(id).owner).activation.market_time, kT0 + 1min);
  EXPECT_TRUE(log.has("replay reused active sealed Time & Sales coverage for new paper interest ticker=SYM order_id=" + id));
  EXPECT_EQ(resolver_->calls.size(), 1u);
}

TEST_F(InterestSync, ATickerWithoutAWindowIsRejectedAndTheNextGoesOn) {
  quiet_tape();
  // NICK comes before SYM both in the queue and by name, so a sync that stopped at its first
  // failure would leave the SYM order unhandled.
  const std::string lost = handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market, kOther), kT0);
  const std::string kept = handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market), kT0);
  const auto windows = sync(kT0);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].ticker, kSym);
  // The same words must reach the order's rejection, the lease's reason and the run's progress;
  // progress wraps them in the name of the reason and quotes.
  const std::string text = "replay has no immediate next strategy bar for NICK after 2024-03-04T14:35:00Z";
  EXPECT_EQ(order(lost).state, zir::PaperOrderState::RejectedDataUnavailable);
  EXPECT_EQ(order(lost).rejection_reason, text);
  EXPECT_EQ(order(kept).state, zir::PaperOrderState::Submitted);
  EXPECT_EQ(lease_of(kOther)->degraded_reason, zir::ExecutionLeaseDegradedReason::replay_resolver_failed(text));
  const ReplayExecutionProgress progress = replay_execution_progress(manager_, "r1");
  // One degraded ticker makes the whole run degraded, even though SYM has its data.
  EXPECT_EQ(progress.state, "degraded");
  EXPECT_EQ(progress.degraded_reason, "ReplayResolverFailed(\"" + text + "\")");

  // The run ends: every owner released, the first reason still told.
  const ReplayExecutionProgress finished = finish_replay_execution_interest(manager_, state_.owners, "r1", kT0 + 1min);
  EXPECT_EQ(finished, (ReplayExecutionProgress{"degraded", 0, instant("2024-03-04T14:40:00Z"), progress.degraded_reason}));
  EXPECT_TRUE(state_.owners.empty());
  EXPECT_TRUE(manager_.leases().empty()) << "their linger ran out";
}

TEST_F(InterestSync, AHealthyRunFinishesIdle) {
  quiet_tape();
  (void)handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market), kT0);
  (void)sync(kT0);
  // With its owners released the run is idle and no longer ready, but the time it reached, 14:40,
  // is kept. It ends at kT0 itself, so no time passes for leases to expire and the test checks
  // none.
  EXPECT_EQ(finish_replay_execution_interest(manager_, state_.owners, "r1", kT0),
            (ReplayExecutionProgress{"idle", 0, instant("2024-03-04T14:40:00Z"), std::nullopt}));
}

// A protective stop at 100 inside every sealed bar's range: only a tape or
// a probe can tell whether it was reached.
TEST_F(InterestSync, LongWindowsAreProbedBeforeTheTapeIsAsked) {
  struct Case {
    const char* name;
    std::chrono::seconds length;
    std::function<std::vector<zir::ReplayProbeBar>(UtcDateTime, UtcDateTime)> probe;
    std::vector<std::string> calls;
    E evidence;
  };
  const auto probe_bar = [](double low, double high) {
    // Captures by copy because low and high are parameters of the outer lambda and are gone by the
    // time the probe is called.
    return [=](UtcDateTime start, UtcDateTime end) {
      // A probe bar takes low before high, the reverse of zir::Bar. One bar spans the whole range
      // asked for.
      return std::vector<zir::ReplayProbeBar>{{100, low, high, 100, start, end}};
    };
  };
  // The limit is inclusive: 119 s skips the probe, 120 s does not. The empty function of the
  // fourth case makes the resolver throw after recording the call, so probe still appears in its
  // list. In the last case the low of 100.5 stays above the stop at 100, which settles the window
  // without the tape.
  const Case cases[] = {
      {"119 s: straight to the tape", 119s, probe_bar(99, 101), {"window"}, E::ContinuousTape},
      {"120 s: probed first", 120s, probe_bar(99, 101), {"probe", "window"}, E::ContinuousTape},
      {"a probe with no bars", 120s, [](UtcDateTime, UtcDateTime) { return std::vector<zir::ReplayProbeBar>{}; },
       {"probe", "window"}, E::ContinuousTape},
      {"a failed probe", 120s, {}, {"probe", "window"}, E::ContinuousTape},
      {"a probe that never reaches the stop", 120s, probe_bar(100.5, 102), {"probe"}, E::PaperBookRangeExcluded},
  };
  for (const Case& c : cases) {
    // A new store for each case, since a window sealed by an earlier one could answer this case
    // before the resolver is asked.
    const test_support::TempFolder store;
    resolution_.store_root = store.path();
    // The second bar is the next bar of the order and so sets the window's length: 120 s gives
    // 14:35 to 14:37.
    bundle_ = zir::ReplayBundleStore(store.path()).seal_revision(
        draft_of({source_bar(kSym, kT0 - 5min, 300s), source_bar(kSym, kT0, c.length)}));
    // Orders, owners and leases refer to one another by id, so all three are replaced together;
    // coverage left over in the old manager would also keep the resolver from being called.
    handler_ = paper_handler();
    state_ = ReplayInterestState{};
    manager_ = zir::ExecutionMarketDataManager({{"tws", zir::ExecutionProviderPolicy{100, 5000}}});
    *resolver_ = ScriptedResolver{};
    // Must follow the reset above, which clears the scripts. That reset assigns through the
    // pointer because resolution_ shares the object; a new resolver in resolver_ alone would not
    // be the one asked.
    quiet_tape();
    resolver_->probe = c.probe;
    const std::string id = handler_.queue_paper_order(stop_of(100), kT0);
    // Made before the sync and limited to warnings, the level at which a failed probe has to be
    // reported.
    CapturedLog log(quenlor::log::Level::warn);
    const auto windows = sync(kT0);
    EXPECT_EQ(resolver_->calls, c.calls) << c.name;
    ASSERT_EQ(windows.size(), 1u) << c.name;
    EXPECT_EQ(windows[0].evidence, c.evidence) << c.name;
    if (!c.probe) EXPECT_TRUE(log.has("replay OHLC probe failed; acquiring the full tape instead")) << c.name;
    if (c.evidence == E::PaperBookRangeExcluded) {
      EXPECT_EQ(order(id).state, zir::PaperOrderState::Submitted) << "advanced over the proven range";
    } else {
      // What was asked for differs from what came back: the request wants a settled book, while
      // the scripted tape answers as ContinuousTape, and the window keeps the answer's kind.
      EXPECT_EQ(resolver_->requests.at(0).evidence, E::PaperBookSettled) << c.name;
    }
  }
}

TEST_F(InterestSync, AnObservationBarOutOfReachSettlesWithoutAProvider) {
  // The next bar stays between 99 and 101: a stop at 90 cannot be reached.
  const std::string id = handler_.queue_paper_order(stop_of(90), kT0);
  const auto windows = sync(kT0);
  // Nothing is scripted here, so a call would both be listed and fail.
  EXPECT_TRUE(resolver_->calls.empty());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].evidence, E::PaperBookRangeExcluded);
  // Covered although there is no tape behind it: the bar's range is the proof. An empty tape would
  // have given NoTrade.
  EXPECT_EQ(windows[0].coverage, zir::ReplayCoverageKind::Covered);
  EXPECT_EQ(order(id).state, zir::PaperOrderState::Submitted);
}

TEST_F(InterestSync, ASettledBookIsCoveredOnlyToItsLastPrint) {
  // The stop at 100 is inside the bar's 99 to 101 and the window lasts 300 s, so a probe comes
  // first; its empty answer sends the request on to the tape.
  resolver_->probe = [](UtcDateTime, UtcDateTime) { return std::vector<zir::ReplayProbeBar>{}; };
  resolver_->window = [](const ReplayExecutionWindowRequest& r) {
    // The first print, 100.2, is above the stop and the second, 99.9, reaches it, so the book is
    // settled at 14:35:20.
    return tape_for(r, {print_at(kSym, kT0 + 10s, 100.2), print_at(kSym, kT0 + 20s, 99.9)}, E::PaperBookSettled);
  };
  (void)handler_.queue_paper_order(stop_of(100), kT0);
  (void)sync(kT0);
  ASSERT_NE(lease_of(kSym), nullptr);
  // Coverage ends at the last print and not at the 14:40 asked for. Claiming the rest would mark
  // tape as seen that was not fetched.
  EXPECT_EQ(lease_of(kSym)->coverage.intervals, (std::vector<zir::UtcInterval>{{kT0, kT0 + 20s}}));
  EXPECT_EQ(lease_of(kSym)->coverage.watermark, kT0 + 20s);
}

TEST_F(InterestSync, ResolvedWindowsAreSealedAsNewRevisions) {
  quiet_tape();
  const std::uint32_t before = bundle_.manifest.revision.number;
  // Copied before the sync, because bundle_ is then replaced by the new revision; the folder of
  // the old one must survive.
  const std::filesystem::path root_dir = bundle_.dir;
  (void)handler_.queue_paper_order(order_of(zir::BrokerOrderType::Market), kT0);
  CapturedLog log;
  const auto windows = sync(kT0);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(bundle_.manifest.revision.number, before + 1);
  EXPECT_EQ(bundle_.execution_windows, windows);
  // Read back from disk by hash, so the bundle in memory and the stored revision must agree in
  // full.
  EXPECT_EQ(zir::ReplayBundleStore(store_.path()).read_revision(bundle_.manifest.revision_hash), bundle_);
  EXPECT_TRUE(std::filesystem::exists(root_dir));
  EXPECT_TRUE(log.has("replay sealed historical execution signal window ticker=SYM"));

  // A new order of the same interval finds the sealed window: nothing is
  // asked, nothing sealed.
  const std::string hash = bundle_.manifest.revision_hash;
  ReplayExecutionWindowRequest again;
  again.ticker = kSym;
  again.start = kT0;
  again.acquisition_start = kT0;
  again.end = instant("2024-03-04T14:40:00Z");
  // The sealed window holds continuous tape, and that also answers a request for a merely settled
  // book.
  again.evidence = E::PaperBookSettled;
  again.interest_ids = {"another"};
  // The sealed window comes back as it is, with the ids of the first order and not the id asked
  // with here.
  EXPECT_EQ(resolve(again).interest_ids, windows[0].interest_ids);
  EXPECT_EQ(bundle_.manifest.revision_hash, hash);
  EXPECT_EQ(resolver_->calls.size(), 1u);
  EXPECT_TRUE(log.has("replay reused sealed historical Time & Sales signal window ticker=SYM"));
}

ReplayExecutionWindowRequest request_of(E evidence, UtcDateTime start = kT0, UtcDateTime end = kT0 + 5min) {
  ReplayExecutionWindowRequest request;
  request.ticker = kSym;
  request.start = start;
  // The provider's interval starts where the logical one does; a test that wants them apart
  // changes it afterwards.
  request.acquisition_start = start;
  request.end = end;
  request.evidence = evidence;
  request.interest_ids = {"paper:r1:00000001"};
  return request;
}

TEST_F(InterestSync, WindowsSettledWithoutATape) {
  // Sealed OHLC ranges.
  ReplayExecutionWindowRequest ranged = request_of(E::PaperBookRangeExcluded);
  EXPECT_EQ(resolve_failure(ranged), "paper-book range exclusion requires at least one sealed OHLC range");
  // Each pair is the low and high of one bar.
  ranged.excluded_ranges = {{99, 101}, {98.5, 100}};
  const zir::ReplayExecutionWindow excluded = resolve(ranged);
  EXPECT_TRUE(excluded.trades.empty());
  EXPECT_EQ(excluded.coverage, zir::ReplayCoverageKind::Covered);

  // The next session's open for overnight trailing stops.
  ReplayExecutionWindowRequest overnight = request_of(E::OvernightOpenPrice, kT0, kT0 + 1s);
  // Zero is set but is not a valid price, so it must be refused just like a missing one.
  overnight.overnight_open_price = 0;
  EXPECT_EQ(resolve_failure(overnight), "overnight-open replay evidence requires a valid next-session open price");
  overnight.overnight_open_price = 97.25;
  const zir::ReplayExecutionWindow open = resolve(overnight);
  ASSERT_EQ(open.trades.size(), 1u);
  EXPECT_EQ(open.trades[0].price, 97.25);
  // The largest signed 64-bit integer, so the size of this single made-up print does not limit how
  // much can fill.
  EXPECT_EQ(open.trades[0].size, 9223372036854775807);
  EXPECT_EQ(open.trades[0].flags, std::vector<std::string>{"overnight_open"});
  EXPECT_EQ(open.trades[0].source.label, "Replay Overnight Open");
  EXPECT_EQ(open.trades[0].source.source_type, zir::ReplaySourceType::MinuteBars);
  EXPECT_TRUE(resolver_->calls.empty());
  // One window for each success and none for the two failures. The overnight second lies inside
  // the range-excluded window sealed before it, yet gets its own: a proof by range holds no price
  // to fill at.
  EXPECT_EQ(bundle_.execution_windows.size(), 2u);
}

TEST_F(InterestSync, RequestsThatCannotBeServed) {
  const std::uint32_t number = bundle_.manifest.revision.number;
  ReplayExecutionWindowRequest backwards = request_of(E::ContinuousTape);
  // Leaves the provider an empty interval, 14:40 to 14:40, while the logical one is still valid;
  // the message shows both.
  backwards.acquisition_start = backwards.end;
  EXPECT_EQ(resolve_failure(backwards),
            "invalid replay acquisition interval for SYM: logical [2024-03-04T14:35:00Z, 2024-03-04T14:40:00Z), provider "
            "[2024-03-04T14:40:00Z, 2024-03-04T14:40:00Z)");
  resolver_->window = [](const ReplayExecutionWindowRequest& r) {
    zir::ReplayExecutionWindow w = tape_for(r);
    w.end_time = r.end - 1s;  // short of the request
    return w;
  };
  EXPECT_EQ(resolve_failure(request_of(E::ContinuousTape)),
            "historical replay execution resolver returned incomplete coverage for SYM [2024-03-04T14:35:00Z, "
            "2024-03-04T14:40:00Z)");
  resolver_->window = [](const ReplayExecutionWindowRequest& r) {
    // The window itself names SYM and spans the request, so the print's ticker is the one thing
    // wrong. It is refused with the same message as a short window.
    return tape_for(r, {print_at(kOther, r.start, 100)});
  };
  EXPECT_EQ(resolve_failure(request_of(E::ContinuousTape)),
            "historical replay execution resolver returned incomplete coverage for SYM [2024-03-04T14:35:00Z, "
            "2024-03-04T14:40:00Z)")
      << "a print of another ticker";
  // The same interval can be asked again because the failures above sealed nothing, so the request
  // gets as far as needing a provider.
  resolution_.resolver = nullptr;
  EXPECT_EQ(resolve_failure(request_of(E::ContinuousTape)),
            "historical Time & Sales provider is unavailable for SYM signal window");
  EXPECT_EQ(bundle_.manifest.revision.number, number) << "nothing was sealed";
}

TEST_F(InterestSync, AuctionOrdersFallBackFromTheTape) {
  struct Case {
    const char* name;
    std::function<zir::ReplayExecutionWindow(const ReplayExecutionWindowRequest&)> tape;
    std::function<std::optional<ReplayAuctionQuote>(const ReplayExecutionWindowRequest&)> quote;
    std::optional<double> eod;
    std::vector<std::string> labels;  // of the window's prints
    std::string failure;
  };
  // The tape has a print, but its flag keeps it from setting the auction price.
  const auto unreported = [](const ReplayExecutionWindowRequest& r) {
    return tape_for(r, {print_at(kSym, r.start, 100, {"unreported"})});
  };
  const auto reported = [](const ReplayExecutionWindowRequest& r) { return tape_for(r, {print_at(kSym, r.start, 100.1)}); };
  const auto one_side = [](const ReplayExecutionWindowRequest&) {
    // One side of the quote is missing; the other, 100.4, is enough for a price.
    return std::optional<ReplayAuctionQuote>(ReplayAuctionQuote{std::nullopt, 100.4});
  };
  // The order of preference is a reportable print, the quote, the daily price, then whatever the
  // tape gave. The first case supplies all the fallbacks to show that they are ignored. Empty
  // functions make the resolver throw: those errors are held back while a fallback remains, and in
  // the last case the tape's error comes out, not the quote's.
  const Case cases[] = {
      {"a reportable print is the answer", reported, one_side, 99.0, {"IB Historical Trades"}, ""},
      {"unreported prints only: the quote", unreported, one_side, 99.0, {"Historical Auction Quote"}, ""},
      {"no tape and no quote: the daily bar", {}, {}, 99.0, {"Replay EOD Close Fallback"}, ""},
      {"no fallback: the tape stands", unreported, {}, std::nullopt, {"IB Historical Trades"}, ""},
      {"no fallback and no tape: its error", {}, {}, std::nullopt, {}, "no tape scripted"},
  };
  // Each a minute longer than the one before: no window sealed earlier
  // covers it.
  std::chrono::minutes length{0};
  for (const Case& c : cases) {
    resolver_->window = c.tape;
    resolver_->quote = c.quote;
    length += 1min;
    ReplayExecutionWindowRequest request = request_of(E::ContinuousTape, kT0, kT0 + length);
    request.auction = ReplayAuctionBoundary::Closing;
    request.auction_eod_price = c.eod;
    request.interest_ids = {c.name};  // no earlier window answers
    if (!c.failure.empty()) {
      EXPECT_EQ(resolve_failure(request), c.failure) << c.name;
      // The request has already been made and has failed; going on would make it again and let its
      // error end the test.
      continue;
    }
    const zir::ReplayExecutionWindow window = resolve(request);
    std::vector<std::string> labels;
    // A print without a label becomes an empty string, so it shows in the comparison and is not
    // skipped.
    for (const auto& trade : window.trades) labels.push_back(trade.source.label.value_or(""));
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

TEST_F(InterestSync, IntradayBarBundlesResolveFromProbeBars) {
  // Sealed into the same store under another fidelity, which is what turns requests from the tape
  // to probe bars.
  bundle_ = zir::ReplayBundleStore(store_.path()).seal_revision(draft_of(sym_bars(), zir::ReplayFidelity::IntradayBars));
  ReplayExecutionWindowRequest request = request_of(E::IntradayBars);
  resolver_->probe = [](UtcDateTime start, UtcDateTime end) {
    return std::vector<zir::ReplayProbeBar>{{100, 99, 101, 100.5, start - 1min, start},  // ends at the start
                                            {100, 99, 101, 100.5, start, start + 1min},
                                            {101, 100, 102, 101.5, end - 1min, end}};
  };
  const zir::ReplayExecutionWindow window = resolve(request);
  EXPECT_TRUE(resolver_->calls == std::vector<std::string>{"probe"}) << "never the tape";
  ASSERT_EQ(window.bars.size(), 2u);
  EXPECT_EQ(window.bars[0].start_time, kT0);
  // Counted from zero after the drop: the third bar of the probe is the second of the window and
  // gets 1.
  EXPECT_EQ(window.bars[1].source_ordinal, 1u);
  EXPECT_EQ(window.bars[1].source.label, "Replay Intraday Bars");
  EXPECT_EQ(window.bars[1].source.source_type, zir::ReplaySourceType::HistoricalBars);
  EXPECT_EQ(window.evidence, E::IntradayBars);

  // An auction after that window (which answers intraday requests it covers).
  request.auction = ReplayAuctionBoundary::Opening;
  // Both starts move together to 14:40, where the sealed window ends, so it cannot answer.
  request.start = request.acquisition_start = kT0 + 5min;
  request.end = kT0 + 6min;
  // Without a sealed daily price the auction order fails, although a provider is still there.
  EXPECT_EQ(resolve_failure(request), "replay has no sealed session open/close price for SYM auction order");
  request.auction_eod_price = 98.5;
  const zir::ReplayExecutionWindow auction = resolve(request);
  ASSERT_EQ(auction.trades.size(), 1u);
  EXPECT_EQ(auction.trades[0].source.label, "Replay EOD Open Fallback");

  resolution_.resolver = nullptr;
  // Back to an ordinary request over 14:45 to 14:50, which no sealed window covers. The auction
  // price of 98.5 is still set but counts for auctions alone, so the missing provider is an error.
  request.auction.reset();
  request.interest_ids = {"no provider"};
  request.start = request.acquisition_start = kT0 + 10min;
  request.end = kT0 + 15min;
  EXPECT_EQ(resolve_failure(request), "historical intraday-bar provider is unavailable for SYM signal window");
}

}  // namespace
