// The process-wide tables: reloads, what is refused, the path rule, and the
// bundled sample index seen through Ticker.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "index_fixture.h"
#include "zir/capital/instrument.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/data_file.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/reference_tables.h"
#include "zir/instruments/warnings.h"

namespace zir {
namespace {

using testing_support::fresh_folder;
using testing_support::InstalledSymbolIndex;
using testing_support::write_text;

// Collects the warnings given while it lives.
class CapturedWarnings {
 public:
  // The sink belongs to the whole process, so the previous one is kept to be put back. The lambda
  // holds this object's address; the mutex member makes the class neither copyable nor movable,
  // which keeps that address valid.
  CapturedWarnings() {
    previous_ = set_instrument_warning_sink([this](std::string_view message) {
      const std::lock_guard lock(mutex_);
      messages_.emplace_back(message);
    });
  }
  // Runs before the members are destroyed, so the sink is switched back while the mutex and the
  // message list still exist.
  ~CapturedWarnings() { set_instrument_warning_sink(std::move(previous_)); }
  // Returns a copy made under the lock, so the caller can go through it while further warnings
  // arrive.
  std::vector<std::string> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  InstrumentWarningSink previous_;
};

// One record with a lot size, a tick rule and futures terms. The second index gives the same
// symbol another lot size and has neither rules nor terms, so anything left over from the first
// shows up after a reload.
const char* const kIndexA = R"({"symbols":[
  {"symbol":"AAA","lot_size":100,"tick_rule":"r","future":{"root":"AAA","multiplier":5,"currency":"USD"}}],
  "tick_rules":{"r":{"increments":[{"low_edge":0,"increment":0.5}]}}})";
const char* const kIndexB = R"({"symbols":[{"symbol":"AAA","lot_size":200},{"symbol":"BBB","lot_size":3}]})";

TEST(SymbolIndexReload, ReplacesAllTablesWhenTheFileParses) {
  const InstalledSymbolIndex a(kIndexA);
  EXPECT_EQ(lot_size(Ticker::symbol("aaa")), 100u);
  EXPECT_EQ(tick_size_at(Ticker::symbol("AAA"), 3.0), 0.5);
  // This raw pointer owns nothing, so the reads at the end of the test rely on the replaced tables
  // staying alive. The rule is held by a shared pointer, which keeps it alive by itself.
  const FuturesMeta* held_meta = futures_meta(Ticker::symbol("AAA"));
  const std::shared_ptr<const TickRule> held_rule = tick_rule(Ticker::symbol("AAA"));
  ASSERT_NE(held_meta, nullptr);
  ASSERT_NE(held_rule, nullptr);

  write_text(a.path(), kIndexB);
  const SymbolIndexReload reload = reload_local_symbol_index();
  EXPECT_TRUE(reload.replaced);
  EXPECT_EQ(reload.path, a.path());
  // Counts the entries under "symbols", here AAA and BBB.
  EXPECT_EQ(reload.record_count, 2u);
  EXPECT_TRUE(reload.reason.empty());
  EXPECT_EQ(lot_size(Ticker::symbol("AAA")), 200u);
  EXPECT_EQ(lot_size(Ticker::symbol("BBB")), 3u);
  // Null here proves that the new index replaced the old one instead of being merged into it: AAA
  // is still listed, but without a rule or terms.
  EXPECT_EQ(tick_rule(Ticker::symbol("AAA")), nullptr);
  EXPECT_EQ(futures_meta(Ticker::symbol("AAA")), nullptr);
  // What was looked up before the reload is still there to read.
  EXPECT_EQ(held_meta->multiplier, 5.0);
  EXPECT_EQ(held_rule->increments.front().increment, 0.5);
}

