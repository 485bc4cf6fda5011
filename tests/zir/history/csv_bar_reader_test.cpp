// The fast bar-file reader and field parsers against the general ones: the
// same records, line numbers, values and errors for every input, whether the
// input is plain throughout, turns unusual part-way, meets a read-chunk
// boundary anywhere, or is read in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/history/csv_bar_reader.h"
#include "zir/history/csv_fields.h"
#include "zir/history/csv_records.h"

namespace zir::history {
namespace {

struct Outcome {
  std::vector<std::vector<std::string>> records;
  std::vector<std::size_t> lines;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << testing::PrintToString(outcome.records) << " lines " << testing::PrintToString(outcome.lines)
       << " error " << testing::PrintToString(outcome.error);
}

CsvRecordReader::ReadBytes chunks_of(const std::string& text, std::size_t chunk, std::size_t& pos) {
  return [&text, chunk, &pos](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, chunk, text.size() - pos});
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return n;
  };
}

Outcome general(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  CsvRecordReader reader(chunks_of(text, 1 << 16, pos), limit);
  Outcome out;
  try {
    CsvRecord record;
    while (reader.next(record)) {
      out.records.push_back(record.fields);
      out.lines.push_back(record.line);
    }
  } catch (const CsvReadError& error) {
    out.error = error.what();
  }
  return out;
}

// The fast reader's records, read through a callback `chunk` bytes at a
// time, or (chunk 0) in place.
Outcome fast(const std::string& text, std::size_t chunk, std::size_t limit) {
  std::size_t pos = 0;
  BarRecordReader reader =
      chunk == 0 ? BarRecordReader(std::string_view(text), limit) : BarRecordReader(chunks_of(text, chunk, pos), limit);
  Outcome out;
  try {
    std::span<const std::string_view> fields;
    std::size_t line = 0;
    while (reader.next(fields, line)) {
      out.records.emplace_back(fields.begin(), fields.end());
      out.lines.push_back(line);
    }
  } catch (const CsvReadError& error) {
    out.error = error.what();
  }
  return out;
}

