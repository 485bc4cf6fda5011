// Futures roll calendars: the records, and the loader against a local fake
// of the data service with its file cache, stale copies and the combined
// local file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "common/codec/codec_error.h"
#include "common/http/http_client.h"
#include "index_fixture.h"
#include "market_hours_fixture.h"
#include "zir/instruments/roll_calendar.h"

namespace zir {
namespace {

using testing_support::CapturedWarnings;
using testing_support::ScopedEnv;

// The spaces inside the JSON and around the second start date are deliberate. They show whether
// bytes and strings are kept as they came or tidied on the way.
constexpr const char* kEsCalendar =
    R"({"root": "ES", "source_version": 7, "segments": [)"
    R"({"contract": "ES=H26", "start": "2025-12-12", "end": "2026-03-12", "offset": 0},)"
    R"({"contract": "ES=M26", "start": " 2026-03-13 ", "offset": 0}], "observations": [{"a": [1, 2]}, "x"]})";
// Returned where an ES calendar is asked for, so that the root in the result tells which source
// answered.
constexpr const char* kNqCalendar = R"({"root": "NQ", "segments": []})";
// The root appears here trimmed and in capitals, so a request for " es " must also arrive at this
// path.
constexpr const char* kRollPath = "/api/v1/futures/ES/roll-calendar";
constexpr const char* kNoCredentials =
    "no vesko-data credentials (set QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL or pass with_auth)";

// A file that can't be opened gives an empty string and no error. Binary mode keeps the bytes
// exact for comparison.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests set a file's age through its modification time and needn't wait. A negative amount puts
// the time in the future. The file must already exist, or this throws.
void age_file(const std::filesystem::path& path, std::chrono::seconds by) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - by);
}

