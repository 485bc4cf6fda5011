#pragma once

// Value: the one runtime value of the ZIR evaluator. Every expression
// evaluates to one, every variable holds one, built-in and user functions
// take and return them.
//
// A tagged union of ten kinds, in this fixed order (ValueKind and the
// alternatives of Value::Storage share it):
//   Integer   std::int64_t            scalar; integer literals, predefined constants
//   Double    double                  scalar
//   String    std::string (UTF-8)     owned text
//   Boolean   bool                    scalar comparisons, And / Or on scalars
//   Array     zir::Array              shared immutable array of any rank
//   HotArray  HotArray                owned, editable form of a rank-1 array
//   Tuple     Tuple (vector<Value>)   owned list; multi-value results
//   Object    ObjectHandle            shared script object behind a mutex (zir_object.h)
//   ObjectRef ObjectRef               key of a script object in the evaluation context
//   Null      NullValue               the ZIR Null
//
// Copying follows the payload: Array and Object are shared (a reference-count
// increment, never an element copy: arrays are immutable and an object is
// meant to be seen through every copy); String, ObjectRef, HotArray and Tuple
// are copied deep (arrays inside a tuple stay shared); scalars are copied.
//
// Error mechanism of zir_value: functions that can fail THROW InterpreterError
// (zir/error/interpreter_error.h) and never attach a source position; the
// evaluator catches it at the expression or statement it is running and turns
// it into a located ZirError. The typed accessors below throw its Runtime
// variant with the exact texts given at each accessor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zir/array/array.h"

namespace zir {

enum class ValueKind : std::uint8_t {
  Integer,
  Double,
  String,
  Boolean,
  Array,
  HotArray,
  Tuple,
  Object,
  ObjectRef,
  Null,
};

// "Integer", "Double", ..., "Null": the kind's name, as in debug forms.
std::string_view value_kind_name(ValueKind kind) noexcept;

// The editable form of a rank-1 array while a script assigns single
// elements. Float arrays keep their elements in values_f (dtype f64),
// u8 and i64 arrays in values_i (dtype i64); the other list stays empty.
// dtype and device are what the rebuilt Array gets.
struct HotArray {
  std::vector<double> values_f;
  std::vector<std::int64_t> values_i;
  DType dtype = DType::F64;
  Device device = Device::Cpu;
};

// Key under which the evaluation context files a script object.
struct ObjectRef {
  std::string key;
};

// Payload of the Null kind.
struct NullValue {};

// A script object with the mutex that guards it; defined in zir_object.h.
class SharedObject;
using ObjectHandle = std::shared_ptr<SharedObject>;

class Value;
using Tuple = std::vector<Value>;

class Value {
 public:
  // Alternatives in ValueKind order.
  using Storage = std::variant<std::int64_t, double, std::string, bool, Array, HotArray, Tuple,
                               ObjectHandle, ObjectRef, NullValue>;

  // Null.
  Value() noexcept : storage_(NullValue{}) {}

  // Any integer type but bool gives Integer (unsigned values above the i64
  // range wrap, as a two's-complement conversion does).
  template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
  Value(I value) noexcept  // NOLINT: implicit by design
      : storage_(static_cast<std::int64_t>(value)) {}
  Value(double value) noexcept : storage_(value) {}  // NOLINT
  Value(bool value) noexcept : storage_(value) {}    // NOLINT
  Value(std::string text) noexcept : storage_(std::move(text)) {}            // NOLINT
  Value(std::string_view text) : storage_(std::string(text)) {}              // NOLINT
  Value(const char* text) : storage_(std::string(text)) {}                   // NOLINT
  Value(Array array) noexcept : storage_(std::move(array)) {}                // NOLINT
  Value(HotArray array) noexcept : storage_(std::move(array)) {}             // NOLINT
  Value(Tuple values) noexcept : storage_(std::move(values)) {}              // NOLINT
  Value(ObjectHandle object) noexcept : storage_(std::move(object)) {}       // NOLINT
  Value(ObjectRef key) noexcept : storage_(std::move(key)) {}                // NOLINT
  Value(NullValue) noexcept : storage_(NullValue{}) {}                       // NOLINT

  // Copies of numbers are the evaluator's most frequent copy; they skip the
  // variant's general copy (a dispatch over every kind).
  Value(const Value& other) : storage_(copy_of(other.storage_)) {}
  Value(Value&&) = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) = default;
  ~Value() = default;

  static Value null() noexcept { return Value(); }

  ValueKind kind() const noexcept { return static_cast<ValueKind>(storage_.index()); }
  bool is(ValueKind kind) const noexcept { return this->kind() == kind; }
  bool is_null() const noexcept { return is(ValueKind::Null); }

  // The payload, or null when the value is of another kind:
  //   if (const Array* a = value.get_if<Array>()) ...
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&storage_);
  }

  // The variant itself, for std::visit.
  const Storage& storage() const noexcept { return storage_; }
  Storage& storage() noexcept { return storage_; }

  // --- Typed accessors: no conversion between kinds --------------------
  // Each throws InterpreterError Runtime with the quoted message.

  // Array only (a HotArray, a Tuple or a number is no array): the shared
  // array. "Cannot convert to array".
  Array to_array() const;
  // A Tuple whose every element is an Array: the shared arrays in tuple
  // order (an empty tuple gives none). Anything else, a single Array
  // included: "Cannot convert to array".
  std::vector<Array> to_arrays() const;
  // Integer (nearest double) or Double. "Cannot convert to double" (also
  // for Boolean).
  double to_double() const;
  // String only: a copy of the text. "Cannot convert to string" (numbers
  // are not formatted here; value_to_string in value_text.h gives the text
  // of any value).
  std::string to_string() const;

  // --- Debug form (diagnostics, log fields) ------------------------------
  // Integer(3), Double(2.5), String("a\"b"), Boolean(true),
  // Array(<array debug text>), HotArray { values_f: [1.0], values_i: [],
  // dtype: f64, device: cpu }, Tuple([Integer(1), Null]),
  // Object(<object debug text>), ObjectRef("Backtester_1"), Null.
  std::string debug_string() const;

 private:
  static Storage copy_of(const Storage& storage) {
    if (const auto* integer = std::get_if<std::int64_t>(&storage)) return Storage(std::in_place_index<0>, *integer);
    if (const auto* number = std::get_if<double>(&storage)) return Storage(std::in_place_index<1>, *number);
    return storage;
  }

  Storage storage_;
};

// The debug forms of a list of values, ", "-separated, in square brackets.
std::string debug_string(std::span<const Value> values);

// Zero-based positions of the Integer and Double arguments of a built-in
// call, ascending (Boolean arguments do not count).
std::vector<std::size_t> numeric_argument_positions(std::span<const Value> arguments);

}  // namespace zir
