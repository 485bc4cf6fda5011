// The tool argument helpers: dates, timeframes, scripts and the files they
// may come from, paths, number series, commissions and provider checks.
#include "zir/toolserver/argument_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "zir/array/array.h"
#include "zir/toolserver/tool_error.h"
#include "zir/value/value.h"

namespace {

using namespace zir::toolserver;
using zir::BarSize;
using zir::make_utc;

// Checks how the tool argument helpers turn caller text into typed values, or into refusals whose
// wording is part of the contract. error_of folds a call into one string, "ok" or the ToolError
// chain, so successes and refusals compare alike; an exception of another type passes through and
// fails the test. The script tests work in a scratch folder where "work" is the one allowed root
// and "outside" lies beside it. Several tests change HOME or the working folder for the whole
// process and put it back, so they must not run beside other code in the process that reads them.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
    return "ok";
  } catch (const ToolError& error) {
    return error.chain();
  }
}

TEST(ParseDate, AcceptsTodayRfc3339AndCalendarDates) {
  // The time of day is not midnight, so a helper that handed now back unchanged for TODAY or
  // Latest would fail: both must give 2024-03-05 00:00.
  const zir::UtcDateTime now = make_utc(2024, 3, 5, 17, 45, 12);
  struct Case {
    const char* text;
    zir::UtcDateTime expected;
  };
  // Keywords match in either case, and an offset is taken off to reach UTC: 15:30 at +02:00 is
  // 13:30. The fraction .25 becomes 250,000,000 ns, and a month or day may lack its leading zero.
  const Case cases[] = {
      {"TODAY", make_utc(2024, 3, 5)},
      {"Latest", make_utc(2024, 3, 5)},
      {"2024-03-05T15:30:00+02:00", make_utc(2024, 3, 5, 13, 30)},
      {"2024-03-05T15:30:00.25Z", make_utc(2024, 3, 5, 15, 30, 0, 250'000'000)},
      {"2024-03-05", make_utc(2024, 3, 5)},
      {"2024-3-5", make_utc(2024, 3, 5)},
      // The first and last whole days an instant holds.
      {"1677-09-22", make_utc(1677, 9, 22)},
      {"2262-04-11", make_utc(2262, 4, 11)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_date(c.text, now), c.expected) << c.text;
  // Days past those would wrap round to a time centuries away.
  const char* invalid[] = {"2024-02-30", "05/03/2024", " 2024-03-05", "today ",     "",
                           "2024-03",    "2262-04-12", "2300-01-01",  "1677-09-21", "1500-01-01"};
  for (const char* text : invalid) {
    const std::string message = error_of([&] { parse_date(text, now); });
    // rfind from position 0 can match only at the start, so this is a prefix test: the parser's
    // own reason after the colon is left open. Unlike bar sizes, dates are not trimmed, so "
    // 2024-03-05" and "today " are refused.
    EXPECT_EQ(message.rfind("Invalid date '" + std::string(text) + "'. Expected YYYY-MM-DD or RFC3339.: ", 0), 0u)
        << message;
  }
}

TEST(ParseBarSize, KnowsTheFixedSpellingsOnly) {
  struct Case {
    const char* text;
    BarSize::Kind kind;
  };
  // Blanks around the text and its case are ignored. That makes "1M" one minute, while a month
  // needs "1MO" or the word.
  const Case cases[] = {
      {" 15MIN ", BarSize::Kind::Minute15}, {"1M", BarSize::Kind::Minute1},     {"1MO", BarSize::Kind::Monthly},
      {"minute", BarSize::Kind::Minute1},   {"5-minute", BarSize::Kind::Minute5}, {"30mn", BarSize::Kind::Minute30},
      {"hour", BarSize::Kind::Hour1},       {"4-hour", BarSize::Kind::Hour4},   {"1d", BarSize::Kind::Daily},
      {"Weekly", BarSize::Kind::Weekly},    {"month", BarSize::Kind::Monthly},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_bar_size(c.text).kind(), c.kind) << c.text;
  const std::string tail = "'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly";
  // The spellings are a fixed list, not a number followed by a unit: "1h" and "4h" are known, "2h"
  // is not. The refused text is quoted as it was given, so an empty one leaves nothing between the
  // quotes.
  EXPECT_EQ(error_of([] { parse_bar_size("2h"); }), "Invalid timeframe '2h" + tail);
  EXPECT_EQ(error_of([] { parse_bar_size(""); }), "Invalid timeframe '" + tail);
  for (const char* text : {"minutes", "hourly", "1day", "d", "w", "5 min"}) {
    EXPECT_NE(error_of([&] { parse_bar_size(text); }), "ok") << text;
  }
}

// A scratch folder standing in for the working folder, with a sibling
// folder outside it.
class ScriptFilesTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array. The root
  // is stored in canonical form because the temporary folder may itself be reached through a link,
  // and a resolved file path would then not lie under the unresolved root.
  ScriptFilesTest() {
    char pattern[] = "/tmp/zir_scripts_XXXXXX";
    base = ::mkdtemp(pattern);
    std::filesystem::create_directories(base / "work" / "sub");
    std::filesystem::create_directories(base / "outside");
    files.roots = {std::filesystem::canonical(base / "work")};
  }
  ~ScriptFilesTest() override { std::filesystem::remove_all(base); }

  // The path is relative to base, not to the root, so callers start it with "work/" or "outside/".
  // Its folder must exist already, since ofstream creates no folders and a failed open goes
  // unnoticed here. The temporary stream closes at the end of its statement, so the text is on
  // disk before the path is returned.
  std::string write(const std::filesystem::path& relative, const std::string& text) {
    std::ofstream(base / relative, std::ios::binary) << text;
    return (base / relative).string();
  }

  // Returns the script text on success, and marks a failure with "error: " to tell the two apart.
  // files is read at each call, so a test can change the size limit between loads.
  std::string load(const std::string& named) {
    try {
      return load_script(named, files);
    } catch (const ToolError& error) {
      return "error: " + error.chain();
    }
  }

  std::filesystem::path base;
  ScriptFiles files;
};

