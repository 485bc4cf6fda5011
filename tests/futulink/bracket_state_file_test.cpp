// futu-brackets.json: its exact layout, what its reader takes and refuses,
// and how it is written (private, whole or not at all).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "futulink/bracket/registry.h"
#include "futulink/bracket/state_file.h"
#include "futulink_test_support.h"

namespace {

namespace fs = std::filesystem;
using futulink::LiveBracketRegistry;
using futulink_test::order_id;
using futulink_test::slurp;
using testing::HasSubstr;

// Both keys are written even when their lists are empty. The same text serves as the expected
// output and as input for the reader.
constexpr const char* kEmpty = "{\n  \"seen_fill_ids\": [],\n  \"brackets\": []\n}";

// A bracket record with the given `state` and further members.
std::string file_with(const std::string& bracket_members, const std::string& state_members = "") {
  // The state members go in before the closing brace of the state, the bracket members after it,
  // so each non-empty argument must begin with its own comma. The base text leaves out the exit
  // quantities and the list of fill ids and is still accepted.
  return R"({"brackets":[{"run_key":"r7:AAPL","state":{"has_tp":false,"has_sl":true,"parent_filled":5,)"
         R"("tp_filled":0,"sl_filled":0,"tp_armed":0,"sl_armed":5,"terminated":false)" +
         state_members + "}" + bracket_members + "}]}";
}

// The account id is 2^64 - 1, the largest unsigned 64-bit value. A reader that went through a
// double would round it, so it shows that ids are read as integers.
const std::string kSpec =
    R"({"header":{"trd_env":1,"acc_id":18446744073709551615,"trd_market":2},"trd_side":2,"order_type":3,)"
    R"("code":"AAPL","qty":5})";

// The fixture puts hand-written text where the registry keeps its file and loads it the ordinary
// way, so the tests cover opening and parsing together. Tests of the writer start from a home
// without a file, which loads as an empty registry.
class BracketStateFile : public testing::Test {
 protected:
  // Returns the result unopened, so that the caller decides whether a failure is expected.
  futulink::FutuResult<LiveBracketRegistry> load_text(const std::string& text) {
    home_.write(home_.brackets(), text);
    return LiveBracketRegistry::load_from_path(home_.brackets());
  }
  LiveBracketRegistry loaded(const std::string& text) {
    auto result = load_text(text);
    EXPECT_TRUE(result.ok()) << result.error();
    return std::move(result).value();
  }
  std::string refused(const std::string& text) {
    // The words "bracket registry" are the name that load errors use for this file; the cases
    // below compare the returned text with a part of the expected error.
    return futulink_test::refused_load<LiveBracketRegistry>(home_, home_.brackets(), "bracket registry", text);
  }

  futulink_test::StateHome home_;
};

TEST_F(BracketStateFile, AnEmptyRegistryIsExactlyFourLinesWithoutAFinalLineFeed) {
  auto registry = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  // Loading alone writes nothing, so a bracket is registered and removed again to make the
  // registry write its empty state.
  ASSERT_TRUE(registry.register_bracket("r7:AAPL", std::nullopt, std::nullopt).value());
  ASSERT_TRUE(registry.remove("r7:AAPL").value());
  EXPECT_EQ(slurp(home_.brackets()), kEmpty);
  EXPECT_TRUE(loaded(kEmpty).brackets().empty());
}

TEST_F(BracketStateFile, AFullBracketIsWrittenKeyByKeyAndReadsBackExactly) {
  auto registry = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  auto tp = futulink_test::take_profit();
  // 2^53 + 1 is the first whole number that a double cannot hold. Passed through one,
  // 9007199254740993 would come out as 9007199254740992.
  tp.header.acc_id = (std::uint64_t{1} << 53) + 1;
  tp.adjust_price = true;
  // The quotes and the line feed must be escaped in the file and come back unchanged.
  tp.remark = "quenlor:r7:AAPL:tp:\"1\"\n";
  ASSERT_TRUE(registry.register_bracket("r7:AAPL", tp, std::nullopt).value());
  // 2^63 + 7 is above the signed 64-bit range, so an id handled as signed would turn negative in
  // the file.
  ASSERT_TRUE(registry.record_parent_order("r7:AAPL", {(std::uint64_t{1} << 63) + 7, "FT-1"}).value());
  // The push has no extended id and still finds the parent through the number alone. It arms the
  // take profit with 100 before that leg has an order id, which is why the file shows tp_armed
  // 100.0 next to a null take_profit_id.
  ASSERT_TRUE(registry.on_fill_update("fill-b", {(std::uint64_t{1} << 63) + 7, std::nullopt}, 100).ok());
  const std::string text = slurp(home_.brackets());
  // The whole text is compared, so key order, indentation and number form are all fixed:
  // quantities and prices keep a decimal point, ids and enumerations do not, and absent values are
  // written as null instead of being left out.
  EXPECT_EQ(text, R"({
  "seen_fill_ids": [
    "fill-b"
  ],
  "brackets": [
    {
      "run_key": "r7:AAPL",
      "state": {
        "has_tp": true,
        "has_sl": false,
        "parent_filled": 100.0,
        "tp_filled": 0.0,
        "sl_filled": 0.0,
        "exit_filled": 0.0,
        "tp_armed": 100.0,
        "sl_armed": 0.0,
        "exit_armed": 0.0,
        "terminated": false
      },
      "take_profit": {
        "header": {
          "trd_env": 1,
          "acc_id": 9007199254740993,
          "trd_market": 2
        },
        "trd_side": 2,
        "order_type": 1,
        "code": "AAPL",
        "qty": 100.0,
        "price": 190.0,
        "adjust_price": true,
        "adjust_side_and_limit": null,
        "sec_market": null,
        "remark": "quenlor:r7:AAPL:tp:\"1\"\n",
        "time_in_force": 0,
        "fill_outside_rth": null,
        "aux_price": null,
        "trail_type": null,
        "trail_value": null,
        "trail_spread": null,
        "session": null
      },
      "stop_loss": null,
      "exit": null,
      "parent_id": {
        "order_id": 9223372036854775815,
        "order_id_ex": "FT-1"
      },
      "take_profit_id": null,
      "stop_loss_id": null,
      "exit_id": null,
      "standalone_protection": false
    }
  ]
})");
  const LiveBracketRegistry again = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  EXPECT_EQ(again.brackets(), registry.brackets());
  EXPECT_EQ(again.seen_fill_ids(), registry.seen_fill_ids());
}

