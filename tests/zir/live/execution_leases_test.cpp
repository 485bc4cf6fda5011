// Execution market-data leases: the records' own rules, allocation and
// preemption, lingering, promotion, readiness and exactly-once delivery.
#include <gtest/gtest.h>

#include "live_fixtures.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/execution_market_data.h"

namespace zir {
namespace {

using namespace live_test;
using quenlor::codec::to_json_text;

// Takes the ticker as plain text, which is enough even for contract tickers: keys order and match
// by the text a ticker displays as, which KeyOrder checks.
ExecutionMarketDataKey key(const std::string& provider, const std::string& ticker) {
  return {provider, sym(ticker)};
}

// Kind and secondary stay fixed, so within these tests two owners are the same exactly when their
// primary text is the same.
ExecutionLeaseOwnerId owner(const std::string& primary) { return {primary, 0, ""}; }

// Sets the market time only and leaves the three tie-breakers empty. Such a cursor admits nothing
// at its own market time, only later ticks: from(10:00) refuses a tick stamped 10:00 however late
// it was observed.
ExecutionActivationCursor from(UtcDateTime t) { return ExecutionActivationCursor{t, std::nullopt, std::nullopt, std::nullopt}; }

// A lower rank is more urgent: rank 0 can take a slot from rank 1. The defaults give a realtime
// request active from 09:30, so a test spells out only what it varies.
ExecutionLeaseRequest request(const ExecutionMarketDataKey& k, const std::string& who, std::uint8_t rank,
                              ExecutionActivationCursor activation = from(at(9, 30)),
                              ExecutionLeaseBackend backend = ExecutionLeaseBackend::Realtime) {
  return {k, owner(who), backend, ExecutionLeasePriority{rank}, activation};
}

// Price, size and ticker are constant, so two ticks differ only in market time, sequence, source
// ordinal, observation time and source. The duplicate tests depend on this: repeating the market
// time and sequence makes a copy of the same trade.
ExecutionTickEvent tick(UtcDateTime market, std::optional<std::uint64_t> sequence, std::uint64_t ordinal,
                        UtcDateTime observed, ExecutionTickSource source = ExecutionTickSource::Live) {
  TradeEvent trade;
  trade.ticker = sym("A");
  trade.event_time = market;
  trade.provider_sequence = sequence;
  trade.source_ordinal = ordinal;
  trade.price = 10;
  trade.size = 1;
  return {trade, observed, source};
}

ExecutionManagerAction start(const ExecutionMarketDataKey& k) { return {ExecutionStartAction{k, ExecutionLeaseBackend::Realtime}}; }
ExecutionManagerAction stop(const ExecutionMarketDataKey& k, bool preempted) { return {ExecutionStopAction{k, preempted}}; }
ExecutionManagerAction backfill(const ExecutionMarketDataKey& k, UtcDateTime t) {
  return {ExecutionBackfillAction{k, t, std::nullopt, ExecutionLeaseBackend::Realtime}};
}

// The ticks delivered to `who` in an update, by market time.
std::vector<UtcDateTime> delivered(const ExecutionManagerUpdate& update, const std::string& who) {
  // Times are gathered in delivery order and not sorted, so comparing them with an expected vector
  // also checks the order in which the owner received its ticks.
  std::vector<UtcDateTime> times;
  for (const ExecutionEventDelivery& d : update.deliveries) {
    if (d.owner != owner(who)) continue;
    for (const ExecutionTickEvent& e : d.events) times.push_back(e.market_time());
  }
  return times;
}

// ---- records

TEST(ExecutionCoverage, MergesIntervals) {
  struct Row {
    std::vector<UtcInterval> added;
    std::vector<UtcInterval> expected;
  };
  // In order: touching intervals join, a contained one vanishes, empty and reversed ones are
  // dropped, a bridge joins its neighbours, and separate ones come out sorted. In the bridge row
  // 09:30-11:00 overlaps 09:00-10:00 and touches 11:00-12:00, so all three become 09:00-12:00.
  const Row rows[] = {
      {{{at(10, 0), at(10, 5)}, {at(10, 5), at(10, 10)}}, {{at(10, 0), at(10, 10)}}},
      {{{at(10, 0), at(10, 10)}, {at(10, 2), at(10, 3)}}, {{at(10, 0), at(10, 10)}}},
      {{{at(10, 0), at(10, 0)}}, {}},
      {{{at(10, 5), at(10, 0)}}, {}},
      {{{at(11, 0), at(12, 0)}, {at(9, 0), at(10, 0)}, {at(9, 30), at(11, 0)}}, {{at(9, 0), at(12, 0)}}},
      {{{at(11, 0), at(12, 0)}, {at(9, 0), at(10, 0)}}, {{at(9, 0), at(10, 0)}, {at(11, 0), at(12, 0)}}},
  };
  for (const Row& row : rows) {
    ExecutionCoverage coverage;
    // A watermark set beforehand shows that adding intervals, dropped ones included, leaves it
    // alone.
    coverage.watermark = at(8, 0);
    for (const UtcInterval& i : row.added) coverage.add_interval(i);
    EXPECT_EQ(coverage.intervals, row.expected);
    EXPECT_EQ(coverage.watermark, at(8, 0));
  }
}

TEST(ExecutionLeaseRecords, AFirstInsertedCopyStays) {
  ExecutionLease lease = ExecutionLease::created(key("tws", "A"), ExecutionLeaseBackend::Realtime);
  const ExecutionTickEvent first = tick(at(10, 0), 5, 0, at(10, 0, 1), ExecutionTickSource::Live);
  lease.insert_event(first);
  // Same market time and sequence, but observed eight seconds later and from another source.
  // Neither difference makes it a new trade, so the live copy must survive in the log and as the
  // last event.
  lease.insert_event(tick(at(10, 0), 5, 0, at(10, 0, 9), ExecutionTickSource::Historical));
  ASSERT_EQ(lease.event_log.size(), 1u);
  EXPECT_EQ(lease.event_log.begin()->second, first);
  EXPECT_EQ(lease.last_event, first);
  // The log's key carries the observation time, in which the two copies differ. The set of seen
  // events must therefore hold one identity for both.
  EXPECT_EQ(lease.seen_events.size(), 1u);
  // Without a provider sequence the source ordinal is the sequence ordinal.
  lease.insert_event(tick(at(10, 1), std::nullopt, 42, at(10, 1)));
  EXPECT_EQ(lease.event_log.rbegin()->first.sequence_ordinal, 42u);
  EXPECT_EQ(lease.seen_events.rbegin()->sequence_ordinal, 42u);
  EXPECT_EQ(lease.event_log.size(), 2u);
}

TEST(ExecutionLeaseRecords, ActivationOrderAndRank) {
  ExecutionLease lease = ExecutionLease::created(key("tws", "A"), ExecutionLeaseBackend::Replay);
  EXPECT_EQ(lease.resolver_state, ReplayResolverState::Idle);
  // A lease without owners has rank 3, weaker than the ranks 0 to 2 these tests request.
  EXPECT_EQ(lease.rank(), 3);
  EXPECT_EQ(lease.earliest_activation(), std::nullopt);
  // Same market time as owner b's cursor but with a sequence, so the comparison has to be settled
  // by the tie-breaker alone.
  ExecutionActivationCursor with_sequence = from(at(10, 0));
  with_sequence.provider_sequence = 1;
  lease.owners[owner("a")] = {owner("a"), with_sequence, {2}, ExecutionLeaseState::Awaiting, std::nullopt};
  lease.owners[owner("b")] = {owner("b"), from(at(10, 0)), {1}, ExecutionLeaseState::Awaiting, std::nullopt};
  // The lease takes its most urgent owner's rank, here the smaller of 2 and 1.
  EXPECT_EQ(lease.rank(), 1);
  // At equal market times a cursor without a sequence sorts before one that has it, so b's
  // activation is the earliest although a was added first.
  EXPECT_EQ(lease.earliest_activation(), from(at(10, 0)));
  EXPECT_TRUE(compare_activation(from(at(10, 0)), with_sequence) < 0);
}

TEST(ExecutionLeaseRecords, InclusiveActivation) {
  const ExecutionActivationCursor inclusive = ExecutionActivationCursor::inclusive_market_time(at(10, 0));
  // Inclusion is expressed through the observation tie-breaker: a tick at exactly 10:00 passes if
  // it was observed after 09:59:59.999999999, so one observed at 10:00 itself is admitted.
  EXPECT_EQ(inclusive.observed_at, at(10, 0) - 1ns);
  EXPECT_TRUE(inclusive.admits(tick(at(10, 0), std::nullopt, 0, at(10, 0))));
  // Observed exactly at the cursor's bound, which is not enough: the comparison is strict.
  EXPECT_FALSE(inclusive.admits(tick(at(10, 0), std::nullopt, 0, at(10, 0) - 1ns)));
  // Once the market time is later, the tie-breaker no longer counts, so an observation time an
  // hour earlier does no harm.
  EXPECT_TRUE(inclusive.admits(tick(at(10, 0) + 1ns, std::nullopt, 0, at(9, 0))));
  EXPECT_FALSE(from(at(10, 0)).admits(tick(at(10, 0), std::nullopt, 0, at(11, 0))));
}

TEST(ExecutionLeaseRecords, KeyOrder) {
  // The provider decides first, so the ticker Z under futu still comes before A under tws.
  EXPECT_LT(key("futu", "Z"), key("tws", "A"));
  // Tickers compare as text, not by length.
  EXPECT_LT(key("tws", "AA"), key("tws", "B"));
  EXPECT_LT(key("tw", "Z"), key("tws", "A"));
  // Tickers that display alike are one key.
  IbContract contract;
  contract.symbol = "ES";
  EXPECT_EQ((ExecutionMarketDataKey{"tws", Ticker(contract)}), key("tws", "ES"));
  FutuSecurity hk{FutuMarket::HK, "00700", std::nullopt};
  // The security displays as HK.00700, so it sorts after the plain symbol HK.00699 although the
  // two tickers are of different kinds.
  EXPECT_LT(key("futu", "HK.00699"), (ExecutionMarketDataKey{"futu", Ticker(hk)}));
}

TEST(ExecutionLeaseRecords, JsonForms) {
  ExecutionMarketDataManager manager({{"tws", {1, 5000}}});
  manager.acquire(request(key("tws", "A"), "r", 1));
  // The covered hour holds the 09:30 activation, which makes the lease ready. Without this step
  // the state in the text below would not be "ready".
  manager.ingest_historical(key("tws", "A"), {at(9, 0), at(10, 0)}, std::nullopt);
  manager.ingest_live(key("tws", "A"), tick(at(9, 31), 7, 0, at(9, 31, 1)));
  const std::string text = to_json_text(*manager.lease(key("tws", "A")));
  // The owners map has a record as its key, which a JSON object cannot have, so it is written as
  // an array of key and value pairs. The event log below takes the same form.
  EXPECT_NE(text.find(R"("owners":[[{"primary":"r","kind":0,"secondary":""},{"owner":{"primary":"r")"),
            std::string::npos)
      << text;
  // The sequence ordinal is the provider's 7 and not the source ordinal 0, which only steps in
  // when the sequence is absent.
  EXPECT_NE(text.find(R"("event_log":[[{"market_time":"2024-03-15T09:31:00Z","sequence_ordinal":7,)"
                      R"("observed_at":"2024-03-15T09:31:01Z","identity_key":)"),
            std::string::npos)
      << text;
  // Searching backwards from position 0 can match only at the start, so this pins the leading
  // fields and their order without fixing the rest of the text.
  EXPECT_EQ(text.rfind(R"({"key":{"provider":"tws","ticker":{"Symbol":"A"}},"backend":"realtime","state":"ready",)"
                       R"("degraded_reason":null,"resolver_state":"not_applicable","allocated":true,)",
                       0),
            0u)
      << text;
  EXPECT_EQ(to_json_text(ExecutionManagerAction{ExecutionQueuedAction{"tws", key("tws", "A"), 100, 100, 1}}),
            R"({"Queued":{"provider":"tws","key":{"provider":"tws","ticker":{"Symbol":"A"}},"used":100,)"
            R"("capacity":100,"rank":1}})");
  EXPECT_EQ(to_json_text(ExecutionLeaseDegradedReason::replay_resolver_failed("resolver failed")),
            R"({"kind":"replay_resolver_failed","detail":"resolver failed"})");
  EXPECT_EQ(to_json_text(ExecutionLeaseDegradedReason::capacity()), R"({"kind":"capacity"})");
  // Reading the text back must give an equal lease, so a field lost or changed on the way through
  // JSON fails here even if the fragments above still match.
  const ExecutionLease read_back = quenlor::codec::read_json_text<ExecutionLease>(text);
  EXPECT_EQ(read_back, *manager.lease(key("tws", "A")));
}

// ---- manager

TEST(ExecutionManager, UnknownProvidersAndBackendMismatch) {
  // The default manager knows capture, futu, synthetic and tws, so "ib" is refused.
  ExecutionMarketDataManager manager;
  EXPECT_EQ(thrown_text([&] { manager.acquire(request(key("ib", "A"), "r", 1)); }),
            "Runtime error: execution provider ib is not configured");
  // The refused request must leave no lease behind.
  EXPECT_EQ(manager.lease(key("ib", "A")), nullptr);
  manager.acquire(request(key("tws", "A"), "r", 1, from(at(9, 30)), ExecutionLeaseBackend::Replay));
  // A copy and not a reference: it has to keep the old state so that the comparison after the
  // refused acquire can show a change, such as owner s having been added.
  const ExecutionLease before = *manager.lease(key("tws", "A"));
  EXPECT_EQ(thrown_text([&] { manager.acquire(request(key("tws", "A"), "s", 1)); }),
            "Runtime error: execution lease backend mismatch for A");
  EXPECT_EQ(*manager.lease(key("tws", "A")), before);
  EXPECT_EQ(thrown_text([&] { manager.release(key("ib", "A"), owner("r"), at(10, 0)); }),
            "Runtime error: execution provider ib is not configured");
  // Ingesting needs an existing lease and throws without one, whereas releasing an unknown key of
  // a configured provider does nothing.
  EXPECT_EQ(thrown_text([&] { manager.ingest_live(key("tws", "B"), tick(at(10, 0), 1, 0, at(10, 0))); }),
            "Runtime error: missing execution lease for B");
}

TEST(ExecutionManager, AFullProviderQueuesOrPreempts) {
  ExecutionMarketDataManager manager;
  // One hundred leases fill the default capacity of tws. The zero padding makes text order equal
  // to creation order, so T099 is last in both.
  for (int i = 0; i < 100; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "T%03d", i);
    manager.acquire(request(key("tws", name), "r", 1));
  }
  // Rank 1 against holders of rank 1: an equal rank does not preempt, so the request waits. The
  // action reports 100 slots used of 100 and the rank.
  const ExecutionManagerUpdate queued = manager.acquire(request(key("tws", "U"), "r", 1));
  EXPECT_EQ(queued.actions,
            (std::vector<ExecutionManagerAction>{{ExecutionQueuedAction{"tws", key("tws", "U"), 100, 100, 1}}}));
  EXPECT_EQ(manager.lease(key("tws", "U"))->state, ExecutionLeaseState::Awaiting);

