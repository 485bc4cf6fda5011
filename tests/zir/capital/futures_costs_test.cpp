// Futures trading costs settled before a run: explicit, script-set and
// broker-estimated commissions, the refusals, and the summary's JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/codec/record.h"
#include "zir/capital/futures_costs.h"
#include "zir/error/interpreter_error.h"
#include "zir/error/zir_error.h"

namespace zir::futures_costs_test {

using futures_costs::FuturesCostPlan;
using futures_costs::prepare;

// Test double that knows two futures symbols. A symbol missing from the map yields no point value,
// which is how the YM=F case further down reaches the unresolved_contract source; adding YM=F here
// would break that case.
class PointValues final : public InstrumentReference {
 public:
  std::map<std::string, double> values = {{"ES=F", 50}, {"NQ=F", 20}};
  std::optional<double> point_value(const Ticker& ticker) const override {
    auto found = values.find(ticker.to_string());
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
};

// None of these three scripts ends in a newline, so the expected text of an appended block has to
// begin with one.
const std::string kPlain = "Buy = C > O;\nSell = C < O;";
const std::string kOwnCosts = kPlain + "\nSetOption(\"CommissionMode\", 2);\nSetOption(\"CommissionAmount\", 1);";
// Half a configuration: a mode without an amount. The default futures universe refuses it, while a
// universe of stocks only lets it through unchanged.
const std::string kModeOnly = kPlain + "\nSetOption(\"CommissionMode\", 3);";

std::vector<Ticker> tickers(std::initializer_list<const char*> symbols) {
  std::vector<Ticker> out;
  for (const char* symbol : symbols) out.push_back(Ticker::symbol(symbol));
  return out;
}

// Fills in just the commission estimate and leaves the margin figures at their defaults. A side
// may be passed as NaN, which is how an estimate with one usable side is built below.
FuturesMarginSnapshot with_estimate(double long_side, double short_side) {
  FuturesMarginSnapshot snapshot;
  FuturesCommissionEstimate estimate;
  estimate.long_per_contract = long_side;
  estimate.short_per_contract = short_side;
  estimate.currency = "USD";
  estimate.source = "broker what-if";
  snapshot.commission_estimate = estimate;
  return snapshot;
}

// Holds the inputs of one prepare() call, so a test changes only the fields it is about. With the
// defaults, both futures have point values but nothing supplies a cost, so an untouched CostRun is
// refused rather than settled.
struct CostRun {
  std::string script = kPlain;
  std::vector<Ticker> universe = tickers({"ES=F", "NQ=F"});
  FuturesCollateralPolicy policy;
  std::optional<double> commission;
  bool bps = false;
  std::shared_ptr<PointValues> facts = std::make_shared<PointValues>();

  FuturesCostPlan plan() const { return prepare(script, universe, policy, commission, bps, facts); }
  // Reduces both exception types to their text. A run that succeeds gives "(no error)", which
  // equals none of the expected messages, so a missing refusal fails the same comparison as a
  // wrong one.
  std::string error() const {
    try {
      (void)plan();
    } catch (const InterpreterError& error) {
      return error.text();
    } catch (const ZirError& error) {
      return error.text();
    }
    return "(no error)";
  }
};

// Shared by the explicit and the broker-estimated paths. Both spread one per-contract figure over
// the whole universe, so both refuse stocks beside futures; the explicit path refuses an empty
// universe with it too.
const std::string kFuturesOnly =
    "Runtime error: Per-contract futures commission requires a futures-only universe; use explicit script or "
    "basis-point costs for mixed portfolios";

TEST(FuturesCosts, AnExplicitCommissionIsAppended) {
  CostRun run;
  run.commission = 2.5;
  const FuturesCostPlan plan = run.plan();
  EXPECT_EQ(plan.commission_per_contract, 2.5);
  // The script's own text is kept unchanged and the resolved settings follow it, with mode 3 as
  // the per-contract mode.
  EXPECT_EQ(plan.script, kPlain +
                             "\n// Resolved futures commission: per contract per order side\n"
                             "SetOption(\"CommissionMode\", 3);\nSetOption(\"CommissionAmount\", 2.5);\n");
  // The complete JSON text is compared, so key order and wording are fixed as well. The estimates
  // key appears as an empty array here, whereas plans that leave costs to the script omit it.
  EXPECT_EQ(quenlor::codec::to_json_text(plan.trading_costs),
            R"({"source":"explicit_per_contract","commission_mode":3,"commission_per_contract":2.5,)"
            R"("unit":"contract currency per contract per order side",)"
            R"("selection":"uniform maximum of valid BUY/SELL estimates when sourced from broker","estimates":[],)"
            R"("zero_commission":false,"slippage":"not modeled by this per-contract commission assumption",)"
            R"("assumption":"Current estimated commission when broker-sourced; not a historical execution bill or a )"
            R"(guarantee of fees/slippage."})");
  // The script's own settings do not matter with an explicit figure.
  run.script = kOwnCosts;
  // kOwnCosts sets both mode 2 and amount 1, a complete configuration that would count as
  // explicit_script if no commission were passed.
  EXPECT_EQ(run.plan().trading_costs.source, "explicit_per_contract");
}

