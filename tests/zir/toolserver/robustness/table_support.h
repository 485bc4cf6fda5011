#pragma once
// Shared by the table tests of this folder: row names and the non-finite
// numbers many rows use.

#include <cctype>
#include <limits>
#include <string>

namespace robustness_test {

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A row's `name` with every character but letters and digits turned into "_".
inline constexpr auto row_name = [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
};

}  // namespace robustness_test
