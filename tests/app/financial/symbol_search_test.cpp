/*
 * Checks the search over the local symbol index, in two ways. The tests on the sample file go
 * through the full call, which trims the query, loads the index, ranks the matches and wraps them
 * in a response with metadata. The tests on `fixture()` call the ranking, category and name
 * helpers directly on a small index built to force ties, odd categories and bad positions.
 * Expected rows from the sample are written out here, so a change to that data file can break
 * them.
 */
#include "app/financial/symbol_search.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/json_value_codec.h"
#include "common/uuid.h"
#include "support/temp_folder.h"

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// Built from the source folder given at compile time, so the tests do not depend on the working
// directory.
const std::filesystem::path kSample = std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" /
                                      "symbol_search_index.json";

// Keeps the response's order, so comparing the result checks the ranking as well as the matches.
std::vector<std::string> symbols_of(const SymbolSearchResponse& response) {
  std::vector<std::string> out;
  for (const auto& r : response.data) out.push_back(r.symbol);
  return out;
}

SymbolSearchResponse search(std::string query, std::optional<std::string> category = std::nullopt,
                            std::optional<std::uint32_t> limit = std::nullopt) {
  return search_financial_symbols({std::move(query), std::move(category), limit}, kSample);
}

TEST(SymbolSearch, RanksTheSampleIndex) {
  EXPECT_EQ(symbols_of(search("sample", std::nullopt, 3)), (std::vector<std::string>{"SYM", "ACME", "BOLT"}));
  EXPECT_EQ(symbols_of(search("kite")), (std::vector<std::string>{"KITE", "8801.HK"}));
  // More than 20 rows match, as total results are cut to this number when no limit is given.
  EXPECT_EQ(search("sample").data.size(), 20u);  // the default limit
  // The category is compared without regard to case, "all" means no filter, and a category that
  // none of the matches has gives an empty list and no error.
  EXPECT_EQ(symbols_of(search("kite", "STOCK")), symbols_of(search("kite", "stock")));
  EXPECT_EQ(symbols_of(search("kite", "all")), symbols_of(search("kite")));
  EXPECT_TRUE(search("kite", "future").data.empty());
  const auto padded = search("  acme  ");
  // The metadata carries the trimmed query, not the text as it was typed.
  EXPECT_EQ(padded.metadata.query, "acme");
  ASSERT_EQ(padded.data.size(), 1u);
  // Pins the key order of the written contract, and that empty values such as `derivativeSecTypes`
  // and `description` are written out instead of dropped.
  EXPECT_EQ(quenlor::codec::to_json_value(*padded.data[0].ib).dump(),
            R"({"conId":900002,"currency":"USD","derivativeSecTypes":[],"description":"","issuerId":"",)"
            R"("primaryExchange":"NYSE","exchange":"SMART","secType":"STK","symbol":"ACME"})");
  const auto none = search("acme", std::nullopt, 0);
  EXPECT_TRUE(none.data.empty());
  // With a limit of 0 the total is 0 as well, although the same query finds one row above.
  EXPECT_EQ(none.metadata.total_matches, 0u);
  EXPECT_EQ(none.metadata.results_returned, 0u);
}

TEST(SymbolSearch, TheResponseIsWrittenInItsOrder) {
  const JsonValue reply = quenlor::codec::to_json_value(search("acme"));
  std::vector<std::string> keys;
  for (auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "data", "error", "metadata"}));
  // `error` stays in the reply as null on success, so a reader can count on the key being there.
  EXPECT_TRUE(reply["error"].is_null());
  const JsonValue& metadata = reply["metadata"];
  EXPECT_TRUE(quenlor::is_uuid_v4_text(metadata["request_id"].get<std::string>()));
  const std::string stamp = metadata["timestamp"].get<std::string>();
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
  // Date and time take 19 characters and the offset 6, which makes 25. A fraction adds a point and
  // 3, 6 or 9 digits: 29, 32 or 35.
  EXPECT_TRUE(stamp.size() == 25 || stamp.size() == 29 || stamp.size() == 32 || stamp.size() == 35) << stamp;
  EXPECT_EQ(metadata["data_source"], "local");
  EXPECT_EQ(metadata["cache_hit"], true);
  EXPECT_EQ(reply["data"][0].dump().find("lot_size"), std::string::npos);  // other attributes stay out
}

TEST(SymbolSearch, FailsOnAnEmptyQueryOrAMissingIndex) {
  test_support::TempFolder folder;
  // The file is missing here too, yet the message is about the query: the query is checked before
  // the index is read.
  try {
    (void)search_financial_symbols({"   ", std::nullopt, std::nullopt}, folder.path() / "none.json");
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_STREQ(e.what(), "Search query cannot be empty");
  }
  try {
    (void)search_financial_symbols({"acme", std::nullopt, std::nullopt}, folder.path() / "none.json");
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    // The index reader's own message follows the prefix, so the cause reaches the caller.
    EXPECT_STREQ(e.what(), "Local symbol index unavailable: Local symbol index not found");
  }
}

