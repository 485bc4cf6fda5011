#include "ordano/model/models_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/codec/record.h"

#include "ordano/common/ordano_err.h"
#include "support/temp_folder.h"

namespace ordano {
namespace {

using namespace std::chrono;

UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

constexpr std::string_view kEntry =
    R"({"slug":"m","display_name":"m","default_reasoning_level":"medium","supported_reasoning_levels":[],)"
    R"("shell_type":"default","visibility":"list","minimal_client_version":[0,60,0],"supported_in_api":true,)"
    R"("priority":3,"supports_reasoning_summaries":false,"support_verbosity":false,)"
    R"("truncation_policy":{"mode":"bytes","limit":10000},"supports_parallel_tool_calls":false,)"
    R"("reasoning_summary_format":"none","experimental_supported_tools":[]})";

TEST(ModelsCache, EmptyCacheWithoutTagHasTheFourLineLayout) {
  ModelsCache cache{at("2025-01-02T03:04:05Z"), std::nullopt, {}};
  EXPECT_EQ(models_cache_text(cache), "{\n  \"fetched_at\": \"2025-01-02T03:04:05Z\",\n  \"models\": []\n}");
}

TEST(ModelsCache, FractionsAreWrittenInThreeSixOrNineDigits) {
  const UtcTime base = at("2025-01-02T03:04:05Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds(120)), "2025-01-02T03:04:05.120Z");
  EXPECT_EQ(format_rfc3339(base + microseconds(5)), "2025-01-02T03:04:05.000005Z");
  EXPECT_EQ(format_rfc3339(base + nanoseconds(7)), "2025-01-02T03:04:05.000000007Z");
  EXPECT_EQ(at("2025-01-02T05:04:05+02:00"), base) << "an offset reads as the same instant";
  for (const char* bad : {"2025-01-02", "2025-13-02T03:04:05Z", "2025-01-02T03:04:05", "2025-01-02T03:04:05Zx",
                          "3000-01-01T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(ModelsCache, FreshUpToTheTimeToLiveInclusive) {
  const UtcTime now = at("2025-06-01T00:00:00Z");
  const auto ttl = seconds(300);
  EXPECT_TRUE((ModelsCache{now - ttl, {}, {}}).is_fresh(ttl, now));
  EXPECT_FALSE((ModelsCache{now - ttl - nanoseconds(1), {}, {}}).is_fresh(ttl, now));
  EXPECT_TRUE((ModelsCache{now + hours(1), {}, {}}).is_fresh(ttl, now)) << "a fetch in the future is fresh";
  EXPECT_FALSE((ModelsCache{now, {}, {}}).is_fresh(nanoseconds::zero(), now));
}

TEST(ModelsCache, ReadsBackWhatItWritesAndKeepsAnEmptyTag) {
  test_support::TempFolder home;
  const auto path = home / "nested" / "models_cache.json";
  EXPECT_FALSE(load_cache(path)) << "a missing file is no cache, not an error";
  ModelsCache cache{at("2025-01-02T03:04:05.5Z"), std::string("v1"), {}};
  cache.models.push_back(quenlor::codec::read_json_text<ModelInfo>(kEntry));
  save_cache(path, cache);
  EXPECT_EQ(load_cache(path), cache);
  home.file("tagged.json", std::string(R"({"fetched_at":"2025-01-02T03:04:05Z","etag":"","models":[]})") + "\n");
  EXPECT_EQ(load_cache(home / "tagged.json")->etag, std::string(""));
}

TEST(ModelsCache, UnreadableFilesAreInvalidData) {
  const std::string entry_without_priority = [] {
    std::string e(kEntry);
    e.erase(e.find("\"priority\":3,"), 13);
    return e;
  }();
  for (const std::string& text : {std::string("{\"fetched_at\":\"2025-01-02T03:04:05Z\",\"models\":[]} x"),
                                  std::string("{\"models\":[]}"),
                                  "{\"fetched_at\":\"2025-01-02T03:04:05Z\",\"models\":[" + entry_without_priority + "]}",
                                  std::string("{\"fetched_at\":\"yesterday\",\"models\":[]}")}) {
    try {
      read_models_cache_text(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const OrdanoErr& error) {
      EXPECT_EQ(error.kind(), OrdanoErr::Kind::Io);
      EXPECT_EQ(error.io_error()->kind, "invalid data") << error.what();
    }
  }
}

TEST(ModelsCache, SaveReplacesTheFileInsteadOfWritingThroughIt) {
  test_support::TempFolder home;
  const auto path = home / "models_cache.json";
  const auto outside = home.file("outside.txt", "keep");
  std::filesystem::create_symlink(outside, path);
  save_cache(path, ModelsCache{at("2025-01-02T03:04:05Z"), std::nullopt, {}});
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace ordano
