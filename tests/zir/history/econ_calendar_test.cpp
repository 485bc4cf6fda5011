// The economic release calendar against a local fake of the data service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history_test_support.h"
#include "support/fake_http_server.h"
#include "zir/history/econ_calendar.h"

namespace zir {
namespace {

using history_testing::EnvOverride;
using history_testing::LogCapture;
using history_testing::TempDir;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using namespace std::chrono_literals;

constexpr const char* kReleasePath = "/api/v1/economy/release-dates";

FakeReply econ_json(int status, std::string body) { return FakeReply{.status = status, .body = std::move(body), .content_type = "application/json"}; }

const std::string kCpiFomc =
    R"({"data":{"series":[{"series":"cpi","time_et":"08:30","dates":["2024-03-12","2024-02-13"]},)"
    R"({"series":"fomc","time_et":"14:00","dates":["2024-03-20"]}]}})";

// A fixture with its own cache folder, the fake service and signed-in
// credentials; the memory table starts empty.
class EconCalendar : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_econ_memo();
    reset_econ_calendar_auth_for_testing();
    set_econ_calendar_auth("token-abcdefghijklmnop", "me@example.com");
    settings_.cache_dir = dir_.path("econ");
    settings_.base_url = server_.base_url();
    settings_.http.request_timeout = 1500ms;  // generous for loaded sanitizer runs, still well under the slow reply
    settings_.monotonic_now = [this] { return clock_; };
  }
  void TearDown() override {
    clear_econ_memo();
    reset_econ_calendar_auth_for_testing();
  }

  std::vector<SharedEconEvents> load(std::vector<std::string> names) { return load_econ_events(names, settings_); }
  std::string load_error(std::vector<std::string> names) {
    try {
      load(std::move(names));
    } catch (const EconCalendarError& e) {
      return e.text();
    }
    return "no error";
  }
  std::filesystem::path cache_file(const std::string& series) const { return settings_.cache_dir / (series + ".json"); }
  void write_cache(const std::string& series, const std::string& text, std::chrono::seconds age = 0s) {
    std::filesystem::create_directories(settings_.cache_dir);
    dir_.write("econ/" + series + ".json", text);
    std::filesystem::last_write_time(cache_file(series), std::filesystem::file_time_type::clock::now() - age);
  }

  TempDir dir_;
  FakeHttpServer server_;
  EconCalendarSettings settings_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

TEST(EconSeriesList, ParsesTheBuiltinArgument) {
  EXPECT_EQ(parse_series_list("FOMC, cpi ,,CPI"), (std::vector<std::string>{"fomc", "cpi"}));
  EXPECT_EQ(parse_series_list(""), std::vector<std::string>{});
  EXPECT_EQ(parse_series_list(" ,  ,"), std::vector<std::string>{});
  EXPECT_TRUE(is_valid_econ_series_name("core_cpi2"));
  for (const std::string& bad : std::vector<std::string>{"", "non-farm", "CPI", "cpi ", std::string(33, 'a')}) {
    EXPECT_FALSE(is_valid_econ_series_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_econ_series_name(std::string(32, 'a')));
}

TEST(EconResolve, NewYorkReleaseTimes) {
  const SharedEconEvents cpi = resolve_econ_series({"cpi", "08:30", {"2024-03-11", "2024-03-08"}});
  EXPECT_EQ(cpi->release_times, (std::vector<UtcDateTime>{make_utc(2024, 3, 8, 13, 30), make_utc(2024, 3, 11, 12, 30)}));
  EXPECT_EQ(cpi->last_release_date, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(11)));

  // 02:30 does not exist on 2024-03-10 and does not count as the last date.
  const SharedEconEvents skipped = resolve_econ_series({"x", "2:30", {"2024-03-09", "2024-03-10"}});
  EXPECT_EQ(skipped->release_times, (std::vector<UtcDateTime>{make_utc(2024, 3, 9, 7, 30)}));
  EXPECT_EQ(skipped->last_release_date, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(9)));
  // 01:30 exists twice on 2024-11-03: the earlier instant.
  EXPECT_EQ(resolve_econ_series({"x", "01:30", {"2024-11-3"}})->release_times, (std::vector<UtcDateTime>{make_utc(2024, 11, 3, 5, 30)}));
  const SharedEconEvents none = resolve_econ_series({"x", "08:30", {}});
  EXPECT_TRUE(none->release_times.empty());
  EXPECT_FALSE(none->last_release_date);
  // Duplicates stay.
  EXPECT_EQ(resolve_econ_series({"x", "08:30", {"2024-01-02", "2024-01-02"}})->release_times.size(), 2U);

