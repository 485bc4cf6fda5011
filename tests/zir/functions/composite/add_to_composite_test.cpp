// AddToComposite: its argument rules, when it acts, what it adds (one row per
// ticker of a batch), and runs building composites at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zir/functions/composite/composite_handlers.h"
#include "zir/functions/cross_symbol_support.h"

namespace zir {
namespace {

using testing::call_error;
using testing::call_handler;
using testing::context_on;
using testing::FakeProvider;

// A fresh composite name per call: the store is the process's.
std::string fresh_name(const char* stem) {
  // One counter serves the whole process and all stems, so two tests that pick the same stem still
  // get different names; being atomic, it also stays correct if threads ask at once.
  static std::atomic<int> counter{0};
  // fetch_add gives the value before the increment: the very first call with "args" yields
  // "~args0", and the next call, whatever its stem, ends in 1.
  return std::string("~") + stem + std::to_string(counter.fetch_add(1));
}

// Supplies tickers A and B on the same four dates and SHORT with one bar fewer, plus helpers to
// enter a run and to read a composite back. The store outlives a fixture object, so each test that
// sets a run id uses numbers of its own.
class AddToComposite : public ::testing::Test {
 protected:
  AddToComposite() : provider_(std::make_shared<FakeProvider>()) {
    provider_->add("A", testing::series(4, 1'704'153'600, 86'400, 10));
    provider_->add("B", testing::series(4, 1'704'153'600, 86'400, 100));
    provider_->add("SHORT", testing::series(3, 1'704'153'600, 86'400, 1));
  }
  // Action 3 is a pass in which the handler acts even with flags 0. Contexts made with the same
  // run number add into the same composites, and different numbers keep them apart.
  ZirContext scan(const std::string& symbol, std::uint64_t run) {
    ZirContext context = context_on(provider_, symbol);
    context.set_status("action", Value(3));
    context.set_option("__run_id", Value(static_cast<std::int64_t>(run)));
    return context;
  }
  // Looks the composite up as the handler files it, by run id and a key made from the name and the
  // current request. The request is dereferenced unchecked, so the context needs a current ticker
  // or batch first. An empty result means that nothing was added.
  std::optional<CompositeData> built(ZirContext& context, const std::string& name) {
    const std::uint64_t run = run_id_from_option(context.get_option("__run_id"));
    return composite_store().get(run, composite_key_from_request(name, *context.data().current_request()));
  }

