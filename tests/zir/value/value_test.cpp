/*
 * Checks the Value type that carries script data: which kind a constructor picks, which
 * conversions the accessors refuse, what copies share and how each kind prints. Counter is a
 * minimal ZirObject that the tests wrap in a shared, lockable handle; its count shows whether two
 * copies of a Value see the same object. The printing tests also hold that lock, on the same
 * thread and on another, to check that printing does not wait for it.
 */
#include "zir/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

using value_test::f64;
using value_test::throws_error;
using Kind = InterpreterError::Kind;

// A script object with one integer property.
class Counter : public ZirObject {
 public:
  std::int64_t count = 0;

  std::string debug_string() const override { return "Counter { count: " + std::to_string(count) + " }"; }
  Value get_property(const std::string& property) override {
    if (property == "count") return Value(count);
    throw InterpreterError(InterpreterError::PropertyNotFound{property, name()});
  }
  // Writes are dropped without an error; the tests change count through as_any_mut instead.
  void set_property(ZirContext&, const std::string&, Value) override {}
  Value call_method(ZirContext&, const std::string& method, std::vector<Value>) override {
    throw InterpreterError(InterpreterError::MethodNotFound{method, name()});
  }
  std::string name() const override { return "Counter"; }
};

TEST(ValueKinds, ConstructorsPickTheVariantInOrder) {
  EXPECT_EQ(Value().kind(), ValueKind::Null);
  EXPECT_EQ(Value(3).kind(), ValueKind::Integer);
  EXPECT_EQ(Value(std::uint8_t{3}).kind(), ValueKind::Integer);
  EXPECT_EQ(Value(2.5).kind(), ValueKind::Double);
  // C++ prefers converting a string literal to bool over building a std::string from it, so a
  // constructor set without care for literals would make this a Boolean.
  EXPECT_EQ(Value("a").kind(), ValueKind::String);
  EXPECT_EQ(Value(std::string("a")).kind(), ValueKind::String);
  EXPECT_EQ(Value(true).kind(), ValueKind::Boolean);
  EXPECT_EQ(Value(f64({1})).kind(), ValueKind::Array);
  EXPECT_EQ(Value(HotArray{}).kind(), ValueKind::HotArray);
  EXPECT_EQ(Value(Tuple{}).kind(), ValueKind::Tuple);
  EXPECT_EQ(Value(make_shared_object(std::make_unique<Counter>())).kind(), ValueKind::Object);
  EXPECT_EQ(Value(ObjectRef{"k"}).kind(), ValueKind::ObjectRef);
  // The variant index is the kind's number.
  EXPECT_EQ(Value(ObjectRef{"k"}).storage().index(), 8u);
  // A default std::variant starts with its first alternative, and Null sits at index 9, so the
  // default constructor has to pick Null itself.
  EXPECT_EQ(Value().storage().index(), 9u);
}

TEST(ValueAccessors, ToDouble) {
  EXPECT_EQ(Value(3).to_double(), 3.0);
  EXPECT_EQ(Value(2.5).to_double(), 2.5);
  // Booleans are refused here, although scalar_of turns true into 1.0.
  for (const Value& value : {Value(true), Value("3"), Value(), Value(f64({1}))}) {
    EXPECT_TRUE(throws_error([&] { (void)value.to_double(); }, Kind::Runtime, "Runtime error: Cannot convert to double"))
        << value.debug_string();
  }
}

TEST(ValueAccessors, ToArrayAcceptsOnlyArrays) {
  const Array series = f64({1, 2});
  const Array got = Value(series).to_array();
  EXPECT_EQ(got.raw_data(), series.raw_data()) << "the array is shared, not copied";
  HotArray hot;
  hot.values_f = {1.0, 2.0};
  // A HotArray with numbers in it and a tuple holding one array are both refused: nothing is
  // converted or unwrapped.
  for (const Value& value : {Value(hot), Value(Tuple{Value(series)}), Value(1), Value(1.5), Value()}) {
    EXPECT_TRUE(throws_error([&] { (void)value.to_array(); }, Kind::Runtime, "Runtime error: Cannot convert to array"))
        << value.debug_string();
  }
}

TEST(ValueAccessors, ToArraysNeedsATupleOfArrays) {
  const Array a = f64({1});
  const Array b = f64({2, 3});
  const std::vector<Array> both = Value(Tuple{Value(a), Value(b)}).to_arrays();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].raw_data(), a.raw_data());
  EXPECT_EQ(both[1].raw_data(), b.raw_data());
  EXPECT_TRUE(Value(Tuple{}).to_arrays().empty());

  // A lone array is not taken as a tuple of one, and a single element that is no array rejects the
  // whole tuple.
  for (const Value& value : {Value(a), Value(Tuple{Value(a), Value(1)}), Value(Tuple{Value()})}) {
    EXPECT_TRUE(throws_error([&] { (void)value.to_arrays(); }, Kind::Runtime, "Runtime error: Cannot convert to array"))
        << value.debug_string();
  }
}

TEST(ValueAccessors, ToStringAcceptsOnlyStrings) {
  EXPECT_EQ(Value("abc").to_string(), "abc");
  for (const Value& value : {Value(3), Value(2.5), Value(true), Value(ObjectRef{"k"})}) {
    EXPECT_TRUE(throws_error([&] { (void)value.to_string(); }, Kind::Runtime, "Runtime error: Cannot convert to string"))
        << value.debug_string();
  }
}

