#pragma once
// A line diff by Myers' algorithm and its unified rendering. Lines are
// compared with their line break, so a last line without one differs from
// the same line with one (and is marked "\ No newline at end of file").
//
// The shortest edit script is found up to 4096 edits past the common head
// and tail; beyond that the rest is shown as removed and re-added, still a
// correct diff, only not the shortest (the search's memory grows with the
// square of the edits).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

enum class DiffTag { Equal, Delete, Insert };

struct DiffOp {
  DiffTag tag;
  std::size_t old_index;  // the line's index (Delete, Equal) or where it goes (Insert)
  std::size_t new_index;
};

// The text's lines, each with its "\n" when it has one.
std::vector<std::string_view> split_lines_keeping_breaks(std::string_view text);

std::vector<DiffOp> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines);

// Hunks "@@ -A,B +C,D @@" (",1" left out; an empty range as the line before
// it with 0) with up to `context` unchanged lines around each change, hunks
// merged where their context meets; no file header lines. Equal texts give
// the empty text.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::size_t context);

}  // namespace ordano