TEST(SymbolIndexReload, KeepsTheTablesInUseAndSaysWhy) {
  const InstalledSymbolIndex a(kIndexA);
  struct Case {
    const char* name;
    std::function<void()> spoil;  // turns the index file into something unusable
    const char* reason;           // part of the reason given
  };
  // The reasons are fragments, since the full text also carries details such as the column. One
  // bad value refuses the whole file: a lot size of -1 does not merely drop its record.
  const Case cases[] = {
      {"bad JSON", [&] { write_text(a.path(), R"({"symbols":[{"symbol":"AAA","lot_size":-1}]})"); },
       "it does not parse: invalid value: integer `-1`, expected u64 at line 1 column"},
      {"missing key", [&] { write_text(a.path(), R"({"tick_rules":{}})"); }, "missing field `symbols`"},
      {"trailing text", [&] { write_text(a.path(), std::string(kIndexB) + ","); }, "trailing characters"},
      {"no file", [&] { std::filesystem::remove(a.path()); }, "no file at that path"},
      {"a directory", [&] { std::filesystem::create_directory(a.path()); }, "not a regular file"},
      {"a link out of the data directory",
       [&] {
         const std::filesystem::path outside = fresh_folder() / "elsewhere.json";
         write_text(outside, kIndexB);
         std::filesystem::create_symlink(outside, a.path());
       },
       "outside the data directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a directory or a link at this path. Writing through a link
    // would change its target, so the path is cleared first; remove_all deletes a link itself and
    // not what it points to.
    std::filesystem::remove_all(a.path());
    write_text(a.path(), kIndexA);
    // Each case starts from the first index freshly loaded, so the values checked after the
    // failure can be told from leftovers of another case.
    ASSERT_TRUE(reload_local_symbol_index().replaced);
    // Leaves the path free for the spoilers, because create_symlink throws if something is already
    // there. In the "no file" case the later remove finds nothing and simply returns false.
    std::filesystem::remove_all(a.path());
    c.spoil();

    // Installed after the setup reload, so the single message expected below belongs to the
    // failing one.
    const CapturedWarnings warnings;
    const SymbolIndexReload reload = reload_local_symbol_index();
    EXPECT_FALSE(reload.replaced);
    EXPECT_NE(reload.reason.find(c.reason), std::string::npos) << reload.reason;
    // A refused reload reports the count of the tables still in use: the one record of the first
    // index, not a zero for the file it turned down.
    EXPECT_EQ(reload.record_count, 1u);
    EXPECT_EQ(lot_size(Ticker::symbol("AAA")), 100u);  // the last good tables
    const std::vector<std::string> messages = warnings.messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& warning = messages.front();
    EXPECT_NE(warning.find(a.path().string()), std::string::npos) << warning;
    EXPECT_NE(warning.find(reload.reason), std::string::npos) << warning;
    EXPECT_NE(warning.find("stay in use"), std::string::npos) << warning;
  }
}

TEST(SymbolIndexReload, FollowsALinkInsideTheDataDirectory) {
  const InstalledSymbolIndex a(kIndexA);
  const std::filesystem::path real = a.folder() / "downloads" / "index-v2.json";
  std::filesystem::create_directory(real.parent_path());
  write_text(real, kIndexB);
  // The plain file has to go before a link can take its name.
  std::filesystem::remove(a.path());
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // downloads/index-v2.json beside it and stays inside the data directory.
  std::filesystem::create_symlink(std::filesystem::path("downloads") / "index-v2.json", a.path());
  const SymbolIndexReload reload = reload_local_symbol_index();
  EXPECT_TRUE(reload.replaced) << reload.reason;
  EXPECT_EQ(lot_size(Ticker::symbol("BBB")), 3u);
}

TEST(DataFile, RefusesWhatIsNotARegularFileInsideItsFolder) {
  const std::filesystem::path folder = fresh_folder();
  const std::filesystem::path file = folder / "index.json";
  write_text(file, "0123456789");

  // The limit is inclusive: ten bytes pass a limit of 10 and are refused at 9, with no partial
  // text handed back.
  DataFileRead read = read_data_file(file, 10);
  EXPECT_EQ(read.status, DataFileRead::Status::Read);
  EXPECT_EQ(read.text, "0123456789");

  read = read_data_file(file, 9);
  EXPECT_EQ(read.status, DataFileRead::Status::Refused);
  EXPECT_EQ(read.reason, "the file has 10 bytes, more than the limit of 9");
  EXPECT_TRUE(read.text.empty());

  // A missing file and a missing parent folder both count as not found, while a path that exists
  // but is a folder is refused.
  EXPECT_EQ(read_data_file(folder / "absent.json").status, DataFileRead::Status::NotFound);
  EXPECT_EQ(read_data_file(folder / "absent" / "x.json").status, DataFileRead::Status::NotFound);
  EXPECT_EQ(read_data_file(folder).status, DataFileRead::Status::Refused);

  // Opening a FIFO for reading normally blocks until another process opens it for writing, and
  // none does here, so a plain open would hang the test.
  const std::filesystem::path fifo = folder / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  read = read_data_file(fifo);  // must not wait for a writer
  EXPECT_EQ(read.status, DataFileRead::Status::Refused);
  EXPECT_EQ(read.reason, "not a regular file");

  // A link whose target does not exist counts as not found, not as refused.
  const std::filesystem::path dangling = folder / "dangling.json";
  std::filesystem::create_symlink(folder / "nothing.json", dangling);
  EXPECT_EQ(read_data_file(dangling).status, DataFileRead::Status::NotFound);

  // Reading /dev/zero never reaches an end, so the link must be turned down before its content is
  // read. The reason names where the link leads, not the kind of file found there.
  const std::filesystem::path to_device = folder / "zero.json";
  std::filesystem::create_symlink("/dev/zero", to_device);
  read = read_data_file(to_device);
  EXPECT_EQ(read.status, DataFileRead::Status::Refused);
  EXPECT_EQ(read.reason, "a symbolic link to /dev/zero, outside the data directory " +
                             std::filesystem::canonical(folder).string());

  const std::filesystem::path inside = folder / "inside.json";
  // The link is relative and ends inside the folder, which is allowed, and the target's text comes
  // back.
  std::filesystem::create_symlink("index.json", inside);
  EXPECT_EQ(read_data_file(inside).text, "0123456789");

  // A link into a sibling folder whose name starts like the data folder's.
  const std::filesystem::path sibling = folder.string() + "-other";
  std::filesystem::create_directory(sibling);
  write_text(sibling / "x.json", "{}");
  const std::filesystem::path to_sibling = folder / "sibling.json";
  std::filesystem::create_symlink(sibling / "x.json", to_sibling);
  // Comparing the paths as plain text would let this through, since the sibling's path begins with
  // the data folder's own. The boundary has to fall between whole path components.
  EXPECT_EQ(read_data_file(to_sibling).status, DataFileRead::Status::Refused);
  // The sibling was not made by fresh_folder, so nothing else removes it when the process ends.
  std::filesystem::remove_all(sibling);
  std::filesystem::remove_all(folder);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope. The name is kept as a bare pointer and must
  // outlive the object, as a string literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because a later setenv may invalidate the text getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty optional means the variable was not set before, which differs from being set to an
    // empty string, so it is unset again.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SymbolIndexPath, FromTheEnvironment) {
  // HOME is pinned so that the fallback path and the expansion of "~/" have known results.
  const ScopedEnv home("HOME", "/home/trader");
  const std::filesystem::path fallback = "/home/trader/.quenlor/symbol_search_index.json";
  EXPECT_EQ(default_symbol_index_cache_path(), fallback);
  struct Case {
    const char* setting;  // null: unset
    std::filesystem::path path;
  };
  // Surrounding blanks are trimmed, and a setting that is then empty falls back to the default.
  // The home folder replaces a leading "~/" but not a bare "~" or "~x/", which stay as written, as
  // relative paths do.
  const Case cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"   \t ", fallback},
      {"  ~/data/index.json  ", "/home/trader/data/index.json"},
      {"~", "~"},
      {"~x/index.json", "~x/index.json"},
      {" /srv/index.json", "/srv/index.json"},
      {"relative.json", "relative.json"},
      {"\xff\xfe", fallback},  // not valid Unicode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
    const ScopedEnv setting("QUENLOR_SYMBOL_INDEX_FILE", c.setting);
    EXPECT_EQ(local_symbol_index_path(), c.path);
  }
}