TEST(ValueCopies, ObjectIsSharedBetweenCopies) {
  const Value original(make_shared_object(std::make_unique<Counter>()));
  Value copy = original;
  {
    // This guard must be gone before the next lock: both Values refer to one object, and a second
    // lock on this thread would wait for the first.
    auto guard = (*copy.get_if<ObjectHandle>())->lock();
    guard->as_any_mut<Counter>()->count = 7;
  }
  auto guard = (*original.get_if<ObjectHandle>())->lock();
  EXPECT_EQ(guard->get_property("count").debug_string(), "Integer(7)");
}

TEST(ValueCopies, HotArrayAndTupleAreDeep) {
  HotArray hot;
  hot.values_i = {1, 2, 3};
  hot.dtype = DType::I64;
  const Value original(hot);
  Value copy = original;
  copy.get_if<HotArray>()->values_i[0] = 99;
  EXPECT_EQ(original.get_if<HotArray>()->values_i[0], 1);

  const Array series = f64({1, 2});
  const Value tuple(Tuple{Value("a"), Value(series)});
  Value tuple_copy = tuple;
  (*tuple_copy.get_if<Tuple>())[0] = Value("b");
  EXPECT_EQ((*tuple.get_if<Tuple>())[0].to_string(), "a");
  // Arrays inside a copied tuple stay shared.
  EXPECT_EQ((*tuple_copy.get_if<Tuple>())[1].get_if<Array>()->raw_data(), series.raw_data());
}

TEST(ValueDebugForm, EveryKind) {
  HotArray hot;
  hot.values_f = {1.0, 2.5};
  struct Case {
    Value value;
    std::string text;
  };
  // Doubles keep a decimal point, so 2.0 cannot be mistaken for an integer, and quotes,
  // backslashes and newlines in strings are escaped. The hot array's dtype and device are its
  // defaults, since the test fills in values_f alone.
  const std::vector<Case> cases = {
      {Value(-3), "Integer(-3)"},
      {Value(2.5), "Double(2.5)"},
      {Value(2.0), "Double(2.0)"},
      {Value(std::nan("")), "Double(NaN)"},
      {Value("a\"b\\c\nd"), "String(\"a\\\"b\\\\c\\nd\")"},
      {Value(true), "Boolean(true)"},
      {Value(false), "Boolean(false)"},
      {Value(hot), "HotArray { values_f: [1.0, 2.5], values_i: [], dtype: f64, device: cpu }"},
      {Value(Tuple{Value(1), Value()}), "Tuple([Integer(1), Null])"},
      {Value(Tuple{}), "Tuple([])"},
      {Value(ObjectRef{"Backtester_1"}), "ObjectRef(\"Backtester_1\")"},
      {Value(), "Null"},
      {Value(make_shared_object(std::make_unique<Counter>())), "Object(Counter { count: 0 })"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.debug_string(), c.text);

  const Array series = f64({1, 2.5});
  EXPECT_EQ(Value(series).debug_string(), "Array(" + series.debug_string() + ")");
  const std::vector<Value> list = {Value(1), Value("x")};
  EXPECT_EQ(debug_string(list), "[Integer(1), String(\"x\")]");
  EXPECT_EQ(debug_string(std::vector<Value>{}), "[]");
}

// Asked from inside one of the object's own methods, or while another
// thread holds it: never waits, and the object shows again once let go.
TEST(ValueDebugForm, ObjectBusyElsewhereDoesNotBlock) {
  const Value value(make_shared_object(std::make_unique<Counter>()));
  const ObjectHandle& handle = *value.get_if<ObjectHandle>();
  {
    auto guard = handle->lock();
    // Even the thread that holds the lock gets this text, so an object can be printed from inside
    // its own method without a deadlock.
    EXPECT_EQ(value.debug_string(), "Object(<locked>)");
  }
  EXPECT_EQ(value.debug_string(), "Object(Counter { count: 0 })");

  // held tells the test that the other thread has the lock; done tells that thread to let go.
  std::promise<void> held, done;
  std::thread holder([&] {
    auto guard = handle->lock();
    held.set_value();
    done.get_future().wait();
  });
  // Without this wait the check could run before the lock is taken and see the object.
  held.get_future().wait();
  EXPECT_EQ(value.debug_string(), "Object(<locked>)");
  // Must come before join, since the thread waits for it while holding the lock. After join the
  // guard is gone, so the last check sees the object.
  done.set_value();
  holder.join();
  EXPECT_EQ(value.debug_string(), "Object(Counter { count: 0 })");
}

TEST(NumericArgumentPositions, CountsIntegersAndDoublesOnly) {
  const std::vector<Value> arguments = {Value(1), Value("a"), Value(2.5), Value(true)};
  // The result holds positions in the full list, not values: 1 is at 0 and 2.5 at 2. The boolean
  // is skipped, although binary operators treat it as an integer.
  EXPECT_EQ(numeric_argument_positions(arguments), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(numeric_argument_positions(std::vector<Value>{}).empty());
}

}  // namespace
}  // namespace zir
