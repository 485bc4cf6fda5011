// The data-service provider against a local fake of the service: bars as one
// parquet download, the shared cache, retries, lists and fundamentals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../parquet/parquet_test_writer.h"
#include "history_test_support.h"
#include "support/fake_http_server.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/history/vesko_records.h"

namespace zir {
namespace {

using history_testing::EnvOverride;
using history_testing::LogCapture;
using history_testing::TempDir;
using history_testing::thrown_text;
using parquet_test::Cell;
using parquet_test::TestColumn;
using parquet_test::TestFile;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using zir::parquet::LogicalType;
using zir::parquet::PhysicalType;
using zir::parquet::Repetition;
using zir::parquet::TimeUnit;
using namespace std::chrono_literals;

// One row of the service's file; a missing value is a null.
struct ServiceRow {
  // The cell must hold what the chosen DateKind expects: text for Text, a 32-bit day count for
  // Days, a 64-bit integer for the other kinds. An empty Cell writes a null date.
  Cell date;
  std::optional<double> open, high, low, close;
  std::optional<std::int64_t> volume;
  std::optional<double> adj_close;
};

// Derives a whole bar from its close: close 10 gives open 9, high 11, low 8. Without adj the
// adjusted close equals the close, so adjusting such a row leaves its prices alone.
ServiceRow day_row(std::string date, double close, std::int64_t volume = 100, std::optional<double> adj = std::nullopt) {
  return ServiceRow{Cell{std::move(date)}, close - 1, close + 1, close - 2, close, volume, adj.value_or(close)};
}

// Picks the column type declared for the dates. Nothing is converted to fit it, so the rows have
// to bring cells of the matching type.
enum class DateKind { Text, Days, TimestampMs, TimestampNs, PlainInt64 };

// Builds the file in memory, one column per field, and leaves out the columns named in left_out.
// Rows are written in the order given, neither sorted nor checked, so a test can hand the provider
// unsorted or incomplete data.
std::string service_parquet(const std::vector<ServiceRow>& rows, DateKind kind = DateKind::Text,
                            const std::vector<std::string>& left_out = {}) {
  TestFile file;
  TestColumn date;
  date.name = "date";
  // Optional, so that a row can carry a null date; the "null date" case of DateColumnKinds depends
  // on it.
  date.repetition = Repetition::Optional;
  switch (kind) {
    case DateKind::Text:
      date.type = PhysicalType::ByteArray;
      date.logical = parquet_test::simple_logical(LogicalType::Kind::String);
      break;
    case DateKind::Days:
      date.type = PhysicalType::Int32;
      date.logical = parquet_test::simple_logical(LogicalType::Kind::Date);
      break;
    // Both timestamp kinds are stored as 64-bit integers and differ only in the declared unit,
    // which is what tells the reader how to scale them.
    case DateKind::TimestampMs:
    case DateKind::TimestampNs:
      date.type = PhysicalType::Int64;
      date.logical = parquet_test::timestamp_type(kind == DateKind::TimestampMs ? TimeUnit::Millis : TimeUnit::Nanos);
      break;
    // No logical type is set, so the integer carries no unit and cannot be understood as a date.
    // The reader is expected to refuse it by naming the type i64.
    case DateKind::PlainInt64:
      date.type = PhysicalType::Int64;
      break;
  }
  // Each numeric column allows nulls, because each number in a ServiceRow may be missing.
  auto numeric = [](const char* name, PhysicalType type) {
    TestColumn c;
    c.name = name;
    c.type = type;
    c.repetition = Repetition::Optional;
    return c;
  };
  TestColumn open = numeric("open", PhysicalType::Double), high = numeric("high", PhysicalType::Double),
             low = numeric("low", PhysicalType::Double), close = numeric("close", PhysicalType::Double),
             volume = numeric("volume", PhysicalType::Int64), adj = numeric("adj_close", PhysicalType::Double);
  // Generic because volume is a 64-bit integer and the prices are doubles. A missing value becomes
  // an empty Cell, which is written as null.
  auto cell = [](const auto& value) { return value ? Cell{*value} : Cell{}; };
  for (const ServiceRow& row : rows) {
    date.cells.push_back(row.date);
    open.cells.push_back(cell(row.open));
    high.cells.push_back(cell(row.high));
    low.cells.push_back(cell(row.low));
    close.cells.push_back(cell(row.close));
    volume.cells.push_back(cell(row.volume));
    adj.cells.push_back(cell(row.adj_close));
  }
  // Columns are dropped only here, after the cells are filled, so the remaining columns still have
  // one cell per row.
  for (TestColumn* c : {&date, &open, &high, &low, &close, &volume, &adj}) {
    if (std::find(left_out.begin(), left_out.end(), c->name) == left_out.end()) file.columns.push_back(*c);
  }
  const std::vector<std::uint8_t> bytes = parquet_test::build_test_file(file);
  // The iterator range keeps zero bytes inside the file, which a conversion through a C string
  // would cut off.
  return std::string(bytes.begin(), bytes.end());
}

FakeReply parquet_reply(std::string body) {
  return FakeReply{.status = 200, .body = std::move(body), .content_type = "application/octet-stream"};
}

// Out of date order on purpose. Sorted by date the closes read 8, 9, 10, 11, 12, so a test that
// expects that sequence also proves that the bars were sorted.
const std::vector<ServiceRow> kFiveDays = {day_row("2024-03-04", 11), day_row("2024-03-01", 10),
                                           day_row("2024-03-05", 12), day_row("2024-02-29", 9),
                                           day_row("2024-02-28", 8)};

// The default window runs from the first to the last day of kFiveDays. Both ends are inclusive, so
// a default request yields five bars.
DataRequest bars_request(std::string symbol, BarSize size = BarSize::Kind::Daily, UtcDateTime start = make_utc(2024, 2, 28),
                         UtcDateTime end = make_utc(2024, 3, 5), AdjustType adjust = AdjustType::None) {
  return DataRequest{Ticker::symbol(std::move(symbol)), start, end, size, adjust, false, std::nullopt};
}

// The dates column as whole seconds since 1970, comparable with unix_seconds.
std::vector<std::int64_t> bar_seconds(const SharedTickerData& data) { return data->dates.to_i64_vector(); }

// Returns the first parameter of that name. The marker "<absent>" keeps a parameter that was not
// sent apart from one sent with an empty value.
std::string query_value(const RecordedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.query) {
    if (key == name) return value;
  }
  return "<absent>";
}

// The fake service answers within milliseconds, but under ThreadSanitizer on
// a busy machine an answer can take longer than the short time-outs used
// here: there the time-outs, and the slow replies that must outlast them,
// are ten times as long.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 10;
#else
// Gives the time-outs of 400 ms and 300 ms set in the fixture below. With the factor 10 the bar
// time-out is 3 s, which is why SlowServiceTimesOutOnEveryAttempt looks for a different text then.
constexpr int kSlowdown = 1;
#endif

// A provider over a cache folder of its own, pointed at the fake service,
// with retries that record their waits instead of sleeping.
class VeskoProvider : public ::testing::Test {
 protected:
  // Only fills in the settings. No provider exists yet, so a test can still change settings_
  // before it first calls provider().
  VeskoProvider() {
    settings_.base_url = server_.base_url();
    settings_.http.request_timeout = 400ms * kSlowdown;
    settings_.bar_timeout = 300ms * kSlowdown;
    // Retry waits are noted in milliseconds and take no real time. The callback holds a pointer to
    // the fixture, so a provider given these settings must not outlive it.
    settings_.sleep = [this](std::chrono::milliseconds wait) { waits_.push_back(wait.count()); };
    // The file is not created here. Until a test writes it, lookups that need the symbol index
    // fail.
    settings_.symbol_index_path = dir_.path("symbol_search_index.json");
  }
  // Builds the provider on the first call and returns the same one afterwards. Settings a test
  // wants applied must therefore be in place before that first call.
  VeskoDataProvider& provider() {
    if (!provider_) provider_.emplace(dir_.path("cache"), settings_);
    return *provider_;
  }
  // The text of the error the request raises. If nothing is thrown, thrown_text gives "no error",
  // so a comparison with an expected message still fails.
  std::string error_of(const DataRequest& request) {
    return thrown_text([&] { provider().get_ticker_data(request); });
  }