TEST_F(BracketStateFile, WhatTheReaderTakes) {
  EXPECT_TRUE(loaded("{}").brackets().empty());
  EXPECT_TRUE(loaded(R"({"extra":[1,{"x":null}],"brackets":[]})").brackets().empty());
  {
    // Only run_key and state, the state without its exit quantities.
    const auto registry = loaded(file_with(R"(,"unknown":{"deep":[true]})"));
    // The state says has_sl is true while the record has no stop loss. The reader takes both as
    // they stand and does not check one against the other.
    const auto* bracket = registry.find("r7:AAPL");
    ASSERT_NE(bracket, nullptr);
    EXPECT_FALSE(bracket->take_profit || bracket->stop_loss || bracket->exit || bracket->parent_id ||
                 bracket->exit_id);
    EXPECT_FALSE(bracket->standalone_protection);
    EXPECT_EQ(bracket->state.exit_filled, 0.0);
    EXPECT_EQ(bracket->state.exit_armed, 0.0);
    EXPECT_EQ(bracket->state.parent_filled, 5.0);
  }
  {
    // A null id reads the same as a missing one, and a parent id may come without its extended
    // part.
    const auto registry = loaded(file_with(R"(,"exit_id":null,"stop_loss":)" + kSpec +
                                           R"(,"parent_id":{"order_id":18446744073709551615})"));
    const auto* bracket = registry.find("r7:AAPL");
    EXPECT_EQ(bracket->stop_loss->header.acc_id, 18446744073709551615ULL);
    EXPECT_EQ(bracket->stop_loss->qty, 5.0);
    EXPECT_EQ(bracket->parent_id, order_id(18446744073709551615ULL));
    EXPECT_FALSE(bracket->exit_id.has_value());
  }
  {
    // The later record of a run key wins; a fill id listed twice counts once.
    const auto registry = loaded(R"({"seen_fill_ids":["a","b","a"],"brackets":[)"
                                 R"({"run_key":"k:1","state":{"has_tp":false,"has_sl":false,"parent_filled":1,)"
                                 R"("tp_filled":0,"sl_filled":0,"tp_armed":0,"sl_armed":0,"terminated":false}},)"
                                 R"({"run_key":"k:1","state":{"has_tp":false,"has_sl":false,"parent_filled":2,)"
                                 R"("tp_filled":0,"sl_filled":0,"tp_armed":0,"sl_armed":0,"terminated":true}}]})");
    EXPECT_EQ(registry.brackets().size(), 1u);
    EXPECT_EQ(registry.find("k:1")->state.parent_filled, 2.0);
    // The repeated "a" keeps its first place, so the order is "a", "b" and not "b", "a".
    EXPECT_EQ(std::vector<std::string>(registry.seen_fill_ids().begin(), registry.seen_fill_ids().end()),
              (std::vector<std::string>{"a", "b"}));
  }
}

