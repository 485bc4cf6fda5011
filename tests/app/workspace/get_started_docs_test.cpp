// The get-started documents: the built-in revision, the rules of validity
// and of "newer", and the sync with fake-hosted's revision into the cache.
#include <chrono>
#include <fstream>
#include <sstream>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "app/workspace/get_started_docs.h"
#include "common/async/blocking_pool.h"
#include "common/async/run_blocking.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "support/captured_log.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

using quenlor::testing::FakeHosted;
using quenlor::testing::HostedJson;

// Makes a valid two-document set for the tests to publish, compare or spoil, provided last_updated
// parses. Document "a" has no collection and no tags while "b" has both, so one value covers both
// shapes of the optional fields. The entry has to match a key in docs, and here it names the
// first.
GetStartedDocs revision(std::uint32_t version, std::string last_updated) {
  GetStartedDocs docs;
  docs.version = version;
  docs.last_updated = std::move(last_updated);
  docs.entry = "a";
  docs.docs = {{"a", "A", "<h1>A</h1>", std::nullopt, {}}, {"b", "B", "<p>b</p>", "Col", {"t"}}};
  return docs;
}

TEST(GetStartedDocs, TheBuiltInRevision) {
  const GetStartedDocs built_in = bundled_get_started_docs();
  EXPECT_EQ(built_in.version, 9u);
  EXPECT_EQ(built_in.last_updated, "2026-11-16T06:58:21Z");
  EXPECT_EQ(built_in.entry, "software-tour");
  ASSERT_EQ(built_in.docs.size(), 7u);
  EXPECT_TRUE(valid(built_in));
  const char* keys[] = {"software-tour", "first-prompt", "backtest", "iterate", "launch", "strategy-ideas", "help"};
  for (std::size_t i = 0; i < 7; ++i) {
    const GetStartedDoc& doc = built_in.docs[i];
    EXPECT_EQ(doc.key, keys[i]);
    // rfind with start position 0 can match at the very beginning alone, so a result of 0 means
    // the body opens with its own title as heading, followed by the table of contents tag.
    EXPECT_EQ(doc.content_template.rfind("<h1>" + doc.title + "</h1><toc></toc>", 0), 0u) << doc.key;
    EXPECT_TRUE(doc.collection) << doc.key;
    EXPECT_EQ(doc.tags.size(), 2u) << doc.key;
  }
  EXPECT_NE(built_in.docs[1].content_template.find(R"(data-type="prompt")"), std::string::npos);
  // The tag joins version, time and number of documents with colons. The double quotes belong to
  // the value, since it is sent as an entity tag in If-None-Match.
  EXPECT_EQ(revision_tag(built_in), "\"9:2026-11-16T06:58:21Z:7\"");
  try {
    // The closing brace is left out on purpose. ADD_FAILURE is reached only when nothing is
    // thrown; an exception that is not a logic_error would leave the try block and fail the test
    // as well.
    read_bundled_get_started_docs(R"({"version":9)");
    ADD_FAILURE() << "a broken built-in text read";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "bundled get_started_docs.json must be valid");
  }
}

TEST(GetStartedDocs, ValidityAndTheNewerRule) {
  const GetStartedDocs base = revision(9, "2026-11-16T06:58:21Z");
  EXPECT_TRUE(valid(base));
  struct Broken {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(GetStartedDocs&);
  };
  // One field is spoiled per row, so a failure points to a single rule.
  const Broken broken[] = {
      {"no documents", [](GetStartedDocs& d) { d.docs.clear(); }},
      {"an entry naming no document", [](GetStartedDocs& d) { d.entry = "zz"; }},
      {"a blank title", [](GetStartedDocs& d) { d.docs[1].title = " \t"; }},
      {"a blank key", [](GetStartedDocs& d) { d.docs[1].key = " "; }},
      {"a blank body", [](GetStartedDocs& d) { d.docs[0].content_template = ""; }},
      {"a repeated key", [](GetStartedDocs& d) { d.docs[1].key = "a"; }},
      {"a time that is no RFC 3339", [](GetStartedDocs& d) { d.last_updated = "2026-11-16 06:58"; }},
  };
  for (const Broken& b : broken) {
    // A fresh copy per row keeps one row's damage out of the next.
    GetStartedDocs docs = base;
    b.spoil(docs);
    EXPECT_FALSE(valid(docs)) << b.what;
    EXPECT_EQ(newest(base, docs), base) << b.what;
  }
  // The version decides first: 10 from the year 2020 beats 9, and 8 from 2030 loses. On equal
  // versions the instants are compared, not the texts: 07:58:21+01:00 is 06:58:21Z, the base's own
  // time, so it is not newer, while 07:58:22+01:00 is one second later and is. Half a second
  // counts too, and a lower-case z is accepted.
  const struct {
    std::uint32_t version;
    const char* last_updated;
    bool newer;
  } cases[] = {{10, "2020-01-01T00:00:00Z", true},      {8, "2030-01-01T00:00:00Z", false},
               {9, "2026-11-16T06:58:22Z", true},      {9, "2026-11-16T06:58:21Z", false},
               {9, "2026-11-16T07:58:21+01:00", false}, {9, "2026-11-16T07:58:22+01:00", true},
               {9, "2026-11-16T06:58:21.5z", true},    {9, "yesterday", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(revision(c.version, c.last_updated), base), c.newer) << c.version << " " << c.last_updated;
  }
  EXPECT_TRUE(is_newer(base, revision(9, "garbage"))) << "a parsable time beats one that does not parse";
  EXPECT_EQ(newest(base, std::nullopt), base);
}

