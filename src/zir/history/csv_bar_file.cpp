#include "zir/history/csv_bar_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/codec/debug_writer.h"
#include "common/parallel/parallel.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/csv_bar_header.h"
#include "zir/history/csv_bar_reader.h"
#include "zir/history/csv_fields.h"
#include "zir/market/utc_time.h"

namespace zir::history {
namespace {

// The reader's texts end in "(line N)"; the file goes in front of the line.
[[noreturn]] void fail_record(std::string what, const std::filesystem::path& path) {
  constexpr std::string_view kLine = "(line ";
  if (const std::size_t at = what.rfind(kLine); at != std::string::npos && what.ends_with(')')) {
    what.insert(at + 1, path.string() + " ");
  } else {
    what += " (" + path.string() + ")";
  }
  throw InterpreterError::runtime("Failed to read CSV record: " + what);
}

// How much of a field that does not parse an error quotes.
constexpr std::size_t kQuotedFieldBytes = 40;

// A field that does not parse: what the parser says, the field as written
// (cut short), and where it stands, with a word on how the columns were
// found when the header did not name them.
[[noreturn]] void fail_field(const char* what, const std::string& detail, std::string_view field,
                             const std::filesystem::path& path, std::size_t line, std::size_t column,
                             const std::vector<std::string>& header, bool by_name) {
  std::string message = std::string("Failed to parse ") + what + ": " + detail + ", got ";
  std::string_view shown = field;
  if (shown.size() > kQuotedFieldBytes) {
    std::size_t cut = kQuotedFieldBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    shown = shown.substr(0, cut);
  }
  quenlor::codec::append_debug_text(message, shown);
  if (shown.size() < field.size()) message.append("...");
  message += " (" + path.string() + " line " + std::to_string(line) + ", column " + std::to_string(column + 1);
  if (const std::string_view name = header_name(header, column); !name.empty()) {
    message.append(" ");
    quenlor::codec::append_debug_text(message, name);
  }
  message.append(")");
  if (!by_name) message.append("; ").append(kReadByPositionNote);
  throw InterpreterError::runtime(std::move(message));
}

[[noreturn]] void fail_header(const std::filesystem::path& path, const std::string& what, std::size_t line) {
  throw InterpreterError::runtime("Invalid CSV header in " + path.string() + ": " + what + " (line " +
                                  std::to_string(line) + ")");
}

[[noreturn]] void fail_order(const std::filesystem::path& path, UtcDateTime time, std::size_t line,
                             UtcDateTime previous, std::size_t previous_line) {
  if (time == previous) {
    throw InterpreterError::runtime("Duplicate bar time in " + path.string() + ": line " + std::to_string(line) +
                                    " repeats the time " + format_rfc3339_utc(time) + " of line " +
                                    std::to_string(previous_line));
  }
  throw InterpreterError::runtime("Bar times out of order in " + path.string() + ": line " + std::to_string(line) +
                                  " has " + format_rfc3339_utc(time) + ", before " + format_rfc3339_utc(previous) +
                                  " on line " + std::to_string(previous_line));
}

struct Header {
  std::vector<std::string> names;
  BarLayout layout;
};

// The header: the reader's first record.
Header read_header(BarRecordReader& reader, const BarFileRules& rules) {
  std::span<const std::string_view> fields;
  std::size_t line = 0;
  if (!reader.next(fields, line)) fail_header(rules.path, std::string("the file is empty; ") + kBarHeaderRule, 1);
  Header header;
  header.names.assign(fields.begin(), fields.end());
  std::string error;
  std::optional<BarLayout> layout = find_bar_layout(header.names, error);
  if (!layout) fail_header(rules.path, error, line);
  header.layout = std::move(*layout);
  return header;
}

// Room in every column for `count` rows in all.
void reserve_rows(BarFileRows& rows, std::size_t count) {
  for (std::vector<double>* column : {&rows.open, &rows.high, &rows.low, &rows.close}) column->reserve(count);
  rows.volume.reserve(count);
  rows.seconds.reserve(count);
}

// The times of the rows read (in the window or not), first and last.
struct RowTimes {
  bool any = false;
  std::int64_t first = 0, last = 0;
};

// The reader's records after the header, appended to `out`. The room made
// for the rows is for `room_bytes` bytes of rows, or none when unknown. The
// reader's own errors (CsvReadError) go to the caller.
void read_rows(BarRecordReader& reader, const Header& header, const BarFileRules& rules,
               std::optional<std::uintmax_t> room_bytes, BarFileRows& out, RowTimes& times) {
  std::span<const std::string_view> fields;
  std::size_t line = 0;
  std::string error;
  // Daily and coarser bars are dates: a date alone is midnight UTC.
  BarFieldParser parse(rules.dates);
  const BarColumns& columns = header.layout.columns;
  const auto fail_at = [&](const char* what, std::size_t column) {
    fail_field(what, error, fields[column], rules.path, line, column, header.names, header.layout.by_name);
  };
  const std::size_t time_column = columns.time;
  const std::size_t open_column = columns.open;
  const std::size_t high_column = columns.high;
  const std::size_t low_column = columns.low;
  const std::size_t close_column = columns.close;
  const std::size_t volume_column = columns.volume;
  const std::size_t header_fields = header.names.size();
  const auto utc = [](std::int64_t seconds) { return UtcDateTime(std::chrono::seconds(seconds)); };
  std::int64_t previous_time = 0;
  std::size_t previous_line = 0;
  bool reserved = false;
  BarFieldParser::PriceForm open_form, high_form, low_form, close_form;
  BarFieldParser::VolumeForm volume_form;
  while (reader.next(fields, line)) {
    if (fields.size() != header_fields) {
      fail_record("found record with " + std::to_string(fields.size()) + " fields, but the header has " +
                      std::to_string(header_fields) + " (line " + std::to_string(line) + ")",
                  rules.path);
    }
    // Room for every row the bytes can hold, so that the columns never
    // move while they grow: a row is at least as long as the shortest row
    // met first, and pages reserved but never written cost no memory.
    if (!reserved) {
      reserved = true;
      std::size_t row_bytes = fields.size();  // separators and line end
      for (const std::string_view field : fields) row_bytes += field.size();
      // Later rows may be shorter than the first, by a quarter at most
      // where prices keep their magnitude; more rows only cost a move.
      row_bytes -= row_bytes / 4;
      if (room_bytes && *room_bytes / row_bytes < (std::size_t{1} << 28)) {
        reserve_rows(out, static_cast<std::size_t>(*room_bytes / row_bytes) + 1);
      }
    }
    std::int64_t time = 0;
    if (!parse.seconds(fields[time_column], time, error)) fail_at("date", time_column);
    // Bars follow each other in time; a row out of order or repeated is a
    // damaged or merged file, whichever side of the window it lies.
    if (times.any && time <= previous_time) fail_order(rules.path, utc(time), line, utc(previous_time), previous_line);
    if (!times.any) times.first = time;
    times.any = true;
    times.last = time;
    previous_time = time;
    previous_line = line;
    if (time < rules.first_second || time > rules.last_second) continue;
    double open_price = 0, high_price = 0, low_price = 0, close_price = 0;
    std::int64_t count = 0;
    if (!parse.price(fields[open_column], open_price, error, open_form)) fail_at("float", open_column);
    if (!parse.price(fields[high_column], high_price, error, high_form)) fail_at("float", high_column);
    if (!parse.price(fields[low_column], low_price, error, low_form)) fail_at("float", low_column);
    if (!parse.price(fields[close_column], close_price, error, close_form)) fail_at("float", close_column);
    if (!parse.volume(fields[volume_column], count, error, volume_form)) fail_at("float", volume_column);
    out.seconds.push_back(time);
    out.open.push_back(open_price);
    out.high.push_back(high_price);
    out.low.push_back(low_price);
    out.close.push_back(close_price);
    out.volume.push_back(count);
  }
}

// Bytes [pos, end) of `bytes`, then whatever `rest` gives.
CsvRecordReader::ReadBytes bytes_then(std::string_view bytes, CsvRecordReader::ReadBytes rest) {
  return [bytes, rest = std::move(rest), pos = std::size_t{0}](char* out, std::size_t capacity) mutable {
    if (pos < bytes.size()) {
      const std::size_t count = std::min(capacity, bytes.size() - pos);
      std::memcpy(out, bytes.data() + pos, count);
      pos += count;
      return count;
    }
    return rest ? rest(out, capacity) : std::size_t{0};
  };
}

// Column `column` of `rows`, in the order of BarFileRows, as `call(column)`.
constexpr std::size_t kBarFileColumns = 6;
template <class Call>
void with_column(BarFileRows& rows, std::size_t column, Call&& call) {
  switch (column) {
    case 0:
      return call(rows.open);
    case 1:
      return call(rows.high);
    case 2:
      return call(rows.low);
    case 3:
      return call(rows.close);
    case 4:
      return call(rows.volume);
    default:
      return call(rows.seconds);
  }
}

// `from`'s values in `to` from `at` on (`to` holds them already); `from` is
// left without memory, handed back on this thread (assigning {} would only
// empty it, and keep its memory).
template <class T>
void place_column(std::vector<T>& to, std::size_t at, std::vector<T>& from) {
  std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<T>().swap(from);
}

// `from`'s rows in `to` from row `at` on, as place_column.
void place_rows(BarFileRows& to, std::size_t at, BarFileRows& from) {
  place_column(to.open, at, from.open);
  place_column(to.high, at, from.high);
  place_column(to.low, at, from.low);
  place_column(to.close, at, from.close);
  place_column(to.volume, at, from.volume);
  place_column(to.seconds, at, from.seconds);
}

}  // namespace

BarFileRows read_bar_file(CsvRecordReader::ReadBytes read, const BarFileRules& rules) {
  BarRecordReader reader(std::move(read));
  BarFileRows out;
  RowTimes times;
  try {
    const Header header = read_header(reader, rules);
    read_rows(reader, header, rules, rules.file_bytes, out, times);
  } catch (const CsvReadError& read_error) {
    fail_record(read_error.what(), rules.path);
  }
  return out;
}

std::size_t rows_start(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t feed = bytes.find('\n', at);
    if (feed == std::string_view::npos) return std::string_view::npos;
    // The readers skip a line that is empty without its ending.
    const std::size_t length = feed - at;
    if (!(length == 0 || (length == 1 && bytes[at] == '\r'))) return feed + 1;
    at = feed + 1;
  }
  return std::string_view::npos;
}

