/*
 * Tests a provider that turns a symbol, a bar size and a time window into a series of price bars
 * read from one CSV file under a root directory. A typical test builds a DataRequest with
 * request(), passes it to get_ticker_data, which finds the file, checks its header and rows, cuts
 * the series to the window and caches it, and then compares the columns or the error text. Files
 * come from the fixtures in the source tree or from a ScratchDirectory written by the test itself.
 * Providers are local to their tests, but the log settings belong to the whole process, so the
 * test that changes them sets them again before it checks its results.
 */
#include "zir/history/csv_data_provider.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/log/log_setup.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

namespace fs = std::filesystem;

// Built from a macro that holds the source directory, so the tests find their files whatever the
// working directory is.
const fs::path kFixtures = fs::path(QUENLOR_SOURCE_DIR) / "tests" / "fixtures" / "csv";
const fs::path kBundled = fs::path(QUENLOR_SOURCE_DIR) / "data" / "market";

// Runs the call and returns the text of the InterpreterError it throws, or "no error" if it
// returns normally, so that one EXPECT_EQ covers both a wrong message and a missing error.
// Exceptions of other types are not caught here and fail the test by themselves.
template <class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    // EXPECT rather than ASSERT: the function returns a string, and ASSERT_EQ may only be used in
    // functions that return void. The text is returned even when the kind is wrong.
    EXPECT_EQ(error.kind(), InterpreterError::Kind::Runtime);
    return error.text();
  }
  return "no error";
}

// The default window runs from 2000 to the start of 2030, so rows dated 2024 lie inside it while
// those dated 1990 or 1999 lie outside; several tests rely on that split. The adjustment, the
// trading hours flag and the time zone are fixed here, and RepeatedRequestsComeFromTheCache
// changes them one at a time.
DataRequest request(std::string symbol, BarSize bar_size = BarSize::Kind::Daily,
                    UtcDateTime start = make_utc(2000, 1, 1), UtcDateTime end = make_utc(2030, 1, 1)) {
  return DataRequest{Ticker::symbol(std::move(symbol)), start, end, bar_size, AdjustType::Split, false, std::nullopt};
}

// prefix followed by n (built by appending: GCC 12 warns falsely on
// "literal" + std::to_string(n)).
std::string numbered(const char* prefix, long n) { return std::string(prefix).append(std::to_string(n)); }

std::vector<double> closes(const SharedTickerData& data) { return data->close.to_f64_vector(); }

// A data directory of its own, removed afterwards.
class ScratchDirectory {
 public:
  // The directory name joins the process id with the suite and test names, so tests running in
  // parallel processes do not share files. It needs a running test, since current_test_info() is
  // null outside one. Two instances in the same test would get the same path, and the second would
  // delete the files of the first.
  ScratchDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            (numbered("quenlor-csv-", ::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    // Clears what an earlier run that ended early may have left under the same process id and test
    // name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "1_day");
  }
  // Uses the overload with an error code because an exception leaving a destructor would end the
  // process; a failed cleanup is ignored.
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  // Replaces the file if it exists, which the cache tests use to change a series behind the
  // provider's back. The stream is a temporary, so it is flushed and closed before the function
  // returns and a following request sees the whole text.
  void write(const std::string& symbol, const std::string& text, const std::string& bar_size_dir = "1_day") const {
    fs::create_directories(root_ / bar_size_dir);
    // Binary mode keeps the bytes as given, which matters for the cases with "\r\n", a byte-order
    // mark or invalid UTF-8.
    std::ofstream(root_ / bar_size_dir / (symbol + ".csv"), std::ios::binary) << text;
  }
  std::string path(const std::string& symbol, const std::string& bar_size_dir = "1_day") const {
    return (root_ / bar_size_dir / (symbol + ".csv")).string();
  }
  void remove(const std::string& symbol) const { fs::remove(root_ / "1_day" / (symbol + ".csv")); }

 private:
  fs::path root_;
};

// Checks the mapping alone; no directory called data has to exist. The directory name takes the
// singular for one unit and the plural otherwise, so minutes(1) gives 1_min and minutes(3) gives
// 3_mins. Equal sizes written in two ways, such as minutes(1) and Minute1, must reach the same
// file. The symbol keeps its letter case and its dots.
TEST(CsvDataProvider, FilePerSymbolAndBarSize) {
  const CsvDataProvider provider("data");
  struct Case {
    const char* symbol;
    BarSize size;
    const char* path;
  };
  const Case cases[] = {
      {"AAPL", BarSize::Kind::Daily, "data/1_day/AAPL.csv"},
      {"AAPL", BarSize::Kind::Minute5, "data/5_mins/AAPL.csv"},
      {"AAPL", BarSize::minutes(3), "data/3_mins/AAPL.csv"},
      {"AAPL", BarSize::minutes(1), "data/1_min/AAPL.csv"},
      {"AAPL", BarSize::Kind::Minute1, "data/1_min/AAPL.csv"},
      {"AAPL", BarSize::minutes(10), "data/10_mins/AAPL.csv"},
      {"AAPL", BarSize::Kind::Hour1, "data/1_hour/AAPL.csv"},
      {"AAPL", BarSize::hours(2), "data/2_hours/AAPL.csv"},
      {"AAPL", BarSize::Kind::Hour4, "data/4_hours/AAPL.csv"},
      {"AAPL", BarSize::Kind::Weekly, "data/1W/AAPL.csv"},
      {"AAPL", BarSize::Kind::Monthly, "data/1M/AAPL.csv"},
      {"BRK.B", BarSize::Kind::Daily, "data/1_day/BRK.B.csv"},
      {"aapl", BarSize::Kind::Daily, "data/1_day/aapl.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(provider.series_path(c.symbol, c.size), fs::path(c.path));
  }
}

// The answer depends on the pair of symbol and bar size: AAPL has files for some sizes but none
// for two hours. A missing file or a missing root directory gives false, not an error.
TEST(CsvDataProvider, HasTickerDataLooksAtTheSeriesFile) {
  const CsvDataProvider provider(kFixtures);
  EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("AAPL"), BarSize::Kind::Daily));
  EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("AAPL"), BarSize::Kind::Minute5));
  EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("AAPL"), BarSize::minutes(3)));
  EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("AAPL"), BarSize::minutes(1)));
  EXPECT_TRUE(provider.has_ticker_data(Ticker::symbol("BRK.B"), BarSize::Kind::Daily));
  EXPECT_FALSE(provider.has_ticker_data(Ticker::symbol("AAPL"), BarSize::hours(2)));
  EXPECT_FALSE(provider.has_ticker_data(Ticker::symbol("MSFT"), BarSize::Kind::Daily));
  EXPECT_FALSE(CsvDataProvider("/nonexistent/dir").has_ticker_data(Ticker::symbol("AAPL"), BarSize()));
  // Only plain symbol tickers can be turned into a file name here. Contracts, Futu securities and
  // custom tickers are errors even in has_ticker_data, so a caller can't take false to cover an
  // unsupported kind of ticker.
  for (const Ticker& other : {Ticker(IbContract{"AAPL", 1, "STK", "NASDAQ", "USD", std::nullopt}),
                              Ticker(FutuSecurity{FutuMarket::US, "AAPL", std::nullopt}), Ticker::custom("AAPL")}) {
    EXPECT_EQ(error_text([&] { (void)provider.has_ticker_data(other, BarSize()); }),
              "Runtime error: Unsupported contract type for CSV provider");
    EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(DataRequest{other}); }),
              "Runtime error: Unsupported contract type for CSV provider");
  }
}