TEST(RollCalendarRecords, ReaderRules) {
  const RollCalendar calendar = decode_roll_calendar(kEsCalendar);
  EXPECT_EQ(calendar.root, "ES");
  EXPECT_EQ(calendar.source_version, 7u);
  ASSERT_EQ(calendar.segments.size(), 2u);
  EXPECT_EQ(calendar.segments[0], (RollSegment{"ES=H26", "2025-12-12", "2026-03-12", 0}));
  // The start date keeps its spaces, since the reader doesn't trim it, and a missing end becomes
  // an empty optional.
  EXPECT_EQ(calendar.segments[1], (RollSegment{"ES=M26", " 2026-03-13 ", std::nullopt, 0}));
  // Observations aren't interpreted but kept as compact JSON text: {"a": [1, 2]} loses its spaces,
  // and the string "x" keeps its quotes.
  EXPECT_EQ(calendar.observations, (std::vector<std::string>{R"({"a":[1,2]})", R"("x")"}));

  // Defaults, unknown keys, the positional form.
  EXPECT_EQ(decode_roll_calendar(R"({"root": "CL", "extra": true})"), (RollCalendar{"CL", 0, {}, {}}));
  // A calendar and its segments may also be arrays, with the values in field order: root,
  // source_version, segments, observations. A null end is the same as none.
  EXPECT_EQ(decode_roll_calendar(R"(["CL", 2, [["CL=F26", "2025-12-01", null, 1]], []])"),
            (RollCalendar{"CL", 2, {{"CL=F26", "2025-12-01", std::nullopt, 1}}, {}}));
  // The list of calendars is optional, so an empty object is a valid combined file with nothing in
  // it.
  EXPECT_EQ(decode_roll_calendar_file(R"({})").calendars.size(), 0u);

  struct Bad {
    const char* text;
    const char* message;
  };
  // Where a position is given, it is the last character of the text: column 28 is the closing
  // brace, not the place of the second "root". Wrong types, values out of range and text after the
  // object are all refused.
  const Bad bad[] = {
      {"{}", "missing field `root` at line 1 column 2"},
      {R"({"root": "ES", "root": "ES"})", "duplicate field `root` at line 1 column 28"},
      {R"({"root": "ES", "segments": [{"contract": "ES=H26", "start": "x"}]})", "missing field `offset`"},
      {R"({"root": "ES", "segments": [{"contract": "ES=H26", "start": "x", "offset": 256}]})", "invalid value"},
      {R"({"root": "ES", "source_version": -1})", "invalid value"},
      {"[]", "invalid length 0, expected struct RollCalendar"},
      {"7", "expected struct RollCalendar"},
      {R"({"root": "ES", "segments": [7]})", "expected struct RollSegment"},
      {R"({"root": "ES"} x)", "trailing characters"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    try {
      decode_roll_calendar(b.text);
      // Reached when the bad text decodes after all. Without it no exception would mean no check,
      // and the case would pass silently.
      ADD_FAILURE() << "decoded";
    } catch (const quenlor::codec::CodecError& error) {
      EXPECT_NE(error.message().find(b.message), std::string::npos) << error.message();
    }
  }
  try {
    decode_roll_calendar_file(R"({"calendars": 1})");
    ADD_FAILURE() << "decoded";
  } catch (const quenlor::codec::CodecError& error) {
    EXPECT_NE(error.message().find("sequence"), std::string::npos) << error.message();
  }

  const RollCalendarFile combined = decode_roll_calendar_file(R"({"calendars": [{"root": "es"}, {"root": "ES"}]})");
  // Both entries match because case is ignored, and the first one is returned with its root as
  // written, so "es" and not "ES".
  EXPECT_EQ(extract_from_combined(combined, "ES")->root, "es");
  EXPECT_EQ(extract_from_combined(combined, "NQ"), std::nullopt);
  EXPECT_EQ(normalize_roll_root(" es "), "ES");
  // This fixed text is what a caller sees when every source has come up empty; the loading tests
  // below compare against it in full.
  EXPECT_EQ(RollCalendarError::not_found("ES").what(),
            std::string("no roll calendar for ES: not on the data API, no cached copy, no local file"));
}

TEST(RollCalendarRecords, DefaultCacheFolder) {
  {
    const ScopedEnv home("HOME", "/home/trader");
    EXPECT_EQ(default_roll_calendar_cache_dir(), "/home/trader/.quenlor/zir_data/futures/roll-calendar");
  }
  // Without HOME the folder is placed under the current directory, so a path is still returned.
  const ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(default_roll_calendar_cache_dir(), "./.quenlor/zir_data/futures/roll-calendar");
}

// Gives each test its own folder, its own fake service and an address setting that points to it.
// The loader itself is built inside the tests, because some of them must change the environment or
// the cache first.
class RollCalendarLoading : public ::testing::Test {
 protected:
  RollCalendarLoading()
      : folder_(testing_support::fresh_folder()), cache_(folder_ / "cache" / "roll-calendar"),
        base_url_("QUENLOR_DATA_BASE_URL", server_.base_url()) {
    // Lets a test place a cache file before any loader exists.
    std::filesystem::create_directories(cache_);
  }
  ~RollCalendarLoading() override {
    // The error code version of remove_all is used because an exception leaving a destructor would
    // end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  RollCalendarLoader signed_in_loader() { return RollCalendarLoader(cache_).with_auth("token-1", "me@example.com"); }
  std::filesystem::path cache_file(const char* root = "ES") const { return cache_ / (std::string(root) + ".json"); }
  // A later call for the same path takes the place of the earlier reply, which the tests that loop
  // over cases depend on.
  void serve(quenlor::testing::FakeReply reply) { server_.route("GET", kRollPath, std::move(reply)); }
  std::size_t requests() const { return server_.request_count(); }
  // Turns the outcome into text for comparison. Just RollCalendarError is caught, so any other
  // exception goes on to the test and fails it.
  std::string load_error(const RollCalendarLoader& loader, std::string_view root, bool allow_cache) {
    try {
      loader.load_with(root, allow_cache);
    } catch (const RollCalendarError& error) {
      return error.what();
    }
    return "(loaded)";
  }

  std::filesystem::path folder_;
  std::filesystem::path cache_;
  // Must stay declared before base_url_, whose initializer asks the server for its address.
  // Members are built in the order of declaration, and destroyed in reverse, so the setting also
  // goes before the server does.
  quenlor::testing::FakeHttpServer server_;
  ScopedEnv base_url_;
  CapturedWarnings warnings_;
};

TEST_F(RollCalendarLoading, FetchesWithCredentialsAndCachesTheReplyBytes) {
  const RollCalendarLoader loader = signed_in_loader();
  EXPECT_TRUE(std::filesystem::is_directory(cache_));  // made by the constructor
  EXPECT_EQ(loader.base_url(), server_.base_url());
  // 21600 seconds are six hours, the limit that the ageing in the other tests is measured against.
  EXPECT_EQ(loader.max_age(), std::chrono::seconds(21600));
  serve({.status = 200, .body = kEsCalendar});

  // The root is trimmed and put in capitals before the path and the file name are formed, so this
  // load asks for ES and writes ES.json.
  EXPECT_EQ(loader.load_with(" es ", true).root, "ES");
  const std::vector<quenlor::testing::RecordedRequest> sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, kRollPath);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent[0].header("X-Quenlor-Email"), "me@example.com");
  // The cache holds the reply as it was received, with its original spacing, and not a calendar
  // encoded again.
  EXPECT_EQ(file_text(cache_file()), kEsCalendar);

  // Fresh: the file answers without a request; without the cache flag it does not.
  EXPECT_EQ(loader.load_with("ES", true).segments.size(), 2u);
  EXPECT_EQ(requests(), 1u);
  // A false flag skips the fresh file and asks the service again, which brings the count to two.
  loader.load_with("ES", false);
  EXPECT_EQ(requests(), 2u);
  EXPECT_TRUE(warnings_.lines().empty());
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache_)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(RollCalendarLoading, AddressIsReadOnceAtConstruction) {
  const RollCalendarLoader loader = signed_in_loader();
  // Set after the loader was built. If the address were read at load time, the request would go
  // there and the fake service would count none.
  const ScopedEnv changed("QUENLOR_DATA_BASE_URL", "http://127.0.0.1:9");
  serve({.status = 200, .body = kEsCalendar});
  EXPECT_EQ(loader.load_with("ES", true).root, "ES");
  EXPECT_EQ(requests(), 1u);
}