TEST(FuturesCosts, AnExplicitZeroAndTheWrittenNumber) {
  struct Case {
    double c;
    std::string text;
  };
  // The number goes into script source, so its written form matters: negative zero loses its sign,
  // 3 gets no decimal point, and 1e20 is spelled out in 21 digits without an exponent.
  for (const Case& c : {Case{0, "0"}, Case{-0.0, "0"}, Case{3, "3"}, Case{0.85, "0.85"}, Case{1e20, "100000000000000000000"}}) {
    CostRun run;
    run.commission = c.c;
    const FuturesCostPlan plan = run.plan();
    EXPECT_TRUE(plan.script.ends_with("SetOption(\"CommissionAmount\", " + c.text + ");\n")) << plan.script;
    // Negative zero compares equal to 0, so it also has to set the flag.
    EXPECT_EQ(plan.trading_costs.zero_commission, c.c == 0);
  }
}

TEST(FuturesCosts, ExplicitRefusalsInOrder) {
  struct Case {
    const char* name;
    std::vector<Ticker> universe;
    double c;
    bool bps;
    std::string error;
  };
  const std::string invalid = "Runtime error: commission_per_contract must be finite and nonnegative";
  // The third case is wrong in two ways, universe and value, and pins that the universe is checked
  // first. The value 1e100 is finite and nonnegative, yet it is refused with the same message as
  // NaN and infinity.
  const std::vector<Case> cases = {
      {"empty universe", {}, 1, false, kFuturesOnly},
      {"mixed universe", tickers({"ES=F", "AAPL"}), 1, false, kFuturesOnly},
      {"mixed universe before a bad value", tickers({"ES=F", "AAPL"}), -1, false, kFuturesOnly},
      {"negative", tickers({"ES=F"}), -1, false, invalid},
      {"NaN", tickers({"ES=F"}), std::numeric_limits<double>::quiet_NaN(), false, invalid},
      {"infinite", tickers({"ES=F"}), INFINITY, false, invalid},
      {"too large", tickers({"ES=F"}), 1e100, false, invalid},
      {"with bps costs", tickers({"ES=F"}), 1, true,
       "Runtime error: commission_per_contract cannot be combined with validation commission_bps/slippage_bps; "
       "select one cost model"},
  };
  for (const Case& c : cases) {
    CostRun run;
    run.universe = c.universe;
    run.commission = c.c;
    run.bps = c.bps;
    EXPECT_EQ(run.error(), c.error) << c.name;
  }
}

