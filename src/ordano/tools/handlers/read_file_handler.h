#pragma once
// "read_file": numbered lines of a local text file, each "L{number}: {text}"
// (text cut to 500 bytes at a character boundary), in one of two modes:
//
//   slice        from line `offset` on, at most `limit` lines; the file is
//                read only as far as the last line returned
//   indentation  the block of code around an anchor line, grown upwards and
//                downwards by indentation (one level 4 columns, a tab 4
//                columns), with the sibling and comment-header rules of
//                IndentationArgs, at most `max_lines` (else `limit`) lines,
//                blank lines trimmed from both ends
//
// Lines end at "\n" (a "\r" before it is dropped); a last line without one
// is a line; text is UTF-8, bad bytes shown as U+FFFD.
//
// Errors are answers to the model: "read_file handler received unsupported
// payload", "failed to parse function arguments: " and the reader's text,
// "offset must be a 1-indexed line number", "limit must be greater than
// zero", "file_path must be an absolute path", "anchor_line must be a
// 1-indexed line number", "max_lines must be greater than zero", "failed to
// read file: " and the system's text ("not a regular file" for a device or
// a pipe, which is never read), "offset exceeds file length",
// "anchor_line exceeds file length".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

enum class ReadMode { Slice, Indentation };
constexpr auto enum_table(ReadMode) {
  return quenlor::codec::enumeration<ReadMode>(
      "ReadMode", {{ReadMode::Slice, "Slice", "slice"}, {ReadMode::Indentation, "Indentation", "indentation"}});
}

struct IndentationArgs {
  std::optional<std::uint64_t> anchor_line;  // absent: the call's offset
  std::uint64_t max_levels = 0;              // 0: down to column 0
  bool include_siblings = false;
  bool include_header = true;
  std::optional<std::uint64_t> max_lines;  // absent: the call's limit
  QUENLOR_RECORD(IndentationArgs,
                 QUENLOR_FIELD(anchor_line, "anchor_line"),
                 QUENLOR_FIELD(max_levels, "max_levels").with_default(),
                 QUENLOR_FIELD(include_siblings, "include_siblings").with_default(),
                 QUENLOR_FIELD(include_header, "include_header").with_default(),
                 QUENLOR_FIELD(max_lines, "max_lines"))
  bool operator==(const IndentationArgs&) const = default;
};

struct ReadFileArgs {
  std::string file_path;
  std::uint64_t offset = 1;
  std::uint64_t limit = 2000;
  ReadMode mode = ReadMode::Slice;
  std::optional<IndentationArgs> indentation;
  QUENLOR_RECORD(ReadFileArgs,
                 QUENLOR_FIELD(file_path, "file_path"),
                 QUENLOR_FIELD(offset, "offset").with_default(),
                 QUENLOR_FIELD(limit, "limit").with_default(),
                 QUENLOR_FIELD(mode, "mode").with_default(),
                 QUENLOR_FIELD(indentation, "indentation"))
  bool operator==(const ReadFileArgs&) const = default;
};

inline constexpr std::size_t kMaxShownLineBytes = 500;

// The output lines, or the message of the failure.
using ReadFileLines = std::variant<std::vector<std::string>, std::string>;

// The shown text of a line: decoded with replacement, cut to at most 500
// bytes of whole characters.
std::string format_line(std::string_view bytes);

namespace slice {
// Lines offset .. offset + limit - 1 (1-based; both at least 1).
ReadFileLines read(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit);
}  // namespace slice

namespace indentation {

// One line of the file, as the block walk sees it. Only the shown text is
// kept, in the text of all the file's lines (FileLines): the facts the walk
// needs of the whole line (its indentation, whether it is blank, whether it
// opens with a comment marker) are taken while the line is read.
struct LineRecord {
  std::uint64_t number = 0;  // 1-based
  std::uint32_t indent = 0;  // leading spaces (1 column) and tabs (4)
  bool blank = false;        // nothing but Unicode white space
  bool comment = false;      // after leading white space: "#", "//" or "--"
  std::size_t display_offset = 0;   // format_line of the line, in FileLines::text
  std::uint32_t display_length = 0;

  bool is_comment() const noexcept { return comment; }
  bool is_blank() const noexcept { return blank; }
};

struct FileLines {
  std::vector<LineRecord> lines;   // consecutive lines, from lines.front().number on
  std::string text;                // every kept line's shown text, one after another
  std::uint64_t line_count = 0;    // the lines read (all of the file's, unless reading stopped early)
  std::uint32_t indent_above = 0;  // the effective indentation of the line above the first kept one

  std::string_view display(const LineRecord& line) const { return {text.data() + line.display_offset, line.display_length}; }
};

// Every line of the file, or the message of the failure.
std::variant<FileLines, std::string> collect_file_lines(const std::filesystem::path& path);

// The lines from anchor - reach to anchor + reach (1-based, within the
// file): only these are kept and the file is read no further, so a file of
// very many lines costs what the block can reach, not a record per line.
std::variant<FileLines, std::string> collect_lines_around(const std::filesystem::path& path, std::uint64_t anchor,
                                                          std::uint64_t reach);

// Per line: the indentation of the nearest non-blank line at or above it
// (`above` for blank lines before the first non-blank one).
std::vector<std::uint32_t> compute_effective_indents(const std::vector<LineRecord>& lines, std::uint32_t above = 0);

// The block around `anchor` (1-based) of lines already read; `max_lines`
// the cap (at least 1).
ReadFileLines block_of(const FileLines& file, std::uint64_t anchor, std::uint64_t max_lines,
                       std::uint64_t limit, const IndentationArgs& options);

// collect_lines_around the anchor as far as the cap reaches, then block_of
// with the anchor and cap the arguments give (anchor_line or offset;
// max_lines or limit).
ReadFileLines read_block(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit,
                         const IndentationArgs& options);

}  // namespace indentation

class ReadFileHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