TEST_F(ScriptFilesTest, ReadsAllowedFilesAndNothingElse) {
  const std::string inside = write("work/sub/a.zir", "Buy = C > O;\n");
  EXPECT_EQ(load(inside), "Buy = C > O;\n");
  // Outside every root: not read; the name then is neither a library script
  // nor inline text.
  const std::string outside = write("outside/b.zir", "Sell = 1;\n");
  EXPECT_EQ(load(outside), "error: ZIR script not found: " + outside + ". (tried file path, script library, and inline)");
  // A link inside a root that leads outside it is judged by where it leads.
  std::filesystem::create_symlink(base / "outside" / "b.zir", base / "work" / "link.zir");
  EXPECT_EQ(load((base / "work" / "link.zir").string()).rfind("error: ZIR script not found", 0), 0u);
  // As plain text this path starts with the root, but once ".." is resolved it names
  // outside/b.zir. Comparing unresolved prefixes would let it in.
  const std::string climbing = (base / "work" / ".." / "outside" / "b.zir").string();
  EXPECT_EQ(load(climbing).rfind("error: ZIR script not found", 0), 0u);
  // Too large, or not a regular file.
  files.max_file_bytes = 8;
  // The file holds 13 bytes, over the limit of 8. It is passed over like a file outside the roots,
  // and its name then fails as a library script and as inline text.
  EXPECT_EQ(load(inside).rfind("error: ZIR script not found", 0), 0u);
  EXPECT_EQ(load((base / "work" / "sub").string()).rfind("error: ZIR script not found", 0), 0u);
  // A file that may be read but cannot be: its read error, not "not found".
  files.max_file_bytes = 1 << 20;
  // The superuser can read a file whatever its mode bits say, so the refusal below would not
  // occur.
  if (::geteuid() != 0) {
    ::chmod(inside.c_str(), 0);
    EXPECT_EQ(load(inside), "error: Permission denied");
  }
}