TEST(BarRecordReader, ReadsEveryInputAsTheGeneralReaderDoes) {
  const std::string plain = "time,open,high,low,close,volume\n2024-01-02T09:30:00+0000,1,2,0.5,1.5,100\n";
  std::string many = "h1,h2\n";
  for (int i = 0; i < 5000; ++i) many += std::to_string(i) + "," + std::to_string(i * 7) + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit = 1 << 20;
  };
  const Case cases[] = {
      {"plain", plain},
      {"no final line end", "a,b\n1,2"},
      {"crlf", "a,b\r\n1,2\r\n\r\n3,4\r\n"},
      {"lone cr part-way", "a,b\n1,2\r3,4\n5,6\n"},
      {"empty lines", "\n\na,b\n\n\r\n1,2\n\n"},
      {"empty fields", ",\n,,x\n"},
      {"spaces kept", " 1.5 , x\n"},
      {"a quote part-way", "a,b\n1,2\n\"x\ny\",z\n3,4\n"},
      {"an unclosed quote part-way", "a,b\n1,2\n\"open,b\n"},
      {"utf-8 kept", "a,b\n\xC3\xA9,\xE2\x82\xAC\n1,2\n"},
      {"bad utf-8 part-way", "a,b\n1,2\nb\xff,3\n"},
      {"bad utf-8 on the last line without an end", "a,b\n1,2\nb\xff"},
      {"over the record limit", std::string("ok\n1\n").append(100, 'x').append("\n"), 64},
      {"at the record limit", std::string("ok\n").append(64, 'x').append("\n2\n"), 64},
      {"just under the record limit", std::string("ok\n").append(63, 'x').append("\n2\n"), 64},
      {"over the limit without an end", std::string("ok\n").append(66, 'x'), 64},
      {"a line longer than the buffer", std::string("a\n").append(300'000, 'y').append(",z\n1,2\n")},
      {"many lines", many},
      {"many fields", "a\n" + std::string(300, ',') + "\n1" + std::string(70, ',') + "2\n"},
      {"bom before the header", "\xEF\xBB\xBFtime,x\n1,2\n"},
      {"nul bytes kept", std::string("a\r\n\0\0,\0\0\0\0\0\0\0\0e\r\n\0", 19)},
      {"a last line without an end longer than all before it", "a\r\nb,cdefghijklmnopqrstuvwxyz,0123456789,x,y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome expected = general(c.text, c.limit);
    for (const std::size_t chunk :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(fast(c.text, chunk, c.limit), expected);
    }
  }
}

TEST(BarRecordReader, ReadsEveryByteAtEveryPlaceInALineAsTheGeneralReaderDoes) {
  // The fast reader looks at a line in blocks of bytes; what decides how a
  // line is read (a comma, a line end, a quote, a carriage return, a byte
  // of 0x80 or more) must count wherever it stands against the blocks: at a
  // block's first or last byte, across two blocks, or in a line whose end
  // meets a block's end.
  const char* tokens[] = {",",  ",-5", ",,",         "\r",   "\r\n", "\n",  "\"",
                          "\"\"", "\xC3\xA9", "\xE2\x82\xAC", "\xff", "\xC3", "\x80", "\t", "\x01", "\x7f"};
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* token : tokens) {
    for (std::size_t at = 0; at <= 33; ++at) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{5}, 33 - at}) {
        std::string line(at, 'a');
        for (std::size_t i = 0; i < at; i += 3) line[i] = '1';
        line.append(token).append(after, '2');
        cases.emplace_back(std::string("token ") + token + " at " + std::to_string(at) + " then " +
                               std::to_string(after),
                           "h,x\n" + line + "\n1,2\n" + line + "\r\n" + line);
      }
    }
  }
  // A carriage return before each line feed, at every place against the
  // blocks: lines of every length up to past two blocks of 64.
  {
    std::string text = "a,b\r\n";
    for (std::size_t length = 0; length <= 140; ++length) {
      text += std::string(length, length % 3 == 0 ? ',' : '7') + "\r\n";
    }
    cases.emplace_back("crlf lines of every length", text + "\"q\"\r\n");
  }
  // Lines of every length around the block sizes, plain and with a
  // carriage return before the line feed, the last one with and without a
  // line feed.
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line.push_back(i % 4 == 3 ? ',' : static_cast<char>('0' + i % 10));
    for (const char* ending : {"\n", "\r\n"}) {
      std::string text = "a,b\n";
      for (int repeat = 0; repeat < 3; ++repeat) text += line + ending;
      cases.emplace_back("length " + std::to_string(length) + " ending " + (ending[0] == '\r' ? "crlf" : "lf"), text);
      cases.emplace_back("length " + std::to_string(length) + " without a last line end", text + line);
    }
  }
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const Outcome expected = general(text, 1 << 20);
    for (const std::size_t chunk :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{1} << 20}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(fast(text, chunk, 1 << 20), expected);
    }
  }
}

// Bit patterns, so that -0.0 and NaN compare as what they are.
std::string bits(const std::optional<double>& value) {
  return value ? std::to_string(std::bit_cast<std::uint64_t>(*value)) : "none";
}