std::vector<std::size_t> piece_starts(std::string_view bytes, std::size_t from, std::size_t pieces) {
  std::vector<std::size_t> starts{from};
  const std::size_t span = bytes.size() > from ? bytes.size() - from : 0;
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    const std::size_t target = from + span / pieces * piece;
    if (target <= starts.back()) continue;
    // The line feed at or after the byte before the target: a target at a
    // line start stays there.
    const std::size_t feed = bytes.find('\n', target - 1);
    if (feed == std::string_view::npos || feed + 1 >= bytes.size()) break;
    if (feed + 1 > starts.back()) starts.push_back(feed + 1);
  }
  starts.push_back(bytes.size());
  return starts;
}

BarFileRows read_bar_file_in_pieces(std::string_view bytes, CsvRecordReader::ReadBytes rest, const BarFileRules& rules,
                                    std::size_t pieces, std::size_t min_piece_bytes) {
  const auto in_one_pass = [&] { return read_bar_file(bytes_then(bytes, std::move(rest)), rules); };
  // A quote may hold a line feed inside a field: only a file without one
  // splits at its line feeds. And only what is all in memory.
  if (rest || pieces < 2 || std::memchr(bytes.data(), '"', bytes.size()) != nullptr) return in_one_pass();
  const std::size_t from = rows_start(bytes);
  if (from == std::string_view::npos || from >= bytes.size()) return in_one_pass();
  pieces = std::min(pieces, (bytes.size() - from) / std::max<std::size_t>(min_piece_bytes, 1));
  if (pieces < 2) return in_one_pass();
  const std::vector<std::size_t> starts = piece_starts(bytes, from, pieces);
  const std::size_t count = starts.size() - 1;
  if (count < 2) return in_one_pass();

  Header header;
  try {
    BarRecordReader reader(bytes.substr(0, from));
    header = read_header(reader, rules);
    // A carriage return alone inside the first line ends a record there:
    // the rest of the line is a row, read in one pass.
    std::span<const std::string_view> fields;
    std::size_t line = 0;
    if (reader.next(fields, line)) return in_one_pass();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return in_one_pass();
  }
  struct Piece {
    BarFileRows rows;
    RowTimes times;
    bool clean = false;
  };
  std::vector<Piece> read(count);
  quenlor::parallel::for_each_index(0, count, [&](std::size_t index) {
    Piece& piece = read[index];
    const std::string_view text = bytes.substr(starts[index], starts[index + 1] - starts[index]);
    try {
      // Read into columns of this frame, moved into place once done: the
      // pieces lie side by side, and a column's end, written for every row,
      // shared its cache line with the next piece, read at the same time on
      // another core (each row took twice as long).
      BarRecordReader reader(text);
      BarFileRows rows;
      RowTimes times;
      read_rows(reader, header, rules, text.size(), rows, times);
      piece.rows = std::move(rows);
      piece.times = times;
      piece.clean = true;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // Read again in one pass below, for the error as it reads there.
    }
  });
  const RowTimes* before = nullptr;
  // The row each piece's rows start at.
  std::vector<std::size_t> at(count + 1, 0);
  for (std::size_t index = 0; index < count; ++index) {
    const Piece& piece = read[index];
    if (!piece.clean) return in_one_pass();
    at[index + 1] = at[index] + piece.rows.seconds.size();
    if (!piece.times.any) continue;
    if (before != nullptr && piece.times.first <= before->last) return in_one_pass();
    before = &piece.times;
  }
  // The pieces are copied into place side by side, each by the thread that
  // takes it, which then hands the piece's memory back. Appended one after
  // another on this thread, every row came out of another core's cache, and
  // the pieces' columns were freed here after (together, half as long as
  // reading the pieces).
  BarFileRows out;
  quenlor::parallel::for_each_index(0, kBarFileColumns, [&](std::size_t column) {
    with_column(out, column, [&](auto& target) { target.resize(at[count]); });
  });
  quenlor::parallel::for_each_index(0, count, [&](std::size_t index) { place_rows(out, at[index], read[index].rows); });
  return out;
}

}  // namespace zir::history