TEST(CsvDataProvider, ReadsColumnsByTheirNamesAndIgnoresOtherColumns) {
  const CsvDataProvider provider(kFixtures);
  const SharedTickerData data = provider.get_ticker_data(request("AAPL"));
  EXPECT_EQ(data->bar_count, 4u);
  // The comparison has no tolerance: each price must be exactly the double that the literal gives.
  // Passing the values through single precision would already fail on 179.55.
  EXPECT_EQ(data->open.to_f64_vector(), (std::vector<double>{179.55, 176.15, 170.76, 171.06}));
  EXPECT_EQ(data->high.to_f64_vector(), (std::vector<double>{180.53, 176.90, 172.04, 171.24}));
  EXPECT_EQ(data->low.to_f64_vector(), (std::vector<double>{177.38, 173.79, 169.62, 168.68}));
  EXPECT_EQ(closes(data), (std::vector<double>{179.66, 175.10, 170.12, 169.12}));
  EXPECT_EQ(data->volume.to_i64_vector(), (std::vector<std::int64_t>{73488000, 81510100, 95132400, 68587700}));
  // Dates are whole seconds since the Unix epoch, in UTC. The first gap is 1709510400 - 1709251200
  // = 259200 seconds, or three days, because the bars step from Friday, 1 March to Monday, 4 March
  // 2024; nothing is filled in for the weekend.
  EXPECT_EQ(data->dates.to_i64_vector(),
            (std::vector<std::int64_t>{1709251200, 1709510400, 1709596800, 1709683200}));
  EXPECT_EQ(data->bar_size, BarSize(BarSize::Kind::Daily));
  EXPECT_EQ(data->adjust_type, AdjustType::Split);
}

// The time stands in the fourth column and the open in the last, so reading by position would take
// "a" as the time and fail. The values differ between columns in each row, which makes a swapped
// pair visible.
TEST(CsvDataProvider, HeaderNamesInAnyCaseAndOrder) {
  const ScratchDirectory dir;
  // A byte-order mark, letter case, another order and extra columns.
  dir.write("REORDERED",
            "\xEF\xBB\xBFNote,CLOSE,Volume,time,Low,high,OPEN\n"
            "a,10.5,100,2024-03-01T00:00:00+0000,9,11,10\n"
            "b,11.5,200,2024-03-04T00:00:00+0000,10,12,11\n");
  const CsvDataProvider provider(dir.root());
  const SharedTickerData data = provider.get_ticker_data(request("REORDERED"));
  EXPECT_EQ(data->open.to_f64_vector(), (std::vector<double>{10, 11}));
  EXPECT_EQ(data->high.to_f64_vector(), (std::vector<double>{11, 12}));
  EXPECT_EQ(data->low.to_f64_vector(), (std::vector<double>{9, 10}));
  EXPECT_EQ(closes(data), (std::vector<double>{10.5, 11.5}));
  EXPECT_EQ(data->volume.to_i64_vector(), (std::vector<std::int64_t>{100, 200}));
  EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{1709251200, 1709510400}));
}

