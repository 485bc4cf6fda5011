// The timed-order registry: registration and its checks, claims and their
// leases, expiry, quarantine, completion, the account listing, and its
// file (layout, reader, failed writes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "futulink/timed/listing.h"
#include "futulink/timed/registry.h"
#include "futulink/timed/timed_state_file.h"
#include "futulink_test_support.h"

namespace {

using futulink::FutuOrderSpec;
using futulink::PendingTimedOrder;
using futulink::TimedOrderRegistry;
using futulink::TimedSessionEdge;
using futulink_test::slurp;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Base time for these tests, in UTC milliseconds. Fire times are offsets from it, so kT + 60'000
// is one minute later and shows up as 1700000060000 in the expected JSON and file text.
constexpr std::int64_t kT = 1'700'000'000'000;

// Fills in fields that a timed order must not keep, such as a limit type, stop and trail values
// and extended hours, so that a test can see which of them registration replaces. It has the same
// side as the protective children, which is why brackets need buy_parent().
FutuOrderSpec parent(double qty = 100.0) {
  FutuOrderSpec out = futulink_test::spec("caller's remark", qty, 187.5);
  out.order_type = 1;  // a limit order as sent
  out.time_in_force = 1;
  out.session = 3;
  out.fill_outside_rth = true;
  out.aux_price = 180.0;
  out.trail_type = 1;
  out.trail_value = 0.5;
  out.trail_spread = 0.1;
  out.adjust_price = true;
  out.sec_market = 21;
  return out;
}

// The entry of a bracket whose children (sells) protect it.
FutuOrderSpec buy_parent() {
  FutuOrderSpec out = parent();
  out.trd_side = 1;
  return out;
}

// Keeps the order of the input, so ElementsAre on the result checks the sequence as well as the
// membership.
std::vector<std::string> ids(const std::vector<PendingTimedOrder>& orders) {
  std::vector<std::string> out;
  for (const PendingTimedOrder& order : orders) out.push_back(order.pending_id);
  return out;
}

// Each test gets its own registry, loaded in SetUp through the same path that later writes go to.
// A test can therefore block that path, read it as text, or load it a second time to compare with
// what is in memory.
class TimedRegistry : public testing::Test {
 protected:
  void SetUp() override { registry_.emplace(load()); }
  // Uses EXPECT because ASSERT macros return void and do not compile in a function that returns a
  // value.
  TimedOrderRegistry load() {
    auto loaded = TimedOrderRegistry::load_from_path(home_.timed());
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return std::move(loaded).value();
  }
  TimedOrderRegistry& registry() { return *registry_; }
  // Folds the result into one string, so success and each refusal are compared the same way. The
  // fire time must be later than now, so tests that want an order due exactly at kT pass kT - 1 as
  // now.
  std::string place(std::string_view id, std::int64_t fire, FutuOrderSpec order, std::int64_t now = kT) {
    const auto result =
        registry().register_inner(id, TimedSessionEdge::Open, fire, std::move(order), std::nullopt, now,
                                  "place_timed_market");
    return result.ok() ? "ok" : result.error();
  }
  // Registers under the fixed id b1, one minute after kT. A nullopt child means that leg is
  // absent. The default parent is a buy because the support children are sells.
  std::string bracket(std::optional<FutuOrderSpec> tp, std::optional<FutuOrderSpec> sl,
                      FutuOrderSpec order = buy_parent(), std::string_view run_key = "r7:AAPL") {
    const auto result = registry().register_bracket("b1", TimedSessionEdge::Close, kT + 60'000, run_key,
                                                    std::move(order), std::move(tp), std::move(sl), kT);
    return result.ok() ? "ok" : result.error();
  }