  // Rank 0 beats the holders' rank 1. They tie on rank and activation, and T099, the last of them,
  // gives way. The stop precedes the start, so a caller carrying out the actions in order never
  // holds more than 100 slots.
  const ExecutionManagerUpdate urgent = manager.acquire(request(key("tws", "V"), "r", 0, from(at(9, 45))));
  EXPECT_EQ(urgent.actions, (std::vector<ExecutionManagerAction>{stop(key("tws", "T099"), true),
                                                                  start(key("tws", "V")),
                                                                  backfill(key("tws", "V"), at(9, 45))}));
  // The preempted lease stays, with its owner, and waits for a slot again. Its capacity reason is
  // already set while its state is still awaiting.
  const ExecutionLease& preempted = *manager.lease(key("tws", "T099"));
  EXPECT_FALSE(preempted.allocated);
  EXPECT_EQ(preempted.state, ExecutionLeaseState::Awaiting);
  EXPECT_EQ(preempted.degraded_reason, ExecutionLeaseDegradedReason::capacity());
  const std::vector<ExecutionProviderStatus> status = manager.provider_status();
  // Without coverage every lease is awaiting or acquiring.
  EXPECT_EQ(status[3], (ExecutionProviderStatus{"tws", 100, 100, 102, 102, 0}));
}

TEST(ExecutionManager, AnOwnerlessLeaseIsNeverPreempted) {
  ExecutionMarketDataManager manager({{"tws", {2, 5000}}});
  manager.acquire(request(key("tws", "A"), "r", 2));
  manager.acquire(request(key("tws", "B"), "r", 0));
  manager.release(key("tws", "A"), owner("r"), at(10, 0));  // lingers, allocated, without owner
  // B already has rank 0, so only A could give way, and an ownerless lease's rank 3 would make it
  // the obvious choice. C is queued all the same, and A keeps its slot until its linger ends.
  const ExecutionManagerUpdate update = manager.acquire(request(key("tws", "C"), "r", 0));
  EXPECT_EQ(update.actions,
            (std::vector<ExecutionManagerAction>{{ExecutionQueuedAction{"tws", key("tws", "C"), 2, 2, 0}}}));
  EXPECT_TRUE(manager.lease(key("tws", "A"))->allocated);
}

TEST(ExecutionManager, LingerThenStopAndPromote) {
  ExecutionMarketDataManager manager({{"tws", {1, 5000}}});
  manager.acquire(request(key("tws", "A"), "r", 1));
  manager.acquire(request(key("tws", "B"), "r", 1, from(at(9, 40))));
  // Releasing the last owner of an allocated lease produces no action; it only sets the deadline,
  // 5000 ms after the release time.
  EXPECT_EQ(manager.release(key("tws", "A"), owner("r"), at(10, 0)), ExecutionManagerUpdate{});
  EXPECT_EQ(manager.lease(key("tws", "A"))->release_after, at(10, 0, 5));
  // One millisecond before the deadline the lease still stands.
  EXPECT_EQ(manager.advance_time(at(10, 0, 4, 999'000'000)), ExecutionManagerUpdate{});
  ASSERT_NE(manager.lease(key("tws", "A")), nullptr);
  // The deadline itself counts as reached. The same update stops A and gives its slot to B, in
  // that order, with the backfill starting at B's own activation of 09:40.
  const ExecutionManagerUpdate update = manager.advance_time(at(10, 0, 5));
  EXPECT_EQ(manager.lease(key("tws", "A")), nullptr);
  EXPECT_EQ(update.actions, (std::vector<ExecutionManagerAction>{stop(key("tws", "A"), false), start(key("tws", "B")),
                                                                 backfill(key("tws", "B"), at(9, 40))}));
  // An owner coming back during the linger keeps the slot.
  manager.release(key("tws", "B"), owner("r"), at(11, 0));
  // A different owner is enough to end the linger: the deadline is cleared, so moving the time to
  // 12:00, well past 11:00:05, stops nothing.
  manager.acquire(request(key("tws", "B"), "s", 1));
  EXPECT_EQ(manager.lease(key("tws", "B"))->release_after, std::nullopt);
  EXPECT_EQ(manager.advance_time(at(12, 0)), ExecutionManagerUpdate{});
  EXPECT_TRUE(manager.lease(key("tws", "B"))->allocated);
}

TEST(ExecutionManager, ReleasingWaitingLeasesAndAbsentOwners) {
  ExecutionMarketDataManager manager({{"tws", {1, 5000}}});
  manager.acquire(request(key("tws", "A"), "r", 1));
  manager.acquire(request(key("tws", "B"), "r", 1));
  // B never had a slot, so there is nothing to keep warm: it goes at once, without a linger and
  // without a stop action.
  EXPECT_EQ(manager.release(key("tws", "B"), owner("r"), at(10, 0)), ExecutionManagerUpdate{});
  EXPECT_EQ(manager.lease(key("tws", "B")), nullptr);
  EXPECT_EQ(manager.release(key("tws", "Z"), owner("r"), at(10, 0)), ExecutionManagerUpdate{});
  // An absent owner on a lease with owners: the lease is refreshed.
  manager.ingest_historical(key("tws", "A"), {at(9, 0), at(10, 0)}, std::nullopt);
  manager.ingest_live(key("tws", "A"), tick(at(9, 45), 1, 0, at(9, 45)));
  // The activation of 09:40 lies in the covered hour and before the logged 09:45 tick, so this
  // acquire itself hands that tick to the new owner.
  manager.acquire(request(key("tws", "A"), "late", 1, from(at(9, 40))));
  const ExecutionManagerUpdate update = manager.release(key("tws", "A"), owner("nobody"), at(10, 0));
  EXPECT_TRUE(delivered(update, "late").empty());  // delivered on its own acquire already
  EXPECT_EQ(manager.lease(key("tws", "A"))->owners.size(), 2u);
}

TEST(ExecutionManager, PromotionOrderStopsAtTheFirstWithoutSlot) {
  // With a linger of zero the deadline equals the release time, yet the release calls do not stop
  // anything themselves. Both stops appear only in the update of advance_time, so the two slots
  // are given out together.
  ExecutionMarketDataManager manager({{"tws", {3, 0}}});
  manager.acquire(request(key("tws", "H1"), "r", 0));
  manager.acquire(request(key("tws", "H2"), "r", 0));
  manager.acquire(request(key("tws", "H3"), "r", 0));
  manager.acquire(request(key("tws", "W1"), "r", 2, from(at(9, 0))));
  manager.acquire(request(key("tws", "W2"), "r", 1, from(at(9, 50))));
  manager.acquire(request(key("tws", "W3"), "r", 1, from(at(9, 40))));
  manager.acquire(request(key("tws", "W4"), "r", 1, from(at(9, 40))));
  manager.release(key("tws", "H1"), owner("r"), at(10, 0));
  manager.release(key("tws", "H2"), owner("r"), at(10, 0));
  const ExecutionManagerUpdate update = manager.advance_time(at(10, 0));
  // Waiting leases are taken by rank, then activation, then key. W3 and W4 share rank 1 and 09:40
  // and win the two free slots; W2 has rank 1 but 09:50; W1 has the earliest activation but rank
  // 2. H3 keeps the third slot throughout.
  EXPECT_EQ(update.actions, (std::vector<ExecutionManagerAction>{
                                stop(key("tws", "H1"), false), stop(key("tws", "H2"), false),
                                start(key("tws", "W3")), backfill(key("tws", "W3"), at(9, 40)),
                                start(key("tws", "W4")), backfill(key("tws", "W4"), at(9, 40))}));
  EXPECT_FALSE(manager.lease(key("tws", "W2"))->allocated);
  EXPECT_FALSE(manager.lease(key("tws", "W1"))->allocated);
}

TEST(ExecutionManager, ProviderStatusOfAFreshManager) {
  const std::vector<ExecutionProviderStatus> status = ExecutionMarketDataManager().provider_status();
  // After the name come capacity, slots used, leases, those awaiting or acquiring, and those
  // degraded. Providers without leases are listed too.
  EXPECT_EQ(status, (std::vector<ExecutionProviderStatus>{{"capture", 1000, 0, 0, 0, 0},
                                                          {"futu", 100, 0, 0, 0, 0},
                                                          {"synthetic", 1000, 0, 0, 0, 0},
                                                          {"tws", 100, 0, 0, 0, 0}}));
}

TEST(ExecutionManager, TheProcessManagerIsReachedThroughItsGuard) {
  {
    // The inner scope ends this guard before the next statement locks the manager again.
    ExecutionMarketDataGuard manager = lock_execution_market_data();
    EXPECT_EQ(manager->provider_status().size(), 4u);
  }
  EXPECT_EQ(lock_execution_market_data()->provider_status()[3].provider, "tws");
}

// ---- readiness and delivery

class ReplayLease : public ::testing::Test {
 protected:
  // Ten slots for a single key, so capacity plays no part in these tests and a lease's state
  // depends only on coverage and the resolver.
  ExecutionMarketDataManager manager{{{"tws", {10, 5000}}}};
  ExecutionMarketDataKey k = key("tws", "A");