// Volume is read as a signed integer, so -300 passes through unchanged; the provider does not
// judge whether a volume makes sense.
TEST(CsvDataProvider, QuotingAndCrlf) {
  const CsvDataProvider provider(kFixtures);
  const SharedTickerData data = provider.get_ticker_data(request("QUOTED"));
  EXPECT_EQ(closes(data), (std::vector<double>{10.75, 11.5, 11.25}));
  EXPECT_EQ(data->volume.to_i64_vector(), (std::vector<std::int64_t>{1200, -300, 42}));
}

// The offset in the file is applied and then dropped: a bar stamped 09:30 at -0500, for example,
// becomes 14:30 UTC. Later code sees UTC times only.
TEST(CsvDataProvider, OffsetsAreConvertedToUtc) {
  const CsvDataProvider provider(kFixtures);
  const SharedTickerData data = provider.get_ticker_data(request("AAPL", BarSize::Kind::Minute5));
  EXPECT_EQ(tensor_to_utc_dates(data->dates),
            (std::vector<UtcDateTime>{make_utc(2024, 3, 1, 14, 30), make_utc(2024, 3, 1, 14, 35),
                                      make_utc(2024, 3, 1, 14, 40)}));
}

// The daily fixture has bars on 1, 4, 5 and 6 March 2024. Both ends of the window belong to it, so
// 4 to 5 March gives the closes 175.10 and 170.12.
TEST(CsvDataProvider, WindowIsInclusive) {
  const CsvDataProvider provider(kFixtures);
  EXPECT_EQ(closes(provider.get_ticker_data(request("AAPL", BarSize::Kind::Daily, make_utc(2024, 3, 4),
                                                    make_utc(2024, 3, 5)))),
            (std::vector<double>{175.10, 170.12}));
  // A nanosecond past a row's time leaves it out.
  EXPECT_EQ(closes(provider.get_ticker_data(request("AAPL", BarSize::Kind::Daily,
                                                    make_utc(2024, 3, 4, 0, 0, 0, 1), make_utc(2024, 3, 5)))),
            (std::vector<double>{170.12}));
  // The same at the other end: one nanosecond before 5 March drops that day's bar. The bounds
  // therefore have to be compared at full precision, since rounding the end to a whole second
  // could bring the bar back.
  EXPECT_EQ(closes(provider.get_ticker_data(request("AAPL", BarSize::Kind::Daily, make_utc(2024, 3, 4),
                                                    make_utc(2024, 3, 5) - std::chrono::nanoseconds(1)))),
            (std::vector<double>{175.10}));
}

// The header decides how the columns are read: by the six names where it
// has them all (the time column also as date, datetime or timestamp), else
// by position. Exported files mostly name their time column "Date", hold
// bare dates and carry an adjusted close between close and volume.
TEST(CsvDataProvider, HeadersNamedAsExportsNameThemOrReadByPosition) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> open, close_prices;
    std::vector<std::int64_t> volume;
  };
  // Shared by the cases whose columns are already in the order time, open, high, low, close,
  // volume. These give the same numbers whether the header is matched by name or read by position;
  // the cases with an adjusted close or another order are the ones that tell the two apart. With
  // "Adj Close" in column 6, reading by position would take 10.25 as the volume.
  const std::string rows = "2024-03-01,10,11,9,10.5,100\n2024-03-04,11,12,10,11.5,200\n";
  const std::vector<double> opens{10, 11}, close_prices{10.5, 11.5};
  const std::vector<std::int64_t> volumes{100, 200};
  const Case cases[] = {
      {"date", "date,open,high,low,close,volume\n" + rows, opens, close_prices, volumes},
      {"adjusted close before the volume",
       "Date,Open,High,Low,Close,Adj Close,Volume\n2024-03-01,10,11,9,10.5,10.25,100\n"
       "2024-03-04,11,12,10,11.5,11.25,200\n",
       opens, close_prices, volumes},
      {"datetime", "DateTime,Open,High,Low,Close,Volume\n2024-03-01T00:00:00+0000,10,11,9,10.5,100\n"
                   "2024-03-04T00:00:00+0000,11,12,10,11.5,200\n",
       opens, close_prices, volumes},
      {"timestamp in another order", "volume,close,low,high,open,TIMESTAMP\n100,10.5,9,11,10,2024-03-01\n"
                                     "200,11.5,10,12,11,2024-03-04\n",
       opens, close_prices, volumes},
      {"names that are not bar columns", "a,b,c,d,e,f\n" + rows, opens, close_prices, volumes},
      {"abbreviated names and a seventh column", "d,o,h,l,c,v,note\n2024-03-01,10,11,9,10.5,100,x\n"
                                                 "2024-03-04,11,12,10,11.5,200,y\n",
       opens, close_prices, volumes},
      {"blanks in a name", "time, open,high,low,close,volume\n" + rows, opens, close_prices, volumes},
  };
  const ScratchDirectory dir;
  const CsvDataProvider provider(dir.root());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new symbol for each case, H0, H1 and so on. The provider is shared, and with one symbol
    // the second case would be answered from the cache with the data of the first.
    const std::string symbol = numbered("H", n++);
    dir.write(symbol, c.text);
    const SharedTickerData data = provider.get_ticker_data(request(symbol));
    EXPECT_EQ(data->open.to_f64_vector(), c.open);
    EXPECT_EQ(closes(data), c.close_prices);
    EXPECT_EQ(data->volume.to_i64_vector(), c.volume);
    // A bare date is midnight UTC of that day.
    EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{1709251200, 1709510400}));
  }
}

