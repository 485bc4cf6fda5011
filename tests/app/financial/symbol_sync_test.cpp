/*
 * Runs the symbol index sync against a fake HTTP server and a test app, and checks what is
 * requested, stored and announced. One sync announces its start, asks for credentials, sends the
 * request, parses the body and then replaces the file, with status events on the way. Most tests
 * put a good file in place first and compare its bytes afterwards, because no failure may damage
 * it. The last test covers how long the scheduler waits after each outcome.
 */
#include "app/financial/symbol_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_test_support.h"
#include "app/financial/symbol_index.h"
#include "app/shell/app_error.h"
#include "support/fake_http_server.h"

namespace symbol_sync_test {

using namespace quenlor::app::financial;
using app_testing::JsonValue;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

const std::filesystem::path kSample =
    std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json";
const char* kPath = "/api/v1/symbols/index.json";

// A missing file reads as empty, so the comparisons with the sample also fail if a sync removed
// the file.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Members are destroyed in reverse order, so the app goes before the server its syncs talk to.
// `file` is built from `t.root` and has to stay below `t`.
struct SyncTest : ::testing::Test {
  FakeHttpServer server;
  app_testing::TestApp t;
  std::filesystem::path file = t.root / "home" / ".quenlor" / "symbol_search_index.json";
  // Read each time credentials are asked for, so a test may change it after the fixture is set up.
  bool signed_in = true;

  // The credentials callback holds a pointer to the fixture, so a sync using these options has to
  // end before the fixture does.
  SymbolSyncOptions options() {
    SymbolSyncOptions o;
    o.file = file;
    o.base_url = server.base_url();
    o.credentials = [this]() -> boost::asio::awaitable<Credentials> {
      // Being signed out is reported by an exception. The sync turns it into Skipped, as the
      // signed-out test shows.
      if (!signed_in) throw quenlor::app::AppError("Not signed in");
      co_return Credentials{"tok", "me@example.com"};
    };
    return o;
  }
  // Starts the coroutine on the app's executor and blocks until it ends. `get()` rethrows what the
  // coroutine threw, which lets tests catch AppError here. Calling it from the runtime's own
  // thread could block the work it waits for.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    auto done = boost::asio::co_spawn(t.app.runtime().executor(), std::move(work), boost::asio::use_future);
    return done.get();
  }
  // Collects the events of the whole test so far, oldest first. After several syncs the last entry
  // is the one to look at.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : t.sink->named("symbol-index:update-status")) out.push_back(e.payload["status"]);
    return out;
  }
  std::vector<JsonValue> server_status() {
    std::vector<JsonValue> out;
    for (const auto& e : t.sink->named("app-status:server")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(SyncTest, AForcedRefreshDownloadsChecksAndStoresTheIndex) {
  server.route("GET", kPath, FakeReply{.status = 200, .body = file_text(kSample), .content_type = "application/json"});
  // The count and date come from the sample file, so this text changes when that file does.
  EXPECT_EQ(run(refresh_symbol_index(t.app, options())), "Symbol index synced: 33 symbols (last_updated 2025-01-02T00:00:00Z)");
  EXPECT_EQ(file_text(file), file_text(kSample));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A forced refresh says so in the query string and sends no tag, so the server cannot answer
  // that the copy is current.
  EXPECT_EQ(requests[0].target, std::string(kPath) + "?refresh=1");
  EXPECT_EQ(requests[0].header("user-agent"), "Quenlor/1.0");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("x-quenlor-email"), "me@example.com");
  EXPECT_FALSE(requests[0].has_header("if-none-match"));
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "updating", "updated"}));
  EXPECT_EQ(t.sink->named("symbol-index:update-status").back().payload.dump(),
            R"({"status":"updated","symbols":33,"last_updated":"2025-01-02T00:00:00Z"})");
  ASSERT_FALSE(server_status().empty());
  EXPECT_EQ(server_status().back().dump(), R"({"status":"connected"})");
  // One sync gives two activity events, a begin and an end.
  EXPECT_EQ(t.sink->named("app-status:server:activity").size(), 2u);
}