// Inside the roots, only files named as scripts are opened: any other name
// (settings, credentials, dot-files) is never read, only taken as text.
TEST_F(ScriptFilesTest, OnlyFilesNamedAsScriptsAreRead) {
  // The marker stands in the content and in none of the paths, so finding it in a result proves
  // that the file was read.
  const std::string secret = "Buy = 1; // SECRET-CONTENT\n";
  struct Case {
    const char* file;
    bool read;
  };
  // The last extension decides, in any case: "B.ZIR" is read, "x.zir.txt" is not. A leading dot
  // rules a file out even when it ends in .zir, and "zir" alone has no extension.
  const Case cases[] = {
      {"work/a.zir", true},           {"work/B.ZIR", true},         {"work/c.Zir", true},
      {"work/.hidden.zir", false},    {"work/.zir", false},         {"work/auth.json", false},
      {"work/config.toml", false},    {"work/.env", false},         {"work/x.zir.txt", false},
      {"work/zir", false},            {"work/sub/notes.txt", false},
  };
  for (const Case& c : cases) {
    // Each file really exists with readable content, so a "not found" answer comes from its name
    // and not from a missing file.
    const std::string path = write(c.file, secret);
    const std::string loaded = load(path);
    if (c.read) {
      EXPECT_EQ(loaded, secret) << c.file;
    } else {
      EXPECT_EQ(loaded.find("SECRET-CONTENT"), std::string::npos) << c.file;
      EXPECT_EQ(loaded, "error: ZIR script not found: " + path + ". (tried file path, script library, and inline)")
          << c.file;
    }
  }
  // A link named as a script is judged by the name of the file it leads to.
  std::filesystem::create_symlink(base / "work" / "auth.json", base / "work" / "looks.zir");
  // Needs the work/auth.json written by the loop above; with a dangling link this check would pass
  // without testing anything.
  EXPECT_EQ(load((base / "work" / "looks.zir").string()).find("SECRET-CONTENT"), std::string::npos);

  // "~/" is the home directory.
  const char* old_home = std::getenv("HOME");
  // Copied, because setenv may invalidate the text that getenv points to. Afterwards old_home
  // serves only to tell an unset HOME from an empty one.
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", (base / "work").c_str(), 1);
  // HOME is now the allowed root, so the expanded path lies inside it and the name rule still
  // applies. These are EXPECT checks because a failed ASSERT would return before HOME is put back.
  EXPECT_EQ(load("~/a.zir"), secret);
  EXPECT_EQ(load("~/auth.json").find("SECRET-CONTENT"), std::string::npos);
  if (old_home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(ScriptFilesTest, FallsBackToTheLibraryAndInlineText) {
  struct Case {
    const char* named;
    bool found;
  };
  const Case cases[] = {
      {"Buy = C > O;", true},             // one line with ";" that parses
      {"Buy = C > O", false},             // no ";": not inline
      {"Buy = ( ;", true},                // does not parse: its syntax error is the answer
      {"odd;name.zir", false},            // a script file that is not there
      {"not a script\nat all (", true},   // a line break: inline, unparsed
  };
  for (const Case& c : cases) {
    const std::string text = load(c.named);
    if (c.found) {
      // Inline text comes back unchanged, whether or not it parses.
      EXPECT_EQ(text, c.named);
    } else {
      EXPECT_EQ(text, "error: ZIR script not found: " + std::string(c.named) +
                          ". (tried file path, script library, and inline)");
    }
  }
  // Inline text has the size limit of a script file: past it the script is
  // refused with its size.
  files.max_file_bytes = 64;
  // The first line is 13 bytes with its line break, so 51 blanks bring the text to exactly 64: the
  // limit itself is still allowed.
  const std::string at_limit = "Buy = C > O;\n" + std::string(64 - 13, ' ');
  EXPECT_EQ(load(at_limit), at_limit);
  // These are 65, 209 and 208 bytes long. The last has no line break, so text recognised by its
  // ";" is held to the limit as well.
  for (const std::string& large :
       {at_limit + " ", "Buy = 1;\n" + std::string(200, 'x'), "Buy = 1;" + std::string(200, ' ')}) {
    EXPECT_EQ(load(large),
              "error: ZIR script is larger than 64 bytes: " + std::to_string(large.size()) + " bytes given inline")
        << large.size();
  }
  // Back to 1 MiB (1,048,576 bytes), so the 64-byte limit plays no part in the library lookup
  // below.
  files.max_file_bytes = 1 << 20;
  const std::string library = load("indicators/Oscillators/RSI");
  EXPECT_EQ(library.rfind("error:", 0), std::string::npos) << library;
  EXPECT_FALSE(library.empty());
}

TEST(ScriptFiles, RootsAreTheWorkingFolderHomeQuenlorAndConfiguredFolders) {
  char pattern[] = "/tmp/zir_roots_XXXXXX";
  const std::filesystem::path base = ::mkdtemp(pattern);
  std::filesystem::create_directories(base / "home" / ".quenlor");
  std::filesystem::create_directories(base / "extra");
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", (base / "home").c_str(), 1);
  ServerConfig config;
  // base/missing is not created, and must be left out of the roots without an error.
  config.script_dirs = {base / "extra", base / "missing"};
  // HOME and the working folder are looked up during this call, so HOME can be restored before the
  // results are checked.
  const ScriptFiles files = ScriptFiles::for_config(config);
  if (old_home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  // The order counts, since whole vectors are compared. The first entry also assumes that the
  // tests are not started from "/".
  const std::vector<std::filesystem::path> expected = {std::filesystem::canonical(std::filesystem::current_path()),
                                                       std::filesystem::canonical(base / "home" / ".quenlor"),
                                                       std::filesystem::canonical(base / "extra")};
  EXPECT_EQ(files.roots, expected);

  // Started from the file-system root, the working folder allows nothing.
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path("/");
  const ScriptFiles from_root = ScriptFiles::for_config(ServerConfig{});
  std::filesystem::current_path(working);
  // Other roots, such as the folder under HOME, may remain, so the check is just that none of them
  // is "/". An empty list passes too.
  for (const auto& root : from_root.roots) EXPECT_NE(root, std::filesystem::path("/"));
  std::filesystem::remove_all(base);
}

TEST(Paths, TildeExpansionAndTheSymbolIndex) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(expand_tilde_path("~"), "/home/ann");
  EXPECT_EQ(expand_tilde_path("~/x/y"), "/home/ann/x/y");
  EXPECT_EQ(expand_tilde_path("/tmp/~/x"), "/tmp/~/x");
  // Only "~" alone or a leading "~/" is expanded; "~bob" is not looked up as a user's home.
  EXPECT_EQ(expand_tilde_path("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_tilde_path("rel/~"), "rel/~");
  ::unsetenv("QUENLOR_SYMBOL_INDEX_FILE");
  EXPECT_EQ(symbol_index_path(), "/home/ann/.quenlor/symbol_search_index.json");
  ::setenv("QUENLOR_SYMBOL_INDEX_FILE", "~/idx.json", 1);
  // The variable takes effect on the next call, so the path is not kept from the first one, and
  // its value gets the same tilde expansion.
  EXPECT_EQ(symbol_index_path(), "/home/ann/idx.json");
  ::unsetenv("QUENLOR_SYMBOL_INDEX_FILE");
  if (old_home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(NonEmptyString, TrimsAndDropsBlankText) {
  EXPECT_EQ(non_empty_string(std::nullopt), std::nullopt);
  // Blank text counts as absent, so a caller has one empty case to handle instead of two.
  EXPECT_EQ(non_empty_string(" \t\n"), std::nullopt);
  EXPECT_EQ(non_empty_string("  SPY "), "SPY");
}

TEST(ValueArray, ReadsOneAndTwoDimensionalArraysOnly) {
  using zir::Array;
  const std::vector<double> values{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(value_array_to_f64_vec(zir::Value(Array::from_vector(std::vector<double>(values), zir::Shape{6}))),
            values);
  // A 2 by 3 array gives its six numbers in the order they were stored, and the whole numbers
  // below become doubles.
  EXPECT_EQ(value_array_to_f64_vec(zir::Value(Array::from_vector(std::vector<double>(values), zir::Shape{2, 3}))),
            values);
  EXPECT_EQ(value_array_to_f64_vec(zir::Value(Array::from_vector(std::vector<std::int64_t>{7, 8}, zir::Shape{2}))),
            (std::vector<double>{7, 8}));
  EXPECT_EQ(error_of([] { value_array_to_f64_vec(zir::Value(1.5)); }), "Expected array value: Cannot convert to array");
  // 2 * 3 * 4 = 24 values fill the shape, so the array is well formed and it is the third
  // dimension that is refused.
  EXPECT_EQ(error_of([] {
              value_array_to_f64_vec(
                  zir::Value(Array::from_vector(std::vector<double>(24, 0.0), zir::Shape{2, 3, 4})));
            }),
            "Unsupported array dims [2, 3, 4]");
}

TEST(Commission, AppendsThreeLinesWithTheShortestNumberText) {
  // The script does not end in a line break, so one is put in before the comment line; otherwise
  // that comment would run on from the last statement.
  EXPECT_EQ(apply_commission_per_contract("Buy = 1;", 2.5),
            "Buy = 1;\n// Resolved futures commission: per contract per order side\n"
            "SetOption(\"CommissionMode\", 3);\nSetOption(\"CommissionAmount\", 2.5);\n");
  struct Case {
    double value;
    const char* text;
  };
  // A whole amount past 2^63 - 1 keeps a point: without one the parser
  // takes it as a whole number it cannot hold.
  const Case cases[] = {{3.0, "3"},
                        {0.85, "0.85"},
                        {0.0, "0"},
                        {-0.0, "0"},
                        {1e-7, "0.0000001"},
                        {9e18, "9000000000000000000"},
                        {1e20, "100000000000000000000.0"}};
  // Amounts are written without an exponent, so 1e-7 becomes 0.0000001, and -0.0 loses its sign.
  // 9e18 is below 2^63 - 1 (about 9.22e18) and stays whole, while 1e20 is above it and gets ".0".
  for (const Case& c : cases) {
    const std::string out = apply_commission_per_contract("", c.value);
    EXPECT_TRUE(out.ends_with("SetOption(\"CommissionAmount\", " + std::string(c.text) + ");\n")) << out;
  }
  // 1e100 is finite and positive but refused with the same words, so there is also an upper bound,
  // somewhere above the 1e20 accepted earlier.
  for (double bad : {-0.01, std::nan(""), std::numeric_limits<double>::infinity(), 1e100}) {
    EXPECT_EQ(error_of([&] { apply_commission_per_contract("", bad); }),
              "commission_per_contract must be finite and nonnegative")
        << bad;
  }
}

TEST(Commission, PerContractNeedsAFuturesOnlyUniverse) {
  const std::string refused =
      "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point costs "
      "for mixed portfolios";
  const zir::Ticker future(zir::IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt});
  const zir::Ticker stock = zir::Ticker::symbol("AAPL");
  // An empty list holds no ticker that is not a future, so a plain "all are futures" test would
  // accept it; it has to be refused separately.
  EXPECT_EQ(error_of([] { validate_futures_commission_universe({}); }), refused);
  const std::vector<zir::Ticker> mixed{future, stock};
  EXPECT_EQ(error_of([&] { validate_futures_commission_universe(mixed); }), refused);
  const std::vector<zir::Ticker> futures{future};
  EXPECT_EQ(error_of([&] { validate_futures_commission_universe(futures); }), "ok");
}

TEST(IntradayProvider, OnlyTheDefaultProviderRefusesIntradayBars) {
  // The escape \xE2\x80\x94 is an em dash in UTF-8. A hex escape swallows every hex digit after
  // it, so the blank before "do" is what ends it.
  const std::string refused =
      "Intraday timeframe '1h' was requested but no live intraday data provider is connected (the default 'vesko' "
      "provider only serves daily bars). STOP and ask the user to connect IB TWS or Futu OpenD before retrying with "
      "provider=\"tws\" or provider=\"futu\" \xE2\x80\x94 do not fall back to daily data or another workaround "
      "without the user's explicit approval.";
  EXPECT_EQ(error_of([] { require_live_provider_for_intraday("vesko", "1h", BarSize::Kind::Hour1); }), refused);
  EXPECT_EQ(error_of([] { require_live_provider_for_intraday("vesko", "daily", BarSize::Kind::Daily); }), "ok");
  EXPECT_EQ(error_of([] { require_live_provider_for_intraday("tws", "1m", BarSize::Kind::Minute1); }), "ok");
  // The provider name is compared with its case, so "Vesko" is not taken for the default provider.
  EXPECT_EQ(error_of([] { require_live_provider_for_intraday("Vesko", "1h", BarSize::Kind::Hour1); }), "ok");
  // A size built from a number of minutes counts as intraday too, not just the named kinds.
  EXPECT_NE(error_of([] { require_live_provider_for_intraday("vesko", "3m", BarSize::minutes(3)); }), "ok");
}

}  // namespace
