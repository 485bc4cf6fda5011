#pragma once
// The text a call fails with, for tests that compare failures as the
// person at the other end reads them.

#include <exception>
#include <string>

namespace test_support {

// The what() of the exception `f` throws, or "no error" when it returns.
template <class F>
std::string failure_text_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace test_support
