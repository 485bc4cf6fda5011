/*
 * Exercises the switch from a run's own price data to another symbol's bars and back, using a fake
 * provider as the data source. The fixture loads the run's own bars first, so a switch has
 * something to save. A switch then fetches bars, pushes the current prices on a stack and installs
 * the fetched ones, and a pop undoes the latest switch. The provider's call count and recorded
 * requests show whether data was fetched or was already held.
 */
#include <gtest/gtest.h>

#include "context_fixtures.h"
#include "fake_provider.h"

namespace zir {
namespace {

using testing::error_text;
using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

constexpr const char* kNothingSaved =
    "Runtime error: No saved price data to restore. RestorePriceArrays() called without matching SetForeign()";

class Foreign : public ::testing::Test {
 protected:
  // The bars start at 1704153600, midnight UTC on 2 January 2024, and step by 86400 seconds, one
  // day. The symbols are added before set_current_ticker because that call already requests OWN;
  // the lazy-fetch test counts it as provider call 1.
  Foreign() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {
    provider_->add("OWN", series(5, 1'704'153'600, 86'400, 10));
    provider_->add("A", series(5, 1'704'153'600, 86'400, 20));
    provider_->add("B", series(5, 1'704'153'600, 86'400, 30));
    context_.data().set_current_ticker(Ticker::symbol("OWN"), run_start(), run_end(), BarSize::Kind::Daily);
  }

  SharedTickerData fetch(std::string_view symbol) {
    return context_.data().get_or_fetch_foreign_data(symbol, BarSize::Kind::Daily, run_start(), run_end());
  }
  void preload(std::vector<std::string> symbols) {
    context_.data().preload_foreign_symbols(symbols, BarSize::Kind::Daily, run_start(), run_end());
  }
  // What SetForeign does with a symbol's bars.
  void set_foreign(const char* symbol) {
    // The push has to come before the replacement, since it saves whatever is current at that
    // moment. ASSERT_NE returns from this helper alone, so a null fetch leaves the stack and the
    // current data untouched.
    SharedTickerData data = fetch(symbol);
    ASSERT_NE(data, nullptr);
    context_.data().push_current_prices();
    context_.data().set_current_data_from_foreign(data, Ticker::symbol(symbol));
  }
  double first_close() const { return context_.data().current_data()->close.element_f64(0); }

