#include "zir/analysis/foreign_symbols.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parse_support.h"
#include "support/bounded_child.h"
#include "support/thread_stack.h"

namespace zir {
namespace {

using testing::parse_ok;
using Symbols = std::vector<std::string>;

TEST(ForeignSymbols, Table) {
  struct Case {
    const char* script;
    Symbols expected;
  };
  const Case cases[] = {
      {"a = Foreign(\"AAPL\", \"C\"); SetForeign(\"MSFT\"); b = foreign(\"AAPL\", \"C\");", {"AAPL", "MSFT"}},
      {"PlotForeign(\"SPY\", \"SPY\");", {"SPY"}},
      // Variables outside user functions are not followed.
      {"s = \"AAPL\"; a = Foreign(s, \"C\");", {}},
      {"function f(sym) { return Foreign(sym, \"C\"); } x = f(\"QQQ\");", {"QQQ"}},
      {"function f(sym) { return Foreign(sym, \"C\"); } s = \"QQQ\"; x = f(s);", {}},
      // Parameters match in any letter case; functions are called in any case.
      {"function f(Sym) { return Foreign(SYM, \"C\"); } x = F(\"IWM\");", {"IWM"}},
      {"if (1) { function f(sym) { return Foreign(sym, \"C\"); } } x = f(\"QQQ\");", {}},
      {"{ function f(sym) { return Foreign(sym, \"C\"); } } x = f(\"DIA\");", {"DIA"}},
      {"function f(sym) { return Foreign(sym, \"C\"); } x = 1;", {}},
      // A parameter bound through two calls.
      {"function g(t) { return Foreign(t, \"C\"); } function f(s) { return g(s); } x = f(\"TLT\");", {"TLT"}},
      // A later definition replaces an earlier one.
      {"function f(s) { return Foreign(\"OLD\", \"C\"); } function F(s) { return Foreign(s, \"C\"); } x = f(\"NEW\");",
       {"NEW"}},
      {"x = RelStrength();", {"$SPX"}},
      {"x = RelStrength(\"\");", {"$SPX"}},
      {"x = RelStrength(\"QQQ\");", {"QQQ"}},
      {"x = RelStrength(s);", {}},
      {"x = Foreign(\"\", \"C\");", {}},
      {"x = Foreign(\"aapl\", \"C\") + Foreign(\"AAPL\", \"C\") + Foreign(\"aapl\", \"C\");", {"aapl", "AAPL"}},
      {"x = Foreign(\"A\" + \"B\", \"C\");", {}},
      {"if (Foreign(\"X1\", \"C\") > 0) { y = 1; } else { y = Foreign(\"X2\", \"C\"); }", {"X1", "X2"}},
      {"for (i = 0; i < Foreign(\"X3\", \"C\"); i++) { y = MA(Foreign(\"X4\", \"C\"), 3); }", {"X3", "X4"}},
      {"a, b = f(Foreign(\"X5\", \"C\"));", {"X5"}},
      {"x = o.m(Foreign(\"X6\", \"C\")).p; y = a[Foreign(\"X7\", \"C\")];", {"X6", "X7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(extract_foreign_symbols(parse_ok(c.script)), c.expected);
    EXPECT_EQ(script_foreign_symbols(c.script), c.expected);
  }
}

TEST(ForeignSymbols, SyntaxErrorGivesNothing) {
  EXPECT_TRUE(script_foreign_symbols("x = Foreign(\"AAPL\", \"C\"").empty());
}

TEST(ForeignSymbols, SelfRecursiveFunctionIsWalkedOncePerChain) {
  const char* script =
      "function f(s) { x = Foreign(s, \"C\"); return f(\"INNER\"); } "
      "y = f(\"OUTER\");";
  EXPECT_EQ(script_foreign_symbols(script), (Symbols{"OUTER"}));
}

TEST(ForeignSymbols, MutualRecursionTerminates) {
  const char* script =
      "function f(s) { return g(s) + Foreign(s, \"C\"); } "
      "function g(s) { return f(\"B\") + Foreign(\"G\", \"C\"); } "
      "y = f(\"A\");";
  // f("B") inside g is not expanded again: f is still in progress.
  EXPECT_EQ(script_foreign_symbols(script), (Symbols{"G", "A"}));
}

// Appends the pieces; built with += only (g++ 12 warns wrongly about
// chains of string + string temporaries).
template <class... Pieces>
void append(std::string& text, const Pieces&... pieces) {
  (text.append(pieces), ...);
}

// Each function calls the next one several times: walking every call chain
// would take 4^40 steps. The extraction must stay bounded and still find
// what is reachable early.
TEST(ForeignSymbols, FanOutOfCallsIsBounded) {
  std::string script = "function f0(s) { return Foreign(s, \"C\"); } ";
  for (int i = 1; i <= 40; ++i) {
    const std::string previous = std::to_string(i - 1);
    append(script, "function f", std::to_string(i), "(s) { return f", previous, "(s)");
    for (int k = 0; k < 3; ++k) append(script, " + f", previous, "(s)");
    append(script, "; } ");
  }
  append(script, "x = f40(\"DEEP\"); y = Foreign(\"LATE\", \"C\");");
  EXPECT_EQ(script_foreign_symbols(script), (Symbols{"DEEP", "LATE"}));
}

// A long chain of functions, each calling the next: the walk must not
// recurse without bound.
TEST(ForeignSymbols, LongCallChainIsBounded) {
  std::string script;
  const int kFunctions = 3000;
  for (int i = 0; i < kFunctions; ++i) {
    append(script, "function f", std::to_string(i), "(s) { return f", std::to_string(i + 1), "(s); } ");
  }
  append(script, "function f", std::to_string(kFunctions), "(s) { return Foreign(s, \"C\"); } ");
  append(script, "x = f0(\"FAR\"); y = Foreign(\"NEAR\", \"C\");");
  const Symbols symbols = script_foreign_symbols(script);
  EXPECT_EQ(symbols, (Symbols{"NEAR"}));  // FAR lies past the nesting bound
}

// Bodies as deep as the parser allows, each calling the next at the bottom
// of a long sum, on threads with little stack: a thread that parses the
// script extracts from it too, without overflowing.
TEST(ForeignSymbols, DeepBodiesOnASmallStack) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' frames are several times larger";
  std::string script;
  constexpr int kLevels = 3;
  for (int level = kLevels; level >= 1; --level) {
    append(script, "function f", std::to_string(level), "(a) {\n  return ");
    append(script, level < kLevels ? "f" + std::to_string(level + 1) + "(a)" : std::string("Foreign(a, \"C\")"));
    for (int i = 0; i < 1000; ++i) append(script, " + a");
    append(script, ";\n}\n");
  }
  append(script, "Buy = C");
  for (int i = 0; i < 1000; ++i) append(script, " + C");
  append(script, " + f1(\"DEEP\") > 0;\n");

  const std::size_t smallest = test_support::smallest_stack_where([&] { return parse_statements(script).ok(); });
  ASSERT_NE(smallest, 0u);
  for (const std::size_t stack : {smallest, std::size_t{512 * 1024}}) {
    bool finished = false;
    Symbols symbols;
    test_support::run_with_stack(stack, [&] {
      symbols = script_foreign_symbols(script);
      finished = true;
    });
    EXPECT_TRUE(finished) << stack;
    // What a short stack does not reach, the run fetches when it meets it.
    EXPECT_TRUE(symbols.empty() || symbols == Symbols{"DEEP"}) << stack;
  }
  Symbols roomy;
  test_support::run_with_stack(8 * 1024 * 1024, [&] { roomy = script_foreign_symbols(script); });
  EXPECT_EQ(roomy, Symbols{"DEEP"});
}

}  // namespace
}  // namespace zir
