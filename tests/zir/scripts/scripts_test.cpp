/*
 * Tests how scripts are looked up, grouped, merged and loaded from embedded files. The fixture
 * cases use a default-built Scripts, which holds the built-in library, and pin its keys, group
 * sizes and some of its text, so adding, renaming or removing a script means updating the
 * expectations here. The last cases build small file trees by hand to check how paths turn into
 * keys and how bad bytes are handled. Errors are caught and returned as values so that their kind
 * and message can be compared.
 */
#include "zir/scripts/scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zir {
namespace {

// A view, not a copy; the literals passed to it live for the whole program, so static tables may
// hold the result.
std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Returns a copy of the error so the caller can check it after the handler ends. Exceptions of
// other types pass through.
template <class F>
ScriptError catch_script_error(F&& call) {
  try {
    call();
  } catch (const ScriptError& error) {
    return error;
  }
  // The failure is recorded here because the placeholder returned next could satisfy a caller's
  // checks: a lookup of "" expects exactly NotFound with an empty detail.
  ADD_FAILURE() << "no ScriptError thrown";
  return ScriptError::not_found("");
}

// Takes a copy, so the caller's list is untouched. Order is by byte, with capitals before lower
// case: "WatchlistData" comes before "mtf_resonance_1min".
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// The built-in library.

class BuiltInLibrary : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so every case starts with its own
  // library.
  const Scripts scripts;
};

TEST_F(BuiltInLibrary, GetReturnsTheScriptByExactKey) {
  const std::string rsi = scripts.get("indicators/Oscillators/RSI");
  EXPECT_NE(rsi.find("RSI(price, period)"), std::string::npos);

  // Near misses: with the extension, in the wrong case, without the folders, and empty. Each must
  // fail and report the key exactly as it was asked for.
  for (const std::string key : {"indicators/Oscillators/RSI.zir", "indicators/oscillators/rsi", "RSI", ""}) {
    const ScriptError error = catch_script_error([&] { scripts.get(key); });
    EXPECT_EQ(error.kind(), ScriptError::Kind::NotFound);
    EXPECT_EQ(error.detail(), key);
    EXPECT_EQ(std::string(error.what()), "Script not found: " + key);
  }
}

// The groups checked below add up to this: 3 charts, 28 indicators, 7 systems and 5 tests.
TEST_F(BuiltInLibrary, HoldsFortyThreeScripts) { EXPECT_EQ(scripts.keys().size(), 43u); }

// The folder below the group becomes the map key, and the names under it carry neither path nor
// extension. The sizes 9, 9, 4, 2 and 4 make the 28 indicators.
TEST_F(BuiltInLibrary, IndicatorGroupsAndTheirSizes) {
  const Scripts::GroupMap groups = scripts.list_group("indicators");
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(sorted(groups.at("Moving_Average")),
            (std::vector<std::string>{"AMA", "AMA2", "DEMA", "EMA", "HMA", "MA", "TEMA", "WILDERS", "WMA"}));
  EXPECT_EQ(sorted(groups.at("Oscillators")), (std::vector<std::string>{"CCI", "MACD", "MFI", "RMI", "ROC", "RSI",
                                                                        "Stochastic", "TRIX", "Ultimate"}));
  EXPECT_EQ(sorted(groups.at("Trend")), (std::vector<std::string>{"ADX", "MDI", "PDI", "SAR"}));
  EXPECT_EQ(sorted(groups.at("Volatility")), (std::vector<std::string>{"ATR", "BollingerBand"}));
  EXPECT_EQ(sorted(groups.at("Volume")), (std::vector<std::string>{"AccDist", "NVI", "OBV", "PVI"}));
}

// Scripts directly inside a group have no folder to name their sub-group, so they are collected
// under the empty string.
TEST_F(BuiltInLibrary, FlatGroupsHaveOneUnnamedSubGroup) {
  // Names must be listed in byte order, since they are compared with sorted output.
  const struct {
    std::string group;
    std::vector<std::string> names;
  } cases[] = {
      {"charts", {"Candles", "Heikin_Ashi", "Line"}},
      {"systems",
       {"BuyAndHoldETF", "MACDSignal", "MACrossover", "WatchlistData", "mtf_resonance_1min",
        "mtf_resonance_1min_active", "mtf_resonance_1min_ha"}},
      {"tests",
       {"CompositeFunctionsTest", "ExploreFunctionsTest", "StopPrecedenceTest", "TrailRatchetTest",
        "VolatileLossRatchetTest"}},
  };
  for (const auto& c : cases) {
    const Scripts::GroupMap groups = scripts.list_group(c.group);
    ASSERT_EQ(groups.size(), 1u) << c.group;
    // Stops before at(""), which would throw and lose the group's name from the report.
    ASSERT_TRUE(groups.count("")) << c.group;
    EXPECT_EQ(sorted(groups.at("")), c.names) << c.group;
  }
}

// A group must be given as its bare name, and the empty string does not mean all groups. No match
// gives an empty map, not an error.
TEST_F(BuiltInLibrary, UnknownGroupsAndTrailingSlashMatchNothing) {
  EXPECT_TRUE(scripts.list_group("nothing").empty());
  EXPECT_TRUE(scripts.list_group("indicators/").empty());
  EXPECT_TRUE(scripts.list_group("").empty());
}

// Maps a short name to its full key. Its 28 entries equal the sum of the indicator groups, so no
// short name is used twice; a repeated one would leave fewer.
TEST_F(BuiltInLibrary, IndicatorNameMap) {
  const auto names = scripts.get_indicator_name_map();
  EXPECT_EQ(names.size(), 28u);
  EXPECT_EQ(names.at("RSI"), "indicators/Oscillators/RSI");
  EXPECT_EQ(names.at("BollingerBand"), "indicators/Volatility/BollingerBand");
  EXPECT_EQ(names.at("WILDERS"), "indicators/Moving_Average/WILDERS");
}

