#pragma once
// The patch format the model edits files with: "*** Begin Patch", one hunk
// per file ("*** Add File: P" with "+" lines, "*** Delete File: P",
// "*** Update File: P" with an optional "*** Move to: Q" and change chunks
// opened by "@@" or "@@ CONTEXT", of " ", "-" and "+" lines, optionally
// closed by "*** End of File"), then "*** End Patch".
//
// parse_patch is pure and forgiving where the model tends to slip: white
// space around the whole text, a heredoc wrapper (<<EOF ... EOF), CR LF line
// ends, blank lines before an update's first chunk, and a first chunk
// without "@@". Everything else fails with the line that is wrong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ordano {

struct UpdateFileChunk {
  std::optional<std::string> change_context;
  std::vector<std::string> before_lines;
  std::vector<std::string> after_lines;
  bool at_end_of_file = false;
  bool operator==(const UpdateFileChunk&) const = default;
};

struct AddFileHunk {
  std::string path;
  std::string file_text;
  bool operator==(const AddFileHunk&) const = default;
};
struct DeleteFileHunk {
  std::string path;
  bool operator==(const DeleteFileHunk&) const = default;
};
struct UpdateFileHunk {
  std::string path;
  std::optional<std::string> move_to;
  std::vector<UpdateFileChunk> chunks;
  bool operator==(const UpdateFileHunk&) const = default;
};
using Hunk = std::variant<AddFileHunk, DeleteFileHunk, UpdateFileHunk>;

struct ApplyPatchArgs {
  std::string patch_text;
  std::vector<Hunk> hunks;
  std::optional<std::string> working_dir;
};

struct ParseError {
  enum class Kind { InvalidPatch, InvalidHunk };
  Kind kind = Kind::InvalidPatch;
  std::string message;
  std::uint64_t line_number = 0;  // InvalidHunk only, from 1

  // "invalid patch: MESSAGE" or "invalid hunk at line N, MESSAGE".
  std::string display() const;
};

using ParsePatchResult = std::variant<ApplyPatchArgs, ParseError>;

ParsePatchResult parse_patch(std::string_view text);

// Success (nothing) when the first line is "*** Begin Patch" and the last
// "*** End Patch".
std::optional<ParseError> check_patch_boundaries_strict(const std::vector<std::string_view>& lines);

}  // namespace ordano
