#pragma once
// The header line of a bar file, and how it says where the bar columns are.
//
//  * A header that names all six bar columns, each once, in any letter case
//    and any order, is read by those names; other columns are ignored. The
//    time column may be called "time", "date", "datetime" or "timestamp"
//    (the names exported bar files use), the others "open", "high", "low",
//    "close" and "volume". So "Date,Open,High,Low,Close,Adj Close,Volume"
//    takes its volume from the last column.
//  * Any other header is read by position: time, open, high, low, close and
//    volume in columns 1 to 6, further columns ignored. Such a header needs
//    six fields at least.
//  * A file must have a header: a first line whose first field is a bar time
//    (or a date) is a bar, and the file is refused rather than losing that
//    bar to the header.
//
// Names are compared as they stand (no trimming), except that a UTF-8
// byte-order mark before the first name (spreadsheet exports write one) is
// skipped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// The columns a header gives, and whether its names gave them.
struct BarLayout {
  BarColumns columns;
  bool by_name = true;
};

// What a bar file's first line must hold, for error texts.
inline constexpr const char* kBarHeaderRule =
    "the first line must name the columns time (or date), open, high, low, close and volume in any order and "
    "letter case, or hold at least six column names for columns read in that order";

// Said after an error in a field of a file read by position.
inline constexpr const char* kReadByPositionNote =
    "the header does not name all six bar columns, so columns 1 to 6 are read as time, open, high, low, close and "
    "volume";

// How the header lays out the bar columns, or nothing and in `error` why the
// header is refused: one bar column named twice, a first line that is a bar
// (the line is then quoted, cut short), or fewer than six fields.
std::optional<BarLayout> find_bar_layout(const std::vector<std::string>& header, std::string& error);

// The header's text of a field index ("" past its end), for error texts.
std::string_view header_name(const std::vector<std::string>& header, std::size_t field);

}  // namespace zir::history