  // Declared before registry_ so that it is built first and destroyed last; the registry's path
  // comes from it.
  futulink_test::StateHome home_;
  std::optional<TimedOrderRegistry> registry_;
};

TEST_F(TimedRegistry, ThePendingIdIsStoredTrimmedAndMatchedExactlyAfterwards) {
  ASSERT_EQ(place("  ab  ", kT + 1000, parent()), "ok");
  ASSERT_EQ(registry().pending().size(), 1u);
  const auto& stored = registry().pending().at("ab");
  EXPECT_EQ(stored.pending_id, "ab");
  // The caller's remark is overwritten with the trimmed id, so the stored order carries its own
  // key.
  EXPECT_EQ(stored.order.remark, "ab");
  // Only registration trims. These calls look the id up as given, and a padded one is simply not
  // found: the result is false or an empty optional, not an error.
  EXPECT_FALSE(registry().complete("  ab  ").value());
  EXPECT_FALSE(registry().mark_ambiguous("  ab  ", kT).value());
  EXPECT_FALSE(registry().cancel("  ab  ").value().has_value());
  EXPECT_TRUE(registry().complete("ab").value());
  EXPECT_TRUE(registry().pending().empty());
}

TEST_F(TimedRegistry, RegistrationChecksRunInOrderAndStoreNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  // The quantity is bad here too, so getting the id message proves that the id is checked first.
  EXPECT_EQ(place(" \t", kT + 1, parent(-1)), "place_timed_market.pending_id is required");
  // A fire time equal to now already counts as late; the next case is one millisecond earlier
  // still.
  EXPECT_EQ(place("ab", 1000, parent(), 1000),
            "timed order ab is late: target release 1000 UTC ms has already passed (now 1000)");
  EXPECT_EQ(place("ab", 999, parent(), 1000),
            "timed order ab is late: target release 999 UTC ms has already passed (now 1000)");
  // NaN fails every ordered comparison, so a bare "qty <= 0" test would let it through; the check
  // has to ask for a finite value as well.
  for (const double qty : {0.0, -1.0, inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(place("ab", kT + 1, parent(qty)), "place_timed_market.parent.qty must be finite and positive") << qty;
  }
  FutuOrderSpec odd = parent();
  odd.adjust_side_and_limit = inf;
  EXPECT_EQ(place("ab", kT + 1, odd), "order spec holds a non-finite adjust_side_and_limit");
  EXPECT_TRUE(registry().pending().empty());
  // Both limits from the accepting side: the smallest positive double is a valid quantity, and
  // 1001 against a now of 1000 is one millisecond in the future.
  EXPECT_EQ(place("ab", 1001, parent(std::numeric_limits<double>::denorm_min()), 1000), "ok");
}

TEST_F(TimedRegistry, AnOrderIsStoredAsAMarketOrderOfTheRegularSession) {
  ASSERT_EQ(place("ab", kT + 1000, parent()), "ok");
  const FutuOrderSpec order = registry().pending().at("ab").order.into_live();
  // Compares the whole spec, so a field that slips through unnoticed fails the test. Type, time in
  // force and session change from 1, 1, 3 to 2, 0, 1; price, stop, trail and extended-hours values
  // are dropped; adjust_price and sec_market are carried over.
  FutuOrderSpec expected = futulink_test::spec("ab", 100.0);
  expected.order_type = 2;
  expected.time_in_force = 0;
  expected.session = 1;
  expected.adjust_price = true;
  expected.sec_market = 21;
  EXPECT_EQ(order, expected);
}

TEST_F(TimedRegistry, TheSameRegistrationTwiceWritesOnceAndAfterAClaimIsRefused) {
  ASSERT_EQ(place("ab", kT + 1000, parent()), "ok");
  // With the path blocked any write returns an error, so an "ok" below can only come from a repeat
  // that was recognised before saving.
  home_.block(home_.timed());
  EXPECT_EQ(place("ab", kT + 1000, parent()), "ok");  // no write: it would fail
  EXPECT_EQ(place("ab", kT + 2000, parent()),
            "timed market pending_id ab is already registered with different parameters");
  home_.unblock(home_.timed());
  ASSERT_THAT(ids(registry().claim_due(kT + 1000).value()), ElementsAre("ab"));
  // The parameters are identical and now is again kT, a second before the fire time, so lateness
  // is not the cause. A claimed order no longer accepts its own registration as a harmless repeat,
  // and the message is the one used for a real mismatch.
  EXPECT_EQ(place("ab", kT + 1000, parent(), kT),
            "timed market pending_id ab is already registered with different parameters");
}

// A claim does not remove the order. It moves retry_after_utc_ms five seconds ahead, and unless
// the order is completed, cancelled, expired or quarantined by then, a later claim hands it out
// again.
TEST_F(TimedRegistry, ADueOrderIsLeasedForFiveSeconds) {
  ASSERT_EQ(place("ab", kT, parent(), kT - 1), "ok");
  ASSERT_EQ(place("later", kT + 1, parent(), kT - 1), "ok");
  EXPECT_THAT(ids(registry().claim_due(kT).value()), ElementsAre("ab"));
  EXPECT_EQ(registry().pending().at("ab").retry_after_utc_ms, kT + 5000);
  // One millisecond before the lease on "ab" ends, only "later" comes back. Its own lease then
  // runs to kT + 9999, which is why the next claim at kT + 5000 returns "ab" alone.
  EXPECT_THAT(ids(registry().claim_due(kT + 4999).value()), ElementsAre("later"));
  EXPECT_THAT(ids(registry().claim_due(kT + 5000).value()), ElementsAre("ab"));
  // An order that was merely leased is not ambiguous, so this queue stays empty until
  // mark_ambiguous is called.
  EXPECT_THAT(registry().claim_ambiguous(kT + 5000).value(), IsEmpty());
}

TEST_F(TimedRegistry, StaleOrdersExpireButNeverOneAwaitingReconciliation) {
  ASSERT_EQ(place("late", kT, parent(), kT - 1), "ok");
  ASSERT_EQ(place("edge", kT + 1, parent(), kT - 1), "ok");
  ASSERT_EQ(place("held", kT, parent(), kT - 1), "ok");
  ASSERT_TRUE(registry().mark_ambiguous("held", kT).value());
  // An order expires when it is more than 30'000 ms late. Here "late" is 30'001 ms past its fire
  // time and goes, while "edge" is exactly 30'000 ms past and stays.
  const auto expired = registry().expire_stale(kT + 30'001);
  ASSERT_TRUE(expired.ok());
  EXPECT_THAT(ids(expired.value()), ElementsAre("late"));
  // Expired orders are removed as they are returned, so the same call reports each of them once.
  EXPECT_THAT(ids(registry().expire_stale(kT + 30'001).value()), IsEmpty());
  EXPECT_THAT(ids(registry().expire_stale(kT + 3'600'000).value()), ElementsAre("edge"));
  // Still present an hour after its fire time: age alone does not drop an order that is waiting to
  // be reconciled.
  EXPECT_EQ(registry().pending().count("held"), 1u);
  // The saturating difference never wraps round.
  EXPECT_THAT(registry().expire_stale(std::numeric_limits<std::int64_t>::min()).value(), IsEmpty());
}

TEST_F(TimedRegistry, AQuarantinedOrderIsReconciledNotReleased) {
  ASSERT_EQ(place("ab", kT, parent(), kT - 1), "ok");
  ASSERT_TRUE(registry().mark_ambiguous("ab", kT + 100).value());
  const auto& record = registry().pending().at("ab");
  EXPECT_TRUE(record.awaiting_reconciliation);
  // The largest time value keeps claim_due from ever reaching the order; from here on it is
  // scheduled by reconcile_after_utc_ms instead.
  EXPECT_EQ(record.retry_after_utc_ms, futulink::TIMED_NEVER_UTC_MS);
  EXPECT_THAT(registry().claim_due(kT + 10'000).value(), IsEmpty());
  EXPECT_THAT(registry().claim_ambiguous(kT + 99).value(), IsEmpty());
  // Reconciliation is due from the time passed to mark_ambiguous, inclusive. Claiming it takes a
  // five-second lease of its own, from kT + 100 to kT + 5100, and leaves the order quarantined.
  const auto claimed = registry().claim_ambiguous(kT + 100).value();
  ASSERT_THAT(ids(claimed), ElementsAre("ab"));
  EXPECT_TRUE(claimed[0].awaiting_reconciliation);
  EXPECT_EQ(registry().pending().at("ab").reconcile_after_utc_ms, kT + 5100);
  EXPECT_THAT(registry().claim_ambiguous(kT + 5099).value(), IsEmpty());
  // Cancelling works on a quarantined order and returns the removed record. Cancelling again is
  // not an error but gives an empty optional.
  const auto cancelled = registry().cancel("ab");
  ASSERT_TRUE(cancelled.ok());
  ASSERT_TRUE(cancelled.value().has_value());
  EXPECT_EQ(cancelled.value()->pending_id, "ab");
  EXPECT_FALSE(registry().cancel("ab").value().has_value());
}

TEST_F(TimedRegistry, AFailedWriteRestoresClaimsButKeepsAQuarantine) {
  ASSERT_EQ(place("ab", kT, parent(), kT - 1), "ok");
  ASSERT_EQ(place("cd", kT, parent(), kT - 1), "ok");
  const std::string file = slurp(home_.timed());
  home_.block(home_.timed());
  EXPECT_EQ(registry().claim_due(kT).error(), "Is a directory");
  // The failed claim was undone: retry_after_utc_ms is back at 0, so the order is not stuck behind
  // a lease that its caller never received.
  EXPECT_EQ(registry().pending().at("ab").retry_after_utc_ms, 0);
  // Both orders are 40 seconds late and would expire, but a removal that cannot be saved is rolled
  // back, as it is for complete and cancel below.
  EXPECT_EQ(registry().expire_stale(kT + 40'000).error(), "Is a directory");
  EXPECT_EQ(registry().complete("ab").error(), "Is a directory");
  EXPECT_EQ(registry().cancel("ab").error(), "Is a directory");
  EXPECT_EQ(registry().pending().size(), 2u);
  // The exception to the rollback. The call reports the write error, yet the flag stays set in
  // memory, because undoing it would let claim_due hand out an order whose outcome is unknown.
  EXPECT_EQ(registry().mark_ambiguous("cd", kT).error(), "Is a directory");
  EXPECT_TRUE(registry().pending().at("cd").awaiting_reconciliation);
  const auto failed = registry().register_inner("ef", TimedSessionEdge::Open, kT + 1, parent(), std::nullopt, kT,
                                                "place_timed_market");
  // Registration wraps the write error with the order id, unlike the calls above, which return it
  // bare. The new order is taken out again.
  EXPECT_EQ(failed.error(), "failed to durably persist timed order ef: Is a directory");
  EXPECT_EQ(registry().pending().count("ef"), 0u);
  home_.unblock(home_.timed());
  // The claim comes again; the quarantined order is not released.
  EXPECT_THAT(ids(registry().claim_due(kT).value()), ElementsAre("ab"));
  EXPECT_THAT(ids(registry().claim_ambiguous(kT).value()), ElementsAre("cd"));
  (void)file;
}

TEST_F(TimedRegistry, ATimedBracketIsCheckedAndKeepsItsChildrenAsSent) {
  FutuOrderSpec sl = futulink_test::stop_loss();
  // This parent is also on the wrong side for its child, so the run key is checked before the
  // sides are compared.
  EXPECT_EQ(bracket(std::nullopt, sl, parent(), "  "), "place_timed_bracket.run_key is required");
  EXPECT_EQ(bracket(std::nullopt, std::nullopt), "place_timed_bracket requires at least one child");
  FutuOrderSpec hk = buy_parent();
  hk.header.trd_market = 1;
  EXPECT_EQ(bracket(std::nullopt, sl, hk), "place_timed_bracket is supported only for Futu US accounts");
  FutuOrderSpec other_account = futulink_test::take_profit();
  other_account.header.acc_id = 9;
  EXPECT_EQ(bracket(other_account, sl), "place_timed_bracket parent and children must share account and security");
  FutuOrderSpec other_code = sl;
  other_code.code = "MSFT";
  EXPECT_EQ(bracket(std::nullopt, other_code), "place_timed_bracket parent and children must share account and security");
  FutuOrderSpec nan_child = sl;
  nan_child.aux_price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(bracket(std::nullopt, nan_child), "order spec holds a non-finite aux_price");
  // A child on the entry's own side would double the position, not protect it.
  EXPECT_EQ(bracket(futulink_test::take_profit(), sl, parent()),
            "place_timed_bracket children must be on the opposite side of the parent");
  FutuOrderSpec buying_tp = futulink_test::take_profit();
  buying_tp.trd_side = 1;
  EXPECT_EQ(bracket(buying_tp, sl), "place_timed_bracket children must be on the opposite side of the parent");
  // Wrong in both account and side; the account message wins, which fixes the order of those two
  // checks.
  FutuOrderSpec other_side_account = buying_tp;
  other_side_account.header.acc_id = 9;
  EXPECT_EQ(bracket(other_side_account, sl),
            "place_timed_bracket parent and children must share account and security");
  EXPECT_TRUE(registry().pending().empty());
  // The run key is trimmed on registration, just like the pending id.
  ASSERT_EQ(bracket(std::nullopt, sl, buy_parent(), " r7:AAPL "), "ok");
  const auto& stored = registry().pending().at("b1");
  ASSERT_TRUE(stored.bracket.has_value());
  EXPECT_EQ(stored.bracket->run_key, "r7:AAPL");
  EXPECT_FALSE(stored.bracket->take_profit.has_value());
  // The child comes back equal to what was sent, with its own type, stop price and remark. Only
  // the parent is rewritten as a market order with the id as its remark.
  EXPECT_EQ(stored.bracket->stop_loss->into_live(), sl);
  EXPECT_EQ(stored.order.remark, "b1");
  EXPECT_EQ(stored.session_edge, TimedSessionEdge::Close);
}

TEST_F(TimedRegistry, AFullRegistryRefusesANewOrderButNotARepeat) {
  // This local hides the fixture's accessor of the same name, so the rest of the test works on an
  // in-memory registry and not on the one loaded from the file.
  auto registry = TimedOrderRegistry::in_memory();
  for (std::size_t i = 0; i < futulink::kMaxTimedOrders; ++i) {
    ASSERT_TRUE(registry.register_inner("t" + std::to_string(i), TimedSessionEdge::Open, kT + 1000, parent(),
                                        std::nullopt, kT, "place_timed_market")
                    .ok());
  }
  const auto full = registry.register_inner("one-more", TimedSessionEdge::Open, kT + 1000, parent(), std::nullopt, kT,
                                            "place_timed_market");
  EXPECT_EQ(full.error(), "timed order capacity reached (4096)");
  // A repeat of "t7" is accepted although the registry is full, so the lookup for an existing
  // order comes before the capacity check. The size stays the same.
  EXPECT_TRUE(registry.register_inner("t7", TimedSessionEdge::Open, kT + 1000, parent(), std::nullopt, kT,
                                      "place_timed_market")
                  .ok());
  EXPECT_EQ(registry.pending().size(), futulink::kMaxTimedOrders);
  // Completing one order frees exactly the slot that the refused one needs.
  ASSERT_TRUE(registry.complete("t7").value());
  EXPECT_TRUE(registry.register_inner("one-more", TimedSessionEdge::Open, kT + 1000, parent(), std::nullopt, kT,
                                      "place_timed_market")
                  .ok());
}

TEST_F(TimedRegistry, TheAccountListingShowsTimedOrdersLikeBrokerOrders) {
  EXPECT_THAT(registry().snapshot_for_account(1, futulink_test::kAccount, 2), IsEmpty());
  ASSERT_EQ(bracket(futulink_test::take_profit(), std::nullopt), "ok");
  ASSERT_EQ(place("ab", kT + 1000, parent()), "ok");
  EXPECT_THAT(registry().snapshot_for_account(1, 5, 2), IsEmpty());
  const auto listed = registry().snapshot_for_account(1, futulink_test::kAccount, 2);
  // Listed by neither side nor arrival: b1 was registered first, but "ab" comes before it both by
  // id and by fire time.
  ASSERT_THAT(ids(listed), ElementsAre("ab", "b1"));
  // Compared as text, so the key order matters too. The stored parent has no price, and the
  // listing shows that as 0.0, not as null.
  EXPECT_EQ(futulink::pending_timed_order_to_json(listed[1]).dump(),
            R"({"order_id_ex":"b1","order_status":1,"trd_side":1,"trd_market":2,"code":"AAPL","qty":100.0,)"
            R"("fill_qty":0.0,"price":0.0,"remark":"b1","session_edge":"Close","fire_at_utc_ms":1700000060000,)"
            R"("timed_bracket":true,"emulation":"queued continuous-market bracket parent near the RTH edge"})");
  PendingTimedOrder plain = listed[0];
  plain.order.remark.reset();
  // JSON has no infinity. The converter must store null itself, since is_null looks at the value
  // and not at the dumped text.
  plain.order.qty = std::numeric_limits<double>::infinity();
  const auto json = futulink::pending_timed_order_to_json(plain);
  EXPECT_TRUE(json["remark"].is_null());
  EXPECT_TRUE(json["qty"].is_null());
  EXPECT_EQ(json["timed_bracket"], false);
  EXPECT_EQ(json["emulation"], "queued continuous-market order near the RTH edge");
}

// --- the file

class TimedStateFile : public TimedRegistry {
 protected:
  std::string refused(const std::string& text) {
    return futulink_test::refused_load<TimedOrderRegistry>(home_, home_.timed(), "timed orders", text);
  }
  // Replaces the file and reads it into a new registry; registry_ still holds what SetUp loaded.
  TimedOrderRegistry loaded(const std::string& text) {
    home_.write(home_.timed(), text);
    return load();
  }
};

// The account id is the largest unsigned 64-bit value, which a signed integer cannot hold and a
// double would round. The quantity is written without a decimal point to show that an integer is
// accepted there.
const std::string kOrder =
    R"({"trd_env":1,"acc_id":18446744073709551615,"trd_market":2,"trd_side":1,"order_type":2,"code":"AAPL","qty":5})";

// The extra members go in after the order and before the closing brace, so a caller passes them
// with a leading comma, as in ,"unknown":1. An empty string gives a record without the optional
// members.
std::string record(const std::string& members) {
  return R"({"pending_id":"ab","session_edge":"Open","fire_at_utc_ms":1,"order":)" + kOrder + members + "}";
}

TEST_F(TimedStateFile, AnEmptyRegistryIsThreeLinesAndAnOrderIsWrittenKeyByKey) {
  ASSERT_EQ(place("ab", kT + 1, parent()), "ok");
  // Adding and then completing an order makes the registry save itself while empty.
  ASSERT_TRUE(registry().complete("ab").value());
  EXPECT_EQ(slurp(home_.timed()), "{\n  \"pending\": []\n}");
  ASSERT_EQ(bracket(std::nullopt, futulink_test::stop_loss()), "ok");
  // Quarantining first puts values other than the defaults into the retry, flag and reconcile
  // members of the expected text.
  ASSERT_TRUE(registry().mark_ambiguous("b1", kT).value());
  // The text is matched exactly: key order, two-space indent, null for each unset field and no
  // newline at the end. Renaming or moving a key in the encoder fails here.
  EXPECT_EQ(slurp(home_.timed()), R"({
  "pending": [
    {
      "pending_id": "b1",
      "session_edge": "Close",
      "fire_at_utc_ms": 1700000060000,
      "retry_after_utc_ms": 9223372036854775807,
      "awaiting_reconciliation": true,
      "reconcile_after_utc_ms": 1700000000000,
      "order": {
        "trd_env": 1,
        "acc_id": 281756475296104,
        "trd_market": 2,
        "trd_side": 1,
        "order_type": 2,
        "code": "AAPL",
        "qty": 100.0,
        "price": null,
        "adjust_price": true,
        "adjust_side_and_limit": null,
        "sec_market": 21,
        "remark": "b1",
        "time_in_force": 0,
        "fill_outside_rth": null,
        "aux_price": null,
        "trail_type": null,
        "trail_value": null,
        "trail_spread": null,
        "session": 1
      },
      "bracket": {
        "run_key": "r7:AAPL",
        "take_profit": null,
        "stop_loss": {
          "trd_env": 1,
          "acc_id": 281756475296104,
          "trd_market": 2,
          "trd_side": 2,
          "order_type": 3,
          "code": "AAPL",
          "qty": 100.0,
          "price": null,
          "adjust_price": null,
          "adjust_side_and_limit": null,
          "sec_market": null,
          "remark": "quenlor:r7:AAPL:sl:2",
          "time_in_force": 0,
          "fill_outside_rth": null,
          "aux_price": 170.0,
          "trail_type": null,
          "trail_value": null,
          "trail_spread": null,
          "session": null
        }
      }
    }
  ]
})");
  // Round trip: reading the file back gives records equal to those in memory, including the
  // quarantine and the stop-loss child.
  EXPECT_EQ(load().pending(), registry().pending());
}

TEST_F(TimedStateFile, WhatTheReaderTakes) {
  EXPECT_TRUE(loaded("{}").pending().empty());
  EXPECT_TRUE(loaded(R"({"x":{"y":[1]},"pending":[]})").pending().empty());
  {
    const std::string later_record = R"({"pending_id":"ab","session_edge":"Open","fire_at_utc_ms":2,)"
                              R"("retry_after_utc_ms":9223372036854775807,"bracket":null,"order":)" +
                              kOrder + "}";
    // Both records use the id "ab". The later one wins, so the fire time is 2 and one order
    // remains; the unknown member in the first is ignored.
    const auto registry = loaded(R"({"pending":[)" + record(R"(,"unknown":1)") + "," + later_record + "]}");
    ASSERT_EQ(registry.pending().size(), 1u);
    const auto& later = registry.pending().at("ab");
    EXPECT_EQ(later.fire_at_utc_ms, 2);
    EXPECT_EQ(later.retry_after_utc_ms, futulink::TIMED_NEVER_UTC_MS);
    EXPECT_FALSE(later.awaiting_reconciliation);
    EXPECT_EQ(later.reconcile_after_utc_ms, 0);
    EXPECT_FALSE(later.bracket.has_value());
    EXPECT_EQ(later.order.header.acc_id, 18446744073709551615ULL);
    EXPECT_EQ(later.order.qty, 5.0);
  }
  const auto defaults = loaded(R"({"pending":[)" + record("") + "]}");
  EXPECT_EQ(defaults.pending().at("ab").retry_after_utc_ms, 0);
  // Padded ids and past fire times load as they stand.
  const std::string padded = R"({"pending_id":" ab ","session_edge":"Close","fire_at_utc_ms":1,"order":)" + kOrder + "}";
  EXPECT_EQ(loaded(R"({"pending":[)" + padded + "]}").pending().count(" ab "), 1u);
}

TEST_F(TimedStateFile, AnythingElseRefusesTheWholeLoadAndLeavesTheFileAlone) {
  // Each case pairs a file text with a part of the expected error. The replace calls find the
  // offset in one copy of record("") and apply it to another, which works because both are equal;
  // 4 and 12 are the lengths of Open and "trd_side":1. A repeated key within a record is refused,
  // unlike a repeated pending id across records.
  const futulink_test::RefusedFile cases[] = {
      {"", "EOF while parsing"},
      {"[", "EOF while parsing"},
      {R"({"pending":null})", "invalid type: null, expected a sequence"},
      {R"({"pending":[{"pending_id":"ab","session_edge":"Open","fire_at_utc_ms":1}]})", "missing field `order`"},
      {R"({"pending":[)" + std::string(record("")).replace(record("").find("Open"), 4, "open") + "]}",
       "unknown variant `open`"},
      {R"({"pending":[)" + std::string(record("")).replace(record("").find(R"("trd_side":1)"), 12, R"("trd_side":1.0)") +
           "]}",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"pending":[)" + record(R"(,"awaiting_reconciliation":null)") + "]}", "expected a boolean"},
      {R"({"pending":[)" + record(R"(,"fire_at_utc_ms":3)") + "]}", "duplicate field `fire_at_utc_ms`"},
      {R"({"pending":[)" + record(R"(,"bracket":{"take_profit":null})") + "]}", "missing field `run_key`"},
      {R"({"pending":[["ab","Open",1]]})", "invalid type: sequence, expected struct PersistedTimedOrder"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(refused(c.text), HasSubstr(c.error)) << c.text;
  }
}

TEST_F(TimedStateFile, TheEncoderRefusesNonFiniteNumbers) {
  futulink::TimedOrderMap pending;
  pending["ab"].order.qty = 1;
  // Establishes that this map can be encoded, so each refusal below comes from the one bad number
  // just added.
  EXPECT_TRUE(futulink::encode_timed_state(pending).has_value());
  pending["ab"].bracket = futulink::PersistedTimedBracket{"r7:AAPL", std::nullopt, futulink::PersistedOrderSpec{}};
  pending["ab"].bracket->stop_loss->trail_spread = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(futulink::encode_timed_state(pending).has_value());
  // Removes the bad child, leaving the parent's price as the only number that can cause the
  // refusal.
  pending["ab"].bracket.reset();
  pending["ab"].order.price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(futulink::encode_timed_state(pending).has_value());
}

TEST_F(TimedStateFile, AFailedRenameKeepsTheOldFile) {
  ASSERT_EQ(place("ab", kT + 1, parent()), "ok");
  const std::string before = slurp(home_.timed());
  // Moves the real file aside and puts a directory in its place. A file cannot be renamed over a
  // directory, so the save fails at its last step.
  std::filesystem::rename(home_.timed(), home_.runtime() / "saved");
  std::filesystem::create_directory(home_.timed());
  EXPECT_EQ(registry().complete("ab").error(), "Is a directory");
  EXPECT_EQ(slurp(home_.runtime() / "saved"), before);
  // The completion was rolled back in memory as well, so the order is still there to be completed
  // later.
  EXPECT_EQ(registry().pending().count("ab"), 1u);
}

}  // namespace
