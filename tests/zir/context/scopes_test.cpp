/*
 * Tests how a ZirContext keeps names: variables in global and function scopes, stored objects,
 * user functions, static variables and the evaluation limits. An assignment goes to the innermost
 * scope unless the name was declared global there, and a read tries that scope and then the
 * globals. Objects live in their own store and variables hold only keys to them, so overwriting
 * such a variable also removes the object. Function and static names ignore case, while variable
 * names do not.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "context_fixtures.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

using testing::five_bars;

// The smallest object the store accepts. Only the name matters, since store_object builds its keys
// from it; properties and methods do nothing.
class NamedObject final : public ZirObject {
 public:
  explicit NamedObject(std::string name) : name_(std::move(name)) {}
  std::string debug_string() const override { return name_; }
  Value get_property(const std::string&) override { return Value(); }
  void set_property(ZirContext&, const std::string&, Value) override {}
  Value call_method(ZirContext&, const std::string&, std::vector<Value>) override { return Value(); }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// Every call makes a new object, so two handles with the same name still compare unequal.
ObjectHandle object_named(std::string name) { return make_shared_object(std::make_unique<NamedObject>(std::move(name))); }

// A missing variable gives -999, so the comparison fails with a readable number instead of reading
// through null. A variable that is found must hold an integer.
std::int64_t integer_of(const Value* value) { return value == nullptr ? -999 : *value->get_if<std::int64_t>(); }

TEST(Scopes, AssigningAGlobalOnlyNameInsideAFunctionCreatesALocal) {
  ZirContext context;
  context.set_variable("x", Value(1));
  // The empty set means that no name is declared global in this function, so the next assignment
  // makes a local.
  context.variables().push_scope({});
  context.set_variable("x", Value(2));
  EXPECT_EQ(integer_of(context.get_variable("x")), 2);
  // Popping hands the locals back to the caller and uncovers the global, which still holds 1.
  const std::optional<VariableMap> locals = context.variables().pop_scope();
  ASSERT_TRUE(locals.has_value());
  EXPECT_EQ(*locals->at("x").get_if<std::int64_t>(), 2);
  EXPECT_EQ(integer_of(context.get_variable("x")), 1);
}

TEST(Scopes, ReadingAnUndeclaredNameThatIsNotLocalFindsTheGlobal) {
  ZirContext context;
  context.set_variable("g", Value(7));
  context.variables().push_scope({});
  EXPECT_EQ(integer_of(context.get_variable("g")), 7);
  EXPECT_EQ(context.get_variable("missing"), nullptr);
}

TEST(Scopes, EnclosingFunctionScopesAreNeverConsulted) {
  ZirContext context;
  context.variables().push_scope({});
  context.set_variable("outer_local", Value(1));
  // Only the innermost scope and the globals are searched, so the caller's local is out of reach
  // until this scope is popped.
  context.variables().push_scope({});
  EXPECT_EQ(context.get_variable("outer_local"), nullptr);
  context.variables().pop_scope();
  EXPECT_EQ(integer_of(context.get_variable("outer_local")), 1);
}

TEST(Scopes, GlobalDeclaredNamesGoToTheGlobalsAndAreRecordedPerTicker) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "AAPL");
  context.set_variable("total", Value(1));
  // Names in this set bypass the local scope for both writes and reads.
  context.variables().push_scope(NameSet{"total"});
  context.set_variable("total", Value(5));
  // A local of the same name never hides the declared global.
  EXPECT_EQ(integer_of(context.get_variable("total")), 5);
  context.variables().pop_scope();
  EXPECT_EQ(integer_of(context.get_variable("total")), 5);
  // The record is keyed by variable name and then by the ticker that was installed when the value
  // was assigned.
  EXPECT_EQ(*context.variables().ticker_globals().find("total")->second.find("AAPL")->second.get_if<std::int64_t>(), 5);
}

TEST(Scopes, NoTickerNoPerTickerRecord) {
  ZirContext context;
  context.set_variable("x", Value(1));
  EXPECT_TRUE(context.variables().ticker_globals().empty());
}

TEST(Scopes, PopWithoutAScopeGivesNothingAndChangesNothing) {
  ZirContext context;
  context.set_variable("x", Value(1));
  // A pop at global level returns an empty optional, and the depth stays at 0 instead of wrapping
  // round.
  EXPECT_FALSE(context.variables().pop_scope().has_value());
  EXPECT_EQ(context.variables().scope_depth(), 0u);
  EXPECT_EQ(integer_of(context.get_variable("x")), 1);
}

TEST(Scopes, NamesCompareByteForByte) {
  ZirContext context;
  context.set_variable("Var", Value(1));
  EXPECT_EQ(context.get_variable("var"), nullptr);
}

// The suffix comes from a counter that starts at 0, so objects of the same name never share a key.
TEST(Objects, SameNamedObjectsGetCountedKeys) {
  ZirContext context;
  EXPECT_EQ(context.variables().store_object(object_named("Backtester")), "Backtester_0");
  EXPECT_EQ(context.variables().store_object(object_named("Backtester")), "Backtester_1");
  EXPECT_EQ(context.variables().object_counter(), 2u);
}

TEST(Objects, StarNamedObjectIsStoredUnderItsNameOnce) {
  ZirContext context;
  const ObjectHandle first = object_named("*Backtester");
  EXPECT_EQ(context.variables().store_object(first), "*Backtester");
  // A name with a leading star is the key itself, without a suffix. The second store returns the
  // same key but keeps the first object, and the counter does not move.
  EXPECT_EQ(context.variables().store_object(object_named("*Backtester")), "*Backtester");
  EXPECT_EQ(context.variables().get_object("*Backtester"), first);
  EXPECT_EQ(context.variables().object_counter(), 1u);
}

TEST(Objects, OverwritingAVariableThatHoldsAHandleRemovesTheObject) {
  ZirContext context;
  const std::string key = context.variables().store_object(object_named("Trade"));
  context.set_variable("t", Value(ObjectRef{key}));
  ASSERT_NE(context.variables().get_object(key), nullptr);
  // The old value held the key, so the object goes with it.
  context.set_variable("t", Value(0));
  EXPECT_EQ(context.variables().get_object(key), nullptr);
}

TEST(Objects, ALocalNamedLikeAGlobalLeavesTheGlobalsObjectAlone) {
  ZirContext context;
  const std::string key = context.variables().store_object(object_named("Trade"));
  context.set_variable("t", Value(ObjectRef{key}));
  context.variables().push_scope({});
  // Removal must look only at the slot being written. If it checked the global t instead, the
  // object would vanish while the global still held its key.
  context.set_variable("t", Value(1));  // a parameter or local called t
  context.set_variable("t", Value(2));
  context.variables().pop_scope();
  EXPECT_NE(context.variables().get_object(key), nullptr);
  EXPECT_EQ(context.get_variable("t")->get_if<ObjectRef>()->key, key);
}

TEST(Objects, OverwritingALocalThatHoldsAHandleRemovesItsObject) {
  ZirContext context;
  context.variables().push_scope({});
  const std::string key = context.variables().store_object(object_named("Trade"));
  context.set_variable("t", Value(ObjectRef{key}));
  context.set_variable("t", Value(0));
  EXPECT_EQ(context.variables().get_object(key), nullptr);
}

TEST(Objects, OverwritingAPerTickerHandleRemovesThatObject) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "MSFT");
  const std::string first = context.variables().store_object(object_named("Trade"));
  context.set_variable("t", Value(ObjectRef{first}));
  const std::string second = context.variables().store_object(object_named("Trade"));
  // With a ticker installed, the handle is also recorded for that ticker. Replacing it must remove
  // the first object but not the one just assigned.
  context.set_variable("t", Value(ObjectRef{second}));
  EXPECT_EQ(context.variables().get_object(first), nullptr);
  EXPECT_NE(context.variables().get_object(second), nullptr);
}

// Here the later object wins, unlike with store_object. The key is the given name, not the
// object's own, and replacing leaves the counter at 1.
TEST(Objects, GlobalObjectReplacesUnderItsExactName) {
  ZirContext context;
  const ObjectHandle a = object_named("A");
  const ObjectHandle b = object_named("B");
  EXPECT_EQ(context.variables().store_global_object(a, "*Backtester"), "*Backtester");
  EXPECT_EQ(context.variables().store_global_object(b, "*Backtester"), "*Backtester");
  EXPECT_EQ(context.variables().get_object("*Backtester"), b);
  EXPECT_EQ(context.variables().object_counter(), 1u);
}

// The body is empty, so the parameter list is all that tells two versions of a function apart.
UserFunction function_with(std::vector<std::string> parameters) {
  return UserFunction{std::move(parameters), Statement{Location{}, Statement::Block{}}, NameSet{}};
}

TEST(UserFunctions, FoundUnderAnySpellingAndReplacedByName) {
  ZirContext context;
  context.variables().register_function("MyFunc", function_with({"a"}));
  for (const char* spelling : {"MYFUNC", "myfunc", "MyFunc", "mYfUnC"}) {
    ASSERT_NE(context.variables().get_function(spelling), nullptr) << spelling;
  }
  // Another spelling hits the same entry, so this replaces the function with one parameter instead
  // of adding a second.
  context.variables().register_function("MYFUNC", function_with({"a", "b"}));
  EXPECT_EQ(context.variables().get_function("myfunc")->parameters.size(), 2u);
  EXPECT_EQ(context.variables().get_function("other"), nullptr);
}

TEST(UserFunctions, ARunningCallKeepsItsBodyWhenTheFunctionIsRedefined) {
  ZirContext context;
  context.variables().register_function("f", function_with({"old"}));
  // The caller shares ownership of the function. Redefining it swaps the entry in the table and
  // leaves this body alive for as long as the call holds it.
  const std::shared_ptr<const UserFunction> running = context.variables().get_function("f");
  context.variables().register_function("f", function_with({"new"}));
  EXPECT_EQ(running->parameters.front(), "old");
  EXPECT_EQ(context.variables().get_function("f")->parameters.front(), "new");
}

TEST(StaticVars, NamesMatchInLowerCase) {
  ZirContext context;
  context.variables().set_static_var("MyCounter", Value(3));
  ASSERT_NE(context.variables().static_var("MYCOUNTER"), nullptr);
  EXPECT_EQ(*context.variables().static_var("mycounter")->get_if<std::int64_t>(), 3);
}

TEST(StaticVars, RemovalPatterns) {
  struct Case {
    const char* pattern;
    std::vector<std::string> remaining;
  };
  // A trailing star matches by prefix after lowering the case, so Run_* removes run_a and run_b. A
  // star alone has an empty prefix and removes everything. Without a star the whole name must
  // match, so run_ removes nothing.
  const Case cases[] = {
      {"Run_*", {"other"}},
      {"*", {}},
      {"run_a", {"run_b", "other"}},
      {"run_", {"run_a", "run_b", "other"}},
      {"nothing*", {"run_a", "run_b", "other"}},
  };
  for (const Case& c : cases) {
    // Each pattern starts from the full set of three, since the previous one may have removed
    // some.
    ZirContext context;
    for (const char* name : {"RUN_A", "run_b", "Other"}) context.variables().set_static_var(name, Value(1));
    context.variables().remove_static_vars(c.pattern);
    for (const char* name : {"run_a", "run_b", "other"}) {
      const bool expected = std::find(c.remaining.begin(), c.remaining.end(), name) != c.remaining.end();
      EXPECT_EQ(context.variables().static_var(name) != nullptr, expected) << c.pattern << " / " << name;
    }
  }
}

TEST(Limits, DefaultsAreGenerousAndSettable) {
  ZirContext context;
  EXPECT_EQ(context.limits().max_call_depth, 1000u);
  EXPECT_EQ(context.limits().max_statement_nesting, 10000u);
  EXPECT_EQ(context.limits().max_work, 1000000000u);
  EvaluationLimits tight;
  tight.max_call_depth = 5;
  // The limits are replaced as one struct, not one by one.
  context.set_limits(tight);
  EXPECT_EQ(context.limits().max_call_depth, 5u);
}

}  // namespace
}  // namespace zir
