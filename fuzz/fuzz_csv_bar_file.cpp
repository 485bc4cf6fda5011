// Feeds arbitrary bytes to the bar-file readers: the general record reader
// and the fast one in small chunks and in place, the header check on the
// first record, then the field parsers on every field of every record, the
// way the CSV provider reads a file. The fast reader must give the general one's
// records, lines and error byte for byte, and the row parsers (prices and
// volumes also through the form of their column's last one) the general
// parsers' values and errors. The whole file read in pieces must give the
// rows or the error of one pass. Any difference, crash, sanitizer report or
// hang is a bug.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/parallel/parallel.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/csv_bar_file.h"
#include "zir/history/csv_bar_header.h"
#include "zir/history/csv_bar_reader.h"
#include "zir/history/csv_fields.h"
#include "zir/history/csv_records.h"

namespace {

struct Outcome {
  std::vector<std::vector<std::string>> records;
  std::vector<std::size_t> lines;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

zir::history::CsvRecordReader::ReadBytes chunks_of(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                                                   std::size_t& pos) {
  return [=, &pos](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, chunk, size - pos});
    std::memcpy(buffer, data + pos, n);
    pos += n;
    return n;
  };
}

constexpr std::size_t kLimit = 4096;

Outcome general(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
  std::size_t pos = 0;
  zir::history::CsvRecordReader reader(chunks_of(data, size, chunk, pos), kLimit);
  Outcome out;
  try {
    zir::history::CsvRecord record;
    while (reader.next(record)) {
      out.records.push_back(record.fields);
      out.lines.push_back(record.line);
    }
  } catch (const zir::history::CsvReadError& error) {
    out.error = error.what();
  }
  return out;
}

// Through a callback `chunk` bytes at a time, or (chunk 0) in place.
Outcome fast(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
  std::size_t pos = 0;
  zir::history::BarRecordReader reader =
      chunk == 0 ? zir::history::BarRecordReader(std::string_view(reinterpret_cast<const char*>(data), size), kLimit)
                 : zir::history::BarRecordReader(chunks_of(data, size, chunk, pos), kLimit);
  Outcome out;
  try {
    std::span<const std::string_view> fields;
    std::size_t line = 0;
    while (reader.next(fields, line)) {
      out.records.emplace_back(fields.begin(), fields.end());
      out.lines.push_back(line);
    }
  } catch (const zir::history::CsvReadError& error) {
    out.error = error.what();
  }
  return out;
}

// A bar file's rows bit for bit, or its error text.
struct FileOutcome {
  std::vector<std::uint64_t> prices;
  std::vector<std::int64_t> whole;
  std::string error;
  bool operator==(const FileOutcome&) const = default;
};

template <class Read>
FileOutcome file_outcome(Read&& read) {
  FileOutcome out;
  try {
    const zir::history::BarFileRows rows = read();
    for (const std::vector<double>* column : {&rows.open, &rows.high, &rows.low, &rows.close}) {
      for (const double value : *column) out.prices.push_back(std::bit_cast<std::uint64_t>(value));
    }
    out.whole = rows.seconds;
    out.whole.insert(out.whole.end(), rows.volume.begin(), rows.volume.end());
  } catch (const zir::InterpreterError& error) {
    out.error = error.text();
  }
  return out;
}

std::optional<std::uint64_t> bits(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the chunk size, so record boundaries meet chunk
  // boundaries everywhere.
  const std::size_t chunk = size == 0 ? 1 : static_cast<std::size_t>(data[0] % 17) + 1;
  const Outcome expected = general(data, size, chunk);
  if (fast(data, size, chunk) != expected) __builtin_trap();
  if (fast(data, size, 1 << 20) != expected) __builtin_trap();
  if (fast(data, size, 0) != expected) __builtin_trap();

  {
    // In order on this thread, so that a run repeats.
    const quenlor::parallel::SerialScope serial;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool windowed = chunk % 2 == 0;
    const zir::history::BarFileRules rules{
        .path = "fuzz.csv",
        .dates = chunk % 3 == 0,
        .first_second = windowed ? 946684800 : std::numeric_limits<std::int64_t>::min(),
        .last_second = windowed ? 1893456000 : std::numeric_limits<std::int64_t>::max()};
    const FileOutcome one = file_outcome([&] {
      std::size_t pos = 0;
      return zir::history::read_bar_file(chunks_of(data, size, chunk, pos), rules);
    });
    const std::size_t pieces = chunk % 8 + 2;
    if (file_outcome([&] { return zir::history::read_bar_file_in_pieces(text, nullptr, rules, pieces, 1); }) != one) {
      __builtin_trap();
    }
  }

  if (!expected.records.empty()) {
    std::string error;
    if (const auto layout = zir::history::find_bar_layout(expected.records.front(), error)) {
      const zir::history::BarColumns& columns = layout->columns;
      const std::size_t indices[] = {columns.time, columns.open, columns.high,
                                     columns.low,  columns.close, columns.volume};
      for (const std::size_t index : indices) {
        if (index >= expected.records.front().size()) __builtin_trap();
      }
    }
  }
  // Row after row, as a file is read: the row parsers keep what they learnt
  // from the rows before.
  zir::history::BarFieldParser rows(false);
  zir::history::BarFieldParser daily_rows(true);
  // The form of the last price and volume of each column.
  std::vector<zir::history::BarFieldParser::PriceForm> forms;
  std::vector<zir::history::BarFieldParser::VolumeForm> volume_forms;
  for (std::size_t r = 1; r < expected.records.size(); ++r) {
    if (forms.size() < expected.records[r].size()) forms.resize(expected.records[r].size());
    if (volume_forms.size() < expected.records[r].size()) volume_forms.resize(expected.records[r].size());
    for (std::size_t c = 0; c < expected.records[r].size(); ++c) {
      const std::string& field = expected.records[r][c];
      std::string error, expected_error;
      for (const bool bare_dates : {false, true}) {
        zir::history::BarFieldParser& parser = bare_dates ? daily_rows : rows;
        error.clear();
        expected_error.clear();
        const auto time = parser.time(field, error);
        const auto expected_time = zir::history::parse_bar_time(field, expected_error, bare_dates);
        if (time != expected_time || error != expected_error) __builtin_trap();
      }
      error.clear();
      expected_error.clear();
      if (bits(zir::history::BarFieldParser::price(field, error)) !=
              bits(zir::history::parse_decimal_float(field, expected_error)) ||
          error != expected_error) {
        __builtin_trap();
      }
      error.clear();
      expected_error.clear();
      double in_form = 0;
      const bool read_in_form = zir::history::BarFieldParser::price(field, in_form, error, forms[c]);
      if (bits(read_in_form ? std::optional<double>(in_form) : std::nullopt) !=
              bits(zir::history::parse_decimal_float(field, expected_error)) ||
          error != expected_error) {
        __builtin_trap();
      }
      error.clear();
      expected_error.clear();
      if (zir::history::BarFieldParser::volume(field, error) !=
              zir::history::parse_signed_integer(field, expected_error) ||
          error != expected_error) {
        __builtin_trap();
      }
      error.clear();
      expected_error.clear();
      std::int64_t count = 0;
      const bool counted = zir::history::BarFieldParser::volume(field, count, error, volume_forms[c]);
      if ((counted ? std::optional<std::int64_t>(count) : std::nullopt) !=
              zir::history::parse_signed_integer(field, expected_error) ||
          error != expected_error) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