TEST(BarFieldParser, PricesAndVolumesAreThoseOfTheGeneralParsers) {
  const char* prices[] = {"1",     "-1",    "1.5",   "-0",     "0.1",   ".5",     "-.5",    "5.",     "1e5",
                          "1E-5",  "-2e+3", "1e400", "-1e400", "1e-400", "+1.5",  "inf",    "-Infinity", "nan",
                          "NaN",   "",      "-",     "-.",     ".",      "1.5e",  "1.5x",   " 1.5",   "1.5 ",
                          "0x1p3", "1_0",   "--1",   "nan(1)", "123456789012345678901234567890", "4.9e-324"};
  // Every plain form up to 15 digits and more, against from_chars bit for bit.
  std::vector<std::string> generated;
  for (const char* form : {"%.0f", "%.1f", "%.2f", "%.4f", "%.8f", "%.14f"}) {
    for (const double value : {0.0, 0.1, 0.3, 1.005, 99.995, 123.456789, 4503599627370.4961, 9007199254740993.0,
                               999999999999999.0, 0.000123456789012345, 1e15, 123456789.123456789}) {
      char text[64];
      std::snprintf(text, sizeof text, form, value);
      generated.push_back(text);
      generated.push_back(std::string("-") + text);
    }
  }
  generated.push_back("0.1234567890123456");   // 16 digits
  generated.push_back("1234567890123456");     // 16 digits
  generated.push_back("000000000000001.5");    // 16 digits with leading zeros
  generated.push_back("1.");
  generated.push_back("-.25");
  for (const std::string& text : generated) {
    SCOPED_TRACE(text);
    std::string error;
    double expected = 0;
    const char* body = text.data() + (text[0] == '-' ? 1 : 0);
    std::from_chars(body, text.data() + text.size(), expected);
    if (text[0] == '-') expected = -expected;
    EXPECT_EQ(bits(BarFieldParser::price(text, error)), bits(expected));
  }
  for (const char* text : prices) {
    SCOPED_TRACE(text);
    std::string expected_error, error;
    const std::optional<double> expected = parse_decimal_float(text, expected_error);
    const std::optional<double> got = BarFieldParser::price(text, error);
    EXPECT_EQ(bits(got), bits(expected));
    EXPECT_EQ(error, expected_error);
  }
  const char* volumes[] = {"0", "100", "-5", "+5", "007", "9223372036854775807", "-9223372036854775808",
                           "9223372036854775808", "-9223372036854775809", "1.5", "", "-", "1e3", " 1", "1 "};
  for (const char* text : volumes) {
    SCOPED_TRACE(text);
    std::string expected_error, error;
    const std::optional<std::int64_t> expected = parse_signed_integer(text, expected_error);
    EXPECT_EQ(BarFieldParser::volume(text, error), expected);
    EXPECT_EQ(error, expected_error);
  }
}

TEST(BarFieldParser, NumbersOfEveryLengthWithAnyByteAnywhereAreThoseOfTheGeneralParsers) {
  // Plain numbers are read several bytes at a time: a point, a sign or a
  // byte that is not a digit must count wherever it stands, in numbers of
  // every length around the sizes read at once.
  std::vector<std::string> texts;
  const char spoilers[] = {'.', '-', '+', 'e', 'x', '/', ':', ' ', ',', '\0', '\x80', '\xb5', '\x3a', '\x2f'};
  for (std::size_t length = 1; length <= 19; ++length) {
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) digits.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
    texts.push_back(digits);
    texts.push_back("-" + digits);
    texts.push_back(std::string(length, '9'));
    texts.push_back(std::string(length, '0'));
    for (std::size_t at = 0; at < length; ++at) {
      for (const char spoiler : spoilers) {
        std::string text = digits;
        text[at] = spoiler;
        texts.push_back(text);
        texts.push_back("-" + text);
        if (spoiler != '.' && length >= 2) {
          // Beside a point elsewhere.
          std::string pointed = text;
          pointed[at == 0 ? length - 1 : 0] = '.';
          texts.push_back(pointed);
        }
      }
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string expected_error, error;
    const std::optional<double> expected = parse_decimal_float(text, expected_error);
    EXPECT_EQ(bits(BarFieldParser::price(text, error)), bits(expected));
    EXPECT_EQ(error, expected_error);
    std::string expected_count_error, count_error;
    const std::optional<std::int64_t> expected_count = parse_signed_integer(text, expected_count_error);
    EXPECT_EQ(BarFieldParser::volume(text, count_error), expected_count);
    EXPECT_EQ(count_error, expected_count_error);
  }
}