TEST_F(SyncTest, ATaggedRequestThatIsCurrentLeavesTheFileAlone) {
  // Storing does not create the parent folder and fails without it.
  std::filesystem::create_directories(file.parent_path());
  store_symbol_index_body(file, file_text(kSample));
  // Taken after the store, so a rewrite with the very same bytes would still show in the time.
  const auto before = std::filesystem::last_write_time(file);
  // For a request that carried a tag, 403 is taken like 304: the local copy counts as current and
  // the sync as a success.
  for (int status : {304, 403}) {
    server.route("GET", kPath, FakeReply{.status = status});
    EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, false, options())), SymbolIndexSyncOutcome::Synced);
    // The tag comes from the stored file: its last_updated, a colon and its 33 symbols, in quotes.
    EXPECT_EQ(server.requests().back().header("if-none-match"), "\"2025-01-02T00:00:00Z:33\"");
    EXPECT_EQ(phases().back(), "current");
  }
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(file_text(file), file_text(kSample));
}

TEST_F(SyncTest, FailuresNeverReplaceAGoodFile) {
  std::filesystem::create_directories(file.parent_path());
  store_symbol_index_body(file, file_text(kSample));
  std::string without_words = file_text(kSample);
  // Replaces the 15 characters of the quoted key, leaving valid JSON that lacks one required
  // field.
  without_words.replace(without_words.find("\"name_word_map\""), 15, "\"other_map\"");
  server.route("GET", kPath, FakeReply{.status = 200, .body = without_words});
  try {
    (void)run(refresh_symbol_index(t.app, options()));
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid index JSON: missing field `name_word_map`", 0), 0u) << e.what();
  }
  // The phase stays at "updating": the body is parsed before anything is stored, and "updated" is
  // not announced for a refused one.
  EXPECT_EQ(phases().back(), "updating");
  server.route("GET", kPath, FakeReply{.status = 500});
  try {
    (void)run(refresh_symbol_index(t.app, options()));
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    // The command gives a general message for an HTTP failure; the status code goes into the
    // detail of the server status event checked next.
    EXPECT_STREQ(e.what(), "Symbol index sync failed; see logs for details");
  }
  EXPECT_EQ(server_status().back().dump(),
            R"({"status":"degraded","detail":"Symbol index API status 500 Internal Server Error"})");
  server.route("GET", kPath, FakeReply{.status = 403});  // untagged
  // The same 403 is a failure here. A forced request sends no tag, so the answer cannot mean that
  // the copy is current.
  EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, true, options())), SymbolIndexSyncOutcome::Failed);
  EXPECT_EQ(server_status().back()["detail"], "Symbol index API status 403 Forbidden");
  // a body beyond the bound, and one slower than the time-out
  auto small = options();
  // The body served next is the valid sample, so the size bound is what makes this sync fail.
  small.max_body_bytes = 1000;
  server.route("GET", kPath, FakeReply{.status = 200, .body = file_text(kSample)});
  EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, true, small)), SymbolIndexSyncOutcome::Failed);
  EXPECT_EQ(server_status().back()["detail"].get<std::string>().rfind("Symbol index sync failed: ", 0), 0u);
  auto quick = options();
  // The reply is held for 2000 ms, well beyond this limit of 300 ms.
  quick.request_timeout = std::chrono::milliseconds(300);
  server.route("GET", kPath, FakeReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(2000)});
  EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, true, quick)), SymbolIndexSyncOutcome::Failed);
  EXPECT_EQ(file_text(file), file_text(kSample));
}