// Each key has its own counter, starting at 1 even for a key used once, so the result has
// Candles1, RSI1 and RSI2. The same numbered name appears in the section list and in the marker
// line.
TEST_F(BuiltInLibrary, MergeNumbersRepeatedKeys) {
  const std::string candles = scripts.get("charts/Candles");
  const std::string rsi = scripts.get("indicators/Oscillators/RSI");
  const MergedScript merged =
      scripts.merge({"charts/Candles", "indicators/Oscillators/RSI", "indicators/Oscillators/RSI"});
  EXPECT_EQ(merged.sections, (std::vector<std::string>{"charts/Candles1", "indicators/Oscillators/RSI1",
                                                       "indicators/Oscillators/RSI2"}));
  EXPECT_EQ(merged.text, "_SECTION_BEGIN(\"charts/Candles1\");\n" + candles + "\n_SECTION_END();\n\n" +
                             "_SECTION_BEGIN(\"indicators/Oscillators/RSI1\");\n" + rsi + "\n_SECTION_END();\n\n" +
                             "_SECTION_BEGIN(\"indicators/Oscillators/RSI2\");\n" + rsi + "\n_SECTION_END();\n\n");
}

TEST_F(BuiltInLibrary, MergeOfNothingIsEmpty) {
  const MergedScript merged = scripts.merge({});
  EXPECT_EQ(merged.text, "");
  EXPECT_TRUE(merged.sections.empty());
}

// Two keys are unknown; the error names the earlier one, so keys are resolved in the order given.
TEST_F(BuiltInLibrary, MergeStopsAtTheFirstUnknownKey) {
  const ScriptError error =
      catch_script_error([&] { scripts.merge({"charts/Candles", "charts/Nope", "charts/Also_Nope"}); });
  EXPECT_EQ(error.kind(), ScriptError::Kind::NotFound);
  EXPECT_EQ(std::string(error.what()), "Script not found: charts/Nope");
}

TEST_F(BuiltInLibrary, BuyAndHoldCarriesTheInitialEquityMarkerLine) {
  // The newlines in the pattern require the marker to be a whole line, so indentation or another
  // amount would fail.
  const std::string text = scripts.get("systems/BuyAndHoldETF");
  EXPECT_NE(text.find("\ninitialEquity = 100000; // __INITIAL_EQUITY__\n"), std::string::npos);
}

TEST_F(BuiltInLibrary, WatchlistDataDefinesItsColumns) {
  const std::string text = scripts.get("systems/WatchlistData");
  for (const std::string column : {"price", "change1D", "change5D", "change20D", "trend60D", "volume60D",
                                   "relativeStrength5D", "cs", "sm", "ml"}) {
    // Searched with its quotes, so that a short name such as "cs" or "sm" cannot match inside a
    // longer word.
    EXPECT_NE(text.find("\"" + column + "\""), std::string::npos) << column;
  }
  EXPECT_NE(text.find("Foreign(\"SPY\", \"C\")"), std::string::npos);
}

// An unknown key is reported as NotFound here too, the same kind that get gives.
TEST_F(BuiltInLibrary, UnknownKeyForParamsIsNotFound) {
  const ScriptError error = catch_script_error([&] { scripts.get_script_params("indicators/Nope"); });
  EXPECT_EQ(error.kind(), ScriptError::Kind::NotFound);
}

// ---------------------------------------------------------------------------
// Loading a tree.

TEST(LoadDirRecursive, KeysComeFromEachFilesCompletePath) {
  // Just the last extension is removed: "a.b.zir" becomes "a.b", and a name without one stays
  // whole.
  static const EmbeddedFile kTopFiles[] = {
      {"readme", bytes("no extension")},
      {"a.b.zir", bytes("two dots")},
  };
  // Both files reduce to the key "group/sub/X", and the later one wins, so four files give three
  // entries.
  static const EmbeddedFile kInnerFiles[] = {
      {"group/sub/X.zir", bytes("x")},
      {"group/sub/X.txt", bytes("replaces x")},
  };
  // Directory and file paths are written from the root, not relative to their parent; joining them
  // again would double the folders in the key.
  static const EmbeddedDir kSub[] = {{"group/sub", kInnerFiles, {}}};
  static const EmbeddedDir kGroup[] = {{"group", {}, kSub}};
  const EmbeddedDir root{"", kTopFiles, kGroup};

  Scripts::ScriptMap map;
  Scripts::load_dir_recursive(root, "", map);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("readme"), "no extension");
  EXPECT_EQ(map.at("a.b"), "two dots");
  EXPECT_EQ(map.at("group/sub/X"), "replaces x");
}

// A bad path drops the file, as it can give no key, while bad contents keep the key with empty
// text. Valid non-ASCII text passes in both places.
TEST(LoadDirRecursive, InvalidUtf8PathIsSkippedAndInvalidContentsStoredEmpty) {
  static const std::string kBadPath = std::string("bad\xff") + ".zir";
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. The valid "ok" before it is not
  // kept either.
  static const unsigned char kBadContents[] = {'o', 'k', 0xC3, 0x28};
  static const EmbeddedFile kFiles[] = {
      {kBadPath, bytes("skipped")},
      {"good.zir", std::span<const unsigned char>(kBadContents)},
      {"caf\xc3\xa9.zir", bytes("caf\xc3\xa9")},
  };
  const EmbeddedDir root{"", kFiles, {}};
  const Scripts scripts(root);
  EXPECT_EQ(scripts.keys().size(), 2u);
  EXPECT_EQ(scripts.get("good"), "");
  EXPECT_EQ(scripts.get("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace zir