std::filesystem::path sample_index_path() {
  return std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json";
}

class SampleIndex : public ::testing::Test {
 protected:
  // Reloads before each test because the tables belong to the process and an earlier test may have
  // left its own in place. The fatal assertion keeps the test body from running against the wrong
  // index.
  void SetUp() override {
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", sample_index_path().c_str(), 1);
    const SymbolIndexReload reload = reload_local_symbol_index();
    ASSERT_TRUE(reload.replaced) << reload.reason;
  }
};

TEST_F(SampleIndex, StocksInTheirCurrencyWithLotsAndTicks) {
  const Ticker sym = Ticker::symbol("SYM");
  EXPECT_EQ(lot_size(sym), 1u);
  // The two prices fall in different bands of one rule: 0.5 takes the fine step of 0.0001 and 42
  // the step of 0.01.
  EXPECT_EQ(tick_size_at(sym, 0.5), 0.0001);
  EXPECT_EQ(tick_size_at(sym, 42.0), 0.01);
  EXPECT_FALSE(point_value(sym).has_value());
  EXPECT_FALSE(sym.is_futures());
  EXPECT_EQ(instrument_currency(sym), "USD");
  EXPECT_FALSE(get_contract_timezone(sym).has_value());
  for (const char* name : {"ACME", "BOLT", "CRUX", "DYNA", "ECHO", "FLUX", "GRID", "HALO", "IONX", "JADE", "KITE",
                           "LUMA", "MOXY", "NOVA", "ORBT", "PIKE", "QUAD", "RIFT", "SOLA"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(instrument_currency(Ticker::symbol(name)), "USD");
    EXPECT_NE(tick_rule(Ticker::symbol(name)), nullptr);
  }

  // The Hong Kong listing, by its symbol and as a Futu security with and
  // without its leading zero.
  for (const Ticker& hk : {Ticker::symbol("8801.HK"), Ticker(FutuSecurity{FutuMarket::HK, "08801", std::nullopt}),
                           Ticker(FutuSecurity{FutuMarket::HK, "8801", std::nullopt})}) {
    // The three forms produce different keys but must reach one record. For "08801" the lookup
    // also tries the code without its leading zero.
    SCOPED_TRACE(hk.diagnostic());
    EXPECT_EQ(lot_size(hk), 400u);
    EXPECT_EQ(tick_size_at(hk, 0.3), 0.005);
    EXPECT_EQ(tick_size_at(hk, 15.0), 0.02);
    EXPECT_EQ(tick_size_at(hk, 250.0), 0.2);
    EXPECT_EQ(instrument_currency(hk), "HKD");
  }
}

TEST_F(SampleIndex, FuturesTermsContinuousDatedAndSynthesised) {
  struct Case {
    Ticker ticker;
    double point_value;
    double tick;
    const char* currency;
    std::optional<std::string> zone;
  };
  // The zone column separates continuous symbols, which carry one, from dated ones, which do not
  // even where their other terms agree. The contract gets its zone from its venue and root.
  const Case cases[] = {
      {Ticker::symbol("ES=F"), 50, 0.25, "USD", "US/Eastern"},
      {Ticker::symbol("ES=H25"), 50, 0.25, "USD", std::nullopt},
      {Ticker::symbol("ES=Z26"), 50, 0.25, "USD", std::nullopt},  // not listed: from the ES entry
      {Ticker::symbol("NQ=M25"), 20, 0.25, "USD", std::nullopt},
      {Ticker::symbol("CL=F"), 1000, 0.01, "USD", "US/Eastern"},
      {Ticker::symbol("HSI=F.HK"), 50, 1, "HKD", "Asia/Hong_Kong"},
      {Ticker::symbol("HSI=M25.HK"), 50, 1, "HKD", std::nullopt},
      {Ticker(IbContract{"ES", 900201, "FUT", "CME", "USD", std::nullopt}), 50, 0.25, "USD", "US/Eastern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_TRUE(c.ticker.is_futures());
    EXPECT_EQ(point_value(c.ticker), c.point_value);
    EXPECT_EQ(tick_size(c.ticker), c.tick);
    // A future's tick is flat, so asking at a price of 12345 gives the same answer as asking
    // without a price.
    EXPECT_EQ(tick_size_at(c.ticker, 12345.0), c.tick);
    EXPECT_EQ(lot_size(c.ticker), 1u);
    EXPECT_EQ(instrument_currency(c.ticker), c.currency);
    EXPECT_EQ(get_contract_timezone(c.ticker), c.zone);
  }
  const FuturesMeta* front = futures_meta(Ticker::symbol("ES=F"));
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->current_contract, "ES=H25");
  // The symbol is blank, so the contract id has to find the record.
  const FuturesMeta* by_id = futures_meta(Ticker(IbContract{"", 900201, "FUT", "CME", "USD", std::nullopt}));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(by_id->local_symbol, "ESH5");
  // Passing 0 matters, as a positive id would give no month. The stored value here is a full date
  // rather than a year and month, and it comes back unchanged.
  EXPECT_EQ(by_id->ib_last_trade_date_or_contract_month(0), "20250321");

  std::vector<std::string> dated;
  // The root matches in lower case. ES=Z26, whose terms were synthesised earlier in this test, is
  // missing from the list: synthesis does not add entries to the index.
  for (const FuturesIndexEntry& e : dated_by_expiry(futures_entries_for_root(futures_index_entries(), "es"))) {
    dated.push_back(e.symbol);
  }
  EXPECT_EQ(dated, (std::vector<std::string>{"ES=H25", "ES=M25"}));
  EXPECT_EQ(continuous_symbols_for_root(futures_index_entries(), "HSI"), (std::vector<std::string>{"HSI=F.HK"}));
}

TEST_F(SampleIndex, MissingTickersGetTheDefaults) {
  // The blank symbol has no lookup key at all and still gets the defaults. A missing lot size
  // reads as 1, while the other lookups report absence, so callers can tell an unknown tick or
  // point value from a real one.
  for (const Ticker& t : {Ticker::symbol("ZZZZ"), Ticker::custom("NOPE"), Ticker::symbol("  "),
                          Ticker(FutuSecurity{FutuMarket::US, "ZZZZ", std::nullopt}),
                          Ticker(IbContract{"ZZZZ", 1, "STK", "SMART", "", std::nullopt})}) {
    SCOPED_TRACE(t.diagnostic());
    EXPECT_EQ(lot_size(t), 1u);
    EXPECT_EQ(tick_rule(t), nullptr);
    EXPECT_FALSE(tick_size_at(t, 10.0).has_value());
    EXPECT_FALSE(point_value(t).has_value());
    EXPECT_EQ(futures_meta(t), nullptr);
  }
  EXPECT_FALSE(instrument_currency(Ticker::symbol("ZZZZ")).has_value());
  EXPECT_FALSE(point_value(Ticker::symbol("ZZ=H25")).has_value());  // a dated symbol of an unknown root
}

// A resolved instrument keeps the tables' tick sizes and answers every price
// as the tables do; a reference of its own is still asked at each price.
TEST_F(SampleIndex, ResolvedInstrumentsAnswerTickSizesAsTheTables) {
  class FixedTicks final : public InstrumentReference {
   public:
    // Gives 0.125 above 100 and nothing otherwise, which sets it apart from the tables. At
    // infinity it answers 0.125 where a tick rule gives nothing, and NaN fails the comparison and
    // yields no value.
    std::optional<double> tick_size_at(const Ticker&, double price) const override {
      return price > 100 ? std::optional(0.125) : std::nullopt;
    }
  };
  const auto own = std::make_shared<FixedTicks>();
  // Covers several price bands, then the inputs a tick rule refuses: zero, a negative price, NaN
  // and infinity.
  const double prices[] = {0.3, 0.5, 1.0, 15.0, 42.0, 250.0, 12345.0, 0.0, -1.0,
                           std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (const Ticker& ticker : {Ticker::symbol("SYM"), Ticker::symbol("8801.HK"),
                               Ticker(FutuSecurity{FutuMarket::HK, "08801", std::nullopt}), Ticker::symbol("ES=F"),
                               Ticker::symbol("ES=Z26"), Ticker::symbol("HSI=M25.HK"), Ticker::symbol("ZZZZ"),
                               Ticker(IbContract{"ES", 900201, "FUT", "CME", "USD", std::nullopt})}) {
    SCOPED_TRACE(ticker.diagnostic());
    const Instrument resolved = Instrument::resolve(ticker);
    // The copy must bring along the tick sizes kept at resolving, so it is checked at the same
    // prices as its source.
    const Instrument copied = resolved;
    const Instrument asking = Instrument::resolve(ticker, own);
    for (const double price : prices) {
      SCOPED_TRACE(price);
      // Compares optionals, so a price without an answer must have none on both sides. ZZZZ, which
      // is not in the index, exercises that at each price.
      EXPECT_EQ(resolved.tick_size_at(price), tick_size_at(ticker, price));
      EXPECT_EQ(copied.tick_size_at(price), tick_size_at(ticker, price));
      EXPECT_EQ(asking.tick_size_at(price), own->tick_size_at(ticker, price));
    }
  }
}

}  // namespace
}  // namespace zir
