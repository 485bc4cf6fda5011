/*
 * Covers writing single elements into array variables and turning the result back into an ordinary
 * array. A write replaces the variable's Array with a HotArray, which keeps its numbers in a float
 * list or an integer list, so further writes edit that list in place. Reading goes through
 * dehot_array, which builds an Array again from the list and its dtype. The tests also pin down
 * which dtypes and elements are refused, and how writes interact with function scopes and the
 * record kept per ticker.
 */
#include <gtest/gtest.h>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::error_text;
using testing::five_bars;

// Storing the rebuilt array means the variable holds an Array again, so a later write would have
// to start a new HotArray. The variable must exist, as the lookup result is dereferenced
// unchecked.
Value read_back(ZirContext& context, std::string_view name) {
  // What the evaluator does when it reads a variable holding a HotArray.
  Value array = ZirContext::dehot_array(*context.get_variable(name));
  context.set_variable(name, array);
  return array;
}

// Valid indices for five elements are 0 to 4, so 5 is refused and 4 is the last slot. The integer
// 1 is stored as 1.0 and the array stays F64.
TEST(ElementAssignment, WritesWithinBoundsAndRefusesTheEnd) {
  ZirContext context;
  context.set_variable("a", Value(Array::from_list<double>({0, 0, 0, 0, 0})));
  EXPECT_EQ(error_text([&] { context.set_array_variable_at_index("a", 5, Value(1)); }),
            "Runtime error: Index 5 out of bounds for array of length 5");
  context.set_array_variable_at_index("a", 4, Value(1));
  const Value back = read_back(context, "a");
  EXPECT_EQ(back.get_if<Array>()->dtype(), DType::F64);
  EXPECT_EQ(testing::doubles(back), (std::vector<double>{0, 0, 0, 0, 1.0}));
}

// Both dtypes come back as I64, so a U8 array does not keep its dtype after an element write. The
// value 2 would not fit a boolean-like mask, but it is kept as it is.
TEST(ElementAssignment, IntegerArraysTakeIntegersOnly) {
  for (const DType dtype : {DType::I64, DType::U8}) {
    ZirContext context;
    context.set_variable("a", Value(Array::zeros(Shape{3}, dtype)));
    EXPECT_EQ(error_text([&] { context.set_array_variable_at_index("a", 0, Value(2.5)); }),
              "Type error: Unsupported dtype");
    // The failed write left the variable as it was.
    EXPECT_TRUE(context.get_variable("a")->is(ValueKind::Array));
    context.set_array_variable_at_index("a", 1, Value(2));
    const Value back = read_back(context, "a");
    EXPECT_EQ(back.get_if<Array>()->dtype(), DType::I64);
    EXPECT_EQ(back.get_if<Array>()->to_i64_vector(), (std::vector<std::int64_t>{0, 2, 0}));
  }
}

// The F32 input is widened to F64 by the write. The chosen values have exact binary forms, so the
// untouched 2.5 can be compared without a tolerance.
TEST(ElementAssignment, FloatArraysReadBackAsF64) {
  ZirContext context;
  context.set_variable("a", Value(Array::from_list<float>({1.5f, 2.5f})));
  context.set_array_variable_at_index("a", 0, Value(0.25));
  const Value back = read_back(context, "a");
  EXPECT_EQ(back.get_if<Array>()->dtype(), DType::F64);
  EXPECT_EQ(testing::doubles(back), (std::vector<double>{0.25, 2.5}));
}

TEST(ElementAssignment, RefusedTargetsAndValues) {
  struct Case {
    const char* label;
    Value variable;
    Value element;
    const char* expected;
  };
  // Index 0 is within bounds for the array rows, so their errors come from the dtype or the
  // element and not from the index. A boolean is not taken as 0 or 1.
  const Case cases[] = {
      {"not an array", Value(3), Value(1), "Type error: Variable is not an array"},
      {"u32 array", Value(Array::zeros(Shape{2}, DType::U32)), Value(1), "Type error: Unsupported dtype"},
      {"boolean element", Value(Array::zeros(Shape{2}, DType::F64)), Value(true), "Type error: Unsupported dtype"},
      {"string element", Value(Array::zeros(Shape{2}, DType::F64)), Value("x"), "Type error: Unsupported dtype"},
  };
  for (const Case& c : cases) {
    ZirContext context;
    context.set_variable("v", c.variable);
    EXPECT_EQ(error_text([&] { context.set_array_variable_at_index("v", 0, c.element); }), c.expected) << c.label;
  }
  ZirContext context;
  // A name that was never set gives the same error as a variable of another type; the write does
  // not create it.
  EXPECT_EQ(error_text([&] { context.set_array_variable_at_index("missing", 0, Value(1)); }),
            "Type error: Variable is not an array");
  context.set_variable("m", Value(Array::zeros(Shape{2, 2}, DType::F64)));
  EXPECT_THROW(context.set_array_variable_at_index("m", 0, Value(1)), InterpreterError);
}