// A fresh file is trusted as the answer, even when it can't be decoded: the load fails and doesn't
// turn to the service. The bad file is replaced once it is older than the limit.
TEST_F(RollCalendarLoading, FreshMalformedCacheFailsWithoutARequestUntilItAges) {
  const RollCalendarLoader loader = signed_in_loader();
  serve({.status = 200, .body = kEsCalendar});
  testing_support::write_text(cache_file(), "{}");
  const std::string error = load_error(loader, "ES", true);
  EXPECT_EQ(error, "roll calendar for ES is malformed: missing field `root` at line 1 column 2");
  EXPECT_EQ(requests(), 0u);

  // Seven hours is past the six-hour limit, so the file is no longer consulted first and the
  // service's reply overwrites it.
  age_file(cache_file(), std::chrono::hours(7));
  EXPECT_EQ(loader.load_with("ES", true).root, "ES");
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(file_text(cache_file()), kEsCalendar);
}

TEST_F(RollCalendarLoading, Freshness) {
  testing_support::write_text(cache_file(), kEsCalendar);
  EXPECT_TRUE(RollCalendarLoader::is_fresh(cache_file(), std::chrono::hours(6)));
  // The check runs after the time was set, so the age is at least six hours and no longer within a
  // limit of six.
  age_file(cache_file(), std::chrono::hours(6));
  EXPECT_FALSE(RollCalendarLoader::is_fresh(cache_file(), std::chrono::hours(6)));
  EXPECT_TRUE(RollCalendarLoader::is_fresh(cache_file(), std::chrono::hours(7)));
  // A modification time in the future is never fresh.
  age_file(cache_file(), -std::chrono::hours(1));
  EXPECT_FALSE(RollCalendarLoader::is_fresh(cache_file(), std::chrono::hours(6)));
  // A missing file is simply not fresh, so a caller needn't test for it first.
  EXPECT_FALSE(RollCalendarLoader::is_fresh(cache_ / "missing.json", std::chrono::hours(6)));

  const RollCalendarLoader loader = signed_in_loader();
  // The service answers with NQ while the file holds ES, so the root in the result shows that the
  // file was passed over.
  serve({.status = 200, .body = kNqCalendar});
  EXPECT_EQ(loader.load_with("ES", true).root, "NQ");  // the future file was not trusted
  EXPECT_EQ(requests(), 1u);
}

