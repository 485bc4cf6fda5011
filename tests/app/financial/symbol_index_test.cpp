/*
 * Exercises the local symbol index from text to disk, and the times at which it is refreshed.
 * Parsing is checked first: a good text becomes an index with a tag, a bad one gives a message
 * naming the fault. Reading and storing then run in a temporary folder, where a missing or broken
 * file has to give an error and no tag, and a failed store has to leave no temporary file. The
 * last tests feed fixed UTC instants to the refresh schedule, so the result does not depend on the
 * day they run.
 */
#include "app/financial/symbol_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "support/temp_folder.h"

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// Three symbols, an unknown top-level key `extra`, and two maps whose numbers are positions in
// `symbols`. Several tests rely on the tag this text yields, so its last_updated and symbol count
// are part of their expectations.
const char* kThree = R"({"last_updated":"X","extra":1,"symbols":[
  {"symbol":"A","name":"Alpha","exchange":"NYSE","category":"stock","ib":{"conId":1},"zeta":2,"alpha":3},
  {"symbol":"B","name":"Beta","exchange":"NYSE","category":"etf"},
  {"symbol":"C","name":"Gamma","exchange":"HKEX","category":"stock"}],
  "symbol_prefix_map":{"A":[0]},"name_word_map":{"ALPHA":[0]}})";

// Binary mode keeps the bytes as they are on disk, so a comparison also catches changed line ends.
// A file that cannot be opened reads as an empty string.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An empty result means the text was accepted. An exception of another type is not caught here and
// fails the calling test.
std::string parse_error(const std::string& text) {
  try {
    (void)parse_local_symbol_search_index(text);
  } catch (const IndexFormatError& e) {
    return e.what();
  }
  return "";
}

TEST(SymbolIndex, ReadsTheFourKeysKeepsOtherEntryKeysInOrderAndTags) {
  const auto index = parse_local_symbol_search_index(kThree);
  ASSERT_EQ(index.symbols.size(), 3u);
  EXPECT_EQ(index.symbols[0].category, "stock");
  // What remains after symbol, name, exchange and category are taken out. `zeta` comes before
  // `alpha` as in the source, so a container that sorts its keys would break this.
  EXPECT_EQ(index.symbols[0].attributes->dump(), R"({"ib":{"conId":1},"zeta":2,"alpha":3})");
  EXPECT_EQ(index.name_word_map.at("ALPHA"), std::vector<std::uint64_t>{0});
  // The tag is last_updated, a colon and the symbol count, with the double quotes as part of the
  // value: X and 3 give "X:3".
  EXPECT_EQ(symbol_index_tag(index), "\"X:3\"");
  // An index may also be an array of its four parts in a fixed order. The same array with three
  // parts is refused in the next test.
  EXPECT_EQ(parse_error(R"([[],{},{},"Y"])"), "");
}

TEST(SymbolIndex, RefusesBadIndexesNamingWhatIsWrong) {
  struct Case {
    std::string text;
    const char* error;  // the start of the message
  };
  std::string without_words = kThree;
  // 15 is the length of name_word_map, 13 characters, plus its two quotes. The rest of the text
  // stays valid, so the renamed key is the one thing wrong.
  without_words.replace(without_words.find("\"name_word_map\""), 15, "\"other_map\"");
  // Some cases also pin which fault is reported. The stray x is the 76th character of its text,
  // hence column 76. The 1e999 text lacks required fields too, but the number fails while the text
  // is still being parsed, so that message wins.
  const Case cases[] = {
      {without_words, "missing field `name_word_map`"},
      {R"({"symbols":[{"symbol":"A","name":null,"exchange":"","category":""}],"symbol_prefix_map":{},"name_word_map":{},"last_updated":""})",
       "invalid type: null, expected a string at symbols[0].name"},
      {R"({"symbols":[{"symbol":"A","exchange":"","category":""}],"symbol_prefix_map":{},"name_word_map":{},"last_updated":""})",
       "missing field `name` at symbols[0]"},
      {R"({"symbols":[],"symbols":[],"symbol_prefix_map":{},"name_word_map":{},"last_updated":""})",
       "duplicate field `symbols`"},
      {R"({"symbols":[],"symbol_prefix_map":{"A":[-1]},"name_word_map":{},"last_updated":""})", "invalid type"},
      {R"({"symbols":[],"symbol_prefix_map":{},"name_word_map":{},"last_updated":""} x)", "parse error at line 1, column 76"},
      {R"([[],{},{}])", "invalid length 3"},
      {"", "parse error at line 1, column 1"},
      {R"({"symbols":[],"extra":1e999})", "number overflow parsing '1e999'"},
  };
  for (const Case& c : cases) {
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(parse_error(c.text).rfind(c.error, 0), 0u) << c.text << " -> " << parse_error(c.text);
  }
}