// A file without a header line would lose its first row; rows out of time
// order or repeated would give a series whose bars are not bars. Both are
// refused, naming the file and the line, also when the rows lie outside the
// window.
TEST(CsvDataProvider, MissingHeaderAndUnorderedRowsAreRefused) {
  const CsvDataProvider provider(kFixtures);
  const std::string no_header = (kFixtures / "1_day" / "NOHEADER.csv").string();
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request("NOHEADER")); }),
            "Runtime error: Invalid CSV header in " + no_header +
                ": the first line is a bar, not a header; the first line must name the columns time (or date), "
                "open, high, low, close and volume in any order and letter case, or hold at least six column names "
                "for columns read in that order, but it reads: 2024-03-01T00:00:00+0000,1,1,1,1,1 (line 1)");
  const std::string unsorted = (kFixtures / "1_day" / "UNSORTED.csv").string();
  // The second start moves the window to 5 March alone, which leaves the misplaced row of 1 March
  // outside it. The error must be the same, so the order check has to run before rows are dropped
  // by the window.
  for (const UtcDateTime start : {make_utc(2000, 1, 1), make_utc(2024, 3, 5)}) {
    EXPECT_EQ(error_text([&] {
                (void)provider.get_ticker_data(request("UNSORTED", BarSize::Kind::Daily, start, make_utc(2024, 3, 5)));
              }),
              "Runtime error: Bar times out of order in " + unsorted +
                  ": line 3 has 2024-03-01T00:00:00Z, before 2024-03-05T00:00:00Z on line 2");
  }
  EXPECT_EQ(provider.cached_series_count(), 0u);
}

// No bars is a valid answer, both for a file without rows and for a window that no row falls into.
// A file of zero bytes is another matter: without a header it is an error, as FileErrors shows.
TEST(CsvDataProvider, EmptySeries) {
  const CsvDataProvider provider(kFixtures);
  EXPECT_EQ(provider.get_ticker_data(request("EMPTY"))->bar_count, 0u);
  EXPECT_EQ(provider.get_ticker_data(request("AAPL", BarSize::Kind::Daily, make_utc(2010, 1, 1),
                                             make_utc(2010, 12, 31)))
                ->bar_count,
            0u);
}

// The header takes 32 bytes with its line end and the row 60, so the row does outgrow what comes
// before it. The volume is the last field and has nine digits, so a row cut short or read past its
// end would show there.
TEST(CsvDataProvider, TheLastRowWithoutALineEndIsReadWhole) {
  // The last row has no line end and is longer than all the bytes before
  // it, so the reader moves it while looking for its end.
  const ScratchDirectory scratch;
  for (const char* ending : {"", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(ending));
    scratch.write("LAST", std::string("time,open,high,low,close,volume\n") +
                              "2024-01-02T09:30:00+0000,101.25,102.5,100.75,101.5,123456789" + ending);
    // The provider is created inside the loop because both rounds use the symbol LAST; a shared
    // one would answer the second round from its cache and the "\r\n" ending would go unread.
    const CsvDataProvider provider(scratch.root());
    const SharedTickerData data = provider.get_ticker_data(request("LAST"));
    EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{unix_seconds(make_utc(2024, 1, 2, 9, 30))}));
    EXPECT_EQ(data->open.to_f64_vector(), (std::vector<double>{101.25}));
    EXPECT_EQ(closes(data), (std::vector<double>{101.5}));
    EXPECT_EQ(data->volume.to_i64_vector(), (std::vector<std::int64_t>{123456789}));
  }
}

TEST(CsvDataProvider, FieldsOfRowsOutsideTheWindowAreNotParsed) {
  const CsvDataProvider provider(kFixtures);
  EXPECT_EQ(closes(provider.get_ticker_data(request("BADROWS", BarSize::Kind::Daily, make_utc(2024, 3, 1),
                                                    make_utc(2024, 3, 1)))),
            std::vector<double>{1});
  EXPECT_EQ(error_text([&] {
              (void)provider.get_ticker_data(request("BADROWS", BarSize::Kind::Daily, make_utc(2024, 1, 1)));
            }),
            "Runtime error: Failed to parse float: invalid float literal, got \"oops\" (" +
                (kFixtures / "1_day" / "BADROWS.csv").string() + " line 4, column 2 \"open\")");
}