// Declaration order matters here. The service must exist before its settings are exported, and the
// temporary home before HOME is pointed at it. Destruction runs in reverse, so the pool goes first
// and HOME's override ends before its folder object does.
struct GetStartedSync : ::testing::Test {
  FakeHosted hosted;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env = hosted.export_settings();
  test_support::TempFolder home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  async::BlockingPool pool{4};

  // Spelled out by hand rather than taken from get_started_docs_cache_path, so that the first test
  // can hold the two against each other.
  std::filesystem::path cache() const { return home.path() / ".quenlor" / "get_started_docs.json"; }
  // A missing cache file gives an empty string, because nothing can be read from the unopened
  // stream.
  std::string cache_text() const {
    std::ifstream in(cache());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  GetStartedDocs read() { return async::run_blocking(read_get_started_docs_local(pool)); }
  void sync() { async::run_blocking(refresh_get_started_docs(pool)); }
  // Sets the revision that the fake serves by itself. A reply given through hosted.script for the
  // same route is used in its place.
  void publish(const HostedJson& docs) { hosted.merge_state({{"app", {{"get_started_docs", docs}}}}); }
  std::vector<HostedJson> sent() { return hosted.log_of("GET /app/v1/get-started-docs"); }
};

TEST_F(GetStartedSync, WithoutCacheOrServiceTheBuiltInRevisionServes) {
  EXPECT_EQ(get_started_docs_cache_path(), cache());
  {
    // The override lasts until the inner block closes. The first sync therefore fails to connect,
    // and the second one, after the block, reaches the fake again.
    test_support::ScopedEnv gone("QUENLOR_APP_API_URL", "http://127.0.0.1:1");
    CapturedLog log(log::Level::warn);
    sync();
    EXPECT_TRUE(log.has("get-started-docs sync request failed: "));
  }
  EXPECT_EQ(read(), bundled_get_started_docs());
  sync();
  // One request, not two: the failed sync never got as far as the fake.
  ASSERT_EQ(sent().size(), 1u);
  const HostedJson request = sent()[0];
  // The sync sends the tag of the built-in revision, which the fake answers with "not modified".
  // Nothing newer came, so no cache file may appear.
  EXPECT_EQ(request["status"], 304);
  EXPECT_EQ(request["headers"]["user-agent"], "Quenlor/1.0");
  EXPECT_EQ(request["headers"]["if-none-match"], "\"9:2026-11-16T06:58:21Z:7\"");
  EXPECT_FALSE(request["headers"].contains("authorization"));
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(GetStartedSync, ANewerRevisionIsCachedCompactAndServedNext) {
  HostedJson remote = codec::to_json_value(revision(10, "2026-12-01T00:00:00Z"));
  // A null collection and an empty tag list must read back as the absent values that revision()
  // gives document "a"; otherwise the comparisons below would fail.
  remote["docs"][0]["collection"] = nullptr;
  remote["docs"][0]["tags"] = HostedJson::array();
  remote["docs"][0]["unknown"] = "dropped";
  remote["extra"] = 1;
  publish(remote);
  CapturedLog log(log::Level::warn);
  sync();
  EXPECT_FALSE(log.has("get-started-docs"));
  // The cache holds the decoded documents written out again, not the body as received. That is why
  // the unknown keys are gone and the text equals the writer's output exactly.
  EXPECT_EQ(cache_text(), codec::to_json_text(revision(10, "2026-12-01T00:00:00Z")));
  EXPECT_EQ(cache_text().find("unknown"), std::string::npos);
  EXPECT_EQ(read(), revision(10, "2026-12-01T00:00:00Z"));
  sync();
  // The tag now comes from the cached revision: version 10 with two documents.
  EXPECT_EQ(sent().back()["headers"]["if-none-match"], "\"10:2026-12-01T00:00:00Z:2\"");
  EXPECT_EQ(sent().back()["status"], 304);
  EXPECT_FALSE(std::filesystem::exists(cache().string() + ".tmp")) << "the temporary file is renamed away";
}

TEST_F(GetStartedSync, OnlyAValidNewerAnswerIsWritten) {
  struct Case {
    const char* what;
    HostedJson reply;
    bool written;
    const char* warning;  // "" for none
  };
  // Version 10 would win on age, so the bad entry is the one reason left to turn this answer down.
  HostedJson no_entry = codec::to_json_value(revision(10, "2026-12-01T00:00:00Z"));
  no_entry["entry"] = "nowhere";
  // The rows share one cache folder, and the loop checks whether the file exists. The row that
  // writes must therefore stay last, or the rows after it would find its file.
  const Case cases[] = {
      {"equal", {{"body", codec::to_json_value(bundled_get_started_docs())}}, false, ""},
      {"older", {{"body", codec::to_json_value(revision(8, "2030-01-01T00:00:00Z"))}}, false, ""},
      {"invalid", {{"body", no_entry}}, false, "get-started-docs sync invalid document definition"},
      {"no JSON", {{"body", "<html>"}}, false, "get-started-docs sync invalid JSON: "},
      {"403", {{"status", 403}}, false, ""},
      {"304", {{"status", 304}}, false, ""},
      {"500", {{"status", 500}}, false, "get-started-docs sync non-success status: 500 Internal Server Error"},
      {"one second later", {{"body", codec::to_json_value(revision(9, "2026-11-16T06:58:22Z"))}}, true, ""},
  };
  for (const Case& c : cases) {
    CapturedLog log(log::Level::warn);
    hosted.script({{"routes", {{"GET /app/v1/get-started-docs", {c.reply}}}}});
    sync();
    EXPECT_EQ(std::filesystem::exists(cache()), c.written) << c.what;
    // An empty warning starts with the terminating NUL, so this is false for it. Those rows, 403
    // included, must stay quiet in the log.
    if (*c.warning) {
      EXPECT_TRUE(log.has(c.warning)) << c.what;
    } else {
      EXPECT_FALSE(log.has("get-started-docs")) << c.what;
    }
  }
  EXPECT_EQ(read(), revision(9, "2026-11-16T06:58:22Z"));
}

TEST_F(GetStartedSync, ABrokenCacheIsPassedOver) {
  std::filesystem::create_directories(cache().parent_path());
  // Version 12 would beat the built-in 9 if it were accepted, so getting the built-in revision
  // back shows that the cache was rejected. The loop covers text cut in half, JSON of the wrong
  // shape, and a document whose time does not parse.
  const std::string whole = codec::to_json_text(revision(12, "2026-12-01T00:00:00Z"));
  for (const std::string& text : {whole.substr(0, whole.size() / 2), std::string("[]"),
                                  codec::to_json_text(revision(12, "not a time"))}) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before read() opens it.
    std::ofstream(cache()) << text;
    EXPECT_EQ(read(), bundled_get_started_docs()) << text;
  }
  std::ofstream(cache()) << whole;
  EXPECT_EQ(read(), revision(12, "2026-12-01T00:00:00Z"));
}

TEST_F(GetStartedSync, ASlowServiceIsGivenUpAfterThreeSeconds) {
  publish(codec::to_json_value(revision(10, "2026-12-01T00:00:00Z")));
  // The answer comes after 4 seconds, one second past the limit, and would be newer than the
  // built-in revision if it were used.
  hosted.script({{"routes", {{"GET /app/v1/get-started-docs", {{{"delay_ms", 4000}}}}}}});
  CapturedLog log(log::Level::warn);
  // The abandoned sync ends on the same io_context, after the answer.
  const auto elapsed = async::run_blocking([](async::BlockingPool& pool) -> boost::asio::awaitable<std::int64_t> {
    const auto start = std::chrono::steady_clock::now();
    co_await refresh_get_started_docs(pool);
    // Measured before the extra wait below, so that wait does not count towards the elapsed time.
    const auto took = std::chrono::steady_clock::now() - start;
    // About 3 seconds for the sync and 2 more here carry the test past the answer at 4 seconds. A
    // late write by the abandoned sync would then show up in the last check.
    boost::asio::steady_timer rest(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(2000));
    co_await rest.async_wait(boost::asio::use_awaitable);
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  }(pool));
  // Leaves half a second above the limit for scheduling, yet stays below the 4 seconds of the
  // delayed answer.
  EXPECT_LT(elapsed, 3500);
  EXPECT_EQ(log.containing("get-started-docs refresh timed out; using newest local revision").size(), 1u);
  EXPECT_EQ(read(), bundled_get_started_docs());
  EXPECT_FALSE(std::filesystem::exists(cache())) << "an abandoned sync writes nothing";
}

}  // namespace
}  // namespace quenlor::app