  struct Bad {
    EconSeries series;
    std::string text;
  };
  for (const Bad& bad : std::vector<Bad>{
           {{"cpi", "8h30", {}}, "release dates for 'cpi' are malformed: time_et '8h30': input contains invalid characters"},
           {{"cpi", "08:30:00", {}}, "release dates for 'cpi' are malformed: time_et '08:30:00': trailing input"},
           {{"cpi", "24:00", {}}, "release dates for 'cpi' are malformed: time_et '24:00': input is out of range"},
           {{"cpi", "08:", {}}, "release dates for 'cpi' are malformed: time_et '08:': premature end of input"},
           {{"cpi", "08:30", {"2024-02-30"}}, "release dates for 'cpi' are malformed: date '2024-02-30': input is out of range"},
           {{"cpi", "08:30", {"2024/03/01"}}, "release dates for 'cpi' are malformed: date '2024/03/01': input contains invalid characters"},
       }) {
    try {
      resolve_econ_series(bad.series);
      ADD_FAILURE() << bad.text;
    } catch (const EconCalendarError& e) {
      EXPECT_EQ(e.text(), bad.text);
      EXPECT_EQ(e.kind(), EconCalendarError::Kind::Malformed);
    }
  }
}

TEST(EconWindowFlags, HalfOpenWindowAroundEachRelease) {
  const SharedEconEvents calendar = resolve_econ_series({"x", "08:30", {"2024-03-11"}});
  const std::int64_t e = unix_seconds(make_utc(2024, 3, 11, 12, 30));
  const std::vector<std::int64_t> times = {e - 1, e, e + 59, e + 60, 0};
  const std::vector<SharedEconEvents> calendars = {calendar};
  EXPECT_EQ(event_window_flags(times, calendars, 0s, 60s), (std::vector<std::uint8_t>{0, 1, 1, 0, 0}));
  EXPECT_EQ(event_window_flags(times, calendars, 1s, 60s), (std::vector<std::uint8_t>{1, 1, 1, 0, 0}));
  // Whole seconds, rounded toward zero.
  EXPECT_EQ(event_window_flags(times, calendars, 1999ms, 59999ms), (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
  EXPECT_EQ(event_window_flags(times, {}, 10s, 10s), (std::vector<std::uint8_t>(5, 0)));
  const std::vector<SharedEconEvents> empty_and_real = {resolve_econ_series({"y", "08:30", {}}), calendar};
  EXPECT_EQ(event_window_flags(times, empty_and_real, 0s, 60s), (std::vector<std::uint8_t>{0, 1, 1, 0, 0}));
}

TEST_F(EconCalendar, NormalReplyIsFetchedOnceAndCached) {
  server_.route("GET", kReleasePath, econ_json(200, kCpiFomc));
  const std::vector<SharedEconEvents> events = load({"fomc", "cpi"});
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]->series, "fomc");
  EXPECT_EQ(events[1]->release_times, (std::vector<UtcDateTime>{make_utc(2024, 2, 13, 13, 30), make_utc(2024, 3, 12, 12, 30)}));
  ASSERT_EQ(server_.request_count(kReleasePath), 1U);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.query, (std::vector<std::pair<std::string, std::string>>{{"series", "fomc,cpi"}}));
  EXPECT_EQ(request.header("Authorization"), "Bearer token-abcdefghijklmnop");
  EXPECT_EQ(request.header("X-Quenlor-Email"), "me@example.com");
  EXPECT_EQ(read_cached_econ_series(cache_file("cpi")),
            (EconSeries{"cpi", "08:30", {"2024-03-12", "2024-02-13"}}));
  // The written file is compact JSON in key order.
  std::ifstream in(cache_file("cpi"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            R"({"series":"cpi","time_et":"08:30","dates":["2024-03-12","2024-02-13"]})");

  // From memory within 600 s; from the fresh disk cache after that.
  EXPECT_EQ(load({"cpi"})[0], events[1]);
  clock_ += 601s;
  const auto reloaded = load({"cpi"});
  EXPECT_NE(reloaded[0], events[1]);
  EXPECT_EQ(reloaded[0]->release_times, events[1]->release_times);
  EXPECT_EQ(server_.request_count(kReleasePath), 1U);
}

