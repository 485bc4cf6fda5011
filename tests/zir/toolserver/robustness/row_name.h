#pragma once
// Test names for rows of parameterised tables.

#include <cctype>
#include <string>

namespace robustness_test {

// A row's `name` with every character but letters and digits turned into "_".
inline constexpr auto row_name = [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
};

}  // namespace robustness_test