TEST_F(BracketStateFile, AnythingElseRefusesTheWholeLoadAndLeavesTheFileAlone) {
  // Each case pairs a text with a part of its error. Two are cut from valid text: 19 is the length
  // of the terminated member with its comma, and 12 that of "trd_side":2. A member that may be
  // missing may still not be null, as standalone_protection and exit_armed show. An integer field
  // refuses 1.0, and a list is not taken in place of an object.
  const futulink_test::RefusedFile cases[] = {
      {"", "EOF while parsing"},
      {"not json", "expected ident at line 1 column 2"},
      {R"({"brackets":[{"run_key":"r7:AAPL"}]})", "missing field `state`"},
      {file_with("").replace(file_with("").find(R"(,"terminated":false)"), 19, ""), "missing field `terminated`"},
      {file_with(R"(,"standalone_protection":null)"), "invalid type: null, expected a boolean"},
      {file_with(R"(,"take_profit":{"header":{"trd_env":1,"trd_market":2},"trd_side":2,"order_type":3,"code":"A","qty":1})"),
       "missing field `acc_id`"},
      {file_with(R"(,"take_profit":)" + std::string(kSpec).replace(kSpec.find(R"("trd_side":2)"), 12, R"("trd_side":1.0)")),
       "invalid type: floating point `1.0`, expected i32"},
      {file_with(R"(,"parent_id":{"order_id":-1})"), "expected u64"},
      {file_with(R"(,"run_key":"twice")"), "duplicate field `run_key`"},
      {file_with("", R"(,"exit_armed":null)"), "invalid type: null, expected f64"},
      {R"({"brackets":null})", "invalid type: null, expected a sequence"},
      {R"({"seen_fill_ids":[1]})", "expected a string"},
      {R"({"brackets":[["r7:AAPL",{}]]})", "invalid type: sequence, expected struct PersistedLiveBracket"},
      {file_with(R"(,"parent_id":[7,null])"), "invalid type: sequence, expected struct FutuOrderId"},
      {R"([[],[]])", "invalid type: sequence, expected struct PersistedBracketRegistry"},
      {"{} {}", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(refused(c.text), HasSubstr(c.error)) << c.text;
  }
  // Errors name where reading stopped.
  EXPECT_THAT(refused("{\n  \"brackets\": nul\n}"), HasSubstr("line 2 column"));
  // Not a file: refused too (only a missing file reads as empty).
  home_.block(home_.brackets());
  // Treating an unreadable path as empty would let the next write replace state that was not read,
  // so only absence counts as a fresh start.
  auto folder = LiveBracketRegistry::load_from_path(home_.brackets());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(),
            "cannot load persisted futu bracket registry " + home_.brackets().string() + ": Is a directory");
}

