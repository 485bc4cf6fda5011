#pragma once

// Helpers shared by the value tests: building arrays, reading them back and
// checking thrown InterpreterErrors by kind and exact text.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "zir/array/array.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/value.h"

namespace zir::value_test {

inline Array f64(std::initializer_list<double> values) { return Array::from_list<double>(values); }
inline Array f32(std::initializer_list<float> values) { return Array::from_list<float>(values); }
inline Array i64(std::initializer_list<std::int64_t> values) { return Array::from_list<std::int64_t>(values); }
inline Array u8(std::initializer_list<std::uint8_t> values) { return Array::from_list<std::uint8_t>(values); }
inline Array u32(std::initializer_list<std::uint32_t> values) { return Array::from_list<std::uint32_t>(values); }

// The array inside a value; fails the test when there is none.
inline Array array_of(const Value& value) {
  const Array* array = value.get_if<Array>();
  if (array == nullptr) {
    ADD_FAILURE() << "expected an Array, got " << value.debug_string();
    return Array();
  }
  return *array;
}

inline std::vector<double> doubles_of(const Value& value) { return array_of(value).to_f64_vector(); }

// The InterpreterError thrown by `run`, or a failure when it throws none.
inline ::testing::AssertionResult throws_error(const std::function<void()>& run, InterpreterError::Kind kind,
                                               const std::string& text) {
  try {
    run();
  } catch (const InterpreterError& error) {
    if (error.kind() == kind && error.text() == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw " << error.diagnostic() << " with text \"" << error.text()
                                         << "\"; expected \"" << text << "\"";
  }
  return ::testing::AssertionFailure() << "threw nothing; expected \"" << text << "\"";
}

}  // namespace zir::value_test