// The real bound: a body of 257 MiB fails the sync and the file stays.
TEST_F(SyncTest, ABodyBeyond256MiBFailsAndKeepsTheFile) {
  std::filesystem::create_directories(file.parent_path());
  store_symbol_index_body(file, file_text(kSample));
  auto bounded = options();
  // Pins the default at 256 MiB, 268,435,456 bytes. If it were raised above 257 MiB, the body
  // below would no longer exceed it.
  ASSERT_EQ(bounded.max_body_bytes, std::size_t{256} << 20);
  server.route("GET", kPath, FakeReply{.status = 200, .body = std::string(std::size_t{257} << 20, ' ')});
  EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, true, bounded)), SymbolIndexSyncOutcome::Failed);
  EXPECT_EQ(server_status().back()["detail"].get<std::string>().rfind("Symbol index sync failed: ", 0), 0u)
      << server_status().back().dump();
  EXPECT_EQ(file_text(file), file_text(kSample));
}

TEST_F(SyncTest, SignedOutSkipsWithoutARequest) {
  signed_in = false;
  EXPECT_EQ(run(sync_symbol_index_once_opts(t.app, false, options())), SymbolIndexSyncOutcome::Skipped);
  EXPECT_EQ(server.request_count(), 0u);
  // The sync stops at "checking", yet the activity still gets its end event below, so a listener
  // is not left showing work in progress.
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking"}));
  const auto activity = t.sink->named("app-status:server:activity");
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].payload.dump(), R"({"stage":"begin","kind":"symbol_index"})");
  EXPECT_EQ(activity[1].payload["stage"], "end");
  try {
    (void)run(refresh_symbol_index(t.app, options()));
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    // The escapes are the UTF-8 bytes of a long dash. The space after \x94 matters, because a hex
    // escape takes in every hex digit that follows it.
    EXPECT_STREQ(e.what(), "Not signed in \xE2\x80\x94 symbol index sync needs an authenticated session");
  }
}

TEST_F(SyncTest, SyncsAreSerialised) {
  // Held by the route (its thread may still be leaving it when the test
  // body ends; the server joins it before the route goes).
  struct Counts {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
  };
  auto counts = std::make_shared<Counts>();
  server.route("GET", kPath, [counts](const quenlor::testing::RecordedRequest&) {
    // `inside` counts the requests in the handler now, and `most` keeps the highest count seen.
    // Two syncs running at once would raise it to 2.
    counts->most = std::max(counts->most.load(), ++counts->inside);
    // Holds the first request long enough for a second one to arrive if nothing kept it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --counts->inside;
    return FakeReply{.status = 500};
  });
  // Both syncs are started before either is waited for; using `run` twice would put them in
  // sequence and prove nothing.
  auto a = boost::asio::co_spawn(t.app.runtime().executor(), sync_symbol_index_once_opts(t.app, false, options()),
                                 boost::asio::use_future);
  auto b = boost::asio::co_spawn(t.app.runtime().executor(), sync_symbol_index_once_opts(t.app, true, options()),
                                 boost::asio::use_future);
  EXPECT_EQ(a.get(), SymbolIndexSyncOutcome::Failed);
  EXPECT_EQ(b.get(), SymbolIndexSyncOutcome::Failed);
  // The second sync waits and then makes its own request; it does not share the result of the
  // first.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(counts->most, 1);
}

// After a success the pause lasts until the next scheduled refresh, but at least 60 seconds. A
// skipped sync is tried again after 300 seconds, and a failed one, or one without an outcome,
// after 1800.
TEST(SchedulerPause, FollowsTheOutcome) {
  const auto now = parse_utc_text("2025-01-15T00:00:00Z");
  EXPECT_EQ(scheduler_pause(SymbolIndexSyncOutcome::Synced, now), std::chrono::seconds(1800));  // to 00:30
  EXPECT_EQ(scheduler_pause(SymbolIndexSyncOutcome::Synced, parse_utc_text("2025-01-15T00:29:30Z")),
            std::chrono::seconds(60));  // 30 s away: at least 60 s
  EXPECT_EQ(scheduler_pause(SymbolIndexSyncOutcome::Skipped, now), std::chrono::seconds(300));
  EXPECT_EQ(scheduler_pause(SymbolIndexSyncOutcome::Failed, now), std::chrono::seconds(1800));
  EXPECT_EQ(scheduler_pause(std::nullopt, now), std::chrono::seconds(1800));
}

}  // namespace symbol_sync_test