TEST(CsvDataProvider, FileErrors) {
  const ScratchDirectory dir;
  const std::string header = "time,open,high,low,close,volume\n";
  struct Case {
    const char* name;
    std::string text;
    // Written without the leading "Runtime error: ", and with {file} where the path belongs, since
    // the path depends on the symbol that the loop below assigns.
    std::string error;
  };
  // These three texts are parts of the expected messages and must match the provider's wording to
  // the letter. The last one is added only when the header lacks some of the six names, to explain
  // why a column was read as something its name does not say.
  const std::string rule =
      "the first line must name the columns time (or date), open, high, low, close and volume in any order and "
      "letter case, or hold at least six column names for columns read in that order";
  const std::string form = "expected YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";
  const std::string by_position =
      "; the header does not name all six bar columns, so columns 1 to 6 are read as time, open, high, low, close "
      "and volume";
  const Case cases[] = {
      {"fraction", header + "2024-03-01T00:00:00.5+0000,1,1,1,1,1\n",
       "Failed to parse date: " + form + ", got \"2024-03-01T00:00:00.5+0000\" ({file} line 2, column 1 \"time\")"},
      {"zulu outside the window", header + "1990-03-01T00:00:00Z,1,1,1,1,1\n",
       "Failed to parse date: " + form + ", got \"1990-03-01T00:00:00Z\" ({file} line 2, column 1 \"time\")"},
      {"no such day", "Date,Open,High,Low,Close,Volume\n2024-02-30,1,1,1,1,1\n",
       "Failed to parse date: no such date, got \"2024-02-30\" ({file} line 2, column 1 \"Date\")"},
      {"fractional volume", header + "2024-03-01T00:00:00+0000,1,1,1,1,1.5\n",
       "Failed to parse float: invalid digit found in string, got \"1.5\" ({file} line 2, column 6 \"volume\")"},
      {"empty volume", header + "2024-03-01T00:00:00+0000,1,1,1,1,\n",
       "Failed to parse float: cannot parse integer from empty string, got \"\" ({file} line 2, column 6 "
       "\"volume\")"},
      {"padded price", header + "2024-03-01T00:00:00+0000, 1.5,1,1,1,1\n",
       "Failed to parse float: invalid float literal, got \" 1.5\" ({file} line 2, column 2 \"open\")"},
      {"long field", header + "2024-03-01T00:00:00+0000," + std::string(60, '9') + "x,1,1,1,1\n",
       "Failed to parse float: invalid float literal, got \"" + std::string(40, '9') +
           "\"... ({file} line 2, column 2 \"open\")"},
      // Read by position, an adjusted close in column 6 is taken as the
      // volume: the error says why that column was read.
      {"adjusted close without a volume", "Date,Open,High,Low,Close,Adj Close\n2024-03-01,1,1,1,1,0.5\n",
       "Failed to parse float: invalid digit found in string, got \"0.5\" ({file} line 2, column 6 \"Adj Close\")" +
           by_position},
      {"no header", "2024-03-01,1,1,1,1,1\n2024-03-04,2,2,2,2,2\n",
       "Invalid CSV header in {file}: the first line is a bar, not a header; " + rule +
           ", but it reads: 2024-03-01,1,1,1,1,1 (line 1)"},
      {"field count", header + "2024-03-01T00:00:00+0000,1,1,1,1,1,extra\n",
       "Failed to read CSV record: found record with 7 fields, but the header has 6 ({file} line 2)"},
      {"short header", "time,open,high\n2024-03-01T00:00:00+0000,1,1\n",
       "Invalid CSV header in {file}: the header has 3 columns, not the six of a bar; " + rule +
           ", but it reads: time,open,high (line 1)"},
      {"header after empty lines", "\n\ntime,open,high,low,close,Close,volume\n",
       "Invalid CSV header in {file}: two columns are named \"close\" (columns 5 and 6) (line 3)"},
      {"date and time apart", "Date,Time,Open,High,Low,Close,Volume\n2024-03-01,09:30,1,1,1,1,1\n",
       "Invalid CSV header in {file}: two columns name the bar time, \"Date\" and \"Time\" (columns 1 and 2) (line 1)"},
      {"empty file", "", "Invalid CSV header in {file}: the file is empty; " + rule + " (line 1)"},
      {"repeated time", header + "2024-03-01T00:00:00+0000,1,1,1,1,1\n2024-03-04T00:00:00+0000,2,2,2,2,2\n"
                                 "2024-03-03T19:00:00-0500,3,3,3,3,3\n",
       "Duplicate bar time in {file}: line 4 repeats the time 2024-03-04T00:00:00Z of line 3"},
      {"repeated date", "date,open,high,low,close,volume\n2024-03-01,1,1,1,1,1\n2024-03-01T00:00:00+0000,1,1,1,1,1\n",
       "Duplicate bar time in {file}: line 3 repeats the time 2024-03-01T00:00:00Z of line 2"},
      {"repeated time outside the window", header + "1999-03-01T00:00:00+0000,1,1,1,1,1\n"
                                                    "1999-03-01T00:00:00+0000,1,1,1,1,1\n",
       "Duplicate bar time in {file}: line 3 repeats the time 1999-03-01T00:00:00Z of line 2"},
      {"earlier time", header + "2024-03-04T00:00:00+0000,1,1,1,1,1\n2024-03-01T00:00:00+0000,2,2,2,2,2\n",
       "Bar times out of order in {file}: line 3 has 2024-03-01T00:00:00Z, before 2024-03-04T00:00:00Z on line 2"},
      {"not utf-8", header + "2024-03-01T00:00:00+0000,1,1,1,1,1\n\xff,1,1,1,1,1\n",
       "Failed to read CSV record: record is not valid UTF-8 ({file} line 3)"},
      {"unclosed quote", header + "\"2024-03-01T00:00:00+0000,1,1,1,1,1\n",
       "Failed to read CSV record: quoted field is never closed ({file} line 2)"},
  };
  CsvDataProvider provider(dir.root());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file and symbol, so no result can carry over from one to the next on
    // the shared provider.
    const std::string symbol = numbered("F", n++);
    dir.write(symbol, c.text);
    std::string expected = c.error;
    // Puts the real path in place of the six characters of {file}. Only the first occurrence is
    // replaced, so an expected text may hold the mark once.
    if (const auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, dir.path(symbol));
    EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request(symbol)); }), "Runtime error: " + expected);
  }
  // None of the failures above may leave an entry behind, not even those found after some good
  // rows had been read.
  EXPECT_EQ(provider.cached_series_count(), 0u);
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request("MISSING")); }),
            "Runtime error: Failed to open CSV file: No such file or directory: " +
                (dir.root() / "1_day" / "MISSING.csv").string());
}