  std::shared_ptr<FakeProvider> provider_;
};

// Each refusal must come before anything reaches the store. All rows share one context and one
// name, so a row that did write would also fail the store check of the rows after it.
TEST_F(AddToComposite, ArgumentErrorsWriteNothing) {
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  const std::string name = fresh_name("args");
  const std::string invalid = "Invalid arguments for function ADDTOCOMPOSITE: ";
  // The field must be exactly one known letter: "" and "CL" get the general message, while "1" and
  // "2" are recognised and refused with a message of their own. Flags given as the text "8" are
  // not parsed into a number.
  const Case cases[] = {
      {{Value(1), Value(name)}, invalid + "Expected at least (ArrayOrScalar, String, String, [flags])"},
      {{Value(1), Value(5), Value("C")}, invalid + "Second argument must be a string composite ticker symbol"},
      {{Value(1), Value(name), Value(5)}, invalid + "Third argument must be a string field code (O,H,L,C,V,I,X)"},
      {{Value(1), Value(name), Value("1")},
       "Runtime error: Aux1/Aux2 composite fields are not supported (use O/H/L/C/V/I/X)"},
      {{Value(1), Value(name), Value("2")},
       "Runtime error: Aux1/Aux2 composite fields are not supported (use O/H/L/C/V/I/X)"},
      {{Value(1), Value(name), Value("")}, invalid + "Field must be one of: O,H,L,C,V,I,X,1,2"},
      {{Value(1), Value(name), Value("CL")}, invalid + "Field must be one of: O,H,L,C,V,I,X,1,2"},
      {{Value(1), Value(name), Value("C"), Value("8")}, invalid + "Flags must be a number"},
      {{Value("x"), Value(name), Value("C")}, invalid + "First argument must be an array or scalar (number/bool)"},
      {{Value(Tuple{}), Value(name), Value("C")}, invalid + "First argument must be an array or scalar (number/bool)"},
      {{Value(1), Value(name), Value("C"), Value(256)},
       "Runtime error: atcFlagNormalize is only supported with field \"I\" in this interpreter"},
  };
  ZirContext context = scan("A", 9001);
  for (const Case& c : cases) {
    EXPECT_EQ(call_error(context, handle_add_to_composite, c.arguments), c.error);
    EXPECT_FALSE(built(context, name)) << c.error;
  }
}

TEST_F(AddToComposite, ActsOnlyInThePassesItsFlagsEnable) {
  struct Case {
    std::optional<Value> action;
    std::int64_t flags;
    bool acts;
  };
  const Case cases[] = {
      {Value(3), 0, true},       {Value(3), 7, true},          {Value(3.7), 0, true},
      {Value(4), 7, false},      {Value(4), 16, true},         {Value(5), 7, false},
      {Value(5), 8, true},       {Value(6), 64, true},         {Value(6), 8, false},
      {Value(1), 7, false},      {Value(1), 128, true},        {Value(2), 255, false},
      {Value("3"), 255, false},  {std::nullopt, 255, false},
  };
  for (const Case& c : cases) {
    ZirContext context = context_on(provider_, "A");
    context.set_option("__run_id", Value(9002));
    if (c.action) context.set_status("action", *c.action);
    // The rows share run 9002, so each needs its own name; otherwise a composite left by a row
    // that acts would be found by a later row that must not act.
    const std::string name = fresh_name("action");
    // The handler returns Null whether it acted or not, so only the store lookup below tells the
    // two apart.
    EXPECT_TRUE(call_handler(context, handle_add_to_composite, {Value(1), Value(name), Value("C"), Value(c.flags)})
                    .is_null());
    EXPECT_EQ(built(context, name).has_value(), c.acts) << (c.action ? c.action->debug_string() : "none") << " "
                                                        << c.flags;
  }
}

// A scalar is spread over the four bars and an array adds bar by bar; true counts as 1, false and
// Null as 0. Zeros still create the composite, which the unchecked dereference of the result
// relies on.
TEST_F(AddToComposite, WhatEachKindOfValueAdds) {
  struct Case {
    Value value;
    std::vector<double> close;
  };
  const Case cases[] = {
      {Value(2), {2, 2, 2, 2}},
      {Value(2.5), {2.5, 2.5, 2.5, 2.5}},
      {Value(true), {1, 1, 1, 1}},
      {Value(false), {0, 0, 0, 0}},
      {Value::null(), {0, 0, 0, 0}},
      {Value(Array::from_list<std::int64_t>({1, 2, 3, 4})), {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    ZirContext context = scan("A", 9003);
    const std::string name = fresh_name("kinds");
    // The field code is given in lower case here and must still reach the close series.
    call_handler(context, handle_add_to_composite, {c.value, Value(name), Value("c")});
    EXPECT_EQ(built(context, name)->close, c.close) << c.value.debug_string();
  }
}

TEST_F(AddToComposite, FlagsAreTruncatedAndTheSymbolKeepsItsCase) {
  ZirContext context = context_on(provider_, "A");
  context.set_status("action", Value(5));
  context.set_option("__run_id", Value(9004));
  const std::string name = fresh_name("case");
  // Action 5 needs bit 8, which 8.9 supplies once cut to 8. Rounding to 9 would also set that bit,
  // so the stored flags are compared with 8 further down to tell the two apart.
  call_handler(context, handle_add_to_composite, {Value(1), Value(name), Value("I"), Value(8.9)});
  std::string lower = name;
  // std::tolower is only defined for values that fit an unsigned char (or EOF), hence the cast
  // before the call.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower += "x";
  call_handler(context, handle_add_to_composite, {Value(7), Value(lower), Value("I"), Value(8.9)});
  EXPECT_EQ(built(context, name)->open_interest, (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(built(context, name)->flags, 8);
  EXPECT_EQ(built(context, lower)->open_interest, (std::vector<double>{7, 7, 7, 7}));
}

TEST_F(AddToComposite, EveryTickerOfARunAddsIntoOneComposite) {
  const std::string name = fresh_name("count");
  for (const char* symbol : {"A", "B"}) {
    ZirContext context = scan(symbol, 9005);
    call_handler(context, handle_add_to_composite, {Value(1), Value(name), Value("I")});
    call_handler(context, handle_add_to_composite,
                 {context.get_reserved_variable(ReservedVariable::Close), Value(name), Value("C")});
  }
  // A new context on A reads what both A and B added: the key depends on the request and the name,
  // not on which ticker is current.
  ZirContext reader = scan("A", 9005);
  EXPECT_EQ(built(reader, name)->open_interest, (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(built(reader, name)->close, (std::vector<double>{110, 112, 114, 116}));
}

TEST_F(AddToComposite, TheCompositesOwnTickerAddsNothingInACompositeGroup) {
  // The provider must serve a ticker with the composite's own name, because the rule under test
  // compares the current ticker with the composite being built. That is why the name is fixed
  // here.
  provider_->add("~SELF", testing::series(4, 1'704'153'600, 86'400, 5));
  ZirContext context = scan("~SELF", 9006);
  // With flag 2 the ticker is left out of its own composite; with flags 0 the same call adds. The
  // flag 2 call has to come first, since the later one leaves a composite in the store.
  call_handler(context, handle_add_to_composite, {Value(1), Value("~SELF"), Value("C"), Value(2)});
  EXPECT_FALSE(built(context, "~SELF"));
  call_handler(context, handle_add_to_composite, {Value(1), Value("~SELF"), Value("C"), Value(0)});
  EXPECT_TRUE(built(context, "~SELF"));
}

// Shows the order of the checks: bars are asked for first, and only when they are present does the
// missing request show.
TEST_F(AddToComposite, WithoutBarsOrRequestItFailsClearly) {
  ZirContext bare;
  bare.set_status("action", Value(3));
  EXPECT_EQ(call_error(bare, handle_add_to_composite, {Value(1), Value("~N"), Value("C")}),
            "Runtime error: No current ticker data available (AddToComposite requires data)");
  // Installs A's bars without setting a request, so the second call gets past the bar check and
  // stops at the request.
  bare.data().install_current_data(context_on(provider_, "A").data().current_data(), std::string("A"));
  EXPECT_EQ(call_error(bare, handle_add_to_composite, {Value(1), Value("~N"), Value("C")}),
            "Runtime error: No data request available");
}

// In a ticker batch each ticker adds its own row on its own dates.
TEST_F(AddToComposite, EveryRowOfABatchAdds) {
  ZirContext context(provider_);
  // Makes both tickers current in one context, so Close below has one row per ticker and a single
  // call adds both rows.
  context.data().set_current_tickers(testing::symbols_of({"A", "B"}), testing::cross_start(), testing::cross_end(),
                                     BarSize::Kind::Daily);
  context.set_status("action", Value(3));
  context.set_option("__run_id", Value(9007));
  const std::string name = fresh_name("batch");
  call_handler(context, handle_add_to_composite,
               {context.get_reserved_variable(ReservedVariable::Close), Value(name), Value("C")});
  // A scalar counts once for each row, so one call in a batch of two gives 2 per bar, the same as
  // two single-ticker contexts calling once each.
  call_handler(context, handle_add_to_composite, {Value(1), Value(name), Value("I")});
  EXPECT_EQ(built(context, name)->close, (std::vector<double>{110, 112, 114, 116}));
  EXPECT_EQ(built(context, name)->open_interest, (std::vector<double>{2, 2, 2, 2}));
}

// A has four bars and SHORT three, so the rows disagree on their dates. The call must fail without
// leaving A's row behind, although that row alone would have been accepted.
TEST_F(AddToComposite, ABatchOfTickersOnDifferentDatesIsRefusedWhole) {
  ZirContext context(provider_);
  context.data().set_current_tickers(testing::symbols_of({"A", "SHORT"}), testing::cross_start(),
                                     testing::cross_end(), BarSize::Kind::Daily);
  context.set_status("action", Value(3));
  context.set_option("__run_id", Value(9008));
  const std::string name = fresh_name("ragged");
  EXPECT_EQ(call_error(context, handle_add_to_composite, {Value(1), Value(name), Value("I")}),
            "Runtime error: Composite date series mismatch (composite created with different range)");
  EXPECT_FALSE(built(context, name));
}

// Two runs at once, each with two ticker threads, building a composite of
// the same name: each sees only its own sums; a run that fails leaves
// nothing behind.
TEST_F(AddToComposite, RunsAtOnceKeepTheirSumsApart) {
  const std::string name = fresh_name("parallel");
  std::vector<std::thread> threads;
  for (const std::int64_t run : {9101, 9102}) {
    for (const char* symbol : {"A", "B"}) {
      // run and symbol are copied because the loops move on while the threads work. The name is
      // taken by reference, which holds because the threads are joined before it goes out of
      // scope.
      threads.emplace_back([this, run, symbol, &name] {
        ZirContext context = scan(symbol, static_cast<std::uint64_t>(run));
        for (int i = 0; i < 50; ++i) {
          // Adds 1 in run 9101 and 2 in run 9102. Two tickers times 50 calls give 100 and 200 per
          // bar; a lost update or a mix of the runs would change these sums.
          call_handler(context, handle_add_to_composite, {Value(run - 9100), Value(name), Value("I")});
        }
      });
    }
  }
  // Reading before every thread has finished would see partial sums.
  for (std::thread& thread : threads) thread.join();
  ZirContext first = scan("A", 9101);
  ZirContext second = scan("A", 9102);
  EXPECT_EQ(built(first, name)->open_interest, (std::vector<double>{100, 100, 100, 100}));
  EXPECT_EQ(built(second, name)->open_interest, (std::vector<double>{200, 200, 200, 200}));
  // Cleanup works by run id alone: the composite of the same name in run 9101 must survive it.
  composite_store().cleanup_run(9102);  // the second run failed
  EXPECT_FALSE(built(second, name));
  EXPECT_TRUE(built(first, name));
  composite_store().cleanup_run(9101);
}

// The add comes before the failing statement, so the composite has been built by the time the
// error ends the script. The cleanup callback that run_with_library installs must then drop it.
TEST_F(AddToComposite, AScriptThatFailsReleasesItsComposites) {
  const std::string name = fresh_name("failing");
  const ScriptOutcome outcome =
      testing::run_with_library("AddToComposite(C, \"" + name + "\", \"C\", 0); x = nothing + 1;", provider_, "A",
                                [](ZirContext& context) { context.set_status("action", Value(3)); });
  // The failure must fall in the run stage; a script refused earlier would never have called the
  // built-in, and the empty store would prove nothing.
  EXPECT_EQ(outcome.stage, ScriptOutcome::Stage::Run);
  const std::uint64_t run = run_id_from_option(outcome.context.get_option("__run_id"));
  // The id was assigned during the run, not by this test. Without a real one, the lookup below
  // would miss for the wrong reason.
  ASSERT_NE(run, 0u);
  EXPECT_FALSE(composite_store().get(
      run, composite_key_from_request(name, *outcome.context.data().current_request())));
}

}  // namespace
}  // namespace zir