TEST_F(BracketStateFile, TheFirstWriteMakesPrivateFoldersAndAPrivateFile) {
  auto registry = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  // Loading must leave the disk untouched; the folders appear with the first write.
  EXPECT_FALSE(fs::exists(home_.runtime()));
  // With the mask cleared, the modes seen below are those the writer asked for. A strict mask
  // could otherwise hide a request that is too wide. The mask belongs to the whole process, so it
  // is put back before the first ASSERT, which could leave the test early.
  const mode_t mask = ::umask(0);
  const auto written = registry.register_bracket("r7:AAPL", std::nullopt, std::nullopt);
  ::umask(mask);
  ASSERT_TRUE(written.ok()) << written.error();
  // Both new levels are checked, since a private inner folder says nothing about the one above it.
  EXPECT_EQ(fs::status(home_.home() / ".quenlor").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(home_.runtime()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(home_.brackets()).permissions(), fs::perms(0600));
}

TEST_F(BracketStateFile, AFailedRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
  auto registry = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  ASSERT_TRUE(registry.register_bracket("r7:AAPL", std::nullopt, std::nullopt).value());
  const std::string before = slurp(home_.brackets());
  // A folder where the file should go: no file can be renamed over it.
  fs::rename(home_.brackets(), home_.runtime() / "saved");
  // Even an empty folder is enough, because a file cannot be renamed over a folder. The earlier
  // file was moved to "saved" so that its content can still be compared at the end.
  fs::create_directory(home_.brackets());
  const auto failed = registry.register_bracket("r8:AAPL", std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "failed to persist " + home_.brackets().string() + ": Is a directory");
  EXPECT_EQ(registry.find("r8:AAPL"), nullptr);
  std::vector<std::string> names;
  // The order of a directory listing is not specified, so the names are collected first and
  // compared without regard to order. A temporary file left behind would appear as a third name.
  for (const auto& entry : fs::directory_iterator(home_.runtime())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, testing::UnorderedElementsAre("saved", "futu-brackets.json"));
  EXPECT_EQ(slurp(home_.runtime() / "saved"), before);
}

TEST_F(BracketStateFile, EveryWriteHoldsExactlyWhatAFreshEncodingOfTheRegistryGives) {
  // Writes reuse the texts of unchanged brackets and fill ids: whatever the
  // operations, failed writes included, the file is what encoding the
  // registry afresh gives.
  auto registry = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  // The lambda captures by reference and encodes the registry as it is at each call, with none of
  // the texts kept between writes.
  const auto fresh = [&] { return *futulink::encode_bracket_state(registry.brackets(), registry.seen_fill_ids()); };
  const auto spec = futulink_test::spec;
  for (int i = 0; i < 6; ++i) {
    const std::string key = "r" + std::to_string(i) + ":AAPL";
    const std::string prefix = "quenlor:r" + std::to_string(i) + ":AAPL:";
    ASSERT_TRUE(registry.register_bracket(key, spec(prefix + "tp:1", 10, 1.0, "AAPL"), std::nullopt).value());
    // Bracket i gets entry order 100 + i, which is how the fills in the loop below find it.
    ASSERT_TRUE(registry.record_parent_order(key, order_id(100 + i)).value());
  }
  EXPECT_EQ(slurp(home_.brackets()), fresh());
  for (int n = 0; n < 40; ++n) {
    const int i = n % 6;
    const std::string key = "r" + std::to_string(i) + ":AAPL";
    // Both blocked rounds fall on bracket 5, as 17 % 6 and 29 % 6 are 5. Rounds 18 and 30 then
    // fill bracket 0, so a text of bracket 5 left over from the failed change would show up in
    // their comparison.
    if (n == 17 || n == 29) home_.block(home_.brackets());
    const auto fill = registry.on_fill_update("f" + std::to_string(n), order_id(100 + i), 1.0);
    if (n == 17 || n == 29) {
      EXPECT_FALSE(fill.ok());
      home_.unblock(home_.brackets());
      continue;
    }
    ASSERT_TRUE(fill.ok()) << fill.error();
    if (n % 5 == 0) {
      ASSERT_TRUE(registry.record_child_order(key, futulink::Leg::TakeProfit, order_id(200 + n)).ok());
    }
    // Round 33 removes bracket 3. Its order comes up once more in round 39, where the fill belongs
    // to no bracket and must leave the file in step with the registry.
    if (n == 33) {
      ASSERT_TRUE(registry.remove(key).value());
    }
    EXPECT_EQ(slurp(home_.brackets()), fresh()) << n;
  }
  const auto again = LiveBracketRegistry::load_from_path(home_.brackets()).value();
  EXPECT_EQ(again.brackets(), registry.brackets());
  EXPECT_EQ(again.seen_fill_ids(), registry.seen_fill_ids());
}

TEST_F(BracketStateFile, OfMoreFillIdsThanTheRegistryKeepsTheNewestAreLoaded) {
  std::string text = R"({"seen_fill_ids":[)";
  // Two more than fit, so "f0" and "f1" are dropped and the oldest id kept is "f2".
  const std::size_t count = futulink::kSeenFillIdCapacity + 2;
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  text += "]}";
  const auto registry = loaded(text);
  const futulink::SeenFillIds& seen = registry.seen_fill_ids();
  EXPECT_EQ(seen.size(), futulink::kSeenFillIdCapacity);
  EXPECT_FALSE(seen.contains("f1"));
  EXPECT_EQ(*seen.begin(), "f2");
  EXPECT_TRUE(seen.contains("f" + std::to_string(count - 1)));
}

TEST_F(BracketStateFile, TheEncoderRefusesNonFiniteNumbers) {
  futulink::BracketMap brackets;
  // Indexing the map creates the bracket with default values, so this is the only number that can
  // be refused. JSON has no form for infinity or NaN, and the encoder returns no text at all
  // instead of a file that could not be read back.
  brackets["k"].state.tp_armed = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(futulink::encode_bracket_state(brackets, {}).has_value());
  // The first number is made finite again so that the next refusal can only come from the exit's
  // quantity.
  brackets["k"].state.tp_armed = 0;
  brackets["k"].exit = futulink_test::spec("x", std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(futulink::encode_bracket_state(brackets, {}).has_value());
  // Once the last bad number is replaced, the same bracket encodes, which shows that the refusals
  // came from the numbers and not from the bracket's shape.
  brackets["k"].exit->qty = 1;
  EXPECT_TRUE(futulink::encode_bracket_state(brackets, {}).has_value());
}

}  // namespace
