#pragma once
// Location: where a syntax-tree node or an error sits in a script.
// Lines and columns are 1-based; columns count bytes of the UTF-8 text, so a
// multi-byte character before the position on the same line counts with all
// of its bytes. A column of 0 is treated like 1 when rendered.
#include <cstddef>
#include <optional>
#include <string>

namespace zir {

struct Location {
  std::size_t line = 0;
  std::size_t column = 0;
  std::optional<std::string> file;

  bool operator==(const Location&) const = default;
};

// "{file}:{line}:{column}" with a file name, "line {line} column {column}" without.
std::string to_string(const Location& location);

}  // namespace zir