// A series file that is a FIFO (or a link to one) is refused at once: opened
// for reading it waited for a writer that never came, and the run hung.
TEST(CsvDataProvider, OnlyRegularFilesAreRead) {
  const ScratchDirectory dir;
  const fs::path fifo = dir.root() / "1_day" / "PIPE.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.root() / "1_day" / "LINK.csv");
  CsvDataProvider provider(dir.root());
  for (const char* symbol : {"PIPE", "LINK"}) {
    // The request runs on a thread of its own so that a blocked open shows up as a timeout instead
    // of stopping the whole test run. std::launch::async is needed: a deferred call would not
    // start until get(), and wait_for would report it as not ready.
    auto answer = std::async(std::launch::async,
                             [&] { return error_text([&] { (void)provider.get_ticker_data(request(symbol)); }); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << symbol << ": the request waited on the FIFO";
      // Lets the waiting open finish, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    // get() waits for the thread to finish, which is why a blocked open has to be released first.
    // Without that the test would hang here, or in the destructor of the future, which waits as
    // well.
    EXPECT_EQ(answer.get(), "Runtime error: Failed to open CSV file: not a regular file: " +
                                (dir.root() / "1_day" / (std::string(symbol) + ".csv")).string());
  }
}

// Daily, weekly and monthly bars are dates; an intraday bar needs its time
// of day and the offset it was taken at.
TEST(CsvDataProvider, BareDatesOnlyInFilesOfDailyOrCoarserBars) {
  const ScratchDirectory dir;
  const std::string text = "date,open,high,low,close,volume\n2024-03-04,1,1,1,1,1\n";
  dir.write("W", text, "1W");
  dir.write("I", text, "5_mins");
  const CsvDataProvider provider(dir.root());
  EXPECT_EQ(provider.get_ticker_data(request("W", BarSize::Kind::Weekly))->dates.to_i64_vector(),
            std::vector<std::int64_t>{1709510400});
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request("I", BarSize::Kind::Minute5)); }),
            "Runtime error: Failed to parse date: a date without a time of day is read only in files of daily, "
            "weekly or monthly bars; expected YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or "
            "+05:30, got \"2024-03-04\" (" +
                dir.path("I", "5_mins") + " line 2, column 1 \"date\")");
}

// Each request runs in the info span csv_get_ticker_data, the opening of
// its file in the info span io.
TEST(CsvDataProvider, RequestsRunInInfoSpans) {
  std::vector<std::string> lines;
  quenlor::log::setup({.default_level = quenlor::log::Level::info,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level level, std::string_view line) {
                         if (level == quenlor::log::Level::info) lines.emplace_back(line);
                       }});
  quenlor::log::set_level(quenlor::log::Level::info);
  const CsvDataProvider provider(kFixtures);
  (void)provider.get_ticker_data(request("AAPL"));
  (void)error_text([&] {
    (void)provider.get_ticker_data(DataRequest{Ticker::custom("X"), make_utc(2000, 1, 1), make_utc(2030, 1, 1),
                                               BarSize::Kind::Daily, AdjustType::Split, false, std::nullopt});
  });
  // Called before the first assertion because ASSERT_EQ leaves the function when it fails, and the
  // callback above refers to the local vector lines, which would then be gone.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  const std::string path = (kFixtures / "1_day" / "AAPL.csv").string();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "csv_get_ticker_data begin symbol=AAPL");
  EXPECT_EQ(lines[1], "io begin stage=read_csv path=" + path);
  // The duration differs from run to run, so only the text up to its value is compared.
  EXPECT_TRUE(lines[2].starts_with("io end stage=read_csv path=" + path + " duration_ms=")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("csv_get_ticker_data end symbol=AAPL duration_ms=")) << lines[3];
  EXPECT_EQ(lines[4], "csv_get_ticker_data begin symbol=unknown");
}