  // Both variables are unset for the length of a test, so credentials in the environment of the
  // machine running the tests cannot change the headers that are sent.
  EnvOverride no_token_{"QUENLOR_ACCESS_TOKEN", std::nullopt};
  EnvOverride no_email_{"QUENLOR_EMAIL", std::nullopt};
  TempDir dir_;
  // Members are destroyed in reverse order, so the provider declared below goes before the server
  // and the folder it works with.
  FakeHttpServer server_;
  VeskoProviderSettings settings_;
  std::optional<VeskoDataProvider> provider_;
  // Retry waits in the order they were asked for; empty means that no retry was attempted.
  std::vector<std::int64_t> waits_;
};

// One download fills the cache, and the requests after it are answered from disk. The request
// count at the end is the proof, since the bars alone would look the same after a second download.
TEST_F(VeskoProvider, BarsLoadOnceThenComeFromTheSharedCache) {
  server_.route("GET", "/api/v1/symbols/AAPL/daily", parquet_reply(service_parquet(kFiveDays)));
  const SharedTickerData first = provider().get_ticker_data(bars_request("AAPL"));
  EXPECT_EQ(first->close.to_f64_vector(), (std::vector<double>{8, 9, 10, 11, 12}));
  EXPECT_EQ(bar_seconds(first).front(), unix_seconds(make_utc(2024, 2, 28)));
  ASSERT_EQ(server_.request_count(), 1U);
  const RecordedRequest request = server_.requests()[0];
  // The window starts on 2024-02-28, yet the download asks for everything since 1970. That is what
  // lets later requests with other start dates be served from the same stored series.
  EXPECT_EQ(query_value(request, "start_date"), "1970-01-01");
  EXPECT_EQ(query_value(request, "end_date"), "2024-03-05");
  EXPECT_EQ(query_value(request, "format"), "parquet");
  // Daily bars are named by the path alone; the bar parameter belongs to intraday requests.
  EXPECT_EQ(query_value(request, "bar"), "<absent>");

  // The same request, a narrower one and a new provider over the same
  // folder are all answered from disk.
  const SharedTickerData again = provider().get_ticker_data(bars_request("AAPL"));
  EXPECT_EQ(again->close.to_f64_vector(), first->close.to_f64_vector());
  // Moving the start to March 1 drops the closes 8 and 9 from the result, so a cached series is
  // cut to the window on reading.
  EXPECT_EQ(provider().get_ticker_data(bars_request("AAPL", BarSize::Kind::Daily, make_utc(2024, 3, 1)))->close.to_f64_vector(),
            (std::vector<double>{10, 11, 12}));
  // Shares nothing with the first provider but the folder, so its answer has to come from the
  // files and not from memory.
  VeskoDataProvider other(dir_.path("cache"), settings_);
  EXPECT_EQ(other.get_ticker_data(bars_request("AAPL"))->bar_count, 5U);
  EXPECT_EQ(server_.request_count(), 1U);
}

// Checks which path and bar parameter each bar size leads to, then that sizes and tickers which
// cannot be served are refused with a clear message.
TEST_F(VeskoProvider, TimeframeAndIntervalByBarSize) {
  struct Case {
    BarSize size;
    const char* timeframe;
    const char* bar;
  };
  // A size given as a named kind and the same length given through minutes() or hours() must lead
  // to the same interval. Weekly and monthly sizes are asked for as daily data, without a bar
  // parameter.
  const std::vector<Case> cases = {
      {BarSize::Kind::Minute1, "intraday", "1min"},    {BarSize::Kind::Minute5, "intraday", "5min"},
      {BarSize::Kind::Minute15, "intraday", "15min"},  {BarSize::Kind::Minute30, "intraday", "30min"},
      {BarSize::minutes(1), "intraday", "1min"},       {BarSize::minutes(10), "intraday", "10min"},
      {BarSize::minutes(30), "intraday", "30min"},     {BarSize::Kind::Hour1, "intraday", "1hour"},
      {BarSize::hours(1), "intraday", "1hour"},        {BarSize::Kind::Hour4, "intraday", "4hour"},
      {BarSize::hours(4), "intraday", "4hour"},        {BarSize::Kind::Daily, "daily", "<absent>"},
      {BarSize::Kind::Weekly, "daily", "<absent>"},    {BarSize::Kind::Monthly, "daily", "<absent>"},
  };
  for (const Case& c : cases) {
    // A fresh server per case starts with an empty record, so sent[0] is the request of this case.
    FakeHttpServer server;
    server.route("GET", std::string("/api/v1/symbols/SYM/") + c.timeframe,
                 parquet_reply(service_parquet({day_row("2024-03-01", 10)})));
    settings_.base_url = server.base_url();
    // Each size gets its own folder. A cache hit left by an earlier case would leave the new
    // server without a request and the check below with nothing to look at.
    VeskoDataProvider provider(dir_.path("cache-" + c.size.diagnostic()), settings_);
    // Start and end are the same instant. The single row is dated midnight of March 1, so it falls
    // in the window only because both ends are inclusive.
    const DataRequest request = bars_request("SYM", c.size, make_utc(2024, 3, 1), make_utc(2024, 3, 1));
    EXPECT_NO_THROW(provider.get_ticker_data(request)) << c.size.diagnostic();
    // Read back from the server's own record, which its threads fill under
    // its lock.
    const std::vector<RecordedRequest> sent = server.requests();
    // Stops the test here when no request arrived, since sent[0] below would read past the end of
    // an empty vector.
    ASSERT_FALSE(sent.empty()) << c.size.diagnostic();
    EXPECT_EQ(query_value(sent[0], "bar"), c.bar) << c.size.diagnostic();
    EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("SYM"), c.size));
    // A weekly request keeps the daily rows, cached under the weekly size.
    EXPECT_EQ(provider.get_ticker_data(request)->bar_size, c.size);
  }
  // Lengths the service does not offer, although minutes() and hours() can express them. They are
  // refused by name, not rounded to a neighbouring size.
  for (const BarSize size : {BarSize::minutes(20), BarSize::minutes(2), BarSize::hours(2)}) {
    EXPECT_EQ(error_of(bars_request("SYM", size)), "Runtime error: Vesko provider does not host " + size.diagnostic() + " bars");
    EXPECT_FALSE(provider().has_ticker_data(Ticker::symbol("SYM"), size));
  }
  EXPECT_EQ(server_.request_count(), 0U);
  // A broker contract is not accepted for bars even when its symbol and size would be.
  // Fundamentals are more lenient and take some contracts, as FundamentalsOnlyForUsCommonStocks
  // shows.
  EXPECT_FALSE(provider().has_ticker_data(Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", "USD", {}}), BarSize::Kind::Daily));
  EXPECT_EQ(thrown_text([&] {
              provider().get_ticker_data(DataRequest{Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", "USD", {}}),
                                                     make_utc(2024, 1, 1), make_utc(2024, 2, 1), BarSize::Kind::Daily,
                                                     AdjustType::None, false, std::nullopt});
            }),
            "Runtime error: Unsupported ticker type for Vesko provider");
}

// Pairs each kind of bad reply with its message and with the number of requests it may cost. The
// cases run in sequence over one cache folder.
TEST_F(VeskoProvider, RepliesOfTheService) {
  struct Case {
    const char* name;
    FakeReply reply;
    // Only the beginning of the message, because for an unreadable file the parquet reader's own
    // detail follows.
    std::string error;
    // Requests in total, the first one included: a reply that is retried to the end costs 1 + 3 =
    // 4.
    std::size_t attempts;
  };
  // Status 503 is retried, while 404, 500 and unreadable bodies are final at once. A file without
  // rows and a file whose only row lacks its high give different messages. The byte E9 of the
  // Latin-1 body must appear in the error as a UTF-8 é, following the charset of the reply.
  const std::vector<Case> cases = {
      {"404", FakeReply{.status = 404, .body = "unknown symbol"},
       "Runtime error: API request failed with status 404 Not Found: unknown symbol", 1},
      {"500", FakeReply{.status = 500, .body = ""}, "Runtime error: API request failed with status 500 Internal Server Error: ", 1},
      {"503 every time", FakeReply{.status = 503, .body = "busy"},
       "Runtime error: API request failed with status 503 Service Unavailable: busy", 4},
      {"no rows", parquet_reply(service_parquet({})), "Runtime error: No rows returned for symbol: AAPL", 1},
      {"no complete row",
       parquet_reply(service_parquet({ServiceRow{Cell{std::string("2024-03-01")}, 1, std::nullopt, 1, 1, 5, 1}})),
       "Runtime error: No usable rows returned for symbol: AAPL", 1},
      {"not parquet", parquet_reply("<html>gateway</html>"), "Runtime error: Failed to read single parquet bytes: ", 1},
      {"empty body", parquet_reply(""), "Runtime error: Failed to read single parquet bytes: ", 1},
      {"Latin-1 error body",
       FakeReply{.status = 404, .body = "caf\xe9", .content_type = "text/plain; charset=ISO-8859-1"},
       "Runtime error: API request failed with status 404 Not Found: caf\u00e9", 1},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.route("GET", "/api/v1/symbols/AAPL/daily", c.reply);
    settings_.base_url = server.base_url();
    // The folder is reused from case to case, which works only because a failed download stores
    // nothing. A stored result would answer the next case without a request and break its count.
    VeskoDataProvider provider(dir_.path("cache"), settings_);
    const std::string error = thrown_text([&] { provider.get_ticker_data(bars_request("AAPL")); });
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    EXPECT_EQ(server.request_count(), c.attempts) << c.name;
  }
}

// Three failures followed by a good reply must end in normal data, with waits that double and one
// log line for each retry.
TEST_F(VeskoProvider, TransientFailuresAreRetriedWithGrowingWaits) {
  LogCapture log;
  // Atomic because the handler below runs on the fake server's threads, not on the thread of the
  // test.
  std::atomic<int> calls{0};
  server_.route("GET", "/api/v1/symbols/AAPL/daily", [&](const RecordedRequest&) {
    // Calls 1 to 3 are answered with 503 and call 4 with the file.
    return ++calls <= 3 ? FakeReply{.status = 503, .body = "busy"} : parquet_reply(service_parquet(kFiveDays));
  });
  EXPECT_EQ(provider().get_ticker_data(bars_request("AAPL"))->bar_count, 5U);
  EXPECT_EQ(server_.request_count(), 4U);
  // Each wait is twice the one before: 300, 600, 1200 ms. They are recorded by the sleep callback
  // of the fixture, so the test does not spend these 2.1 s.
  EXPECT_EQ(waits_, (std::vector<std::int64_t>{300, 600, 1200}));
  const std::vector<std::string> lines = log.lines();
  // Four requests but three lines, as a line is written only for a failure that is followed by
  // another try.
  ASSERT_EQ(lines.size(), 3U);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string& line = lines[attempt - 1];
    EXPECT_NE(line.find("transient data fetch failure, retrying: API request failed with status 503 Service Unavailable: busy"),
              std::string::npos)
        << line;
    // Attempts are counted from 1 in the log. The shift gives the wait after each: 300 << 0 is
    // 300, 300 << 1 is 600, 300 << 2 is 1200.
    EXPECT_NE(line.find("provider=vesko symbol=AAPL attempt=" + std::to_string(attempt) +
                        " delay_ms=" + std::to_string(300 << (attempt - 1))),
              std::string::npos)
        << line;
  }
}