TEST_F(EconCalendar, EmptyListTouchesNothing) {
  EXPECT_TRUE(load({}).empty());
  EXPECT_FALSE(std::filesystem::exists(settings_.cache_dir));
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(EconCalendar, InvalidNamesFailBeforeAnyRequest) {
  server_.route("GET", kReleasePath, econ_json(200, kCpiFomc));
  EXPECT_EQ(load_error({"cpi", "non-farm"}), "release dates for 'non-farm' are unavailable: invalid series name");
  EXPECT_EQ(load_error({std::string(33, 'a')}),
            "release dates for '" + std::string(33, 'a') + "' are unavailable: invalid series name");
  EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(EconCalendar, FailuresWithoutACachedCopy) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"500 with a message", econ_json(500, R"({"error":{"message":"database down"}})"),
       "release dates for 'cpi' are unavailable: HTTP 500 Internal Server Error database down"},
      {"500 without JSON", FakeReply{.status = 500, .body = "oops"},
       "release dates for 'cpi' are unavailable: HTTP 500 Internal Server Error"},
      {"404", FakeReply{.status = 404, .body = ""}, "release dates for 'cpi' are unavailable: HTTP 404 Not Found"},
      {"empty", econ_json(200, R"({"data":{"series":[]}})"),
       "release dates for 'cpi' are unavailable: not returned by the data API"},
      {"no data.series", econ_json(200, R"({"data":{}})"),
       "release dates for 'cpi' are unavailable: response has no data.series"},
      {"bad entry", econ_json(200, R"({"data":{"series":[{"series":"cpi","time_et":"08:30"}]}})"),
       "release dates for 'cpi' are unavailable: malformed series entry: missing field `dates`"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.route("GET", kReleasePath, c.reply);
    settings_.base_url = server.base_url();
    clear_econ_memo();
    EXPECT_EQ(load_error({"cpi"}), c.text) << c.name;
  }
  // Not JSON at all.
  FakeHttpServer garbled;
  garbled.route("GET", kReleasePath, econ_json(200, "{\"data\": [1, 2"));
  settings_.base_url = garbled.base_url();
  EXPECT_EQ(load_error({"cpi"}).rfind("release dates for 'cpi' are unavailable: malformed response: ", 0), 0U);
}

TEST_F(EconCalendar, CacheFolderThatCannotBeMade) {
  dir_.write("file", "x");
  settings_.cache_dir = dir_.path("file") / "econ";
  EXPECT_EQ(load_error({"cpi", "fomc"}), "release dates for 'cpi,fomc' are unavailable: cannot create cache dir: Not a directory");
}