// The order of the symbols matters, as the maps point to them by position. ABD stands before AB
// and ABC so that stored order cannot pass for ranking, 99 points past the end, "ETF " has
// capitals and a trailing space, and BND has an empty name.
LocalSymbolSearchIndex fixture() {
  return parse_local_symbol_search_index(R"({"last_updated":"F","symbols":[
    {"symbol":"ABD","name":"Abd","exchange":"X","category":"stock"},
    {"symbol":"AB","name":"Ab","exchange":"X","category":"stock"},
    {"symbol":"ABC","name":"Abc","exchange":"X","category":"stock"},
    {"symbol":"XYZ","name":"Ab Xyz","exchange":"X","category":"stock","ib":{"currency":"USD","secType":"STK","symbol":"XYZ"}},
    {"symbol":"APL","name":"Apple Inc","exchange":"X","category":"ETF ","futu":{"market":"US","code":"APL"}},
    {"symbol":"INCO","name":"Inc Only","exchange":"X","category":"warrant"},
    {"symbol":"BND","name":"","exchange":"X","category":"Bond"}],
    "symbol_prefix_map":{"AB":[0,1,2,99]},
    "name_word_map":{"AB":[3],"APPLE":[4],"INC":[4,5]}})");
}

TEST(SymbolSearch, RankingFollowsEqualityLengthPrefixSizeAndOrder) {
  const auto index = fixture();
  std::vector<std::string> got;
  for (const auto& e : local_search(index, "ab", std::nullopt, 10)) got.push_back(e.symbol);
  // AB equals the query and leads. ABC and ABD have the same length and share the prefix, and come
  // out by symbol although ABD is stored first. XYZ is found through a word of its name and comes
  // last.
  EXPECT_EQ(got, (std::vector<std::string>{"AB", "ABC", "ABD", "XYZ"}));  // position 99 is ignored
  got.clear();
  for (const auto& e : local_search(index, "APPLE INC", std::nullopt, 10)) got.push_back(e.symbol);
  // Neither symbol is in the prefix map; both come from the word map. APL is listed under both
  // words, and still appears once.
  EXPECT_EQ(got, (std::vector<std::string>{"APL", "INCO"}));  // 5 beats 3; words never add up
  // The four matches for "ab" are all stocks, so the filter leaves none.
  EXPECT_EQ(local_search(index, "ab", std::string("etf"), 10).size(), 0u);
}

TEST(SymbolSearch, CategoriesLabelsAndNames) {
  const auto index = fixture();
  // "ETF " is trimmed and lowered to etf. The order is not that of the index, where warrant comes
  // before Bond.
  const std::vector<SymbolCategoryOption> expected = {
      {"stock", "Stocks"}, {"etf", "Funds"}, {"bond", "Bonds"}, {"warrant", "Warrant"}};
  EXPECT_EQ(supported_symbol_category_options(index), expected);
  // A category without a label of its own gets its first letter raised.
  EXPECT_EQ(symbol_category_label("future"), "Future");
  // One letter becomes two here, so raising a single character in place would not do.
  EXPECT_EQ(symbol_category_label("ßtock"), "SStock");  // full upper-casing
  EXPECT_EQ(symbol_category_label(""), "");
  const auto names = symbol_names_from_index(index, {"abd", " ABD ", "bnd", "ZZZ"});
  // "abd" and " ABD " fall together under one trimmed, upper-case key. BND is known but has no
  // name, and ZZZ is unknown; both are left out without an error.
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"ABD", "Abd"}}));
  const auto sample = read_local_symbol_index(kSample);
  EXPECT_EQ(symbol_names_from_index(sample, {"acme", " kite ", "ZZZ"}),
            (std::map<std::string, std::string>{{"ACME", "Acme Sample Corp"}, {"KITE", "Kite Sample Corp"}}));
  const std::vector<SymbolCategoryOption> sample_categories = {{"stock", "Stocks"}, {"future", "Future"}};
  EXPECT_EQ(supported_symbol_category_options(sample), sample_categories);
}

TEST(SymbolSearch, MalformedBrokerAttributesAreLeftOut) {
  test_support::TempFolder folder;
  const auto file = folder.path() / "index.json";
  // This `ib` object has just three keys, fewer than the ACME contract of the sample. It is
  // dropped alone: the row is still returned and `futu` is kept.
  std::ofstream(file) << R"({"last_updated":"F","symbols":[
    {"symbol":"XYZ","name":"Xyz","exchange":"X","category":"stock","ib":{"currency":"USD","secType":"STK","symbol":"XYZ"},
     "futu":{"market":"US","code":"XYZ"}}],"symbol_prefix_map":{"XYZ":[0]},"name_word_map":{}})";
  const auto response = search_financial_symbols({"xyz", std::nullopt, std::nullopt}, file);
  ASSERT_EQ(response.data.size(), 1u);
  EXPECT_FALSE(response.data[0].ib.has_value());
  EXPECT_TRUE(response.data[0].futu.has_value());
}

}  // namespace
