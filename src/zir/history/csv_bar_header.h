#pragma once
// The header line of a bar file. It must name the six bar columns, time,
// open, high, low, close and volume, each once, in any letter case and in
// any order; columns with other names are allowed and ignored. Columns are
// then taken by their names, so a file without a header, or with columns in
// another order, is refused or read right instead of shifting prices.
//
// Names are compared as they stand (no trimming), except that a UTF-8
// byte-order mark before the first name (spreadsheet exports write one) is
// skipped.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zir::history {

// Where each bar column is in a record, by field index.
struct BarColumns {
  std::size_t time = 0;
  std::size_t open = 1;
  std::size_t high = 2;
  std::size_t low = 3;
  std::size_t close = 4;
  std::size_t volume = 5;
};

// What a bar file's first line must hold, for error texts.
inline constexpr const char* kBarHeaderRule =
    "the first line must name the columns time, open, high, low, close and volume (any letter case)";

// The columns the header names, or nothing and in `error` why the header is
// refused: a bar column it does not name (the line is then quoted, cut
// short) or names twice.
std::optional<BarColumns> find_bar_columns(const std::vector<std::string>& header, std::string& error);

}  // namespace zir::history