TEST_F(EconCalendar, SlowServiceTimesOut) {
  server_.route("GET", kReleasePath, FakeReply{.status = 200, .body = kCpiFomc, .delay = 3s});
  const auto started = std::chrono::steady_clock::now();
  const std::string error = load_error({"cpi"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_EQ(error.rfind("release dates for 'cpi' are unavailable: HTTP request to 127.0.0.1", 0), 0U) << error;
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

TEST_F(EconCalendar, PartialReplyWritesWhatCameBack) {
  server_.route("GET", kReleasePath,
                econ_json(200, R"({"data":{"series":[{"series":"cpi","time_et":"08:30","dates":["2024-03-12"]}]}})"));
  EXPECT_EQ(load_error({"fomc", "cpi", "nfp"}), "release dates for 'fomc' are unavailable: not returned by the data API");
  EXPECT_TRUE(std::filesystem::exists(cache_file("cpi")));
}

TEST_F(EconCalendar, FreshnessOfTheDiskCache) {
  server_.route("GET", kReleasePath, econ_json(200, kCpiFomc));
  write_cache("cpi", R"({"series":"cpi","time_et":"10:00","dates":["2024-01-05"]})", 5h + 59min);
  EXPECT_EQ(load({"cpi"})[0]->release_times, (std::vector<UtcDateTime>{make_utc(2024, 1, 5, 15)}));
  EXPECT_EQ(server_.request_count(), 0U);

  clear_econ_memo();
  write_cache("cpi", R"({"series":"cpi","time_et":"10:00","dates":["2024-01-05"]})", 6h);
  EXPECT_EQ(load({"cpi"})[0]->release_times.size(), 2U);
  EXPECT_EQ(server_.request_count(), 1U);
  EXPECT_TRUE(is_econ_cache_fresh(cache_file("cpi"), 6h));

  // A modification time in the future is not fresh.
  std::filesystem::last_write_time(cache_file("cpi"), std::filesystem::file_time_type::clock::now() + 1h);
  EXPECT_FALSE(is_econ_cache_fresh(cache_file("cpi"), 6h));
  EXPECT_FALSE(is_econ_cache_fresh(cache_file("missing"), 6h));
}

TEST_F(EconCalendar, FailedServiceFallsBackToTheLastGoodCopy) {
  LogCapture log;
  const std::string good = R"({"series":"cpi","time_et":"10:00","dates":["2024-01-05"]})";
  write_cache("cpi", good, 48h);
  struct Case {
    const char* name;
    FakeReply reply;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"500", econ_json(500, R"({"error":{"message":"down"}})"), "HTTP 500 Internal Server Error down"},
      {"garbled", econ_json(200, "not json"), "malformed response: "},
      {"bad time", econ_json(200, R"({"data":{"series":[{"series":"cpi","time_et":"25:00","dates":[]}]}})"),
       "time_et '25:00': input is out of range"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.route("GET", kReleasePath, c.reply);
    settings_.base_url = server.base_url();
    clear_econ_memo();
    const auto events = load({"cpi"});
    ASSERT_EQ(events.size(), 1U) << c.name;
    EXPECT_EQ(events[0]->release_times, (std::vector<UtcDateTime>{make_utc(2024, 1, 5, 15)})) << c.name;
    EXPECT_EQ(server.request_count(), 1U);
    // The good file is never replaced by what could not be read.
    std::ifstream in(cache_file("cpi"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), good) << c.name;
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("release dates for 'cpi': data API failed (" + c.reason), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("); using cached copy"), std::string::npos) << lines.back();
  }
  // Without a cached copy a series that cannot be read is reported as malformed.
  std::filesystem::remove(cache_file("cpi"));
  FakeHttpServer server;
  server.route("GET", kReleasePath, cases[2].reply);
  settings_.base_url = server.base_url();
  clear_econ_memo();
  EXPECT_EQ(load_error({"cpi"}), "release dates for 'cpi' are malformed: time_et '25:00': input is out of range");
  EXPECT_FALSE(std::filesystem::exists(cache_file("cpi")));
}

TEST_F(EconCalendar, ExpiredMemoryCopyOutlivesAFailedService) {
  LogCapture log;
  FakeHttpServer good;
  good.route("GET", kReleasePath, econ_json(200, kCpiFomc));
  settings_.base_url = good.base_url();
  const SharedEconEvents first = load({"cpi"})[0];
  std::filesystem::remove(cache_file("cpi"));
  clock_ += 601s;
  server_.route("GET", kReleasePath, econ_json(200, "<html>"));
  settings_.base_url = server_.base_url();
  const auto events = load({"cpi"});
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], first);
  EXPECT_EQ(server_.request_count(), 1U);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("release dates for 'cpi': data API failed (malformed response"), std::string::npos);
}

