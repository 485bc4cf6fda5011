#include "ordano/tools/handlers/read_file_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "ordano/tools/handlers/file_tool_pool.h"

namespace ordano {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadBufferBytes = 8192;
constexpr std::uint32_t kTabWidth = 4;
constexpr std::uint64_t kLevelColumns = 4;

// Of a line longer than this, only the first bytes are kept once they hold
// a character other than white space: they give everything the tool shows
// or judges of the line (its shown text, its indentation, whether it is
// blank or a comment). The rest is read and dropped, so a file without
// line ends (a binary, a dump, a device) costs bounded memory.
constexpr std::size_t kKeptLineBytes = 64 * 1024;

// LineReader's failure for a path that is no regular file (no errno value
// is negative).
constexpr int kNotRegular = -1;

std::string read_failure(int code) {
  if (code == kNotRegular) return "failed to read file: not a regular file";
  return "failed to read file: " + quenlor::files::error_text(code);
}

std::size_t skip_white_space(std::string_view bytes) noexcept;

// Reads a file one line at a time through one 8192-byte buffer. A line is
// handed out without its "\n" and a "\r" directly before it.
class LineReader {
 public:
  explicit LineReader(const std::filesystem::path& path) {
    // A name holds no NUL byte: the system would see only the path before it.
    if (path.native().find('\0') != std::string::npos) {
      error_ = EINVAL;
      return;
    }
    // Opened without blocking, so that opening a pipe nobody writes to
    // cannot hang the call before the check below refuses it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = errno;
      return;
    }
    // Only regular files are read: a device or a pipe may never end (the
    // path is the model's, /dev/zero included) and would hold the call and
    // its thread for ever.
    if (S_ISDIR(st.st_mode)) {
      error_ = EISDIR;
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      error_ = kNotRegular;
      return;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The failure so far (an errno value, or kNotRegular), or 0.
  int error() const noexcept { return error_; }
  // The size of the file when it was opened.
  std::uint64_t size() const noexcept { return size_; }

  // The next line, viewed until the next call; false at the end or on a
  // failure (see error()).
  bool next(std::string_view& line) {
    if (error_ != 0) return false;
    long_line_.clear();
    dropping_ = false;
    leading_white_ = 0;
    for (;;) {
      if (start_ == end_) {
        if (eof_ || !fill()) break;
      }
      const char* begin = buffer_ + start_;
      const void* found = std::memchr(begin, '\n', end_ - start_);
      if (found != nullptr) {
        const std::size_t length = static_cast<const char*>(found) - begin;
        start_ += length + 1;
        // This line has ended: the end of the file after it is no line.
        pending_ = false;
        if (long_line_.empty()) {
          line = strip_cr(std::string_view(begin, length));
        } else {
          keep(begin, length);
          line = strip_cr(long_line_);
        }
        return true;
      }
      keep(begin, end_ - start_);
      start_ = end_;
      pending_ = true;
    }
    if (error_ != 0) return false;
    if (pending_) {
      // The last line, without "\n".
      pending_ = false;
      line = long_line_;
      return true;
    }
    return false;
  }

 private:
  // Adds bytes of a line that does not fit the buffer, up to what is kept.
  void keep(const char* bytes, std::size_t count) {
    if (dropping_) return;
    long_line_.append(bytes, count);
    if (long_line_.size() < kKeptLineBytes) return;
    // Leading white space is kept whole (it is the indentation); once a
    // character other than it is followed by two more bytes (a comment's
    // mark), nothing further of the line is needed.
    leading_white_ += skip_white_space(std::string_view(long_line_).substr(leading_white_));
    if (leading_white_ + 2 < long_line_.size()) dropping_ = true;
  }
  static std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  bool fill() {
    start_ = end_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (n == 0) {
        eof_ = true;
        return false;
      }
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
  bool eof_ = false;
  bool pending_ = false;  // long_line_ holds the start of a line not yet ended
  bool dropping_ = false;          // the rest of this line is not kept
  std::size_t leading_white_ = 0;  // long_line_'s leading white space, as far as scanned
  char buffer_[kReadBufferBytes];
  std::size_t start_ = 0, end_ = 0;
  std::string long_line_;
};

bool all_ascii(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
    p += 8;
  }
  for (; p < end; ++p) {
    if (*p >= 0x80) return false;
  }
  return true;
}

// The longest prefix of valid UTF-8 `text` made of whole characters and at
// most `max` bytes long.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) noexcept {
  return quenlor::codec::utf8_prefix(text, max);
}

// The byte length of the Unicode white-space character at `p` (as the
// White_Space property lists them), or 0.
std::size_t white_space_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = *p;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (c == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  if (c == 0xE1) return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (p[1] == 0x80) return (p[2] <= 0x8A && p[2] >= 0x80) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
    return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Where the text after leading Unicode white space begins.
std::size_t skip_white_space(std::string_view bytes) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  while (p < end) {
    const std::size_t n = white_space_length(p, end);
    if (n == 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string numbered(std::uint64_t number, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 24);
  out += 'L';
  out += std::to_string(number);
  out += ": ";
  out += text;
  return out;
}

// Appends the shown text of a line (format_line) to `out`.
void append_shown(std::string& out, std::string_view bytes) {
  if (all_ascii(bytes)) {
    out.append(bytes.substr(0, std::min(bytes.size(), kMaxShownLineBytes)));
  } else if (quenlor::codec::is_valid_utf8(bytes)) {
    out.append(cut_at_boundary(bytes, kMaxShownLineBytes));
  } else {
    // Only the bytes that can reach the cut are decoded: each input byte
    // gives at least one output byte.
    const std::string decoded =
        quenlor::codec::lossy_utf8(bytes.substr(0, std::min(bytes.size(), kMaxShownLineBytes + 4)));
    out.append(cut_at_boundary(decoded, kMaxShownLineBytes));
  }
}

// Leading spaces count 1 column, tabs 4.
std::uint32_t indent_of(std::string_view bytes) noexcept {
  std::uint32_t indent = 0;
  for (const char c : bytes) {
    if (c == ' ') {
      indent += 1;
    } else if (c == '\t') {
      indent += kTabWidth;
    } else {
      break;
    }
  }
  return indent;
}

indentation::LineRecord record_of(std::uint64_t number, std::string_view bytes, std::string& text) {
  indentation::LineRecord record;
  record.number = number;
  record.display_offset = text.size();
  append_shown(text, bytes);
  record.display_length = static_cast<std::uint32_t>(text.size() - record.display_offset);
  record.indent = indent_of(bytes);
  const std::size_t text_start = skip_white_space(bytes);
  record.blank = text_start == bytes.size();
  const std::string_view rest = bytes.substr(text_start);
  record.comment = rest.starts_with("#") || rest.starts_with("//") || rest.starts_with("--");
  return record;
}

}  // namespace

std::string format_line(std::string_view bytes) {
  std::string out;
  append_shown(out, bytes);
  return out;
}

ReadFileLines slice::read(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit) {
  LineReader reader(path);
  std::vector<std::string> out;
  std::string_view line;
  std::uint64_t number = 0;
  while (out.size() < limit && reader.next(line)) {
    ++number;
    if (number < offset) continue;
    out.push_back(numbered(number, format_line(line)));
  }
  if (reader.error() != 0) return read_failure(reader.error());
  if (number < offset) return std::string("offset exceeds file length");
  return out;
}

namespace {

// The lines numbered `first` to `last` of the file (1-based), reading no
// further than `last`; of the lines above `first` only their effect on the
// effective indentation is kept.
std::variant<indentation::FileLines, std::string> collect_range(const std::filesystem::path& path, std::uint64_t first,
                                                                std::uint64_t last) {
  LineReader reader(path);
  indentation::FileLines file;
  const std::uint64_t kept = last >= first ? last - first + 1 : 0;
  // Room for lines of about 32 bytes; a file of longer lines never grows
  // the list, one of shorter ones grows it a few times.
  const std::uint64_t expected = std::min<std::uint64_t>(reader.size() / 32 + 1, kept);
  file.lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1u << 22)));
  // (kept lines show at most 500 bytes each; the product is taken only
  // where it cannot overflow)
  const std::uint64_t shown = kept < (1u << 28) ? kept * kMaxShownLineBytes : std::uint64_t{1} << 28;
  file.text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({reader.size(), shown, 1u << 28})));
  std::string_view line;
  std::uint64_t number = 0;
  while (number < last && reader.next(line)) {
    ++number;
    if (number >= first) {
      file.lines.push_back(record_of(number, line, file.text));
      continue;
    }
    // Above the kept lines: only the running indentation of non-blank lines.
    if (skip_white_space(line) != line.size()) file.indent_above = indent_of(line);
  }
  if (reader.error() != 0) return read_failure(reader.error());
  file.line_count = number;
  return file;
}

}  // namespace

