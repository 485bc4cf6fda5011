// Variables by name: the script's own and the run's static variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/functions/cross_symbol_support.h"
#include "zir/functions/foreign/foreign_handlers.h"

namespace zir {
namespace {

using testing::call_error;
using testing::call_handler;

// The seven handlers share one rule and one message, differing only in the name they report. A
// call with enough arguments but a number in first place gets the same message as a call with
// none.
TEST(VariableFunctions, EveryHandlerNeedsANameFirst) {
  struct Case {
    const char* reported;
    BuiltinHandler handler;
  };
  const Case cases[] = {
      {"VARGET", handle_var_get},
      {"VARSET", handle_var_set},
      {"VARGETTEXT", handle_var_get_text},
      {"STATICVARSET", handle_static_var_set},
      {"STATICVARGET", handle_static_var_get},
      {"STATICVARGETTEXT", handle_static_var_get_text},
      {"STATICVARREMOVE", handle_static_var_remove},
  };
  ZirContext context;
  for (const Case& c : cases) {
    const std::string want = std::string("Invalid arguments for function ") + c.reported +
                             ": Expected a variable name (String) as the first argument";
    EXPECT_EQ(call_error(context, c.handler, {}), want);
    EXPECT_EQ(call_error(context, c.handler, {Value(1), Value(2)}), want);
  }
  // With a name present the setters go on to ask for a value. The name is checked first: the empty
  // call above reports the missing name and not this message.
  EXPECT_EQ(call_error(context, handle_var_set, {Value("x")}),
            "Invalid arguments for function VARSET: Expected (name, value)");
  EXPECT_EQ(call_error(context, handle_static_var_set, {Value("x")}),
            "Invalid arguments for function STATICVARSET: Expected (name, value)");
}

// Names set through VarSet land among the script's own variables, where get_variable finds them
// with their type kept: 4.5 stays a Double. VarSet itself returns 1, not the value, and a name
// never set reads as null rather than failing.
TEST(VariableFunctions, ScriptVariables) {
  ZirContext context;
  EXPECT_TRUE(call_handler(context, handle_var_get, {Value("missing")}).is_null());
  EXPECT_EQ(call_handler(context, handle_var_set, {Value("n"), Value(4.5)}).debug_string(), "Integer(1)");
  EXPECT_EQ(context.get_variable("n")->debug_string(), "Double(4.5)");
  EXPECT_EQ(call_handler(context, handle_var_get, {Value("n")}).debug_string(), "Double(4.5)");
  EXPECT_EQ(call_handler(context, handle_var_get_text, {Value("n")}).debug_string(), "String(\"\")");
  call_handler(context, handle_var_set, {Value("t"), Value("hello")});
  EXPECT_EQ(call_handler(context, handle_var_get_text, {Value("t")}).debug_string(), "String(\"hello\")");
  EXPECT_EQ(call_handler(context, handle_var_get_text, {Value("missing")}).debug_string(), "String(\"\")");
}

TEST(VariableFunctions, StaticVariablesIgnoreCase) {
  ZirContext context;
  // A third argument is accepted and has no effect. The value is stored once, and the spellings
  // "myvar" and "MYVAR" both reach it.
  call_handler(context, handle_static_var_set, {Value("MyVar"), Value(3), Value("ignored")});
  EXPECT_EQ(call_handler(context, handle_static_var_get, {Value("myvar")}).debug_string(), "Integer(3)");
  EXPECT_EQ(call_handler(context, handle_static_var_get, {Value("MYVAR")}).debug_string(), "Integer(3)");
  EXPECT_EQ(call_handler(context, handle_static_var_get_text, {Value("myvar")}).debug_string(), "String(\"\")");
  call_handler(context, handle_static_var_set, {Value("Label"), Value("up")});
  EXPECT_EQ(call_handler(context, handle_static_var_get_text, {Value("LABEL")}).debug_string(), "String(\"up\")");
  EXPECT_TRUE(call_handler(context, handle_static_var_get, {Value("nothing")}).is_null());
}

// Static variable names match as the script's own names do: letters of any
// alphabet in any letter case, with the lower-casing that unifies the
// spellings of an identifier (so "Straße" and "STRASSE" stay two names, as
// two variables so spelled do).
TEST(VariableFunctions, StaticVariableNamesMatchInAnyLetterCaseOfAnyAlphabet) {
  const struct {
    const char* stored;
    const char* asked;
    bool found;
  } cases[] = {
      {"\u00C9t\u00E9", "\u00E9t\u00E9", true},            // Été, été
      {"\u00E9t\u00E9", "\u00C9T\u00C9", true},            // été, ÉTÉ
      {"\u0416\u0443\u043A", "\u0436\u0443\u043A", true},  // Жук, жук
      {"Stra\u00DFe", "STRASSE", false},
      {"Count", "COUNT", true},
  };
  // A fresh context for each pair, so that a name left by one cannot answer for another.
  for (const auto& c : cases) {
    ZirContext context;
    call_handler(context, handle_static_var_set, {Value(c.stored), Value(7)});
    EXPECT_EQ(!call_handler(context, handle_static_var_get, {Value(c.asked)}).is_null(), c.found)
        << c.stored << " / " << c.asked;
    // Removal by prefix has to fold letters as reading does: "ÉTÉ*" removes a variable stored as
    // "été", while "STRASSE*" leaves "Straße" in place.
    call_handler(context, handle_static_var_remove, {Value(std::string(c.asked) + "*")});
    EXPECT_EQ(context.variables().static_var(c.stored) == nullptr, c.found) << c.stored << " / " << c.asked;
  }
}

TEST(VariableFunctions, RemovingByNameOrPrefix) {
  struct Case {
    const char* pattern;
    std::vector<const char*> kept;
  };
  // Only a star at the end makes a prefix. "my*" removes myvar and my_x but not amy, and a lone
  // "*" has an empty prefix and removes everything. In "a*b" the star is part of the name, so amy
  // stays. "MY_X" removes one name in any letter case.
  const Case cases[] = {
      {"my*", {"amy", "a*b"}},
      {"MY_X", {"myvar", "amy", "a*b"}},
      {"a*b", {"myvar", "my_x", "amy"}},
      {"*", {}},
      {"none", {"myvar", "my_x", "amy", "a*b"}},
  };
  for (const Case& c : cases) {
    ZirContext context;
    for (const char* name : {"myvar", "my_x", "amy", "a*b"}) {
      call_handler(context, handle_static_var_set, {Value(name), Value(1)});
    }
    // The result is 1 however many variables went: two for "my*", four for "*", none for "none".
    EXPECT_EQ(call_handler(context, handle_static_var_remove, {Value(c.pattern)}).debug_string(), "Integer(1)");
    for (const char* name : {"myvar", "my_x", "amy", "a*b"}) {
      // Compares as std::string, because == on two const char* would compare addresses and not
      // text.
      const bool kept = std::find_if(c.kept.begin(), c.kept.end(),
                                     [&](const char* k) { return std::string(k) == name; }) != c.kept.end();
      EXPECT_EQ(context.variables().static_var(name) != nullptr, kept) << c.pattern << " " << name;
    }
  }
}

// Variables set by name and by assignment are the same ones. VarSetText leaves 3 a number, so
// count + 1 is the integer 4, and VarGet("a") sees the 99 written into the array's first element.
// The static k is kept apart from the script variable k and is found through "K".
TEST(VariableFunctions, AVariableSetByNameIsAPlainVariableOfTheScript) {
  auto provider = std::make_shared<testing::FakeProvider>();
  provider->add("OWN", testing::series(3));
  const ScriptOutcome outcome = testing::run_with_library(
      "VarSetText(\"count\", 3); y = count + 1; a = C; a[0] = 99; z = VarGet(\"a\"); s = StaticVarSet(\"k\", 5);"
      "k = StaticVarGet(\"K\");",
      provider, "OWN");
  ASSERT_TRUE(outcome.ok()) << testing::outcome_error(outcome);
  EXPECT_EQ(outcome.context.get_variable("y")->debug_string(), "Integer(4)");
  EXPECT_EQ(testing::values_of(*outcome.context.get_variable("z"))[0], 99);
  EXPECT_EQ(outcome.context.get_variable("k")->debug_string(), "Integer(5)");
}

}  // namespace
}  // namespace zir
