#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zir/history/csv_records.h"

namespace zir::history {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads `text` handing it over `chunk` bytes at a time, so that every state
// also meets a chunk boundary.
Records read_all(const std::string& text, std::size_t chunk = 1 << 16, std::size_t limit = 1 << 20) {
  std::size_t pos = 0;
  CsvRecordReader reader(
      [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, chunk, text.size() - pos});
        std::memcpy(buffer, text.data() + pos, n);
        pos += n;
        return n;
      },
      limit);
  Records out;
  CsvRecord record;
  while (reader.next(record)) out.push_back(record.fields);
  return out;
}

std::string read_error(const std::string& text, std::size_t limit = 1 << 20) {
  try {
    (void)read_all(text, 1 << 16, limit);
  } catch (const CsvReadError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(CsvRecords, Dialect) {
  struct Case {
    const char* name;
    std::string text;
    Records records;
  };
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"lone cr", "a,b\r1,2", {{"a", "b"}, {"1", "2"}}},
      {"empty lines skipped", "\n\na,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", ",\n,,x\n", {{"", ""}, {"", "", "x"}}},
      {"spaces kept", " 1.5 , x\n", {{" 1.5 ", " x"}}},
      {"quoted", "\"a,b\",\"c\"\"d\"\n", {{"a,b", "c\"d"}}},
      {"quoted line ends kept", "\"x\r\ny\",z\n", {{"x\r\ny", "z"}}},
      {"empty quoted", "\"\",a\n", {{"", "a"}}},
      {"text after a closing quote", "\"ab\"c,d\n", {{"abc", "d"}}},
      {"quote inside unquoted", "a\"b,c\n", {{"a\"b", "c"}}},
      {"quoted then crlf", "\"a\"\r\n\"b\"", {{"a"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 16}) {
      EXPECT_EQ(read_all(c.text, chunk), c.records);
    }
  }
}

TEST(CsvRecords, LineNumbersCountEveryLine) {
  std::size_t pos = 0;
  const std::string text = "h\n\n\"a\nb\"\r\nc\n";
  CsvRecordReader reader([&](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min(capacity, text.size() - pos);
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return n;
  });
  CsvRecord record;
  std::vector<std::size_t> lines;
  while (reader.next(record)) lines.push_back(record.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 5}));
}

TEST(CsvRecords, Errors) {
  EXPECT_EQ(read_error("a\n\"open,b\n"), "quoted field is never closed (line 2)");
  EXPECT_EQ(read_error("a\nb\xff\n"), "record is not valid UTF-8 (line 2)");
  EXPECT_EQ(read_error("a\n\xC3\xA9,\xE2\x82\xAC\n"), "accepted");
  EXPECT_EQ(read_error(std::string("ok\n").append(100, 'x').append("\n"), 64), "record is longer than 64 bytes (line 2)");
  EXPECT_EQ(read_error(std::string("\"").append(100, '\n'), 64), "record is longer than 64 bytes (line 1)");
}

}  // namespace
}  // namespace zir::history
