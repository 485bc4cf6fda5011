/*
 * Checks that bar CSV text read in several pieces gives the same rows, or the same error text, as
 * the same text read in one pass. Generated daily rows are altered line by line, joined into one
 * text and read both ways; each read is reduced to an Outcome, and the two are compared with ==.
 * Because two reads that fail alike also compare equal, some tests pin the row count or the
 * presence of an error as well. The last test makes the comparison through CsvDataProvider on real
 * files, with and without a SerialScope.
 */
#include "zir/history/csv_bar_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/parallel/parallel.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/csv_data_provider.h"
#include "zir/market/utc_time.h"

namespace zir::history {
namespace bar_file_test {
namespace {

// A read's rows bit for bit, or its error text.
struct Outcome {
  // Open, high, low and close, one whole column after another. Kept as bit patterns because == on
  // doubles would call 0.0 and -0.0 equal and a NaN unequal to itself.
  std::vector<std::uint64_t> bits;
  // The times in seconds, then the volumes, so a read of n rows leaves 2 * n entries here.
  std::vector<std::int64_t> whole;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const BarFileRows& rows) {
  Outcome out;
  for (const std::vector<double>* column : {&rows.open, &rows.high, &rows.low, &rows.close}) {
    for (const double value : *column) out.bits.push_back(std::bit_cast<std::uint64_t>(value));
  }
  out.whole = rows.seconds;
  out.whole.insert(out.whole.end(), rows.volume.begin(), rows.volume.end());
  return out;
}

// An error leaves both vectors empty, so failed reads are compared by text alone. Only
// InterpreterError is turned into an Outcome; another exception type leaves the helper and fails
// the test.
template <class Read>
Outcome outcome(Read&& read) {
  try {
    return outcome_of(read());
  } catch (const InterpreterError& error) {
    return Outcome{.error = error.text()};
  }
}

// Gives out the text as far as the caller's buffer allows and returns 0 once it is used up. The
// callable holds a view, so the characters must outlive it, and its position is its own, so each
// read needs a fresh source.
CsvRecordReader::ReadBytes source_of(std::string_view text) {
  return [text, pos = std::size_t{0}](char* out, std::size_t capacity) mutable {
    const std::size_t count = std::min(capacity, text.size() - pos);
    std::memcpy(out, text.data() + pos, count);
    pos += count;
    return count;
  };
}

const BarFileRules kRules{.path = "/data/1_day/ACME.csv",
                          .dates = true,
                          .first_second = 946684800,   // 2000-01-01
                          .last_second = 1893456000};  // 2030-01-01

Outcome in_one_pass(std::string_view text, const BarFileRules& rules = kRules) {
  return outcome([&] { return read_bar_file(source_of(text), rules); });
}

// The null source says that nothing follows `text`: it is the whole file.
Outcome in_pieces(std::string_view text, std::size_t pieces, const BarFileRules& rules = kRules) {
  return outcome([&] { return read_bar_file_in_pieces(text, nullptr, rules, pieces, 1); });
}

// `rows` daily rows from 2020-01-01 (one a day), the header first.
std::vector<std::string> daily_lines(std::size_t rows) {
  std::vector<std::string> lines{"time,open,high,low,close,volume"};
  for (std::size_t i = 0; i < rows; ++i) {
    const int day = static_cast<int>(i);
    const std::string date = format_rfc3339_utc(make_utc(2020, 1, 1) + std::chrono::days(day)).substr(0, 10);
    // The day is not padded, so prices differ in length and rows in size: day 5 gives 105.5, day
    // 38 gives 101.38.
    const std::string price = std::to_string(100 + day % 37) + "." + std::to_string(day % 100);
    lines.push_back(date + "," + price + "," + price + "," + price + "," + price + "," + std::to_string(1000 + day));
  }
  return lines;
}

// The ending follows the last line too; a test that wants a file without it has to take it off.
std::string joined(const std::vector<std::string>& lines, const std::string& ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + ending;
  return text;
}

TEST(CsvBarFile, RowsStartAfterTheFirstLineThatIsNotEmpty) {
  // In the second case the empty lines take 3 bytes, "a,b" 3 more and its line end 2, so rows
  // start at 8. A header with no line feed after it has no rows to start, hence npos.
  const struct {
    std::string_view text;
    std::size_t start;
  } cases[] = {
      {"a,b\nrow\n", 4},
      {"\n\r\na,b\r\nrow\n", 8},
      {"a,b", std::string_view::npos},
      {"\n\n", std::string_view::npos},
      {"", std::string_view::npos},
      {" \nrow\n", 2},  // a blank is not an empty line
  };
  for (const auto& c : cases) EXPECT_EQ(rows_start(c.text), c.start) << c.text;
}

TEST(CsvBarFile, PiecesStartAtLineStarts) {
  const std::string text = "h\naaaa\nbb\ncccccc\nd\n";
  const std::vector<std::size_t> starts = piece_starts(text, 2, 4);
  // At least two pieces: the list holds each piece's start and then the end of the text. It must
  // stop here on failure, as front() and back() need entries.
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(starts.front(), 2u);
  EXPECT_EQ(starts.back(), text.size());
  for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
    EXPECT_LT(starts[i - 1], starts[i]);
    EXPECT_EQ(text[starts[i] - 1], '\n') << i;
  }
  // One long line holds no start: one piece.
  const std::string one = "h\n" + std::string(100, 'x') + "\n";
  EXPECT_EQ(piece_starts(one, 2, 8), (std::vector<std::size_t>{2, one.size()}));
}

// Whatever the pieces, the rows and the errors are those of one pass.
TEST(CsvBarFile, PiecesReadAsOnePassReads) {
  const std::vector<std::string> lines = daily_lines(120);
  std::vector<std::string> blank_lines = lines;
  // The indices 3, 10, 17 and so on alternate between odd and even, so the added lines end up as a
  // bare line feed and as a carriage return with a line feed in turn. The size is read again each
  // time because the vector grows.
  for (std::size_t i = 3; i < blank_lines.size(); i += 7)
    blank_lines.insert(blank_lines.begin() + i, i % 2 ? "" : "\r");
  std::vector<std::string> quoted = lines;
  quoted[40] = "\"" + quoted[40].substr(0, 10) + "\"" + quoted[40].substr(10);
  std::vector<std::string> odd_byte = lines;
  odd_byte[77] += "\xff";
  std::vector<std::string> late_header = lines;
  late_header.insert(late_header.begin(), {"", "\r"});
  // A carriage return alone ends a record: the header's line holds a row.
  std::vector<std::string> header_with_row(lines.begin() + 1, lines.end());
  // The first row now stands before the first line feed, so taking that whole line for the header
  // would lose it. The count of 2 * 120 at the end shows that it is kept.
  header_with_row.front() = lines.front() + "\r" + header_with_row.front();
  std::string no_last_feed = joined(lines);
  no_last_feed.pop_back();
  std::vector<std::string> out_of_window = daily_lines(120);
  // The 120 rows run from 2020-01-01 to 2020-04-29, so there are rows on both sides of this window
  // and a piece may hold none inside it.
  const BarFileRules narrow{.path = kRules.path,
                            .dates = true,
                            .first_second = 1580515200,  // 2020-02-01
                            .last_second = 1583020800};  // 2020-03-01
  const struct {
    const char* name;
    std::string text;
    BarFileRules rules;
  } cases[] = {
      {"plain", joined(lines), kRules},
      {"crlf", joined(lines, "\r\n"), kRules},
      {"empty lines", joined(blank_lines), kRules},
      {"a quote", joined(quoted), kRules},
      {"a byte that is not UTF-8", joined(odd_byte), kRules},
      {"empty lines before the header", joined(late_header), kRules},
      {"no feed after the last row", no_last_feed, kRules},
      {"a row after the header in its line", joined(header_with_row), kRules},
      {"rows outside the window", joined(out_of_window), narrow},
      {"header alone", "time,open,high,low,close,volume\n\n\n", kRules},
  };
  for (const auto& c : cases) {
    const Outcome whole = in_one_pass(c.text, c.rules);
    for (const std::size_t pieces : {2, 3, 7, 16}) {
      EXPECT_EQ(in_pieces(c.text, pieces, c.rules), whole) << c.name << ", " << pieces << " pieces";
    }
  }
  // These three checks keep the loop above from passing merely because both reads failed, or both
  // succeeded, in the same wrong way.
  EXPECT_EQ(in_one_pass(joined(lines)).whole.size(), 2 * 120u);
  EXPECT_NE(in_one_pass(joined(odd_byte)).error, "");
  EXPECT_EQ(in_one_pass(joined(header_with_row)).whole.size(), 2 * 120u);
}

// A damaged row anywhere, at a joint of two pieces or inside one, gives the
// error one pass gives: the first in the file, with its line.
TEST(CsvBarFile, DamageAnywhereIsReportedAsOnePassReportsIt) {
  const std::vector<std::string> lines = daily_lines(40);
  // Each function returns the text to put in place of line `row`. A bad price gets its x at offset
  // 11, just past the 10 characters of the date and the comma; a missing field is the volume, cut
  // off with its comma.
  const struct {
    const char* name;
    std::string (*damage)(const std::vector<std::string>& lines, std::size_t row);
  } damages[] = {
      {"repeated time", [](const std::vector<std::string>& l, std::size_t row) { return l[row - 1]; }},
      {"earlier time",
       [](const std::vector<std::string>& l, std::size_t row) {
         std::string line = l[row - 1];
         // Only the year changes, so the time is still inside the window of kRules and it is the
         // order of the rows that is broken.
         return line.replace(0, 4, "2019");
       }},
      {"bad price", [](const std::vector<std::string>& l,
                       std::size_t row) { return l[row].substr(0, 11) + "x" + l[row].substr(11); }},
      {"missing field",
       [](const std::vector<std::string>& l, std::size_t row) { return l[row].substr(0, l[row].rfind(',')); }},
  };
  for (const auto& damage : damages) {
    // Starts at 2 because two of the damages copy the line before, which for row 1 would be the
    // header.
    for (std::size_t row = 2; row < lines.size(); ++row) {
      std::vector<std::string> damaged = lines;
      damaged[row] = damage.damage(lines, row);
      const std::string text = joined(damaged);
      const Outcome whole = in_one_pass(text);
      ASSERT_NE(whole.error, "") << damage.name << " at " << row;
      for (const std::size_t pieces : {2, 3, 5, 9}) {
        EXPECT_EQ(in_pieces(text, pieces), whole) << damage.name << " at " << row << ", " << pieces << " pieces";
      }
    }
  }
}

// Bytes held and the rest of the file after them read as one pass.
TEST(CsvBarFile, WhatFollowsTheBytesHeldIsReadAfterThem) {
  const std::string text = joined(daily_lines(50));
  // The cut falls inside a row: the header takes 32 bytes, ten rows 40 each and six rows 44 each,
  // 696 in all, so the held bytes end with the "2020" of 2020-01-17 and the rest begins with
  // "-01-17".
  const std::string_view held = std::string_view(text).substr(0, 700);
  const std::string_view rest = std::string_view(text).substr(700);
  EXPECT_EQ(outcome([&] { return read_bar_file_in_pieces(held, source_of(rest), kRules, 4, 1); }), in_one_pass(text));
}

// A file large enough to be read in pieces gives the provider the series and
// the errors it gives when read in one pass (on a thread that runs its
// parallel work alone).
TEST(CsvBarFile, TheProviderReadsALargeFileInPiecesAsInOnePass) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's files.
  const fs::path root = fs::temp_directory_path() / ("quenlor-csv-pieces-" + std::to_string(::getpid()));
  fs::create_directories(root / "1_day");
  std::vector<std::string> lines = daily_lines(4000);
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before its size is taken or it is read.
  std::ofstream(root / "1_day" / "BIG.csv", std::ios::binary) << joined(lines, "\r\n");
  lines[3100] = lines[3099];
  std::ofstream(root / "1_day" / "BAD.csv", std::ios::binary) << joined(lines);
  ASSERT_GT(fs::file_size(root / "1_day" / "BIG.csv"), std::uintmax_t{64} << 10);
  const auto read = [&](const char* symbol, bool serial) -> std::string {
    const DataRequest request{Ticker::symbol(symbol),
                              make_utc(2000, 1, 1),
                              make_utc(2040, 1, 1),
                              BarSize::Kind::Daily,
                              AdjustType::Split,
                              false,
                              std::nullopt};
    // Declared outside the `if` so that the scope lasts until the lambda returns and covers the
    // whole read.
    std::optional<quenlor::parallel::SerialScope> scope;
    if (serial) scope.emplace();
    try {
      const SharedTickerData data = CsvDataProvider(root).get_ticker_data(request);
      std::string out;
      for (const double close : data->close.to_f64_vector())
        out += std::to_string(std::bit_cast<std::uint64_t>(close)) + ",";
      for (const std::int64_t volume : data->volume.to_i64_vector()) out += std::to_string(volume) + ",";
      return out;
    } catch (const InterpreterError& error) {
      return error.text();
    }
  };
  const std::string big = read("BIG", false);
  EXPECT_EQ(big, read("BIG", true));
  // One comma follows each value, 4000 closes and 4000 volumes, so an error text returned by both
  // reads would not pass for the series.
  EXPECT_EQ(std::count(big.begin(), big.end(), ','), 2 * 4000);
  const std::string bad = read("BAD", false);
  EXPECT_EQ(bad, read("BAD", true));
  EXPECT_NE(bad.find("Duplicate bar time"), std::string::npos) << bad;
  EXPECT_NE(bad.find("line 3101"), std::string::npos) << bad;
  fs::remove_all(root);
}

}  // namespace
}  // namespace bar_file_test
}  // namespace zir::history