std::variant<indentation::FileLines, std::string> indentation::collect_file_lines(const std::filesystem::path& path) {
  return collect_range(path, 1, std::numeric_limits<std::uint64_t>::max());
}

std::variant<indentation::FileLines, std::string> indentation::collect_lines_around(const std::filesystem::path& path,
                                                                                    std::uint64_t anchor,
                                                                                    std::uint64_t reach) {
  const std::uint64_t first = anchor > reach ? anchor - reach : 1;
  const std::uint64_t last = anchor > std::numeric_limits<std::uint64_t>::max() - reach
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : anchor + reach;
  return collect_range(path, first, last);
}

std::vector<std::uint32_t> indentation::compute_effective_indents(const std::vector<LineRecord>& lines,
                                                                  std::uint32_t above) {
  std::vector<std::uint32_t> effective;
  effective.reserve(lines.size());
  std::uint32_t running = above;
  for (const auto& line : lines) {
    if (!line.blank) running = line.indent;
    effective.push_back(running);
  }
  return effective;
}

ReadFileLines indentation::block_of(const FileLines& file, std::uint64_t anchor, std::uint64_t max_lines,
                                    std::uint64_t limit, const IndentationArgs& options) {
  const std::vector<LineRecord>& lines = file.lines;
  // The lines kept may start below the file's first line (they reach only
  // as far as the cap lets the block grow), and the file may have been read
  // only part of the way: its count then still exceeds what the cap reaches.
  if (lines.empty() || anchor > file.line_count || anchor < lines.front().number ||
      anchor - lines.front().number >= lines.size()) {
    return std::string("anchor_line exceeds file length");
  }
  const std::vector<std::uint32_t> effective = compute_effective_indents(lines, file.indent_above);
  const std::size_t anchor_index = static_cast<std::size_t>(anchor - lines.front().number);
  std::uint64_t floor = 0;
  if (options.max_levels != 0) {
    const std::uint64_t anchor_indent = effective[anchor_index];
    // A level count so large that the product overflows reaches column 0.
    const std::uint64_t reach = options.max_levels > anchor_indent / kLevelColumns + 1
                                    ? anchor_indent + 1
                                    : options.max_levels * kLevelColumns;
    floor = reach >= anchor_indent ? 0 : anchor_indent - reach;
  }
  const std::uint64_t window_limit = std::min({limit, max_lines, file.line_count});
  if (window_limit == 1) {
    return std::vector<std::string>{numbered(lines[anchor_index].number, file.display(lines[anchor_index]))};
  }

  const bool siblings = options.include_siblings;
  const bool header = options.include_header;
  std::deque<std::size_t> window{anchor_index};
  // Cursors: the next line up (valid while `up` is true) and down.
  bool up = anchor_index > 0;
  std::size_t up_at = up ? anchor_index - 1 : 0;
  bool down = anchor_index + 1 < lines.size();
  std::size_t down_at = anchor_index + 1;
  std::uint64_t up_floor_lines = 0, down_floor_lines = 0;

  while (window.size() < window_limit) {
    bool progress = false;
    if (up) {
      const std::size_t i = up_at;
      if (effective[i] < floor) {
        up = false;
      } else {
        window.push_front(i);
        bool kept = true;
        if (effective[i] == floor && !siblings) {
          if (up_floor_lines > 0 && (!header || !lines[i].is_comment())) {
            window.pop_front();
            up = false;
            kept = false;
          } else {
            ++up_floor_lines;
          }
        }
        if (kept) {
          progress = true;
          if (i == 0) {
            up = false;
          } else {
            up_at = i - 1;
          }
          if (window.size() >= window_limit) break;
        }
      }
    }
    if (down) {
      const std::size_t j = down_at;
      if (effective[j] < floor) {
        down = false;
      } else {
        window.push_back(j);
        down_at = j + 1;
        if (down_at >= lines.size()) down = false;
        if (effective[j] == floor && !siblings) {
          if (down_floor_lines >= 1) {
            window.pop_back();
            down = false;
          } else {
            progress = true;
          }
          ++down_floor_lines;
        } else {
          progress = true;
        }
      }
    }
    if (!progress) break;
  }

  while (!window.empty() && lines[window.front()].blank) window.pop_front();
  while (!window.empty() && lines[window.back()].blank) window.pop_back();
  std::vector<std::string> out;
  out.reserve(window.size());
  for (const std::size_t i : window) out.push_back(numbered(lines[i].number, file.display(lines[i])));
  return out;
}