TEST_F(EconCalendar, SeriesNamesFromTheServiceNeverBecomePaths) {
  server_.route("GET", kReleasePath,
                econ_json(200, R"({"data":{"series":[{"series":"../../evil","time_et":"08:30","dates":[]},)"
                               R"({"series":"cpi","time_et":"08:30","dates":[]}]}})"));
  EXPECT_EQ(load({"cpi"}).size(), 1U);
  EXPECT_EQ(history_testing::TempDir::names_of(settings_.cache_dir), (std::vector<std::string>{"cpi.json"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.root() / "evil.json"));
}

TEST_F(EconCalendar, CredentialsInOrderOfPrecedence) {
  EconCalendarLoader loader(settings_);
  EnvOverride token("QUENLOR_ACCESS_TOKEN", " env-token ");
  EnvOverride email("QUENLOR_EMAIL", " env@example.com ");
  EXPECT_EQ(loader.credentials(), (EconCredentials{"token-abcdefghijklmnop", "me@example.com"}));
  loader.set_own_credentials(EconCredentials{" own ", " own@example.com"});
  EXPECT_EQ(loader.credentials(), (EconCredentials{"own", "own@example.com"}));
  loader.set_own_credentials(EconCredentials{"own", "  "});  // blank e-mail: not usable
  EXPECT_EQ(loader.credentials(), (EconCredentials{"token-abcdefghijklmnop", "me@example.com"}));
  reset_econ_calendar_auth_for_testing();
  EXPECT_EQ(loader.credentials(), (EconCredentials{"env-token", "env@example.com"}));
  {
    EnvOverride no_email("QUENLOR_EMAIL", std::nullopt);
    EXPECT_EQ(loader.credentials(), std::nullopt);
    server_.route("GET", kReleasePath, econ_json(200, kCpiFomc));
    EXPECT_EQ(load_error({"cpi"}),
              "release dates for 'cpi' are unavailable: no vesko-data credentials (set QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL)");
    EXPECT_EQ(server_.request_count(), 0U);
  }
}

TEST_F(EconCalendar, CredentialsOnlyOverHttpsOrLoopback) {
  settings_.base_url = "http://data.example.com";
  const std::string error = load_error({"cpi"});
  EXPECT_NE(error.find("Refusing to send credentials to data.example.com over plain http"), std::string::npos) << error;
}

TEST_F(EconCalendar, CacheWritesUseUniqueTemporaryFiles) {
  std::filesystem::create_directories(settings_.cache_dir / "cpi.json.tmp");  // a fixed-name temporary in the way
  const EconSeries series{"cpi", "08:30", {"2024-03-12"}};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) writers.emplace_back([&] { write_econ_series_atomic(cache_file("cpi"), series); });
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(read_cached_econ_series(cache_file("cpi")), series);
  EXPECT_EQ(history_testing::TempDir::names_of(settings_.cache_dir),
            (std::vector<std::string>{"cpi.json", "cpi.json.tmp"}));
}

TEST(EconCacheFolder, FromTheEnvironmentOrTheHomeFolder) {
  {
    EnvOverride dir("QUENLOR_ECON_CACHE_DIR", "  relative/econ ");
    EXPECT_EQ(default_econ_calendar_cache_dir(), std::filesystem::path("relative/econ"));
  }
  EnvOverride blank("QUENLOR_ECON_CACHE_DIR", "   ");
  EnvOverride home("HOME", "/home/trader");
  EXPECT_EQ(default_econ_calendar_cache_dir(), std::filesystem::path("/home/trader/.quenlor/zir_data/econ/release-dates"));
  EnvOverride no_home("HOME", std::nullopt);
  EXPECT_EQ(default_econ_calendar_cache_dir(), std::filesystem::path("./.quenlor/zir_data/econ/release-dates"));
}

}  // namespace
}  // namespace zir