// A large error page (a proxy's, a megabyte) is quoted only by its start,
// in the error and in every retry's log line, not copied into them whole.
TEST_F(VeskoProvider, ErrorBodiesAreQuotedByTheirStart) {
  LogCapture log;
  // The filler alone is 1,048,576 characters, so a message that quoted the whole page could not
  // stay below the 4096 checked further down.
  const std::string page = "<html>" + std::string(1 << 20, 'x') + "</html>";
  server_.route("GET", "/api/v1/symbols/AAPL/daily", FakeReply{.status = 503, .body = page});
  server_.route("GET", "/api/v1/symbols/AAPL/fundamental", FakeReply{.status = 502, .body = page});
  const std::string error = error_of(bars_request("AAPL"));
  EXPECT_EQ(error.rfind("Runtime error: API request failed with status 503 Service Unavailable: <html>xxx", 0), 0U);
  EXPECT_LT(error.size(), 4096U);
  // The shortened quotation has to say that something was left out, so that a reader does not take
  // it for the complete reply.
  EXPECT_NE(error.find("more bytes"), std::string::npos) << error.substr(0, 200);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  for (const std::string& line : lines) EXPECT_LT(line.size(), 4096U);
  // Calls the fetch directly. No symbol index exists in this test, so get_fundamental_field would
  // fail before it sent a request.
  const std::string fundamental = thrown_text([&] { provider().fetch_fundamental_field_sync("AAPL", "pe_ratio"); });
  EXPECT_EQ(fundamental.rfind("Runtime error: Vesko fundamental API failed with status 502 Bad Gateway: <html>xx", 0),
            0U);
  EXPECT_LT(fundamental.size(), 4096U);
}