// The symbol becomes part of a path, so it is checked before the file system is asked:
// has_ticker_data throws as well instead of answering false. The check looks at the characters,
// not at where the path would lead, which is why "x..y" is refused too. The message shows the
// symbol in escaped form, with a backslash doubled and NUL written as \0.
TEST(CsvDataProvider, SymbolsCannotLeaveTheDataDirectory) {
  const ScratchDirectory dir;
  dir.write("SAFE", "time,open,high,low,close,volume\n");
  const CsvDataProvider provider(dir.root() / "1_day");
  struct Case {
    std::string symbol;
    const char* shown;
  };
  // The last symbol needs its length of 9 given: built from the literal alone, the string would
  // end at the NUL and be the valid symbol "AAPL".
  const Case cases[] = {
      {"../1_day/SAFE", R"("../1_day/SAFE")"},
      {"/etc/passwd", R"("/etc/passwd")"},
      {"a\\b", R"("a\\b")"},
      {"..", R"("..")"},
      {"x..y", R"("x..y")"},
      {std::string("AAPL\0.csv", 9), R"("AAPL\0.csv")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string expected = std::string("Runtime error: Invalid symbol for CSV provider: ") + c.shown +
                                 " (a symbol must not contain path separators, \"..\" or NUL)";
    EXPECT_EQ(error_text([&] { (void)provider.get_ticker_data(request(c.symbol)); }), expected);
    EXPECT_EQ(error_text([&] { (void)provider.has_ticker_data(Ticker::symbol(c.symbol), BarSize()); }), expected);
  }
  EXPECT_EQ(provider.cached_series_count(), 0u);
}

// SharedTickerData compares by identity, so EXPECT_EQ here means the very same object and not just
// equal bars. Deleting the file after the first request shows that the second does not need it.
TEST(CsvDataProvider, RepeatedRequestsComeFromTheCache) {
  const ScratchDirectory dir;
  dir.write("A", "time,open,high,low,close,volume\n2024-03-01T00:00:00+0000,1,1,1,1,1\n");
  const CsvDataProvider provider(dir.root());
  const SharedTickerData first = provider.get_ticker_data(request("A"));
  dir.remove("A");
  EXPECT_EQ(provider.get_ticker_data(request("A")), first);  // the file is not touched again

  DataRequest same_minutes = request("A");
  same_minutes.bar_size = BarSize::Kind::Daily;
  EXPECT_EQ(provider.get_ticker_data(same_minutes), first);

  // The new file has a close of 2 where the cached series has 1, so the closes tell whether a
  // request was read from disk. Adjustment, trading hours and time zone are all part of the cache
  // key: changing any one of them misses the cache, although the file is the same. With the first
  // request this makes four entries.
  dir.write("A", "time,open,high,low,close,volume\n2024-03-01T00:00:00+0000,2,2,2,2,2\n");
  DataRequest other_adjust = request("A");
  other_adjust.adjust_type = AdjustType::None;
  DataRequest other_rth = request("A");
  other_rth.use_rth = true;
  DataRequest other_zone = request("A");
  other_zone.timezone = "US/Eastern";
  for (const DataRequest& other : {other_adjust, other_rth, other_zone}) {
    const SharedTickerData data = provider.get_ticker_data(other);
    EXPECT_NE(data, first);
    EXPECT_EQ(closes(data), std::vector<double>{2});
  }
  EXPECT_EQ(provider.cached_series_count(), 4u);
}

// If the failure were remembered, the series would stay missing for the life of the provider, even
// after its file appears.
TEST(CsvDataProvider, FailedRequestsCacheNothing) {
  const ScratchDirectory dir;
  const CsvDataProvider provider(dir.root());
  EXPECT_NE(error_text([&] { (void)provider.get_ticker_data(request("LATE")); }), "no error");
  dir.write("LATE", "time,open,high,low,close,volume\n2024-03-01T00:00:00+0000,1,1,1,1,1\n");
  EXPECT_EQ(provider.get_ticker_data(request("LATE"))->bar_count, 1u);
}

TEST(CsvDataProvider, CacheForgetsTheLeastRecentlyUsedSeries) {
  const ScratchDirectory dir;
  for (const char* symbol : {"A", "B", "C"}) {
    dir.write(symbol, "time,open,high,low,close,volume\n2024-03-01T00:00:00+0000,1,1,1,1,1\n");
  }
  // The second argument is the number of series the cache may hold. A hit counts as a use: after
  // A, B and A again, B is the oldest, so loading C removes B and keeps A.
  const CsvDataProvider provider(dir.root(), 2);
  const SharedTickerData a = provider.get_ticker_data(request("A"));
  const SharedTickerData b = provider.get_ticker_data(request("B"));
  EXPECT_EQ(provider.get_ticker_data(request("A")), a);  // A is now the most recent
  (void)provider.get_ticker_data(request("C"));           // evicts B
  EXPECT_EQ(provider.cached_series_count(), 2u);
  EXPECT_EQ(provider.get_ticker_data(request("A")), a);
  EXPECT_NE(provider.get_ticker_data(request("B")), b);  // read again

  // A capacity of zero turns the cache off: two equal requests give two separate objects, and the
  // count stays at zero.
  const CsvDataProvider uncached(dir.root(), 0);
  EXPECT_NE(uncached.get_ticker_data(request("A")), uncached.get_ticker_data(request("A")));
  EXPECT_EQ(uncached.cached_series_count(), 0u);
  EXPECT_EQ(CsvDataProvider(dir.root()).get_ticker_data(request("A"))->bar_count, 1u);
}

// Eight threads ask for six series through a cache of three, so hits, loads and evictions keep
// overlapping. The open price of series Si is i, so a thread that is handed another symbol's data
// notices it at once.
TEST(CsvDataProvider, ConcurrentRequests) {
  const ScratchDirectory dir;
  for (int i = 0; i < 6; ++i) {
    dir.write(numbered("S", i), numbered("time,open,high,low,close,volume\n2024-03-01T00:00:00+0000,", i) +
                                    ",1,1,1,1\n");
  }
  const CsvDataProvider provider(dir.root(), 3);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        // Each thread starts at a different place in the cycle, apart from threads 6 and 7, which
        // start with the same series as 0 and 1 and so can ask for one series at the same moment.
        const int i = (t + k) % 6;
        const SharedTickerData data = provider.get_ticker_data(request(numbered("S", i)));
        // Mismatches are counted in an atomic and checked after the join, which keeps the test's
        // own bookkeeping free of data races. An exception thrown by a request would not be
        // counted: leaving the thread function, it ends the process.
        if (data->open.to_f64_vector() != std::vector<double>{static_cast<double>(i)}) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(provider.cached_series_count(), 3u);
}

// The provider knows no index until one is loaded, not even SP500. Loading the same name again
// replaces the list instead of adding to it, and the tickers keep the order given: C, A. Names of
// custom indices are matched with their letter case, so "Mine" is not "mine".
TEST(CsvDataProvider, UniverseLookups) {
  CsvDataProvider provider(kFixtures);
  EXPECT_TRUE(provider.get_available_indices().empty());
  EXPECT_TRUE(provider.get_available_watchlists().empty());
  EXPECT_EQ(error_text([&] { (void)provider.get_index_tickers(MarketIndex::Kind::SP500); }),
            "Runtime error: Index not found: SP500");
  provider.load_index(MarketIndex::custom("mine"), {"B", "A"});
  provider.load_index(MarketIndex::custom("mine"), {"C", "A"});
  EXPECT_EQ(provider.get_index_tickers(MarketIndex::custom("mine")),
            (std::vector<Ticker>{Ticker::symbol("C"), Ticker::symbol("A")}));
  EXPECT_EQ(provider.get_tickers_from_source(TickerSource::index(MarketIndex::custom("mine"))).size(), 2u);
  EXPECT_EQ(error_text([&] { (void)provider.get_index_tickers(MarketIndex::custom("Mine")); }),
            R"(Runtime error: Index not found: Custom("Mine"))");
  EXPECT_EQ(provider.get_available_indices(), std::vector<MarketIndex>{MarketIndex::custom("mine")});
  EXPECT_EQ(error_text([&] { (void)provider.get_tickers_from_source(TickerSource::watchlist("tech")); }),
            "Runtime error: Watchlist not found: tech");
}

// Questions that CSV files can't answer come back in two ways, and callers have to handle both:
// date range and futures margin are errors, while a fundamental field is an empty optional and the
// brokerage and live feed are null pointers.
TEST(CsvDataProvider, AnswersWithoutData) {
  const CsvDataProvider provider(kFixtures);
  EXPECT_EQ(error_text([&] { (void)provider.get_ticker_date_range(Ticker::symbol("AAPL")); }),
            "Runtime error: CSV provider keeps no date range for AAPL");
  EXPECT_EQ(error_text([&] { (void)provider.futures_margin(Ticker::symbol("ES=F"), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
  EXPECT_FALSE(provider.get_fundamental_field(Ticker::symbol("AAPL"), "pe").has_value());
  EXPECT_EQ(provider.as_brokerage(), nullptr);
  EXPECT_EQ(provider.as_live_feed(), nullptr);
}

// Loads every bundled daily file in full, so a file with a bad header, row or date fails under its
// own path.
TEST(CsvDataProvider, BundledDailyDataLoads) {
  const CsvDataProvider provider(kBundled);
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kBundled / "1_day")) {
    if (entry.path().extension() != ".csv") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    // stem() removes only the last extension, so a name like BRK.B.csv gives the symbol BRK.B.
    const SharedTickerData data = provider.get_ticker_data(request(entry.path().stem().string()));
    EXPECT_GT(data->bar_count, 100u);
    const std::vector<std::int64_t> dates = data->dates.to_i64_vector();
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
  }
  // Without this check the test would pass on a directory that holds no CSV files.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace zir