  // Declared before context_ because members are built in declaration order and context_ is
  // constructed from it.
  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
};

// The second failure shows that a pop removes the entry it restores, so the same prices cannot be
// restored twice.
TEST_F(Foreign, RestoringWithNothingSavedFailsAlsoAfterAMatchedPair) {
  EXPECT_EQ(error_text([&] { context_.data().pop_and_restore_prices(); }), kNothingSaved);
  set_foreign("A");
  context_.data().pop_and_restore_prices();
  EXPECT_EQ(error_text([&] { context_.data().pop_and_restore_prices(); }), kNothingSaved);
}

// The saved depth goes 0, 1, 2 and back to 0. The first pop brings back A (first close 20), not
// OWN, and the ticker has to follow the bars at both steps.
TEST_F(Foreign, NestedSwitchesUnwindInOrder) {
  const auto own = context_.data().current_data();
  set_foreign("A");
  set_foreign("B");
  EXPECT_EQ(first_close(), 30);
  context_.data().pop_and_restore_prices();
  EXPECT_EQ(first_close(), 20);
  EXPECT_EQ(context_.data().current_ticker_text(), std::optional<std::string>("A"));
  context_.data().pop_and_restore_prices();
  EXPECT_EQ(context_.data().current_data(), own);
  EXPECT_EQ(context_.data().current_ticker(), std::optional<Ticker>(Ticker::symbol("OWN")));
  EXPECT_EQ(context_.data().saved_prices_depth(), 0u);
}

TEST_F(Foreign, ACloseAssignedBeforeSetForeignIsNoLongerShadowed) {
  context_.set_reserved_variable(ReservedVariable::Close, Value(1.5));
  set_foreign("A");
  EXPECT_EQ(testing::doubles(context_.script_reserved_variable(ReservedVariable::Close)).at(0), 20);
}

TEST_F(Foreign, ABlankSymbolIsNeverFetched) {
  const std::size_t calls = provider_->calls();
  EXPECT_EQ(fetch("  \t"), nullptr);
  EXPECT_EQ(provider_->calls(), calls);
}

// One failing symbol does not stop the others: B and C are joined into a single error with "; ",
// while A stays stored. The unchanged call count afterwards proves that neither the lookup nor a
// second preload of A goes back to the provider.
TEST_F(Foreign, PreloadKeepsTheSuccessesAndReportsEveryFailure) {
  provider_->fail("B", "boom");
  provider_->fail("C", "gone");
  EXPECT_EQ(error_text([&] { preload({"A", "B", "C"}); }),
            "Runtime error: Failed to preload foreign symbol data: B: Runtime error: boom; C: Runtime error: gone");
  const std::size_t calls = provider_->calls();
  EXPECT_NE(context_.data().get_foreign_data_mut("A", BarSize::Kind::Daily, run_start(), run_end()), nullptr);
  preload({"A"});
  EXPECT_EQ(provider_->calls(), calls);
}

TEST_F(Foreign, ForeignRequestsAskForSplitAndDividendAdjustment) {
  EXPECT_EQ(context_.data().current_request()->adjust_type, AdjustType::Split);
  preload({"A"});
  EXPECT_EQ(provider_->requests().back().adjust_type, AdjustType::SplitAndDividend);
  EXPECT_EQ(provider_->requests().back().timezone, std::nullopt);
  EXPECT_EQ(context_.data().foreign_request("ES=F", BarSize::Kind::Daily, run_start(), run_end()).timezone,
            std::optional<std::string>("US/Eastern"));
}

// The refusal while lazy fetching is off is not remembered as a failure, because the same symbol
// is fetched once the flag is back on.
TEST_F(Foreign, ASymbolThePreloadMissedIsFetchedOnlyWhenBlockingIsAllowed) {
  context_.data().set_lazy_foreign_fetch(false);
  EXPECT_EQ(fetch("A"), nullptr);
  EXPECT_EQ(provider_->calls(), 1u);
  context_.data().set_lazy_foreign_fetch(true);
  EXPECT_NE(fetch("A"), nullptr);
  EXPECT_EQ(provider_->calls(), 2u);
  provider_->fail("B", "down");
  EXPECT_EQ(fetch("B"), nullptr);  // a failed lazy fetch is reported as unavailable, not thrown
}

TEST_F(Foreign, TheCompositeStoreIsAskedBeforeTheProvider) {
  int asked = 0;
  // The return type is spelled out because the branches return different types, which a lambda
  // cannot deduce.
  context_.data().set_composite_source([&](std::string_view symbol, BarSize, UtcDateTime, UtcDateTime) -> SharedTickerData {
    ++asked;
    if (symbol == "~BREADTH") return series(2, 1'704'153'600, 86'400, 7);
    if (symbol == "~BROKEN") throw InterpreterError::runtime("store broken");
    return nullptr;
  });
  const SharedTickerData breadth = context_.data().get_foreign_data_mut("~BREADTH", BarSize::Kind::Daily, run_start(), run_end());
  ASSERT_NE(breadth, nullptr);
  EXPECT_EQ(breadth->close.element_f64(0), 7);
  EXPECT_EQ(context_.data().get_foreign_data_mut("~BROKEN", BarSize::Kind::Daily, run_start(), run_end()), nullptr);

  // A lookup turns the store's exception into null, but a preload passes it on with its own text,
  // without the prefix used for provider failures. It does so before requesting A, even though A
  // is listed first.
  const std::size_t calls = provider_->calls();
  EXPECT_EQ(error_text([&] { preload({"A", "~BROKEN"}); }), "Runtime error: store broken");
  EXPECT_EQ(provider_->calls(), calls);  // nothing fetched
  EXPECT_GT(asked, 0);
}

}  // namespace
}  // namespace zir
