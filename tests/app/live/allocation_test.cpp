// Allocations against buying power: the capacity of an account in the
// strategy's currency, the reservations of the other live sessions and the
// check; the allocations document; the broker query routing beside them.
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/live/allocation/allocation.h"
#include "app/live/allocation/allocation_commands.h"
#include "app/live/supervisor/broker_query.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/secure/secure_storage.h"
#include "support/fake_bridge/fake_bridge.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"

namespace quenlor::app {
namespace allocation_test {

using codec::JsonValue;

const zir::UtcDateTime kNow = zir::make_utc(2026, 3, 2, 15, 0);

// The account is fixed at U1, the id the reservation tests match sessions against. Leaving the
// currency out means USD; a broker that names none is written as std::nullopt or a blank string.
zir::BrokerAccountSnapshot snapshot(std::optional<double> cash, std::optional<double> available,
                                    std::optional<double> excess, std::optional<std::string> currency = "USD") {
  zir::BrokerAccountSnapshot s;
  s.account = "U1";
  s.cash_balance = cash;
  s.available_funds = available;
  s.excess_liquidity = excess;
  s.currency = std::move(currency);
  return s;
}

// The rate is in USD per one EUR and dated five minutes before kNow, so it is still fresh when the
// capacity is worked out. Without a rate the list of conversions stays empty, and differing
// currencies cannot be compared.
CapitalDenomination in(std::optional<std::string> currency, std::optional<double> usd_per_eur = std::nullopt) {
  CapitalDenomination d;
  d.capital_currency = std::move(currency);
  if (usd_per_eur) d.conversions.push_back({"USD", "EUR", *usd_per_eur, kNow - std::chrono::minutes(5)});
  return d;
}

// Success comes back as the text "no error", so a case that wrongly passes shows up as a readable
// mismatch against the expected message.
std::string capacity_failure(const zir::BrokerAccountSnapshot& s, const CapitalDenomination& d) {
  try {
    (void)allocation_capacity(s, d, kNow);
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(AllocationCapacity, BuyingPowerInTheCapitalCurrency) {
  // Both currencies are trimmed and upper-cased before they are compared, so " usd " and "usd"
  // need no conversion. The buying power is the smaller of the two amounts given, 42000 and not
  // the 50000 in cash.
  const auto usd = allocation_capacity(snapshot(50000, 42000, std::nullopt, " usd "), in("usd"), kNow);
  EXPECT_EQ(usd.account_buying_power, 42000);
  EXPECT_EQ(usd.buying_power, 42000);
  const JsonValue json = to_json(usd);
  EXPECT_EQ(json.dump(),
            R"({"account":"U1","account_currency":"USD","capital_currency":"USD","capital_currency_source":"declared",)"
            R"("account_buying_power":42000.0,"buying_power":42000.0})")
      << "no fx keys between equal currencies";
  // The smaller amount is 11000 USD; at 1.1 USD per EUR that is 11000 / 1.1 = 10000 EUR. The
  // comparison has a tolerance because 1.1 has no exact binary form.
  const auto eur = allocation_capacity(snapshot(11000, std::nullopt, 20000), in("EUR", 1.1), kNow);
  EXPECT_NEAR(eur.buying_power, 10000, 1e-9);
  EXPECT_EQ(eur.fx_rate, 1.1);
  EXPECT_EQ(eur.fx_source, std::string(kRecordedConversionSource));
  EXPECT_TRUE(eur.fx_as_of.has_value());
  // The -5 is passed over, neither taken as the minimum nor raised to zero; either of those would
  // hide the 300.
  const auto negatives = allocation_capacity(snapshot(-5, std::nan(""), 300), in("USD"), kNow);
  EXPECT_EQ(negatives.account_buying_power, 300) << "negative and NaN fields do not count";

  // The cases take away one requirement after another: a usable amount, the account's currency (a
  // blank counts as missing), the capital currency, and a rate between the two. The messages are
  // compared whole, so a change of wording must be made here as well.
  const struct {
    zir::BrokerAccountSnapshot s;
    CapitalDenomination d;
    std::string failure;
  } cases[] = {
      {snapshot(std::nullopt, std::nullopt, std::nullopt), in("USD"),
       "account snapshot has no finite non-negative cash balance, available funds, or excess liquidity; refusing "
       "real-order allocation"},
      {snapshot(100, 100, 100, " "), in("EUR"),
       "broker did not identify the currency of its account funds; refusing to compare them against the allocation"},
      {snapshot(100, 100, 100), in(std::nullopt), "Strategy capital currency unknown; re-run a currency-declared backtest"},
      {snapshot(100, 100, 100), in("EUR"),
       "account funds are in USD but the allocation is in EUR (declared): no broker USD/EUR exchange rate was recorded "
       "by the strategy's exact backtest; run it with a broker margin preview on this account before enabling Live"},
  };
  for (const auto& c : cases) EXPECT_EQ(capacity_failure(c.s, c.d), c.failure);
}

TEST(AllocationCapacity, AOneShotRunsCollateralAndCurrency) {
  // The currency is read under either spelling of its key and normalised. A blank value gives no
  // currency at all, not an empty string.
  const auto stocks = executing_run_collateral(JsonValue::parse(R"({"capital_currency":" usd "})"),
                                               {zir::Ticker::symbol("AAPL")});
  EXPECT_EQ(stocks.capital_currency, "USD");
  EXPECT_TRUE(stocks.policy.snapshots.empty());
  EXPECT_FALSE(executing_run_collateral(JsonValue::parse(R"({"capitalCurrency":"  "})"), {}).capital_currency);
}

// Sessions in the registry for the reservations (records only, no task).
struct Reservations : ::testing::Test {
  // Declared ahead of the app because members are initialised in order and TestApp takes this
  // registry in its constructor.
  std::shared_ptr<CommandRegistry> commands = [] {
    auto c = std::make_shared<CommandRegistry>();
    install_allocation_commands(*c);
    return c;
  }();
  app_testing::TestApp t{nullptr, commands};
  // The session registry is reached without naming an app, so sessions left behind would reserve
  // against the next test. The body of the destructor runs before t is destroyed, while its
  // runtime can still drive the shutdown.
  ~Reservations() override { t.app.runtime().block_on(shutdown_all_live_sessions()); }

  // The defaults, armed and Running, describe a session that reserves capital when its mode is
  // Live; the tests vary one property at a time from there.
  void add(std::string run_id, std::string provider, std::optional<std::string> account, zir::ExecutionMode mode,
           double capital, std::string currency, bool armed = true,
           LiveSessionStatus status = LiveSessionStatus::Running) {
    auto s = std::make_unique<LiveStrategySession>();
    s->run_id = run_id;
    s->label = "chart of " + run_id;
    s->shared->run_id = run_id;
    s->provider = std::move(provider);
    s->account = std::move(account);
    s->execution_mode = mode;
    s->allocated_capital = capital;
    s->capital.capital_currency = std::move(currency);
    // The session still belongs to this function alone, so the try_lock for the status below
    // cannot meet another holder. That stops being true once the session is inserted.
    s->shared->armed.store(armed);
    *s->shared->status.try_lock().value() = status;
    (void)t.app.runtime().block_on(insert_session(std::move(s)));
  }
  // Requests USD from an account with 42000 USD of buying power. The provider "TWS" and the
  // account " u1" are spelt unlike the sessions' "tws" and "U1", so a reservation is found only if
  // case and blanks are ignored.
  std::string check(double requested, std::string run_id = "me") {
    try {
      t.app.runtime().block_on(validate_allocation_against_buying_power(
          std::move(run_id), "TWS", snapshot(50000, 42000, std::nullopt), in("USD"), std::string(" u1"), requested));
      return "no error";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

TEST_F(Reservations, OtherLiveSessionsOnTheTargetReserve) {
  using zir::ExecutionMode;
  EXPECT_EQ(check(42000), "no error") << "nothing reserved; equal passes";
  // Of these six sessions the first alone reserves. The others each miss one condition: mode,
  // arming, status, account or provider. Their 99999 is above the whole 42000, so counting even
  // one of them would make the checks below fail.
  add("live", "tws", "U1", ExecutionMode::Live, 30000, "USD");
  add("paper", "tws", "U1", ExecutionMode::PaperLive, 99999, "USD");
  add("unarmed", "tws", "U1", ExecutionMode::Live, 99999, "USD", false);
  add("halted", "tws", "U1", ExecutionMode::Live, 99999, "USD", true, LiveSessionStatus::Halted);
  add("other", "tws", "U2", ExecutionMode::Live, 99999, "USD");
  add("futu", "futu", "U1", ExecutionMode::Live, 99999, "USD");
  const auto reserved =
      t.app.runtime().block_on(live_reservations("me", "tws", std::string("u1")));
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_EQ(reserved[0].run_id, "live");
  // 30000 reserved plus 12000 requested is exactly 42000, which is still allowed; half a dollar
  // more is refused.
  EXPECT_EQ(check(12000), "no error");
  EXPECT_EQ(check(12000.5),
            "over-allocation: 30000.00 USD in other live allocations + 12000.50 USD requested exceeds account buying "
            "power 42000.00 USD (42000.00 USD)");
  EXPECT_EQ(check(42000, "live"), "no error") << "a session's own allocation is not reserved against it";

  // A reservation in another currency is converted by way of the account's currency. With that
  // blank, the sum fails and names the run concerned instead of leaving its capital out.
  const std::vector<Reservation> eur = {{"r9", 100, in("EUR")}};
  try {
    (void)sum_live_allocations(eur, in("USD"), " ", {}, kNow);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "live run r9: a EUR reservation cannot be converted to USD: the broker did not identify its account "
              "currency");
  }
  // 100 EUR at 1.1 USD per EUR is 110 USD. The rate comes from the reservation's own denomination,
  // since the requesting side, in("USD"), carries none.
  EXPECT_NEAR(sum_live_allocations({{"r9", 100, in("EUR", 1.1)}}, in("USD"), "usd", {}, kNow), 110, 1e-9);
  try {
    (void)sum_live_allocations({{"r8", 1, in(" ")}}, in("USD"), "USD", {}, kNow);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "live run r8: reservation capital currency unknown");
  }
}

TEST_F(Reservations, BrokerQueriesRouteToTheSharedProvider) {
  using zir::ExecutionMode;
  AppState state;
  auto& rt = t.app.runtime();
  // Gives the refusal's text, or "no error" when a provider was returned. The Futu cases also look
  // at the trade configuration, because routing a query can bind an account to the shared
  // provider.
  const auto route = [&](std::string provider, const char* params) -> std::string {
    try {
      (void)rt.block_on(provider_for_query(state, std::move(provider), JsonValue::parse(params)));
      return "no error";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // The provider's name is matched without regard to case but is not trimmed, unlike the account
  // ids further down.
  EXPECT_EQ(route(" tws", "{}"), "Provider ' tws' does not support live mode (use tws or futu)");
  EXPECT_EQ(route("TWS", "{}"), "TWS provider not available; start the twslink first");
  EXPECT_EQ(route("futu", "{}"), "Futu provider not available; start the Futu service first");
  // A provider that serves only its cache (no bridge attached) is no broker.
  auto tws = std::make_shared<zir::TWSDataProvider>(t.root / "tws");
  **state.tws_provider.try_lock() = tws;
  auto futu = std::make_shared<zir::FutuDataProvider>(t.root / "futu");
  **state.futu_provider.try_lock() = futu;
  EXPECT_EQ(route("tws", R"({"account":"U1"})"), "TWS provider not available; start the twslink first");
  EXPECT_EQ(route("futu", R"({"accountId":"+123"})"), "Futu provider not available; start the Futu service first");
  // A configured endpoint is enough for a provider to count as attached; this test starts no
  // bridge behind these ports.
  tws->with_connection("127.0.0.1", 9, 10);
  futu->with_connection("127.0.0.1", 11, 12);
  // From here an armed session holds the TWS connector for U1. A query for "u1 " names the same
  // account once normalised and passes, while one for U2 is refused.
  add("armed", "tws", "U1", ExecutionMode::Live, 1, "USD");
  EXPECT_EQ(route("tws", R"({"account":"u1 "})"), "no error");
  EXPECT_EQ(route("tws", R"({"tradeAccount":"U2"})"),
            "provider 'tws' is already executing through account 'U1'; the shared connector supports one active "
            "account at a time");
  // The number in the first key does not lead on to tradeAccount: U2 would be refused, as just
  // above.
  EXPECT_EQ(route("tws", R"({"account":7,"tradeAccount":"U2"})"), "no error") << "a number is no account";
  EXPECT_EQ(route("tws", R"({"account":"  ","twsAccount":"U2"})"), "no error") << "blanks are no account";
  EXPECT_EQ(route("futu", R"({"accountId":"+123"})"), "no error");
  EXPECT_EQ(futu->configured_trade_config().acc_id, 123u);
  // The market is trimmed and upper-cased before it is checked, which is why " xx" is reported as
  // XX.
  EXPECT_EQ(route("futu", R"({"accountId":5,"futuMarket":" xx"})"), "Invalid Futu trade market: XX");
  EXPECT_EQ(futu->configured_trade_config().acc_id, 123u) << "a refused query binds nothing";
  EXPECT_EQ(route("futu", R"({"account":"ABC"})"), "no error");
  EXPECT_EQ(futu->configured_trade_config().acc_id, 123u) << "no id: returned unbound";

  // PaperLive and Paused sessions still occupy a provider, so f2 is listed although a paper
  // session reserves no capital. Completed f3 and unarmed f4 are left out, and so is the TWS
  // session added earlier.
  add("f1", "futu", "1", ExecutionMode::Live, 1, "USD");
  add("f2", "futu", "2", ExecutionMode::PaperLive, 1, "USD", true, LiveSessionStatus::Paused);
  add("f3", "futu", "3", ExecutionMode::Live, 1, "USD", true, LiveSessionStatus::Completed);
  add("f4", "futu", "4", ExecutionMode::Live, 1, "USD", false);
  EXPECT_EQ(rt.block_on(armed_sessions_for_provider("FUTU")), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_TRUE(rt.block_on(armed_sessions_for_provider("ib")).empty());
}

// The capacity query over an account that the other live allocations
// already exceed.
TEST_F(Reservations, TheCapacityLeftIsNeverNegative) {
  // The account has 500 in cash against a live allocation of 1000. Plain subtraction would give
  // -500; the capacity left stops at 0 while already_allocated still shows the full 1000.
  quenlor::testing::FakeBridge bridge(R"({"bridge":"tws","account":{"id":"U1","cash":500}})");
  auto state = std::make_shared<AppState>();
  auto tws = std::make_shared<zir::TWSDataProvider>(t.root / "tws");
  tws->with_connection("127.0.0.1", bridge.pub_port(), bridge.cmd_port());
  **state->tws_provider.try_lock() = tws;
  // The command takes its state from the app, so the provider placed in this AppState is the one
  // it queries.
  t.app.manage(state);
  add("live", "tws", "U1", zir::ExecutionMode::Live, 1000, "USD");
  JsonValue query = {{"provider", "tws"}, {"params", {{"account", "U1"}, {"capitalCurrency", "USD"}}}};
  const JsonValue over = t.ok("broker_allocation_capacity", query);
  EXPECT_EQ(over["buying_power"], 500.0) << over.dump();
  EXPECT_EQ(over["already_allocated"], 1000.0);
  EXPECT_EQ(over["available_to_allocate"], 0.0);
  // Leaving out the asking run removes its 1000 from the sum, and 500 - 0 leaves the whole amount
  // free.
  query["params"]["excludeRunId"] = "live";
  const JsonValue own = t.ok("broker_allocation_capacity", query);
  EXPECT_EQ(own["already_allocated"], 0.0) << "the session asking for its own allocation";
  EXPECT_EQ(own["available_to_allocate"], 500.0);
}

struct Document : ::testing::Test {
  std::shared_ptr<CommandRegistry> commands = [] {
    auto c = std::make_shared<CommandRegistry>();
    install_allocation_commands(*c);
    return c;
  }();
  app_testing::TestApp t{nullptr, commands};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // The app shares this pointer, so a test can sign a user in later by writing to state and the
  // commands will see it.
  Document() { t.app.manage(state); }
};

TEST_F(Document, AllocationsAreTheSignedInUsersOwn) {
  EXPECT_EQ(t.error("allocation_read"), "not authenticated");
  EXPECT_EQ(t.error("allocation_write", {{"data", {{"allocations", JsonValue::object()}}}}), "not authenticated");
  // Signing in takes two values, the user id and the master key. The id also names the directory
  // in which the document is looked for below.
  state->active_user_id.write(std::string("u1"));
  state->master_key.write(MasterKey::generate());
  // A user who has stored nothing reads an empty set of allocations, not an error.
  EXPECT_EQ(t.ok("allocation_read"), JsonValue::parse(R"({"allocations":{}})"));
  // The "extra" key is no allocation, yet it has to survive: the document is stored, returned and
  // announced as it was given.
  const JsonValue doc = JsonValue::parse(R"({"allocations":{"ws::s1":{"capital":5000}},"extra":[1,2]})");
  EXPECT_TRUE(t.ok("allocation_write", {{"data", doc}}).is_null());
  EXPECT_EQ(t.ok("allocation_read"), doc);
  // One event in the whole test: the write refused before sign-in and the reads announce nothing.
  const auto events = t.sink->named("live-allocation-updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, doc);
  const auto file = t.root / "data" / "users" / "u1" / "strategy-allocations.enc";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("ws::s1"), std::string::npos) << "stored encrypted";
}

}  // namespace allocation_test
}  // namespace quenlor::app