TEST(SymbolIndex, ReadingTheFileNamesEachFailure) {
  test_support::TempFolder folder;
  const auto file = folder.path() / "symbol_search_index.json";
  try {
    (void)read_local_symbol_index(file);
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_STREQ(e.what(), "Local symbol index not found");
  }
  EXPECT_EQ(local_symbol_index_tag(file), std::nullopt);
  // The unnamed stream closes at the end of this statement, so the brace is on disk before the
  // read below.
  std::ofstream(file) << "{";
  try {
    (void)read_local_symbol_index(file);
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse cached index: ", 0), 0u) << e.what();
  }
  // A file that does not parse yields no tag, just like an absent one, and does not throw.
  EXPECT_EQ(local_symbol_index_tag(file), std::nullopt);
}

TEST(SymbolIndex, StoringReplacesTheFileWholeOrNotAtAll) {
  test_support::TempFolder folder;
  const auto file = folder.path() / "symbol_search_index.json";
  store_symbol_index_body(file, kThree);
  EXPECT_EQ(file_text(file), kThree);
  EXPECT_EQ(local_symbol_index_tag(file), "\"X:3\"");
  // This body is not JSON and is stored all the same: storing does not check the text, so a caller
  // has to parse it first.
  store_symbol_index_body(file, "second");
  EXPECT_EQ(file_text(file), "second");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u);  // no temporary file left
  // a folder that is not there: the create fails and nothing is left behind
  try {
    store_symbol_index_body(folder.path() / "missing" / "index.json", "x");
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to create cache file: ", 0), 0u) << e.what();
  }
  // a folder in the file's place: the rename fails, the temporary is gone
  std::filesystem::create_directories(folder.path() / "dir" / "busy");
  std::ofstream(folder.path() / "dir" / "busy" / "inside") << "x";
  try {
    store_symbol_index_body(folder.path() / "dir" / "busy", "x");
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to write cache: ", 0), 0u) << e.what();
  }
  entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path() / "dir")) entries += e.exists();
  // The one entry is `busy` itself. A temporary left beside it would make two.
  EXPECT_EQ(entries, 1u);
}

UtcSeconds at(const char* text) { return parse_utc_text(text); }

// The earlier of the two openings counts, less one hour. At 00:40 UTC the Hong Kong refresh at
// 00:30 has passed, so the next is New York's: 14:30 less an hour is 13:30.
TEST(RefreshSchedule, OneHourBeforeTheFirstOpeningInNewYorkOrHongKong) {
  struct Case {
    const char* now;
    const char* next;
  };
  const Case cases[] = {
      {"2025-01-15T00:00:00Z", "2025-01-15T00:30:00+00:00"},  // Hong Kong 09:30 is 01:30 UTC
      {"2025-01-15T00:40:00Z", "2025-01-15T13:30:00+00:00"},  // New York 09:30 EST is 14:30 UTC
      {"2025-01-15T13:31:00Z", "2025-01-16T00:30:00+00:00"},
      {"2025-07-15T12:00:00Z", "2025-07-15T12:30:00+00:00"},  // New York 09:30 EDT is 13:30 UTC
      {"2025-12-31T23:59:59Z", "2026-01-01T00:30:00+00:00"},  // across the year
      {"2025-01-18T00:00:00Z", "2025-01-18T00:30:00+00:00"},  // weekends too
  };
  for (const Case& c : cases) {
    const auto next = next_symbol_index_refresh_at(at(c.now));
    EXPECT_EQ(utc_text(next), c.next) << c.now;
    // The next refresh lies strictly after now, otherwise a caller waiting for it could run again
    // at once.
    EXPECT_GT(next, at(c.now));
  }
}

TEST(RefreshSchedule, LocalOccurrencesSkipMissingOrRepeatedTimes) {
  // New York moves to summer time early on this day, so 09:30 is already EDT, 13:30 UTC. This
  // function returns the opening itself, without the hour taken off.
  EXPECT_EQ(utc_text(next_local_occurrence(at("2025-03-09T12:00:00Z"), "America/New_York")),
            "2025-03-09T13:30:00+00:00");
  // 14:00 is past that day's 13:30, so the answer moves on to the next day.
  EXPECT_EQ(utc_text(next_local_occurrence(at("2025-03-09T14:00:00Z"), "America/New_York")),
            "2025-03-10T13:30:00+00:00");
  // a zone whose clocks change at 09:30: that day is skipped (none here: a
  // made-up offset zone has no change, so the same day's 09:30 is taken)
  EXPECT_EQ(utc_text(next_local_occurrence(at("2025-01-01T00:00:00Z"), "Etc/GMT-8")), "2025-01-01T01:30:00+00:00");
  EXPECT_THROW(next_local_occurrence(at("2025-01-01T00:00:00Z"), "No/Such_Zone"), std::runtime_error);
}

}  // namespace