// A price read through a column's form against parse_decimal_float, bit
// for bit and error for error.
void expect_general_price(const std::string& text, BarFieldParser::PriceForm& form) {
  SCOPED_TRACE(testing::PrintToString(text));
  std::string expected_error, error;
  const std::optional<double> expected = parse_decimal_float(text, expected_error);
  double value = 0;
  const bool read = BarFieldParser::price(text, value, error, form);
  EXPECT_EQ(bits(read ? std::optional<double>(value) : std::nullopt), bits(expected));
  EXPECT_EQ(error, expected_error);
}

void expect_general_volume(const std::string& text, BarFieldParser::VolumeForm& form) {
  SCOPED_TRACE(testing::PrintToString(text));
  std::string expected_error, error;
  const std::optional<std::int64_t> expected = parse_signed_integer(text, expected_error);
  std::int64_t value = 0;
  const bool read = BarFieldParser::volume(text, value, error, form);
  EXPECT_EQ(read ? std::optional<std::int64_t>(value) : std::nullopt, expected);
  EXPECT_EQ(error, expected_error);
}

// `learnt` with each of its bytes in turn replaced by each spoiler, added
// to `texts`.
void add_spoilt(const std::string& learnt, std::string_view spoilers, std::vector<std::string>& texts) {
  for (std::size_t at = 0; at < learnt.size(); ++at) {
    for (const char spoiler : spoilers) {
      std::string text = learnt;
      text[at] = spoiler;
      texts.push_back(std::move(text));
    }
  }
}

// A form learnt from `learnt`, then each other text read in it, then
// `learnt` again: each read as the general parser reads it.
template <class Form, class Expect>
void expect_each_after_learning(const std::string& learnt, const std::vector<std::string>& others, Expect expect) {
  for (const std::string& other : others) {
    Form form;
    expect(learnt, form);
    expect(other, form);
    expect(learnt, form);
  }
}

