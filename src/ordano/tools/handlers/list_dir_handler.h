#pragma once
// "list_dir": a directory walked breadth-first down to `depth` levels (1:
// its own entries), each directory's entries sorted by their path relative
// to the listed one (byte order), counted from 1 in that walk order; the
// window offset .. offset + limit - 1 is sorted again and shown as an
// indented tree (two spaces per level) with type marks ("/" directory, "@"
// symbolic link, "?" anything else but a regular file) under the line
// "Absolute path: " and the path, and "More than N entries found" when
// entries are left after the window. Symbolic links are never followed;
// names are UTF-8 with bad bytes shown as U+FFFD, cut to 500 bytes.
//
// Errors are answers to the model: "list_dir handler received unsupported
// payload", "failed to parse function arguments: " and the reader's text,
// "offset must be a 1-indexed entry number", "limit must be greater than
// zero", "depth must be greater than zero", "dir_path must be an absolute
// path", "failed to read directory: " or "failed to inspect entry: " and
// the system's text (any directory of the walk fails the whole call),
// "offset exceeds directory entry count".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct ListDirArgs {
  std::string dir_path;
  std::uint64_t offset = 1;
  std::uint64_t limit = 25;
  std::uint64_t depth = 2;
  QUENLOR_RECORD(ListDirArgs,
                 QUENLOR_FIELD(dir_path, "dir_path"),
                 QUENLOR_FIELD(offset, "offset").with_default(),
                 QUENLOR_FIELD(limit, "limit").with_default(),
                 QUENLOR_FIELD(depth, "depth").with_default())
  bool operator==(const ListDirArgs&) const = default;
};

enum class DirEntryKind { Directory, File, Symlink, Other };

struct DirEntry {
  std::string name;          // the path relative to the listed directory, "/" between parts: the sort key
  std::string display_name;  // the entry's own name
  std::size_t level = 0;     // parts of the parent's relative path (0: the listed directory's own)
  DirEntryKind kind = DirEntryKind::File;
};

// The relative path as a sort key: decoded with replacement, "\" made "/",
// cut to 500 bytes at a character boundary.
std::string format_entry_name(std::string_view relative_path);
// A file name as shown: decoded with replacement, cut to 500 bytes.
std::string format_entry_component(std::string_view file_name);
// Indentation, shown name and type mark.
std::string format_entry_line(const DirEntry& entry);

// The breadth-first walk; appends to `entries`. The message of the first
// failure, or nothing.
std::optional<std::string> collect_entries(const std::filesystem::path& dir_path, std::uint64_t depth,
                                           std::vector<DirEntry>& entries);

// The output lines, or the message of the failure.
std::variant<std::vector<std::string>, std::string> list_dir_slice(const std::filesystem::path& dir_path,
                                                                   std::uint64_t offset, std::uint64_t limit,
                                                                   std::uint64_t depth);

class ListDirHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