// The reply takes 3 s and an attempt may last 0.3 s, so four attempts end after about 1.2 s; the
// recorded waits add nothing. Had even one attempt waited for the reply, the limit of 2.5 s would
// be passed.
TEST_F(VeskoProvider, SlowServiceTimesOutOnEveryAttempt) {
  server_.route("GET", "/api/v1/symbols/AAPL/daily", FakeReply{.status = 200, .body = "x", .delay = 3s * kSlowdown});
  const auto started = std::chrono::steady_clock::now();
  const std::string error = error_of(bars_request("AAPL"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms * kSlowdown);
  EXPECT_EQ(error.rfind("Runtime error: Failed to send single parquet request: HTTP request to 127.0.0.1", 0), 0U) << error;
  // The number shows that bar_timeout applies here, and not the 400 ms of the general request
  // time-out.
  EXPECT_NE(error.find(kSlowdown == 1 ? "timed out after 0.3 s" : "timed out after 3 s"), std::string::npos) << error;
  EXPECT_EQ(server_.request_count(), 4U);
}

TEST_F(VeskoProvider, ASilentServiceEndsAttemptsEarlyAndAllOfThemAtOneDeadline) {
  // Each attempt ends after 0.2 s without a byte; the waits between them
  // count toward the download's deadline, so the next wait that would pass
  // it ends the download with the last attempt's message.
  server_.route("GET", "/api/v1/symbols/AAPL/daily", FakeReply{.status = 200, .body = "x", .delay = 5s});
  // Set well above the stall limit, so that silence ends an attempt and not its overall time-out.
  // These three settings have to come before the first call of provider().
  settings_.bar_timeout = 3s;
  settings_.bar_stall_timeout = 200ms;
  settings_.bar_deadline = 700ms;
  const std::string error = error_of(bars_request("AAPL"));
  EXPECT_EQ(error.rfind("Runtime error: Failed to send single parquet request: HTTP request to 127.0.0.1", 0), 0U)
      << error;
  EXPECT_NE(error.find("stalled: nothing arrived for 0.2 s (gave up after 0.7 s, the deadline of one download)"),
            std::string::npos)
      << error;
  // A range, because the count depends on the speed of the machine. The first attempt ends after
  // 0.2 s and a wait of 0.3 s still fits into 0.7 s. After a second attempt at least 0.4 s are
  // used, and the next wait of 0.6 s no longer fits. On a slow machine the first wait may already
  // be too long.
  EXPECT_GE(server_.request_count(), 1U);
  EXPECT_LE(server_.request_count(), 2U);
}

// Puts something other than a regular file in place of the cached bars. The provider must neither
// read it nor fail, but download once more and store a proper file.
TEST_F(VeskoProvider, ACachedBarFileOfTheWrongKindIsFetchedAgain) {
  server_.route("GET", "/api/v1/symbols/AAPL/daily", parquet_reply(service_parquet(kFiveDays)));
  ASSERT_EQ(provider().get_ticker_data(bars_request("AAPL"))->bar_count, 5U);
  // These values must match the key under which the provider stored the series, or the path leads
  // nowhere. The existence check below catches a mismatch before anything is replaced.
  const CacheSeries series{"AAPL", "AAPL", "vesko", 0, BarSize::Kind::Daily, true, AdjustType::None};
  const std::filesystem::path bars = provider().cache().series_path(series) / "bars.parquet";
  ASSERT_TRUE(std::filesystem::exists(bars));
  std::filesystem::remove(bars);
  // The device delivers zeros without end, so code that simply read the file to its end would
  // never return.
  std::filesystem::create_symlink("/dev/zero", bars);
  EXPECT_EQ(provider().get_ticker_data(bars_request("AAPL"))->bar_count, 5U);
  EXPECT_EQ(server_.request_count(), 2U);
  // The link itself has been replaced. Writing through it would have left it in place and sent the
  // bars to the device.
  EXPECT_FALSE(std::filesystem::is_symlink(bars));
  // Answered from the new file, so the count stays at 2.
  EXPECT_EQ(provider().get_ticker_data(bars_request("AAPL"))->bar_count, 5U);
  EXPECT_EQ(server_.request_count(), 2U);
}

// A symbol must stay a single path segment whatever characters it contains. The routes are
// registered in decoded form, while the raw target of the request shows the encoding.
TEST_F(VeskoProvider, SymbolsArePercentEncodedPathSegments) {
  server_.route("GET", "/api/v1/symbols/BRK/B ?x/daily", parquet_reply(service_parquet(kFiveDays)));
  server_.route("GET", "/api/v1/symbols/../daily", parquet_reply(service_parquet(kFiveDays)));
  EXPECT_EQ(provider().get_ticker_data(bars_request("BRK/B ?x"))->bar_count, 5U);
  EXPECT_EQ(provider().get_ticker_data(bars_request(".."))->bar_count, 5U);
  ASSERT_EQ(server_.request_count(), 2U);
  // The slash becomes %2F, the space %20 and the question mark %3F. Left as they are, the slash
  // would split the segment and the question mark would begin the query.
  EXPECT_EQ(server_.requests()[0].target.rfind("/api/v1/symbols/BRK%2FB%20%3Fx/daily?", 0), 0U) << server_.requests()[0].target;
  // A bare ".." in a path means the parent folder, so the dots are encoded as well, though they
  // need no encoding inside other symbols.
  EXPECT_EQ(server_.requests()[1].target.rfind("/api/v1/symbols/%2E%2E/daily?", 0), 0U) << server_.requests()[1].target;
}

// Runs one download for each way of giving credentials and compares the two headers that reach the
// server.
TEST_F(VeskoProvider, CredentialHeaders) {
  server_.route("GET", "/api/v1/symbols/AAPL/daily", parquet_reply(service_parquet(kFiveDays)));
  auto headers_of_one_download = [&](const std::function<void(VeskoDataProvider&)>& configure) {
    // Without emptying the cache, the second call would be answered from disk and the last
    // recorded request would still be that of the previous case.
    std::filesystem::remove_all(dir_.path("cache"));
    // A new provider each time, so that credentials set in one case do not carry over into the
    // next.
    VeskoDataProvider provider(dir_.path("cache"), settings_);
    configure(provider);
    provider.get_ticker_data(bars_request("AAPL"));
    const RecordedRequest r = server_.requests().back();
    return std::pair{r.has_header("Authorization") ? r.header("Authorization") : "<none>",
                     r.has_header("X-Quenlor-Email") ? r.header("X-Quenlor-Email") : "<none>"};
  };
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(headers_of_one_download([](VeskoDataProvider& p) { p.with_auth("tok-1234567890abcd", "me@example.com"); }),
            (Pair{"Bearer tok-1234567890abcd", "me@example.com"}));
  EXPECT_EQ(headers_of_one_download([](VeskoDataProvider& p) { p.with_api_key("key-1"); }), (Pair{"Bearer key-1", "<none>"}));
  EXPECT_EQ(headers_of_one_download([](VeskoDataProvider&) {}), (Pair{"<none>", "<none>"}));
  {
    EnvOverride email("QUENLOR_EMAIL", "env@example.com");
    // An email address alone is not a credential: without a token neither header is sent.
    EXPECT_EQ(headers_of_one_download([](VeskoDataProvider&) {}), (Pair{"<none>", "<none>"}));
    // A key given in code without an address is completed with the address from the environment.
    EXPECT_EQ(headers_of_one_download([](VeskoDataProvider& p) { p.with_api_key("key-1"); }),
              (Pair{"Bearer key-1", "env@example.com"}));
    // A token of blanks counts as no token, so this case behaves like the one with just the email
    // set.
    EnvOverride blank_token("QUENLOR_ACCESS_TOKEN", "   ");
    EXPECT_EQ(headers_of_one_download([](VeskoDataProvider&) {}), (Pair{"<none>", "<none>"}));
    EnvOverride token("QUENLOR_ACCESS_TOKEN", " env-token ");
    // The blanks around the token are removed before it goes into the header.
    EXPECT_EQ(headers_of_one_download([](VeskoDataProvider&) {}), (Pair{"Bearer env-token", "env@example.com"}));
  }
}

// A token may go over plain http to the local fake server, as CredentialHeaders does, but not to
// another host. The refusal must come before anything is sent.
TEST_F(VeskoProvider, CredentialsNeverGoToPlainHttpAddresses) {
  settings_.base_url = "http://data.example.com";
  // The base address was changed first, because this call builds the provider.
  provider().with_auth("tok-1234567890abcd", "me@example.com");
  const std::string error = error_of(bars_request("AAPL"));
  EXPECT_EQ(error.rfind("Runtime error: Failed to send single parquet request: Refusing to send credentials to "
                        "data.example.com over plain http",
                        0),
            0U)
      << error;
  EXPECT_TRUE(waits_.empty());  // refused at once, not retried
}

// Minute bars must keep their time of day, whereas daily bars are reduced to their date. The rows
// come out of order, with timestamps in milliseconds, and have to return sorted.
TEST_F(VeskoProvider, IntradayBarsKeepTheirWholeInstant) {
  const std::int64_t open = unix_seconds(make_utc(2024, 3, 1, 14, 30));
  // Minutes 2, 0 and 1 after 14:30, with closes 3, 1 and 2; sorted by time the closes read 1, 2,
  // 3.
  const std::vector<ServiceRow> minutes = {
      ServiceRow{Cell{(open + 120) * 1000}, 3, 3, 3, 3, 1, 3}, ServiceRow{Cell{open * 1000}, 1, 1, 1, 1, 1, 1},
      ServiceRow{Cell{(open + 60) * 1000}, 2, 2, 2, 2, 1, 2}};
  server_.route("GET", "/api/v1/symbols/AAPL/intraday", parquet_reply(service_parquet(minutes, DateKind::TimestampMs)));
  // The window ends exactly at the last bar, 14:32, which is still part of the result.
  const DataRequest request =
      bars_request("AAPL", BarSize::Kind::Minute1, make_utc(2024, 3, 1, 14, 30), make_utc(2024, 3, 1, 14, 32));
  const SharedTickerData data = provider().get_ticker_data(request);
  EXPECT_EQ(bar_seconds(data), (std::vector<std::int64_t>{open, open + 60, open + 120}));
  EXPECT_EQ(data->close.to_f64_vector(), (std::vector<double>{1, 2, 3}));
  // And from the cache, unchanged.
  EXPECT_EQ(bar_seconds(provider().get_ticker_data(request)), bar_seconds(data));
  EXPECT_EQ(server_.request_count(), 1U);
}

// Feeds files straight to the record reader, without provider or server, to check how each kind of
// date column is understood and which ones are refused.
TEST(VeskoRecords, DateColumnKinds) {
  struct Case {
    const char* name;
    std::string file;
    // False reduces a time to midnight of its day, true keeps the full instant.
    bool intraday;
    std::vector<UtcDateTime> times;
  };
  const std::int64_t t = unix_seconds(make_utc(2024, 3, 1, 15, 30));
  // Text with an offset is converted to UTC: 10:30 at -05:00 becomes 15:30. Text without a time
  // means midnight, even for intraday data. Day 19783 counted from 1970-01-01 is 2024-03-01. The
  // intraday text case lists the later time first, so it tests the sorting too.
  const std::vector<Case> cases = {
      {"daily text with a time", service_parquet({day_row("2024-03-01T15:30:00Z", 1)}), false, {make_utc(2024, 3, 1)}},
      {"intraday text", service_parquet({day_row("2024-03-01T10:30:00-05:00", 1), day_row("2024-03-01", 1)}), true,
       {make_utc(2024, 3, 1), make_utc(2024, 3, 1, 15, 30)}},
      {"days", service_parquet({ServiceRow{Cell{std::int32_t{19783}}, 1, 1, 1, 1, 1, 1}}, DateKind::Days), false,
       {make_utc(2024, 3, 1)}},
      {"daily ns", service_parquet({ServiceRow{Cell{t * 1'000'000'000}, 1, 1, 1, 1, 1, 1}}, DateKind::TimestampNs), false,
       {make_utc(2024, 3, 1)}},
      {"intraday ns", service_parquet({ServiceRow{Cell{t * 1'000'000'000}, 1, 1, 1, 1, 1, 1}}, DateKind::TimestampNs), true,
       {make_utc(2024, 3, 1, 15, 30)}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.file.begin(), c.file.end());
    std::vector<UtcDateTime> times;
    // Collected in the order returned, so the comparison covers the order as well as the values.
    for (const PriceRecord& r : records_from_single_parquet("AAPL", bytes, c.intraday)) times.push_back(r.time);
    EXPECT_EQ(times, c.times) << c.name;
  }

  struct Bad {
    const char* name;
    std::string file;
    std::string error;
    // Most cases expect a runtime error. A missing column is reported as a data frame error, whose
    // text has no "Runtime error: " in front.
    InterpreterError::Kind kind = InterpreterError::Kind::Runtime;
  };
  // An integer without a unit, a null and text in another date format each get their own message.
  // The value 1 << 62, about 4.6e18 milliseconds, lies far beyond the range of dates and must be
  // reported instead of wrapping round to a wrong date.
  const std::vector<Bad> bad = {
      {"int date", service_parquet({ServiceRow{Cell{std::int64_t{5}}, 1, 1, 1, 1, 1, 1}}, DateKind::PlainInt64),
       "Runtime error: Unsupported date dtype: i64"},
      {"null date", service_parquet({ServiceRow{Cell{}, 1, 1, 1, 1, 1, 1}}), "Runtime error: Missing date"},
      {"bad text", service_parquet({day_row("01/03/2024", 1)}), "Runtime error: Failed to parse date: 01/03/2024"},
      {"overflowing ms", service_parquet({ServiceRow{Cell{std::int64_t{1} << 62}, 1, 1, 1, 1, 1, 1}}, DateKind::TimestampMs),
       "Runtime error: Invalid datetime"},
      {"no adj_close", service_parquet({day_row("2024-03-01", 1)}, DateKind::Text, {"adj_close"}),
       "column \"adj_close\" not found", InterpreterError::Kind::DataFrameError},
      {"no date", service_parquet({day_row("2024-03-01", 1)}, DateKind::Text, {"date"}), "column \"date\" not found",
       InterpreterError::Kind::DataFrameError},
  };
  for (const Bad& b : bad) {
    const std::vector<std::uint8_t> bytes(b.file.begin(), b.file.end());
    try {
      records_from_single_parquet("AAPL", bytes, true);
      // Reached only when the call above did not throw, which is a failure for these files.
      ADD_FAILURE() << b.name;
    } catch (const InterpreterError& e) {
      EXPECT_EQ(e.text(), b.error) << b.name;
      EXPECT_EQ(e.kind(), b.kind) << b.name;
    }
  }
}

// Covers which gaps cost a row and which are filled in, and then how prices are scaled by the
// adjusted close.
TEST(VeskoRecords, NullsAndAdjustment) {
  const std::string file = service_parquet({
      ServiceRow{Cell{std::string("2024-03-01")}, 9, std::nullopt, 8, 10, 5, 5},  // null high: dropped
      ServiceRow{Cell{std::string("2024-03-02")}, 9, 12, 8, 10, std::nullopt, 5},  // null volume: 0
      ServiceRow{Cell{std::string("2024-03-03")}, 9, 12, 8, 10, 7, std::nullopt},  // null adj_close: the close
      ServiceRow{Cell{std::string("2024-03-04")}, 0, 0, 0, 0, 7, 3},               // close 0: never scaled
  });
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  const std::vector<PriceRecord> records = records_from_single_parquet("AAPL", bytes, false);
  // The row with the null high is gone, so records[0] is March 2, records[1] March 3 and
  // records[2] March 4.
  ASSERT_EQ(records.size(), 3U);
  EXPECT_EQ(records[0].volume, 0);
  EXPECT_EQ(records[1].adj_close, 10);
  // Without adjustment the records come back unchanged, even where the adjusted close differs from
  // the close.
  EXPECT_EQ(apply_adjustment_to_prices(records, AdjustType::None), records);
  // The file has just one adjusted close, so both kinds of adjustment give the same prices.
  for (const AdjustType adjust : {AdjustType::Split, AdjustType::SplitAndDividend}) {
    const std::vector<PriceRecord> adjusted = apply_adjustment_to_prices(records, adjust);
    // The factor is adjusted close over close, 5 / 10 = 0.5. It turns 9, 12, 8, 10 into 4.5, 6, 4,
    // 5.
    EXPECT_EQ(adjusted[0], (PriceRecord{make_utc(2024, 3, 2), 4.5, 6, 4, 5, 0, 5}));
    // The missing adjusted close was replaced by the close, so the factor is 10 / 10 = 1.
    EXPECT_EQ(adjusted[1], records[1]);
    // A close of 0 allows no factor, since it would be a division by zero, so the row keeps its
    // values and its adjusted close of 3.
    EXPECT_EQ(adjusted[2], records[2]);
  }
}

// Raw and adjusted prices must not share a cache entry, or whichever was requested first would
// also answer the other request.
TEST_F(VeskoProvider, AdjustedRequestsAreCachedApart) {
  server_.route("GET", "/api/v1/symbols/AAPL/daily",
                parquet_reply(service_parquet({day_row("2024-03-01", 10, 100, 5), day_row("2024-03-04", 10, 100, 5)})));
  const auto request = [](AdjustType adjust) {
    return bars_request("AAPL", BarSize::Kind::Daily, make_utc(2024, 3, 1), make_utc(2024, 3, 4), adjust);
  };
  EXPECT_EQ(provider().get_ticker_data(request(AdjustType::None))->close.to_f64_vector(), (std::vector<double>{10, 10}));
  // The rows have open 9, close 10 and adjusted close 5, so the factor 0.5 gives an open of 4.5.
  EXPECT_EQ(provider().get_ticker_data(request(AdjustType::Split))->open.to_f64_vector(), (std::vector<double>{4.5, 4.5}));
  EXPECT_EQ(provider().get_ticker_data(request(AdjustType::Split))->close.to_f64_vector(), (std::vector<double>{5, 5}));
  // One download for the raw series and one for the adjusted. The third request repeats the
  // adjustment and is answered from disk.
  EXPECT_EQ(server_.request_count(), 2U);
}

TEST_F(VeskoProvider, UncoveredWindowIsDownloadedAgainWithoutStoring) {
  // Declares a stored series good only up to its last bar, March 5. The request runs to March 8,
  // so the cache cannot cover it even right after the download.
  settings_.valid_until = [](const Ticker&, const std::optional<std::string>&, UtcDateTime last, BarSize) { return last; };
  server_.route("GET", "/api/v1/symbols/AAPL/daily", parquet_reply(service_parquet(kFiveDays)));
  const DataRequest request = bars_request("AAPL", BarSize::Kind::Daily, make_utc(2024, 3, 1), make_utc(2024, 3, 8));
  // Five bars, although only three fall on or after March 1. The fake server sends the same file
  // whatever dates are asked for, and the bars of the second download are passed on as they
  // arrive.
  EXPECT_EQ(provider().get_ticker_data(request)->bar_count, 5U);
  ASSERT_EQ(server_.request_count(), 2U);
  // The second download asks for just the requested window and not for the history since 1970.
  EXPECT_EQ(query_value(server_.requests()[1], "start_date"), "2024-03-01");
  EXPECT_EQ(query_value(server_.requests()[1], "end_date"), "2024-03-08");
}

// Checks how the base address is taken from the environment, and that an unusable cache folder is
// reported by the constructor and not at the first request.
TEST_F(VeskoProvider, ConstructionAndBaseAddress) {
  {
    EnvOverride url("QUENLOR_DATA_BASE_URL", "  http://127.0.0.1:9//  ");
    // Blanks around the address and slashes at its end are removed, so paths that start with a
    // slash can be appended.
    EXPECT_EQ(VeskoDataProvider(dir_.path("a")).base_url(), "http://127.0.0.1:9");
  }
  // Both values have nothing left after that trimming, and then the default address applies as if
  // the variable were not set.
  for (const char* unset : {"///", "   "}) {
    EnvOverride url("QUENLOR_DATA_BASE_URL", unset);
    EXPECT_EQ(VeskoDataProvider(dir_.path("a")).base_url(), kDefaultDataServiceUrl);
  }
  // A plain file where the parent folder should be, so the cache folder cannot be created below
  // it.
  dir_.write("file", "x");
  EXPECT_EQ(thrown_text([&] { VeskoDataProvider(dir_.path("file") / "cache"); }),
            "Runtime error: Failed to create cache directory: Not a directory");
  EXPECT_EQ(provider().as_brokerage(), nullptr);
  EXPECT_EQ(thrown_text([&] { provider().futures_margin(Ticker::symbol("ES=H25"), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
}

// Indices and watchlists hold only what has been loaded into the provider. Asking for another one
// is an error, not an empty list.
TEST_F(VeskoProvider, IndexAndWatchlistLists) {
  EXPECT_EQ(thrown_text([&] { provider().get_index_tickers(MarketIndex::Kind::SP500); }), "Runtime error: Index not found: SP500");
  EXPECT_EQ(thrown_text([&] { provider().get_index_tickers(MarketIndex::custom("mine")); }),
            "Runtime error: Index not found: Custom(\"mine\")");
  EXPECT_EQ(thrown_text([&] { provider().get_watchlist_tickers("tech"); }), "Runtime error: Watchlist not found: tech");
  EXPECT_TRUE(provider().get_available_indices().empty());
  provider().load_index(MarketIndex::Kind::SP500, {"A", "B"});
  // Loading an index again replaces its list; the lookup below finds C alone, without A and B.
  provider().load_index(MarketIndex::Kind::SP500, {"C"});
  provider().load_watchlist("tech", {"MSFT", "AAPL"});
  EXPECT_EQ(provider().get_index_tickers(MarketIndex::Kind::SP500), (std::vector<Ticker>{Ticker::symbol("C")}));
  // The order of loading is kept, MSFT before AAPL, and nothing is sorted.
  EXPECT_EQ(provider().get_tickers_from_source(TickerSource::watchlist("tech")),
            (std::vector<Ticker>{Ticker::symbol("MSFT"), Ticker::symbol("AAPL")}));
  EXPECT_EQ(provider().get_available_indices(), (std::vector<MarketIndex>{MarketIndex::Kind::SP500}));
  EXPECT_EQ(provider().get_available_watchlists(), (std::vector<std::string>{"tech"}));
  // Names are compared with regard to case, so "Tech" does not find "tech".
  EXPECT_EQ(thrown_text([&] { provider().get_watchlist_tickers("Tech"); }), "Runtime error: Watchlist not found: Tech");

  // Taken before the call, so that the end of the range, which is the current time, cannot lie
  // earlier.
  const auto before = std::chrono::system_clock::now();
  const auto [start, end] = provider().get_ticker_date_range(Ticker::symbol("UNKNOWN"));
  // For an unknown symbol the range is the last five years of 365 days: 5 * 365 = 1825.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(end - start).count() / 86400, 1825);
  EXPECT_GE(end, before);
}

// ---- fundamentals -----------------------------------------------------------------

constexpr const char* kIndexFile = R"({"symbols":[
  {"symbol":"BRK-B","name":"Berkshire Hathaway Inc. Class B Common Stock","exchange":"NYSE","category":"Stocks","lot_size":1},
  {"symbol":"AAPL","name":"Apple Inc. Common Stock","exchange":"Nasdaq","category":"stock"},
  {"symbol":"ETFX","name":"Some Fund","exchange":"NYSE Arca","category":"ETF"},
  {"symbol":"UAL","name":"United Airlines Holdings Common Stock","exchange":"NASDAQ","category":"stock"},
  {"symbol":"NOCS","name":"Plain Holdings Inc.","exchange":"NYSE","category":"stock"},
  {"symbol":"SHOP","name":"Shopify Common Shares","exchange":"TSX","category":"stock"}]})";

// Tests the pure rules behind fundamentals: how a symbol is written, which exchanges count as
// American, and which listings count as common stock.
TEST(VeskoFundamentalRules, SymbolsExchangesAndCommonStock) {
  EXPECT_EQ(normalize_fundamental_symbol(" brk.b "), "BRK-B");
  // Only ASCII letters are raised to upper case; the é stays as it is, while the dot still becomes
  // a hyphen.
  EXPECT_EQ(normalize_fundamental_symbol("\u00e9a.b"), "\u00e9A-B");
  // Case does not matter and a hyphen counts as a space, as in "nyse-american". The names are
  // compared whole, so "NASDAQ GS" and "NYSE MKT" below are refused despite their beginnings.
  for (const char* us : {"NYSE", "nyse", "NYSE Arca", "nyse-american", "Nasdaq", "BATS", "AMEX", "ARCA"}) {
    EXPECT_TRUE(is_us_exchange(us)) << us;
  }
  for (const char* other : {"", "NASDAQ GS", "TSE", "LSE", "NYSE MKT"}) EXPECT_FALSE(is_us_exchange(other)) << other;

  struct Case {
    const char* category;
    const char* exchange;
    const char* name;
    bool common;
  };
  // Category, exchange and name must all fit. The name has to call the shares common or ordinary,
  // and other wording in it can still rule it out. The names starting with United and Brightline
  // are refused although they say Common Stock, so a change to the name matching shows up here.
  const std::vector<Case> cases = {
      {"Stocks", "Nasdaq", "Apple Inc. Common Stock", true},
      {"stock", "NYSE", "Unilever plc Ordinary Shares", true},
      {"Stocks", "Nasdaq", "Apple Inc.", false},
      {"stock", "NYSE", "United Parcel Service Common Stock", false},
      {"stock", "NYSE", "Some Units Common Stock", false},
      {"stock", "NYSE", "Brightline Common Stock", false},
      {"stock", "NYSE", "Foo American Depositary Shares Common Stock", false},
      {"stock", "NYSE", "Foo 5% Notes Common Stock", false},
      {"etf", "NYSE", "Fund Common Stock", false},
      {"stock", "TSX", "Shopify Common Shares", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_us_common_stock(c.category, c.exchange, c.name), c.common) << c.name;
}

// Pairs each reply of the fundamentals service with a value, with no value, or with an error. The
// symbol index is written first, because BRK-B is looked up there before a request is sent.
TEST_F(VeskoProvider, FundamentalReplies) {
  dir_.write("symbol_search_index.json", kIndexFile);
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<FundamentalValue> value;
    std::string error;
  };
  auto ok = [](std::string body) { return FakeReply{.status = 200, .body = std::move(body), .content_type = "application/json"}; };
  // A field under current is preferred to the latest entry under fields, and a null there already
  // settles the answer: no value, even when latest holds 3. Integers become doubles, so 21 is
  // 21.0. An array also counts as no value. By contrast, text after the JSON, a missing success
  // field or a repeated one is an error.
  const std::vector<Case> cases = {
      {"current number", ok(R"({"success":true,"data":{"current":{"pe_ratio":21.5}}})"), FundamentalValue{21.5}, ""},
      {"integer", ok(R"({"success":true,"data":{"current":{"pe_ratio":21}}})"), FundamentalValue{21.0}, ""},
      {"fields latest text", ok(R"({"success":true,"data":{"current":{"other":1},"fields":{"pe_ratio":{"latest":"n/a"}}}})"),
       FundamentalValue{std::string("n/a")}, ""},
      {"boolean", ok(R"({"success":true,"data":{"fields":{"pe_ratio":{"latest":true}}}})"), FundamentalValue{true}, ""},
      {"no data", ok(R"({"success":true})"), std::nullopt, ""},
      {"null data", ok(R"({"success":true,"data":null,"extra":[1]})"), std::nullopt, ""},
      {"no latest", ok(R"({"success":true,"data":{"fields":{"pe_ratio":{"previous":3}}}})"), std::nullopt, ""},
      {"current null wins", ok(R"({"success":true,"data":{"current":{"pe_ratio":null},"fields":{"pe_ratio":{"latest":3}}}})"),
       std::nullopt, ""},
      {"array value", ok(R"({"success":true,"data":{"current":{"pe_ratio":[1]}}})"), std::nullopt, ""},
      {"unsuccessful", ok(R"({"success":false})"), std::nullopt, "Runtime error: Vesko fundamental API returned error: None"},
      {"unsuccessful with error", ok(R"({"success":false,"error":"quota"})"), std::nullopt,
       "Runtime error: Vesko fundamental API returned error: Some(\"quota\")"},
      {"404 empty", FakeReply{.status = 404, .body = ""}, std::nullopt,
       "Runtime error: Vesko fundamental API failed with status 404 Not Found: "},
      {"500", FakeReply{.status = 500, .body = "oops"}, std::nullopt,
       "Runtime error: Vesko fundamental API failed with status 500 Internal Server Error: oops"},
      {"trailing text", ok(R"({"success":true} x)"), std::nullopt, "Runtime error: Failed to parse Vesko fundamental API response: "},
      {"missing success", ok(R"({"data":{}})"), std::nullopt,
       "Runtime error: Failed to parse Vesko fundamental API response: missing field `success`"},
      {"twice", ok(R"({"success":true,"success":true})"), std::nullopt,
       "Runtime error: Failed to parse Vesko fundamental API response: duplicate field `success`"},
      {"slow", FakeReply{.status = 200, .body = "{}", .delay = 3s * kSlowdown}, std::nullopt,
       "Runtime error: Failed to request Vesko fundamentals: HTTP request to 127.0.0.1"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.route("GET", "/api/v1/symbols/BRK-B/fundamental", c.reply);
    settings_.base_url = server.base_url();
    VeskoDataProvider provider(dir_.path("cache"), settings_);
    provider.with_api_key("key-1");
    std::optional<FundamentalValue> value;
    // The blanks, the lower case and the dot are deliberate: the request must still arrive for
    // BRK-B with the field pe_ratio.
    const std::string error = thrown_text([&] { value = provider.get_fundamental_field(Ticker::symbol(" brk.b "), " pe_ratio "); });
    // An empty expected error marks a case that must succeed, for which thrown_text returns "no
    // error".
    if (c.error.empty()) {
      EXPECT_EQ(error, "no error") << c.name;
      EXPECT_EQ(value, c.value) << c.name;
    } else {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    }
    // One request in each case, including the server error and the slow reply, so these are not
    // retried as some bar downloads are. It also shows that no case was answered from an earlier
    // one.
    ASSERT_EQ(server.request_count(), 1U) << c.name;
    const RecordedRequest r = server.requests()[0];
    EXPECT_EQ(query_value(r, "field"), "pe_ratio");
    EXPECT_EQ(r.header("Authorization"), "Bearer key-1");
    EXPECT_FALSE(r.has_header("X-Quenlor-Email"));
  }
}

// Tickers outside American common stock get no value, and also no error and no request.
TEST_F(VeskoProvider, FundamentalsOnlyForUsCommonStocks) {
  dir_.write("symbol_search_index.json", kIndexFile);
  server_.route("GET", "/api/v1/symbols/AAPL/fundamental",
                FakeReply{.status = 200, .body = R"({"success":true,"data":{"current":{"eps":6.1}}})"});
  server_.route("GET", "/api/v1/symbols/BRK-B/fundamental",
                FakeReply{.status = 200, .body = R"({"success":true,"data":{"current":{"eps":1}}})"});
  struct Case {
    const char* name;
    Ticker ticker;
    // Whether a request may be sent; the same flag says whether a value is expected, as the two go
    // together here.
    bool asks;
  };
  // For a contract its own type and exchange count too: "stk" on ARCA passes in lower case, but an
  // ETF or a listing on TSE fails although AAPL is in the index. Futu and custom tickers are
  // refused whatever their symbol. The remaining refusals come from the index entry, or from
  // having none.
  const std::vector<Case> cases = {
      {"plain", Ticker::symbol("AAPL"), true},
      {"STK on ARCA", Ticker(IbContract{"AAPL", 1, "stk", "ARCA", "USD", {}}), true},
      {"ETF contract", Ticker(IbContract{"AAPL", 1, "ETF", "ARCA", "USD", {}}), false},
      {"STK on TSE", Ticker(IbContract{"AAPL", 1, "STK", "TSE", "JPY", {}}), false},
      {"Futu", Ticker(FutuSecurity{FutuMarket::US, "AAPL", {}}), false},
      {"custom", Ticker::custom("AAPL"), false},
      {"not in the index", Ticker::symbol("MSFT"), false},
      {"a fund", Ticker::symbol("ETFX"), false},
      {"United", Ticker::symbol("UAL"), false},
      {"no common-stock word", Ticker::symbol("NOCS"), false},
      {"Toronto", Ticker::symbol("SHOP"), false},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_.request_count();
    const std::optional<FundamentalValue> value = provider().get_fundamental_field(c.ticker, "eps");
    EXPECT_EQ(value.has_value(), c.asks) << c.name;
    // Counted as a difference, since one server serves the whole table. The first two cases ask
    // for the same symbol and field and each sends a request, so the first answer is not reused.
    EXPECT_EQ(server_.request_count() - before, c.asks ? 1U : 0U) << c.name;
  }
}

// Without a usable index the question of common stock cannot be answered, so the lookup fails with
// the path in the message and sends nothing.
TEST_F(VeskoProvider, FundamentalsNeedAReadableSymbolIndex) {
  const std::string path = settings_.symbol_index_path.string();
  EXPECT_EQ(thrown_text([&] { provider().get_fundamental_field(Ticker::symbol("AAPL"), "eps"); }),
            "Runtime error: Failed to read local symbol index " + path + ": no such file");
  // A Futu ticker never touches the file.
  EXPECT_EQ(provider().get_fundamental_field(Ticker(FutuSecurity{FutuMarket::HK, "00700", {}}), "eps"), std::nullopt);
  // The same provider now finds the file, so the earlier failure was not remembered. The null
  // exchange makes the whole index unreadable instead of skipping that one entry.
  dir_.write("symbol_search_index.json", R"({"symbols":[{"symbol":"AAPL","name":"Apple","exchange":null,"category":"stock"}]})");
  EXPECT_EQ(thrown_text([&] { provider().get_fundamental_field(Ticker::symbol("AAPL"), "eps"); })
                .rfind("Runtime error: Failed to parse local symbol index " + path + ": ", 0),
            0U);
  // An empty path means the default place below the home folder, and with HOME unset that cannot
  // be found either. A new provider is built so that it gets the changed setting.
  settings_.symbol_index_path.clear();
  EnvOverride no_home("HOME", std::nullopt);
  VeskoDataProvider homeless(dir_.path("cache"), settings_);
  EXPECT_EQ(thrown_text([&] { homeless.get_fundamental_field(Ticker::symbol("AAPL"), "eps"); }),
            "Runtime error: Cannot locate ~/.quenlor/symbol_search_index.json for EDGAR market validation");
  EXPECT_EQ(server_.request_count(), 0U);
}

}  // namespace
}  // namespace zir