TEST(BarFieldParser, PricesInTheFormOfTheLastOneAreThoseOfTheGeneralParser) {
  // A form learnt from a plain price of every length and point place, then
  // the same text with any byte anywhere spoilt or its point moved, then the
  // first text again.
  constexpr std::string_view spoilers(".-+ex/: ,\0\x80\xaf\xb5\xba\xff" "09", 17);
  for (std::size_t length = 1; length <= 10; ++length) {
    std::string digits;
    for (std::size_t i = 0; i < length; ++i) digits.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
    for (std::size_t point = 0; point <= length; ++point) {
      std::string learnt = digits;
      if (point < length) learnt[point] = '.';
      std::vector<std::string> others = {digits, std::string(length, '9'), std::string(length, '0'), "-" + learnt,
                                         learnt.substr(1), learnt + "5", ""};
      add_spoilt(learnt, spoilers, others);
      expect_each_after_learning<BarFieldParser::PriceForm>(learnt, others, expect_general_price);
    }
  }
  // Runs of prices in one column, as files have them: the form kept, changed
  // by a price of another length or point place, lost to one it cannot
  // have (a minus, an exponent, too long, too short) and taken again.
  const std::vector<std::string> column = {
      "19.99",    "20.34",    "19.98",    "9.999",    "99.99",   "100.0",    "100.5",   "99.99",    "-9.99",
      "19.99",    "1999",     "2000",     "19.9",     ".125",    ".999",     "0.12",    "1999.",    "2000.",
      "12345.67", "1234.567", "12345.6/", "99999999", "0.000001", "00000000", "0000000", "1e.99",   "19..9",
      "1.005",    "99.995",   "0.1",      "0.3",      "4.35",     "8.675309", "8.67531", "1e5",      "1.5",
      "1.5e1",    "123456789", "1234.5678", "12.34",  "12.3\x80", "12.34",    "",        "12.34",    "nan",
      "12.34",    "inf",      "12.34",    "+12.3",    "12.34",   "12,34",    "12.34",
  };
  BarFieldParser::PriceForm form;
  for (const std::string& text : column) expect_general_price(text, form);

  // Random plain prices of 1 to 10 bytes, now and then spoilt, in columns
  // whose prices mostly keep their form.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto random = [&state](std::uint64_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % below;
  };
  BarFieldParser::PriceForm forms[4];
  std::size_t lengths[4] = {5, 5, 6, 8};
  std::size_t points[4] = {2, 2, 3, 8};
  for (int row = 0; row < 50'000; ++row) {
    for (int column_index = 0; column_index < 4; ++column_index) {
      if (random(50) == 0) {
        lengths[column_index] = 1 + random(10);
        points[column_index] = random(lengths[column_index] + 1);
      }
      std::string text;
      for (std::size_t i = 0; i < lengths[column_index]; ++i) {
        text.push_back(i == points[column_index] ? '.' : static_cast<char>('0' + random(10)));
      }
      if (random(200) == 0) text[random(text.size())] = static_cast<char>(random(256));
      expect_general_price(text, forms[column_index]);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(BarFieldParser, VolumesInTheFormOfTheLastOneAreThoseOfTheGeneralParser) {
  // As for prices: a form learnt from plain digits of every length, then
  // the digits with any byte spoilt, then the digits again.
  constexpr std::string_view spoilers(".-+ex/: \0\x80\xaf\xb5\xba\xff" "09", 16);
  for (std::size_t length = 1; length <= 10; ++length) {
    std::string learnt;
    for (std::size_t i = 0; i < length; ++i) learnt.push_back(static_cast<char>('0' + (i * 7 + 3) % 10));
    std::vector<std::string> others = {std::string(length, '9'), std::string(length, '0'), "-" + learnt,
                                       learnt.substr(1), learnt + "5", ""};
    add_spoilt(learnt, spoilers, others);
    expect_each_after_learning<BarFieldParser::VolumeForm>(learnt, others, expect_general_volume);
  }
  const std::vector<std::string> column = {"100000", "100001", "99999", "100002", "-1000", "1000", "1001",
                                           "00000000", "99999999", "123456789", "1234", "12345678", "+1234",
                                           "1234", "12.4", "1234", "", "1234", "12\x80""4", "1234"};
  BarFieldParser::VolumeForm form;
  for (const std::string& text : column) expect_general_volume(text, form);
}

TEST(BarFieldParser, TimesInARowAreThoseOfTheGeneralParser) {
  // Rows in one month and at one offset take the shortcut; every kind of
  // change and error in between must still come out as parse_bar_time gives
  // it.
  const char* times[] = {
      "2024-03-01T09:30:00-0500", "2024-03-01T09:31:00-0500", "2024-03-01T23:59:59-0500",
      "2024-03-01T24:00:00-0500", "2024-03-01T09:60:00-0500", "2024-03-01T09:30:60-0500",
      "2024-03-01T9:30:00-0500",  "2024-03-01T09:30:00.5-0500", "2024-03-01T09:30:00Z",
      "2024-03-01T09:30:00-05:00", "2024-03-01T09:32:00-05:00", "2024-03-01T09:33:00-0500",
      "2024-03-01T09:33:00+0000", "2024-03-01 09:34:00+0000", "2024-03-01T0a:34:00+0000",
      "2024-03-02T00:00:00+0000", "2024-02-30T00:00:00+0000", "2024-03-02T00:00:01+0000",
      "2024-03-02T00:00:01+2400", "2024-03-02T00:00:01+0060", "2024-03-02T00:00:02+0000x",
      "2024-03-02T00:00:03+0000", "",                          "2024-03-02T00:00:04",
      "9999-12-31T23:59:59+0000", "9999-12-31T23:59:59-2359",
      // Days of one month: its last day, and days past it, of 0 and not digits.
      "2024-02-01T00:00:00+0000", "2024-02-02T00:00:00+0000", "2024-02-29T23:59:59+0000",
      "2024-02-30T00:00:00+0000", "2024-02-31T00:00:00+0000", "2024-02-00T00:00:00+0000",
      "2024-02-3aT00:00:00+0000", "2024-02-99T00:00:00+0000", "2023-02-01T00:00:00+0000",
      "2023-02-28T00:00:00+0000", "2023-02-29T00:00:00+0000", "2023-04-01T12:00:00+0530",
      "2023-04-30T12:00:00+0530", "2023-04-31T12:00:00+0530", "2023-04-15T12:00:00-0530",
      "2023-04-16T12:00:00-0530", "0000-01-01T00:00:00+0000", "0000-01-31T00:00:00+0000",
      // In a known month, each byte that must stay and each digit that may
      // change, spoilt in turn.
      "2024-05-10T10:20:30+0130", "2024-05-1xT10:20:30+0130", "2024-05-10x10:20:30+0130",
      "2024-05-10T1/:20:30+0130", "2024-05-10T10x20:30+0130", "2024-05-10T10:2::30+0130",
      "2024-05-10T10:20x30+0130", "2024-05-10T10:20:3/+0130", "2024-05-10T10:20:30-0130",
      "2024-05-10T10:20:30+0131", "2024-05-10T10:20:30+1130", "2024-05-10T10:20:31+0130",
      "2024-05-10T10:20:31+013",  "2024-05-10T10:20:31+01300", "2024-05-11T10:20:30+01:30",
      "2024-05-11T10:20:31+01:31", "2024-05-11T10:20:32+01;30", "2024-05-11T10:20:3a+01:30",
      "2024-05-11T10:20:33+01:30", "2024-05-1\x80T10:20:33+01:30", "2024-05-11T10:2\xff:33+01:30",
      "2024-05-31T23:59:59+01:30", "2024-05-32T00:00:00+01:30", "2024-05-11T10:20:39+0130",
      // Days at one time of day, as in files of daily bars: days spoilt or
      // past the month, and the time of day or offset changing in between.
      "2024-06-03T00:00:00+0000", "2024-06-04T00:00:00+0000", "2024-06-0/T00:00:00+0000",
      "2024-06-0:T00:00:00+0000", "2024-06-00T00:00:00+0000", "2024-06-30T00:00:00+0000",
      "2024-06-31T00:00:00+0000", "2024-06-4\x80T00:00:00+0000", "2024-06-05T00:00:01+0000",
      "2024-06-06T00:00:01+0000", "2024-06-07T00:00:01+0001", "2024-06-08T00:00:01+0001",
      "2024-06-08T00:00:01-0001", "2024-06-09T00:00:01-00:01", "2024-06-10T00:00:01-00:01",
      "2024-06-11T00:00:01-00:01", "2024-07-11T00:00:01-00:01", "2024-07-12T00:00:01-00:01",
      // Months only partly inside the supported span, from either side.
      "2262-04-01T00:00:00+0000", "2262-04-11T23:47:16+0000", "2262-04-11T23:47:17+0000",
      "2262-04-30T00:00:00+0000", "1677-09-21T00:12:44+0000", "1677-09-21T00:12:43+0000",
      "1677-09-01T00:00:00+0000", "1677-09-30T00:00:00+0000", "1677-10-01T00:00:00+0000",
      "1677-10-02T00:00:00+0000",
      // Bare dates between times, read or refused as the file's bar size says.
      "2023-04-16", "2023-04-17T12:00:00-0530", "2023-04-31", "2023-04-18", "2023-4-18",
  };
  for (const bool bare_dates : {false, true}) {
    BarFieldParser parser(bare_dates);
    for (const char* text : times) {
      SCOPED_TRACE(std::string(text) + (bare_dates ? " (dates)" : ""));
      std::string expected_error, error;
      const std::optional<UtcDateTime> expected = parse_bar_time(text, expected_error, bare_dates);
      const std::optional<UtcDateTime> got = parser.time(text, error);
      EXPECT_EQ(got.has_value(), expected.has_value());
      if (got && expected) {
        EXPECT_EQ(unix_seconds(*got), unix_seconds(*expected));
      }
      EXPECT_EQ(error, expected_error);
    }
  }
}

}  // namespace
}  // namespace zir::history