// A failed request falls back to the old copy with one warning that names the reason. A 404 is
// handled in the same way as a server error, so a calendar that the service no longer has is still
// answered from the cache.
TEST_F(RollCalendarLoading, StaleCopyAnswersWhenTheServiceCannot) {
  testing_support::write_text(cache_file(), kEsCalendar);
  age_file(cache_file(), std::chrono::hours(24));
  struct Case {
    const char* what;
    std::optional<quenlor::testing::FakeReply> reply;
    bool signed_in;
    std::string failure;
  };
  const Case cases[] = {
      {"no credentials", quenlor::testing::FakeReply{.status = 200, .body = kNqCalendar}, false, kNoCredentials},
      {"server error", quenlor::testing::FakeReply{.status = 500}, true, "HTTP 500 Internal Server Error"},
      {"not found", quenlor::testing::FakeReply{.status = 404}, true, "HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests and warnings add up over the loop, so each case is measured from where the one
    // before it ended.
    const std::size_t before = requests();
    const std::size_t warned = warnings_.lines().size();
    serve(*c.reply);
    const RollCalendarLoader loader = c.signed_in ? signed_in_loader() : RollCalendarLoader(cache_);
    EXPECT_EQ(loader.load_with("ES", true).root, "ES");
    EXPECT_EQ(requests(), before + (c.signed_in ? 1 : 0));
    ASSERT_EQ(warnings_.lines().size(), warned + 1);
    EXPECT_EQ(warnings_.lines().back(),
              "roll calendar for ES: data API unreachable (" + c.failure + "); using cached copy");
    // The fallback leaves the file as it was. Had it renewed the file's time, the next case would
    // find a fresh copy and send no request.
    EXPECT_EQ(file_text(cache_file()), kEsCalendar);
  }
}

// The flag refuses the cache as a first answer, not as a last resort. A caller who passes false
// can therefore still receive a cached calendar, and the warning is the sign of it.
TEST_F(RollCalendarLoading, FreshCopyRefusedByTheCallerStillServesAsFallback) {
  testing_support::write_text(cache_file(), kEsCalendar);
  serve({.status = 503});
  EXPECT_EQ(signed_in_loader().load_with("ES", false).root, "ES");
  // A 503 isn't tried again within the same load.
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(warnings_.lines(), std::vector<std::string>{"roll calendar for ES: data API unreachable (HTTP 503 "
                                                        "Service Unavailable); using cached copy"});
}

TEST_F(RollCalendarLoading, CredentialsFromTheEnvironment) {
  serve({.status = 200, .body = kEsCalendar});
  const ScopedEnv token("QUENLOR_ACCESS_TOKEN", " env-token ");
  const ScopedEnv email("QUENLOR_EMAIL", "env@example.com");
  // A stored pair with a blank half gives way to the environment's.
  const RollCalendarLoader loader = RollCalendarLoader(cache_).with_auth(" stored ", "  ");
  // The two halves are taken from one source and never mixed: the stored token is dropped along
  // with its blank email, and the environment's token arrives trimmed.
  EXPECT_EQ(loader.credentials(), (DataServiceCredentials{"env-token", "env@example.com"}));
  loader.load_with("ES", false);
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer env-token");
  // A complete stored pair wins, trimmed.
  EXPECT_EQ(RollCalendarLoader(cache_).with_auth(" t ", " e ").credentials(), (DataServiceCredentials{"t", "e"}));
  const ScopedEnv no_email("QUENLOR_EMAIL", " ");
  // A blank email counts as missing, and a token alone is no credential, so there is no pair.
  EXPECT_EQ(RollCalendarLoader(cache_).credentials(), std::nullopt);
}

// A reply that arrives but can't be decoded is an error, not an outage, so there is no fallback to
// the good copy on disk. Decoding must come before the write, or the bad reply would replace that
// copy.
TEST_F(RollCalendarLoading, MalformedReplyFailsAtOnceAndLeavesTheCacheAlone) {
  testing_support::write_text(cache_file(), kEsCalendar);
  serve({.status = 200, .body = R"({"root": 1})"});
  const RollCalendarLoader loader = signed_in_loader();
  // The cached file is fresh, so the flag must be false for the request to be made at all.
  const std::string error = load_error(loader, "ES", false);
  EXPECT_TRUE(error.starts_with("roll calendar for ES is malformed: invalid type: integer `1`, expected a string"))
      << error;
  EXPECT_EQ(file_text(cache_file()), kEsCalendar);
}

// The combined file is the last source, used after the service has failed and no cached copy
// exists.
TEST_F(RollCalendarLoading, CombinedLocalFile) {
  const std::filesystem::path combined = folder_ / "roll-calendars.json";
  testing_support::write_text(combined, R"({"calendars": [{"root": "es", "source_version": 1}, {"root": "ES"}]})");
  const RollCalendarLoader loader(cache_);  // no credentials: the fetch fails
  {
    // The setting is made after the loader was built and still takes effect, so unlike the service
    // address it is looked up during the load.
    const ScopedEnv file("QUENLOR_FUTURES_ROLL_CALENDAR", combined.string());
    const RollCalendar calendar = loader.load_with("ES", true);
    EXPECT_EQ(calendar.root, "es");
    // Tells the two matching entries apart: the first has version 1, while the second would give
    // the default of 0.
    EXPECT_EQ(calendar.source_version, 1u);
    EXPECT_EQ(warnings_.lines().back(), std::string("roll calendar for ES: data API unreachable (") +
                                            kNoCredentials + "); using local ETL file");
    EXPECT_FALSE(std::filesystem::exists(cache_file()));  // a local answer is not cached

    // The combined file is there but has no NQ entry, which ends in the same error as having no
    // file.
    EXPECT_EQ(load_error(loader, "NQ", true),
              "no roll calendar for NQ: not on the data API, no cached copy, no local file");
    EXPECT_EQ(warnings_.lines().back(), std::string("roll calendar for NQ: data API unreachable (") +
                                            kNoCredentials + "); no cached copy or local file");
  }
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    const char* content;
    std::string error;
  };
  const std::string missing_text = "no roll calendar for ES: not on the data API, no cached copy, no local file";
  // A missing file and a file without calendars both count as no source. A file that is there but
  // can't be decoded is reported as malformed, so a broken local file doesn't pass for an absent
  // one.
  const Case cases[] = {
      {"unset", std::nullopt, nullptr, missing_text},
      {"empty setting", "", nullptr, missing_text},
      {"missing file", (folder_ / "absent.json").string(), nullptr, missing_text},
      {"no calendars key", (folder_ / "empty.json").string(), "{}", missing_text},
      {"bad JSON", (folder_ / "bad.json").string(), "{\"calendars\": [{}]}",
       "roll calendar for ES is malformed: missing field `root` at line 1 column 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The "missing file" case has no content and is left unwritten, so its path really leads
    // nowhere.
    if (c.content != nullptr) testing_support::write_text(*c.setting, c.content);
    const ScopedEnv file("QUENLOR_FUTURES_ROLL_CALENDAR", c.setting);
    EXPECT_EQ(load_error(loader, "ES", true), c.error);
  }
}

// Only a regular file is read as the combined file: a named pipe there (no
// writer) or a folder counts as no file, and the load neither waits on it
// nor fails on it.
TEST_F(RollCalendarLoading, CombinedLocalSettingNamingAPipeOrAFolderIsNoFile) {
  const RollCalendarLoader loader(cache_);  // no credentials: the fetch fails
  const std::string missing_text = "no roll calendar for ES: not on the data API, no cached copy, no local file";
  const std::filesystem::path pipe = folder_ / "roll-calendars.fifo";
  // Opening a pipe for reading normally waits until some writer opens it, and here none does.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::filesystem::path& setting : {pipe, folder_}) {
    SCOPED_TRACE(setting.string());
    const ScopedEnv file("QUENLOR_FUTURES_ROLL_CALENDAR", setting.string());
    // Runs on another thread so that the wait can have a limit; a blocked load on this thread
    // would hang the whole test run.
    std::future<std::string> load = std::async(std::launch::async, [&] { return load_error(loader, "ES", true); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Release a reader held on the pipe, so that the test can end.
      const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the load waited on the combined file";
    }
    // Waits for the load to finish before the setting and the loader it uses go out of scope.
    EXPECT_EQ(load.get(), missing_text);
  }
}

// The root inside the calendar isn't compared with the one asked for. The reply is also stored
// under the requested name, so ES.json then holds an NQ calendar.
TEST_F(RollCalendarLoading, CalendarOfAnotherRootIsUsedAsItIs) {
  serve({.status = 200, .body = kNqCalendar});
  EXPECT_EQ(signed_in_loader().load_with("ES", true).root, "NQ");
  EXPECT_EQ(file_text(cache_file()), kNqCalendar);
}

TEST_F(RollCalendarLoading, SlowServiceEndsAtTheTimeOutAndTheStaleCopyAnswers) {
  testing_support::write_text(cache_file(), kEsCalendar);
  age_file(cache_file(), std::chrono::hours(24));
  // The reply is held back far longer than the 300 milliseconds allowed below, and it names NQ, so
  // a load that waited for it would return the wrong root.
  serve({.status = 200, .body = kNqCalendar, .delay = std::chrono::seconds(20)});
  quenlor::http::HttpSettings quick;
  quick.request_timeout = std::chrono::milliseconds(300);
  const RollCalendarLoader loader = RollCalendarLoader(cache_, quick).with_auth("token-1", "me@example.com");
  EXPECT_EQ(loader.load_with("ES", true).root, "ES");
  ASSERT_FALSE(warnings_.lines().empty());
  // Checks for a part of the message, since the rest of the reason comes from the HTTP client.
  EXPECT_NE(warnings_.lines().back().find("timed out"), std::string::npos) << warnings_.lines().back();
  EXPECT_TRUE(warnings_.lines().back().ends_with("using cached copy")) << warnings_.lines().back();
}

TEST_F(RollCalendarLoading, CredentialsAreNeverSentOverPlainHttpToAnotherHost) {
  // Must come before the loader is built, because the address is read in the constructor. It takes
  // the place of the fake service's address, which is plain http too but on a loopback address.
  const ScopedEnv remote("QUENLOR_DATA_BASE_URL", "http://data.example.invalid");
  const RollCalendarLoader loader = signed_in_loader();
  EXPECT_EQ(load_error(loader, "ES", true),
            "no roll calendar for ES: not on the data API, no cached copy, no local file");
  ASSERT_FALSE(warnings_.lines().empty());
  EXPECT_EQ(warnings_.lines().back(),
            "roll calendar for ES: data API unreachable (Refusing to send credentials to data.example.invalid over "
            "plain http; use an https address (plain http is allowed only to a loopback address)); no cached copy "
            "or local file");
}

TEST_F(RollCalendarLoading, RootsNeverLeaveTheCacheFolder) {
  // Where "../ESCAPE.json" would lead from the cache folder.
  const std::filesystem::path outside = folder_ / "cache" / "ESCAPE.json";
  // ".." from cache/roll-calendar leads to cache, and the root is put in capitals, hence
  // ESCAPE.json in that folder. Its NQ content would show in a result if the file were ever read.
  testing_support::write_text(outside, kNqCalendar);
  const RollCalendarLoader loader = signed_in_loader();
  // The root travels as one encoded path segment and names no file: the
  // file outside the folder neither answers nor is replaced.
  EXPECT_EQ(load_error(loader, "../escape", true),
            "no roll calendar for ../ESCAPE: not on the data API, no cached copy, no local file");
  ASSERT_EQ(server_.requests().size(), 1u);
  // The slash is sent as %2F, so the service sees one segment and not a step up in the path.
  EXPECT_EQ(server_.requests()[0].target, "/api/v1/futures/..%2FESCAPE/roll-calendar");
  // Uses the path that the fake recorded for the first request, so the route matches however the
  // fake writes an encoded slash.
  server_.route("GET", server_.requests()[0].path, {.status = 200, .body = kEsCalendar});
  EXPECT_EQ(loader.load_with("../escape", true).root, "ES");
  EXPECT_EQ(file_text(outside), kNqCalendar);
  // The reply was used but not stored, so a root that can't be a plain file name has no cached
  // copy to fall back on.
  EXPECT_TRUE(std::filesystem::is_empty(cache_));
}

TEST(RollCalendarLoaderBuild, FolderThatCannotBeMadeFails) {
  const std::filesystem::path folder = testing_support::fresh_folder();
  testing_support::write_text(folder / "file", "x");
  // The parent is a regular file, so the folder can't be created. The constructor lets that error
  // out, whereas a failed cache write later on is ignored.
  EXPECT_THROW(RollCalendarLoader(folder / "file" / "roll-calendar"), std::filesystem::filesystem_error);
  std::filesystem::remove_all(folder);
}

TEST(RollCalendarAtomicWrite, ReplacesTheFileWhole) {
  const std::filesystem::path folder = testing_support::fresh_folder();
  const std::filesystem::path path = folder / "ES.json";
  RollCalendarLoader::write_atomic(path, "first");
  RollCalendarLoader::write_atomic(path, "second");
  EXPECT_EQ(file_text(path), "second");
  // A folder that is gone: ignored.
  RollCalendarLoader::write_atomic(folder / "gone" / "ES.json", "x");
  std::size_t files = 0;
  // One entry means that no temporary file was left and that the missing "gone" folder wasn't
  // created by the last write.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zir