  // Joining again under the same name renews that owner and does not add a second one.
  ExecutionManagerUpdate join(const std::string& who, ExecutionActivationCursor activation) {
    return manager.acquire(request(k, who, 1, activation, ExecutionLeaseBackend::Replay));
  }
  // Looks the lease up afresh on each call, so checks see the current state. It needs an earlier
  // join, since the lookup gives null for an absent lease.
  const ExecutionLease& lease() { return *manager.lease(k); }
  ExecutionLeaseState owner_state(const std::string& who) { return lease().owners.at(owner(who)).state; }
};

TEST_F(ReplayLease, ReadyWhenCoverageHoldsTheActivation) {
  join("r", from(at(9, 45)));
  EXPECT_EQ(lease().resolver_state, ReplayResolverState::Idle);
  EXPECT_EQ(owner_state("r"), ExecutionLeaseState::Acquiring);
  // The interval holds 09:45 and there is no watermark to satisfy, so coverage alone makes the
  // owner ready, even with the resolver still idle.
  manager.ingest_historical(k, {at(9, 30), at(10, 0)}, std::nullopt);
  EXPECT_EQ(owner_state("r"), ExecutionLeaseState::Ready);
  EXPECT_EQ(lease().state, ExecutionLeaseState::Ready);
  join("s", from(at(10, 0)));  // end of the interval excluded
  EXPECT_EQ(owner_state("s"), ExecutionLeaseState::Acquiring);
  // One owner short of coverage pulls the lease as a whole back to acquiring, although r was ready
  // before.
  EXPECT_EQ(lease().state, ExecutionLeaseState::Acquiring);
}

TEST_F(ReplayLease, AWatermarkBeforeTheActivationHoldsItBack) {
  join("r", from(at(9, 45)));
  // The interval covers 09:45, but the watermark stops at 09:40, and both conditions must hold.
  manager.ingest_historical(k, {at(9, 30), at(10, 0)}, at(9, 40));
  EXPECT_EQ(owner_state("r"), ExecutionLeaseState::Acquiring);
  // The interval adds no coverage; what changes the state is the watermark, and reaching the
  // activation exactly is enough.
  manager.ingest_historical(k, {at(9, 30), at(9, 31)}, at(9, 45));
  EXPECT_EQ(owner_state("r"), ExecutionLeaseState::Ready);
}

TEST_F(ReplayLease, ResolverStates) {
  join("r", from(at(9, 45)));
  manager.ingest_historical(k, {at(9, 30), at(10, 0)}, std::nullopt);
  // A resolver at work outweighs complete coverage, so the lease falls back from ready to
  // acquiring.
  manager.set_replay_resolver_state(k, ReplayResolverState::Resolving, std::nullopt);
  EXPECT_EQ(lease().state, ExecutionLeaseState::Acquiring);
  // No detail is passed, so the reason carries the standard text "resolver failed".
  manager.set_replay_resolver_state(k, ReplayResolverState::Failed, std::nullopt);
  EXPECT_EQ(lease().state, ExecutionLeaseState::Degraded);
  EXPECT_EQ(owner_state("r"), ExecutionLeaseState::Degraded);
  EXPECT_EQ(to_json_text(*lease().degraded_reason), R"({"kind":"replay_resolver_failed","detail":"resolver failed"})");
  // Leaving the failed state clears the reason, and the detail is dropped because only a failure
  // keeps one. The coverage from before still stands, so the lease is ready again without new
  // history.
  manager.set_replay_resolver_state(k, ReplayResolverState::Ready, "ignored");
  EXPECT_EQ(lease().degraded_reason, std::nullopt);
  EXPECT_EQ(lease().state, ExecutionLeaseState::Ready);
}

TEST_F(ReplayLease, EachTickReachesEachOwnerOnceInOrder) {
  join("r", from(at(9, 30)));
  manager.ingest_historical(k, {at(9, 0), at(11, 0)}, std::nullopt);
  EXPECT_EQ(delivered(manager.ingest_live(k, tick(at(9, 40), 1, 0, at(9, 40))), "r"),
            (std::vector<UtcDateTime>{at(9, 40)}));
  // Nothing new: a refresh delivers nothing.
  EXPECT_TRUE(manager.ingest_historical(k, {at(9, 0), at(9, 1)}, std::nullopt).deliveries.empty());
  EXPECT_EQ(delivered(manager.ingest_live(k, tick(at(9, 50), 2, 0, at(9, 50))), "r"),
            (std::vector<UtcDateTime>{at(9, 50)}));
  // Behind the owner's last tick: recorded, never delivered to it.
  EXPECT_TRUE(manager.ingest_live(k, tick(at(9, 45), 3, 0, at(9, 51))).deliveries.empty());
  // The late 09:45 tick is in the log beside 09:40 and 09:50. That is how an owner joining later
  // can still receive it, in market order.
  EXPECT_EQ(lease().event_log.size(), 3u);
  // A duplicate is no error and delivers nothing.
  EXPECT_TRUE(manager.ingest_live(k, tick(at(9, 50), 2, 0, at(9, 52))).deliveries.empty());
  // The owner renewing keeps its place; a new owner gets the whole log.
  EXPECT_TRUE(join("r", from(at(9, 30))).deliveries.empty());
  EXPECT_EQ(delivered(join("s", from(at(9, 30))), "s"),
            (std::vector<UtcDateTime>{at(9, 40), at(9, 45), at(9, 50)}));
}

TEST_F(ReplayLease, ActivationCursorsPickTicksAtTheirMarketTime) {
  // Both owners start at the market time 10:00 and differ only in the tie-breaker: this one
  // compares provider sequences, the other observation times.
  ExecutionActivationCursor after_500 = from(at(10, 0));
  after_500.provider_sequence = 500;
  join("inclusive", ExecutionActivationCursor::inclusive_market_time(at(10, 0)));
  join("sequence", after_500);
  // Coverage comes first so that both owners are ready, and an empty delivery below can only mean
  // that the cursor refused the tick.
  manager.ingest_historical(k, {at(9, 0), at(11, 0)}, std::nullopt);
  struct Step {
    ExecutionTickEvent tick;
    bool to_inclusive;
    bool to_sequence;
  };
  // The second tick passes both cursors: 501 is above 500, and 10:00 is after the bound one
  // nanosecond earlier. The third would fail both tie-breakers, with sequence 1 and observation at
  // 09:00, but its later market time settles the matter first.
  const Step steps[] = {
      {tick(at(10, 0), 500, 0, at(10, 0) - 1ns), false, false},  // observed before 10:00; sequence 500
      {tick(at(10, 0), 501, 0, at(10, 0)), true, true},
      {tick(at(10, 0) + 1ns, 1, 0, at(9, 0)), true, true},      // a later market time
  };
  for (const Step& step : steps) {
    const ExecutionManagerUpdate update = manager.ingest_live(k, step.tick);
    EXPECT_EQ(delivered(update, "inclusive").size(), step.to_inclusive ? 1u : 0u);
    EXPECT_EQ(delivered(update, "sequence").size(), step.to_sequence ? 1u : 0u);
  }
}

TEST(ExecutionManagerStates, AWaitingLeaseWithACapacityReasonIsDegraded) {
  ExecutionMarketDataManager manager({{"tws", {1, 5000}}});
  manager.acquire(request(key("tws", "A"), "r", 2));
  manager.acquire(request(key("tws", "B"), "r", 0));  // takes A's slot
  // The victim is refreshed on its next operation.
  manager.ingest_historical(key("tws", "A"), {at(9, 0), at(10, 0)}, std::nullopt);
  const ExecutionLease& a = *manager.lease(key("tws", "A"));
  EXPECT_EQ(a.state, ExecutionLeaseState::Degraded);
  // Only the lease as a whole is degraded; its owner is still waiting for a slot.
  EXPECT_EQ(a.owners.at(owner("r")).state, ExecutionLeaseState::Awaiting);
  // One slot, used by B, and two leases: B is counted as acquiring and A as degraded.
  EXPECT_EQ(manager.provider_status()[0], (ExecutionProviderStatus{"tws", 1, 1, 2, 1, 1}));
}

}  // namespace
}  // namespace zir