TEST(FuturesCosts, LeftToTheScript) {
  struct Case {
    const char* name;
    std::vector<Ticker> universe;
    std::string script;
    bool bps;
    std::string source;
  };
  // Each row stops at a different reason to leave the script alone. YM=F has no point value, so
  // its run ends as unresolved_contract instead of being refused for lacking a cost. The last row
  // shows that a mixed universe is accepted once the script sets both mode and amount.
  const std::vector<Case> cases = {
      {"bps costs", tickers({"ES=F"}), kPlain, true, "explicit_bps"},
      {"stocks only", tickers({"AAPL", "MSFT"}), kModeOnly, false, "script_or_default"},
      {"empty universe", {}, kPlain, false, "script_or_default"},
      {"no point value", tickers({"ES=F", "YM=F"}), kPlain, false, "unresolved_contract"},
      {"the script's own", tickers({"ES=F", "AAPL"}), kOwnCosts, false, "explicit_script"},
  };
  for (const Case& c : cases) {
    CostRun run;
    run.universe = c.universe;
    run.script = c.script;
    run.bps = c.bps;
    const FuturesCostPlan plan = run.plan();
    EXPECT_EQ(plan.trading_costs.source, c.source) << c.name;
    EXPECT_EQ(plan.script, c.script) << c.name;
    EXPECT_FALSE(plan.commission_per_contract) << c.name;
    // With the costs left to the script, source is the only key written; the absent members are
    // dropped, not written as null.
    EXPECT_EQ(quenlor::codec::to_json_text(plan.trading_costs), R"({"source":")" + c.source + R"("})") << c.name;
  }
}

TEST(FuturesCosts, BrokerEstimates) {
  CostRun run;
  run.policy.snapshots["ES=F"] = with_estimate(2.1, 2.4);
  // A NaN side is passed over without losing the other one. The usable figures are 2.1, 2.4 and
  // 2.25, and their maximum, 2.4, becomes the single commission for both contracts.
  run.policy.snapshots["NQ=F"] = with_estimate(2.25, std::numeric_limits<double>::quiet_NaN());
  const FuturesCostPlan plan = run.plan();
  EXPECT_EQ(plan.commission_per_contract, 2.4);
  EXPECT_EQ(plan.trading_costs.source, "broker_estimate");
  // The estimates are optional, so their presence and count are asserted before the elements are
  // read.
  ASSERT_TRUE(plan.trading_costs.estimates);
  ASSERT_EQ(plan.trading_costs.estimates->size(), 2U);
  EXPECT_EQ((*plan.trading_costs.estimates)[0].ticker, "ES=F");
  EXPECT_EQ((*plan.trading_costs.estimates)[1].ticker, "NQ=F");
  EXPECT_TRUE(plan.script.ends_with("SetOption(\"CommissionAmount\", 2.4);\n"));
  const std::string json = quenlor::codec::to_json_text(plan.trading_costs);
  EXPECT_NE(json.find(R"("estimates":[{"ticker":"ES=F","estimate":{"long_per_contract":2.1,"short_per_contract":2.4,)"
                      R"("currency":"USD",)"),
            std::string::npos)
      << json;
}

TEST(FuturesCosts, BrokerRefusals) {
  const std::string unspecified =
      "Runtime error: Futures trading costs are unspecified for ES=F, and no usable broker commission estimate is "
      "available. Supply commission_per_contract in the contract currency (per contract per order side), or "
      "explicit SetOption(\"CommissionMode\", ...)/SetOption(\"CommissionAmount\", ...). Use an explicit zero only "
      "for an intentional cost-free diagnostic run.";
  CostRun none;
  // No snapshots are set, so both contracts lack an estimate; the message names ES=F, the first in
  // the universe.
  EXPECT_EQ(none.error(), unspecified);
  // A snapshot without an estimate is no better.
  CostRun without_estimate;
  without_estimate.policy.snapshots["ES=F"] = FuturesMarginSnapshot{};
  // NQ=F has a usable estimate here, but it does not make up for ES=F: one contract without an
  // estimate refuses the whole run.
  without_estimate.policy.snapshots["NQ=F"] = with_estimate(1, 1);
  EXPECT_EQ(without_estimate.error(), unspecified);

  CostRun mixed;
  mixed.universe = tickers({"ES=F", "AAPL"});
  // The future's estimate is usable, so the refusal comes from the stock beside it.
  mixed.policy.snapshots["ES=F"] = with_estimate(1, 1);
  EXPECT_EQ(mixed.error(), kFuturesOnly);

  CostRun incomplete;
  incomplete.script = kModeOnly;
  EXPECT_EQ(incomplete.error(),
            "Runtime error: Incomplete futures commission configuration: set both CommissionMode and "
            "CommissionAmount, or supply commission_per_contract");

  CostRun broken;
  broken.script = "Buy = (C > ;";
  // The doctor's own error.
  EXPECT_NE(broken.error().find("Failed to parse ZIR script: "), std::string::npos) << broken.error();
}

}  // namespace zir::futures_costs_test