TEST(ElementAssignment, ALoopOfWritesEditsTheSameLists) {
  ZirContext context;
  context.set_variable("a", Value(Array::zeros(Shape{1000}, DType::F64)));
  for (std::size_t i = 0; i < 1000; ++i) context.set_array_variable_at_index("a", i, Value(static_cast<double>(i)));
  // There is no read between the writes, so the variable still holds the HotArray. Float data
  // leaves the integer list empty, and the bounds check below now works on the HotArray's own
  // length.
  const HotArray* hot = context.get_variable("a")->get_if<HotArray>();
  ASSERT_NE(hot, nullptr);
  EXPECT_EQ(hot->values_f[999], 999.0);
  EXPECT_TRUE(hot->values_i.empty());
  EXPECT_EQ(error_text([&] { context.set_array_variable_at_index("a", 1000, Value(1)); }),
            "Runtime error: Index 1000 out of bounds for array of length 1000");
}

// The first write copies the global into the function's scope, and the second has to find that
// local copy; otherwise the 7 would be lost. After the scope is popped, the global still reads 0,
// 0.
TEST(ElementAssignment, InsideAFunctionAnUndeclaredGlobalArrayIsCopiedToALocal) {
  ZirContext context;
  context.set_variable("a", Value(Array::zeros(Shape{2}, DType::F64)));
  context.variables().push_scope({});
  context.set_array_variable_at_index("a", 0, Value(7));
  context.set_array_variable_at_index("a", 1, Value(8));
  const std::optional<VariableMap> locals = context.variables().pop_scope();
  EXPECT_EQ(locals->at("a").get_if<HotArray>()->values_f, (std::vector<double>{7, 8}));
  EXPECT_EQ(testing::doubles(*context.get_variable("a")), (std::vector<double>{0, 0}));
}

TEST(ElementAssignment, PerTickerRecordFollowsEveryWriteToAGlobal) {
  ZirContext context;
  context.data().install_current_data(five_bars(), "AAPL");
  context.set_variable("a", Value(Array::zeros(Shape{3}, DType::I64)));
  for (std::int64_t i = 0; i < 3; ++i) context.set_array_variable_at_index("a", static_cast<std::size_t>(i), Value(i + 1));
  // The record is keyed by variable name, then by ticker. Expecting 1, 2, 3 shows that the second
  // and third writes, which edit an existing HotArray, reach it as well as the first.
  const Value& recorded = context.variables().ticker_globals().find("a")->second.find("AAPL")->second;
  ASSERT_NE(recorded.get_if<HotArray>(), nullptr);
  EXPECT_EQ(recorded.get_if<HotArray>()->values_i, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(DehotArray, ArraysPassHotArraysAreRebuiltOthersFail) {
  const Array shared = Array::from_list<double>({1, 2});
  // Equal buffer pointers prove that an ordinary array passes through without its data being
  // copied.
  EXPECT_EQ(ZirContext::dehot_array(Value(shared)).get_if<Array>()->raw_data(), shared.raw_data());

  // The initialiser order is float list, integer list, dtype, device. Floats are held as doubles
  // even for F32, and the dtype decides what the rebuilt array uses.
  HotArray as_f32{{1.5, 2.5}, {}, DType::F32, Device::Cpu};
  const Value f32 = ZirContext::dehot_array(Value(as_f32));
  EXPECT_EQ(f32.get_if<Array>()->dtype(), DType::F32);
  EXPECT_EQ(testing::doubles(f32), (std::vector<double>{1.5, 2.5}));

  HotArray as_u8{{}, {1, 0, 1}, DType::U8, Device::Cpu};
  EXPECT_EQ(ZirContext::dehot_array(Value(as_u8)).get_if<Array>()->dtype(), DType::U8);

  EXPECT_EQ(error_text([] { ZirContext::dehot_array(Value(HotArray{{}, {1}, DType::U32, Device::Cpu})); }),
            "Type error: Unsupported dtype");
  EXPECT_EQ(error_text([] { ZirContext::dehot_array(Value(1.0)); }), "Type error: Expected array value");
}

}  // namespace
}  // namespace zir