ReadFileLines indentation::read_block(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit,
                                      const IndentationArgs& options) {
  const std::uint64_t anchor = options.anchor_line.value_or(offset);
  const std::uint64_t max_lines = options.max_lines.value_or(limit);
  // The block holds at most this many lines, all next to each other and
  // one of them the anchor: no line farther away can be in it.
  const std::uint64_t reach = std::min(limit, max_lines);
  auto collected = collect_lines_around(path, anchor, reach);
  if (auto* failure = std::get_if<std::string>(&collected)) return std::move(*failure);
  const auto& file = std::get<FileLines>(collected);
  return block_of(file, anchor, max_lines, limit, options);
}

namespace read_file_work {
// The blocking reads, named: a lambda in a coroutine frame has no linkage.
struct Slice {
  std::filesystem::path path;
  std::uint64_t offset, limit;
  ReadFileLines operator()() const { return slice::read(path, offset, limit); }
};
struct Block {
  std::filesystem::path path;
  std::uint64_t offset, limit;
  IndentationArgs options;
  ReadFileLines operator()() const { return indentation::read_block(path, offset, limit, options); }
};
}  // namespace read_file_work

asio::awaitable<ToolHandlerResult> ReadFileHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) co_return FunctionCallError::message("read_file handler received unsupported payload");
  ReadFileArgs args;
  try {
    args = quenlor::codec::read_json_text<ReadFileArgs>(function->arguments);
  } catch (const std::exception& error) {
    co_return FunctionCallError::message(std::string("failed to parse function arguments: ") + error.what());
  }
  if (args.offset == 0) co_return FunctionCallError::message("offset must be a 1-indexed line number");
  if (args.limit == 0) co_return FunctionCallError::message("limit must be greater than zero");
  const std::filesystem::path path(args.file_path);
  if (!path.is_absolute()) co_return FunctionCallError::message("file_path must be an absolute path");

  ReadFileLines lines;
  if (args.mode == ReadMode::Slice) {
    try {
      read_file_work::Slice work{path, args.offset, args.limit};
      auto reading = file_tool_pool().run(std::move(work));
      lines = co_await std::move(reading);
    } catch (const std::exception&) {
      co_return FunctionCallError::message("failed to read file: background task failed");
    }
  } else {
    const IndentationArgs options = args.indentation.value_or(IndentationArgs{});
    if (options.anchor_line.value_or(args.offset) == 0) {
      co_return FunctionCallError::message("anchor_line must be a 1-indexed line number");
    }
    if (options.max_lines.value_or(args.limit) == 0) {
      co_return FunctionCallError::message("max_lines must be greater than zero");
    }
    try {
      read_file_work::Block work{path, args.offset, args.limit, options};
      auto reading = file_tool_pool().run(std::move(work));
      lines = co_await std::move(reading);
    } catch (const std::exception&) {
      co_return FunctionCallError::message("failed to read file: background task failed");
    }
  }
  if (auto* failure = std::get_if<std::string>(&lines)) co_return FunctionCallError::message(std::move(*failure));
  const auto& shown = std::get<std::vector<std::string>>(lines);
  std::string content;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) content += '\n';
    content += shown[i];
  }
  co_return ToolOutput::text(std::move(content), true);
}

}  // namespace ordano
