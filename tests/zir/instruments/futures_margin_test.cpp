/*
 * Covers frozen futures margins in three steps: one snapshot's own checks, a configuration checked
 * against a run of tickers, and the JSON forms both are stored in. The checks throw runtime
 * errors, which a helper turns into plain messages so that table rows can compare them. Most
 * expected messages depend on the order of the checks, so reordering them changes which message is
 * reported when several things are wrong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/codec/json_value_codec.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/futures_margin_json.h"

namespace zir {
namespace {

// The message of the runtime error `run` throws, or "" when it throws none.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const InterpreterError& error) {
    // An error of another kind comes back with a prefix, so it can match neither an expected
    // message nor the empty text that means success.
    const auto* runtime = error.get_if<InterpreterError::Runtime>();
    return runtime != nullptr ? runtime->message : "not a runtime error: " + error.text();
  }
  return "";
}

// The initialiser goes by position: commission estimate, four amounts, currency, account, ticker,
// contract, time, source, conversion. The four amounts all differ, so a mix-up of long and short
// or of initial and maintenance shows up in comparisons.
FuturesMarginSnapshot snapshot_for(std::string ticker, std::string currency = "USD", std::string account = "DU123") {
  return FuturesMarginSnapshot{std::nullopt,        12000, 11000, 10000, 9000, std::move(currency), std::move(account),
                               std::move(ticker),   "ESH5 CME", make_utc(2025, 1, 2, 15, 30),
                               "one-contract what-if preview", std::nullopt};
}

// Uses one rate for long and short, so a bad value makes both sides bad at once.
FuturesCommissionEstimate commission(double per_contract, std::string currency = "USD") {
  return FuturesCommissionEstimate{per_contract, per_contract, std::move(currency), make_utc(2025, 1, 2), "broker"};
}

// Bare messages without the "Runtime error: " prefix, since failure_of returns the runtime error's
// message and not its full text.
const char* const kAmounts = "Futures margin preview must contain positive finite initial and maintenance amounts";
const char* const kCommission = "Invalid futures commission estimate or currency provenance";
const char* const kProvenance = "Futures margin preview lacks account, currency or contract provenance";
const char* const kConversion = "Invalid futures margin currency conversion provenance";

// Rows with two faults fix the order of the checks: commission, then amounts, then provenance,
// then conversion. For example, an empty account together with a zero margin reports the amounts.
// Maintenance above initial and a snapshot of any age both pass.
TEST(FuturesMarginSnapshot, Validate) {
  // These two are not constexpr, so the lambdas that use them capture by value. That works because
  // Edit is a std::function, which can hold captures.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using Edit = std::function<void(FuturesMarginSnapshot&)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* message;  // "" for a snapshot that passes
  };
  // A conversion is quoted as source units per target unit: 150 for JPY into USD. Its rate must be
  // above zero, its target must be the snapshot's currency in any case, and its source must not be
  // blank. A currency converted into itself at rate 1 passes.
  const Case cases[] = {
      {"as taken", [](auto&) {}, ""},
      {"short below long", [](auto& s) { s.short_initial = 1; s.short_maintenance = 0.5; }, ""},
      {"maintenance above initial", [](auto& s) { s.long_maintenance = 1e9; }, ""},
      {"any age", [](auto& s) { s.as_of = make_utc(1971, 1, 1); }, ""},
      {"zero margin", [](auto& s) { s.long_initial = 0; }, kAmounts},
      {"negative margin", [](auto& s) { s.short_initial = -1; }, kAmounts},
      {"NaN margin", [=](auto& s) { s.long_maintenance = nan; }, kAmounts},
      {"infinite margin", [=](auto& s) { s.short_maintenance = inf; }, kAmounts},
      {"free commission", [](auto& s) { s.commission_estimate = commission(0); }, ""},
      {"negative zero commission", [](auto& s) { s.commission_estimate = commission(-0.0); }, ""},
      {"commission in lower case", [](auto& s) { s.commission_estimate = commission(2.5, "usd"); }, ""},
      {"commission of 1e100", [](auto& s) { s.commission_estimate = commission(1e100); }, kCommission},
      {"negative commission", [](auto& s) { s.commission_estimate = commission(-0.01); }, kCommission},
      {"NaN commission", [=](auto& s) { s.commission_estimate = commission(nan); }, kCommission},
      {"commission in another currency", [](auto& s) { s.commission_estimate = commission(1, "EUR"); }, kCommission},
      {"commission without source",
       [](auto& s) {
         s.commission_estimate = commission(1);
         // Only the source is spoilt, with a space and a tab, so the rejection shows that it is
         // checked for blanks and not just for emptiness.
         s.commission_estimate->source = " \t";
       },
       kCommission},
      {"commission checked first",
       [](auto& s) {
         s.commission_estimate = commission(-1);
         // The margin is bad as well, but the earlier commission check decides the message.
         s.long_initial = 0;
       },
       kCommission},
      {"blank account", [](auto& s) { s.account = "   "; }, kProvenance},
      {"empty currency", [](auto& s) { s.currency = ""; }, kProvenance},
      {"blank requested ticker", [](auto& s) { s.requested_ticker = "\n"; }, kProvenance},
      {"blank contract", [](auto& s) { s.contract = ""; }, kProvenance},
      {"blank source", [](auto& s) { s.source = "\xC2\xA0"; }, kProvenance},
      {"amounts before provenance", [](auto& s) { s.account = ""; s.long_initial = 0; }, kAmounts},
      {"conversion", [](auto& s) { s.currency_conversion = {{"JPY", "usd", 150, make_utc(2025, 1, 2)}}; }, ""},
      {"conversion to itself", [](auto& s) { s.currency_conversion = {{"USD", "USD", 1, make_utc(2025, 1, 2)}}; }, ""},
      {"conversion rate 0", [](auto& s) { s.currency_conversion = {{"JPY", "USD", 0, make_utc(2025, 1, 2)}}; },
       kConversion},
      {"conversion to another currency",
       [](auto& s) { s.currency_conversion = {{"JPY", "EUR", 150, make_utc(2025, 1, 2)}}; }, kConversion},
      {"conversion without source currency",
       [](auto& s) { s.currency_conversion = {{" ", "USD", 150, make_utc(2025, 1, 2)}}; }, kConversion},
      {"provenance before conversion",
       [](auto& s) { s.contract = ""; s.currency_conversion = {{"JPY", "USD", 0, make_utc(2025, 1, 2)}}; },
       kProvenance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FuturesMarginSnapshot snapshot = snapshot_for("ES");
    c.edit(snapshot);
    // The expected value is a C string, but the other side is a std::string, so the characters are
    // compared and not the pointers.
    EXPECT_EQ(failure_of([&] { snapshot.validate(); }), c.message);
  }
}

// Futures contracts that carry their own currency (no symbol index needed).
Ticker future(std::string symbol, std::string currency = "USD") {
  return Ticker(IbContract{std::move(symbol), 0, "FUT", "CME", std::move(currency), std::nullopt});
}

// The capital currencies are compared first, without regard to case but without trimming, and two
// empty ones are refused. The futures tickers follow in run order, and the first that fails ends
// the check. For each, its own currency is looked at before its decision: HSI in HKD reports the
// currency although it has no decision either. A null decision means full notional, so
// BrokerPreview refuses it and FullNotional refuses a snapshot.
TEST(FuturesMarginConfig, ValidatedSnapshots) {
  // AAPL and the IBM stock have no decision in the tables below, yet the run passes: only futures
  // need one.
  const std::vector<Ticker> run = {Ticker::symbol("AAPL"), future("ES"), future("NQ"),
                                   Ticker(IbContract{"IBM", 4, "STK", "NYSE", "USD", std::nullopt})};
  using Mode = FuturesMarginMode;
  struct Case {
    const char* name;
    FuturesMarginConfig config;
    std::vector<Ticker> tickers;
    std::string capital;
    // When empty, the snapshot's account is not compared. When set, it must match exactly: "
    // DU123" with its leading blank is refused against "DU123".
    std::optional<std::string> account;
    Mode mode;
    // The mode appears in the messages under its display name, such as BrokerPreview, and not
    // under its JSON name.
    const char* message;                    // "" when it passes
    std::vector<std::string> with_snapshot;  // keys of the result when it passes
  };
  // Gives each futures ticker of the run a decision of a different kind: a snapshot for ES, full
  // notional for NQ. Only ES should come back from the check.
  const FuturesMarginDecisionMap es_snapshot_nq_null = {{"ES", snapshot_for("ES")}, {"NQ", std::nullopt}};
  const Case cases[] = {
      {"auto: snapshot and null", {"USD", es_snapshot_nq_null}, run, "USD", std::nullopt, Mode::Auto, "", {"ES"}},
      {"configuration currency in lower case", {"usd", es_snapshot_nq_null}, run, "USD", std::nullopt, Mode::Auto, "",
       {"ES"}},
      {"strategy currency in lower case", {"USD", es_snapshot_nq_null}, run, "usd", std::nullopt, Mode::Auto, "",
       {"ES"}},
      {"configuration currency with a blank", {" USD", es_snapshot_nq_null}, run, "USD", std::nullopt, Mode::Auto,
       "Frozen futures margin capital_currency does not match the strategy", {}},
      {"both currencies empty", {"", {}}, {}, "", std::nullopt, Mode::Auto,
       "Frozen futures margin capital_currency does not match the strategy", {}},
      {"no futures in the run", {"USD", {{"ZZ", std::nullopt}}}, {Ticker::symbol("AAPL")}, "USD", std::nullopt,
       Mode::BrokerPreview, "", {}},
      {"decisions outside the run are not looked at",
       {"USD", {{"ES", snapshot_for("ES")}, {"OTHER", FuturesMarginSnapshot{}}}}, {future("ES")}, "USD",
       std::nullopt, Mode::Auto, "", {"ES"}},
      {"broker_preview refuses null", {"USD", es_snapshot_nq_null}, run, "USD", std::nullopt, Mode::BrokerPreview,
       "Frozen futures margin decision for NQ conflicts with futures_margin_mode BrokerPreview", {}},
      {"full_notional refuses a snapshot", {"USD", es_snapshot_nq_null}, run, "USD", std::nullopt,
       Mode::FullNotional, "Frozen futures margin decision for ES conflicts with futures_margin_mode FullNotional",
       {}},
      {"full_notional with nulls", {"USD", {{"ES", std::nullopt}, {"NQ", std::nullopt}}}, run, "USD", std::nullopt,
       Mode::FullNotional, "", {}},
      {"no decision", {"USD", {{"ES", snapshot_for("ES")}}}, run, "USD", std::nullopt, Mode::Auto,
       "Frozen futures margin config has no decision for NQ", {}},
      {"contract in another currency, even at full notional and without a decision",
       {"USD", {{"ES", std::nullopt}}}, {future("ES"), future("HSI", "HKD")}, "USD", std::nullopt,
       Mode::FullNotional, "Futures contract HSI currency does not match capital_currency USD", {}},
      {"contract without a currency", {"USD", {{"ES", std::nullopt}}}, {future("ES", "")}, "USD", std::nullopt,
       Mode::Auto, "Futures contract ES currency does not match capital_currency USD", {}},
      {"snapshot for a ticker in another case", {"USD", {{"ES", snapshot_for("es")}}}, {future("ES")}, "USD",
       std::nullopt, Mode::Auto, "Frozen futures margin snapshot for es cannot be applied to ES", {}},
      {"snapshot currency in lower case", {"USD", {{"ES", snapshot_for("ES", "usd")}}}, {future("ES")}, "USD",
       std::nullopt, Mode::Auto, "", {"ES"}},
      {"snapshot in another currency", {"USD", {{"ES", snapshot_for("ES", "EUR")}}}, {future("ES")}, "USD",
       std::nullopt, Mode::Auto, "Frozen futures margin account or currency does not match the request", {}},
      {"snapshot for another account", {"USD", {{"ES", snapshot_for("ES")}}}, {future("ES")}, "USD", "DU999",
       Mode::Auto, "Frozen futures margin account or currency does not match the request", {}},
      {"account compared exactly", {"USD", {{"ES", snapshot_for("ES")}}}, {future("ES")}, "USD", " DU123",
       Mode::Auto, "Frozen futures margin account or currency does not match the request", {}},
      {"the account asked for", {"USD", {{"ES", snapshot_for("ES")}}}, {future("ES")}, "USD", "DU123", Mode::Auto,
       "", {"ES"}},
      {"a snapshot that does not validate", {"USD", {{"ES", [] {
                                                        // A lambda called on the spot, because the row needs
                                                        // a changed snapshot inside an initialiser. The
                                                        // snapshot's own message is expected to come through
                                                        // unaltered.
                                                        auto s = snapshot_for("ES");
                                                        s.long_initial = 0;
                                                        return s;
                                                      }()}}},
       {future("ES")}, "USD", std::nullopt, Mode::Auto, kAmounts, {}},
      {"the first failing ticker decides", {"USD", {}}, {future("NQ"), future("ES")}, "USD", std::nullopt,
       Mode::Auto, "Frozen futures margin config has no decision for NQ", {}},
      {"a ticker listed twice", {"USD", {{"ES", snapshot_for("ES")}}}, {future("ES"), future("ES")}, "USD",
       std::nullopt, Mode::Auto, "", {"ES"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when the call throws, which is why the rows that expect a message also expect no
    // keys.
    FuturesMarginSnapshotMap result;
    EXPECT_EQ(failure_of([&] { result = c.config.validated_snapshots(c.tickers, c.capital, c.account, c.mode); }),
              c.message);
    std::vector<std::string> keys;
    // ES listed twice in the run gives one key here, as the result is a map by ticker.
    for (const auto& [key, snapshot] : result) keys.push_back(key);
    EXPECT_EQ(keys, c.with_snapshot);
  }
}

// --- JSON forms -------------------------------------------------------------------

// Amounts are written as floating-point numbers; integers are read as well.
const std::string kSnapshotJson =
    R"({"long_initial":12000.0,"short_initial":11000.0,"long_maintenance":10000.0,"short_maintenance":9000.0,)"
    R"("currency":"USD","account":"DU123","requested_ticker":"ES","contract":"ESH5 CME",)"
    R"("as_of":"2025-01-02T15:30:00Z","source":"one-contract what-if preview"})";

// The object form is read in any key order and with unknown keys, but it is written in one fixed
// order, so text can be compared exactly after a round trip.
TEST(FuturesMarginJson, SnapshotObjectAndArrayForms) {
  const auto snapshot = quenlor::codec::read_json_text<FuturesMarginSnapshot>(kSnapshotJson);
  EXPECT_EQ(snapshot, snapshot_for("ES"));
  EXPECT_EQ(quenlor::codec::to_json_text(snapshot), kSnapshotJson);  // no commission_estimate key

  EXPECT_EQ(quenlor::codec::read_json_text<FuturesMarginSnapshot>(
                R"({"source":"one-contract what-if preview","as_of":"2025-01-02T15:30:00Z","contract":"ESH5 CME",)"
                R"("requested_ticker":"ES","account":"DU123","currency":"USD","short_maintenance":9000,)"
                R"("long_maintenance":10000,"short_initial":11000,"long_initial":12000,"unknown":[1]})"),
            snapshot);  // any key order, integer amounts, unknown keys skipped

  // The array form is purely positional, with nulls for the commission at the front and the
  // conversion at the end. 10:30 at offset -05:00 is 15:30 UTC, the time in the object form.
  const auto from_array = quenlor::codec::read_json_text<FuturesMarginSnapshot>(
      R"([null,12000,11000,10000,9000,"USD","DU123","ES","ESH5 CME","2025-01-02T10:30:00-05:00",)"
      R"("one-contract what-if preview",null])");
  EXPECT_EQ(from_array, snapshot);  // the offset is converted to UTC

  // Fills both optional parts, which the snapshot above leaves out, to show where they are
  // written: the commission before the first amount, the conversion after the source.
  FuturesMarginSnapshot full = snapshot_for("ES");
  full.commission_estimate = commission(2.25);
  // Half a second, given as 500,000,000 nanoseconds, so that the fraction ".500" in the written
  // time is covered too.
  full.currency_conversion = {{"JPY", "USD", 150.5, make_utc(2025, 1, 2, 0, 0, 0, 500'000'000)}};
  const std::string text = quenlor::codec::to_json_text(full);
  EXPECT_EQ(text.rfind(R"({"commission_estimate":{"long_per_contract":2.25,"short_per_contract":2.25,"currency":"USD",)"
                      R"("as_of":"2025-01-02T00:00:00Z","source":"broker"},"long_initial")",
                      0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("currency_conversion":{"source_currency":"JPY","target_currency":"USD",)"
                      R"("source_per_target":150.5,"as_of":"2025-01-02T00:00:00.500Z"}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(quenlor::codec::read_json_text<FuturesMarginSnapshot>(text), full);
  // Dropping the first character removes the opening brace, so the text in front can supply it
  // along with two explicit nulls. A null reads the same as a missing key.
  EXPECT_EQ(quenlor::codec::read_json_text<FuturesMarginSnapshot>(
                R"({"commission_estimate":null,"currency_conversion":null,)" + kSnapshotJson.substr(1)),
            snapshot);
}

// The messages are compared whole, with their line and column. The snapshot with only long_initial
// complains about short_initial: commission_estimate is also absent, but it is optional. In the
// array form the optional fields do count, hence 12 elements.
TEST(FuturesMarginJson, ReaderMessages) {
  struct Case {
    // Holds the read back until the loop calls it inside its try block; run while the table is
    // being built, it would throw outside it.
    std::function<void()> read;
    const char* message;
  };
  using quenlor::codec::read_json_text;
  // Ends where the decisions belong. It is 38 characters long, so with "[]}" added the closing
  // brace is character 41, the column in the expected message.
  const std::string config_prefix = R"({"capital_currency":"USD","decisions":)";
  const Case cases[] = {
      {[] { (void)read_json_text<FuturesMarginMode>(R"("Auto")"); },
       "unknown variant `Auto`, expected one of `auto`, `broker_preview`, `full_notional` at line 1 column 6"},
      {[] { (void)read_json_text<FuturesMarginMode>("5"); },
       "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {[] { (void)read_json_text<FuturesMarginSnapshot>(R"({"currency":"USD","currency":"USD"})"); },
       "duplicate field `currency` at line 1 column 35"},
      {[] { (void)read_json_text<FuturesMarginSnapshot>(R"({"long_initial":1})"); },
       "missing field `short_initial` at line 1 column 18"},
      {[] { (void)read_json_text<FuturesMarginSnapshot>(R"("x")"); },
       "invalid type: string \"x\", expected struct FuturesMarginSnapshot at line 1 column 3"},
      {[] { (void)read_json_text<FuturesMarginSnapshot>("[null,1,2]"); },
       "invalid length 3, expected struct FuturesMarginSnapshot with 12 elements at line 1 column 10"},
      {[] { (void)read_json_text<FuturesMarginConfig>(R"(["USD"])"); },
       "invalid length 1, expected struct FuturesMarginConfig with 2 elements at line 1 column 7"},
      {[] { (void)read_json_text<FuturesCommissionEstimate>("[1,2]"); },
       "invalid length 2, expected struct FuturesCommissionEstimate with 5 elements at line 1 column 5"},
      {[] { (void)read_json_text<FuturesMarginCurrencyConversion>("[]"); },
       "invalid length 0, expected struct FuturesMarginCurrencyConversion with 4 elements at line 1 column 2"},
      {[] { (void)read_json_text<FuturesMarginCurrencyConversion>("true"); },
       "invalid type: boolean `true`, expected struct FuturesMarginCurrencyConversion at line 1 column 4"},
      {[] { (void)read_json_text<FuturesCommissionEstimate>("{}"); },
       "missing field `long_per_contract` at line 1 column 2"},
      {[=] { (void)read_json_text<FuturesMarginConfig>(config_prefix + "[]}"); },
       "invalid type: sequence, expected a map at line 1 column 41"},
      {[] { (void)read_json_text<FuturesMarginSnapshotMap>(R"({} x)"); }, "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      // Without this a read that succeeds would pass unnoticed, since the comparison is made only
      // in the handler.
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const quenlor::codec::CodecError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

// Starts from a JSON value that is already parsed, so there is no text to point into and the
// message ends without a line and column.
TEST(FuturesMarginJson, SurplusElementsFromAJsonValue) {
  // One element more than the five fields of the record. The first five are valid, so only the
  // surplus can cause the error.
  quenlor::codec::JsonValue value =
      quenlor::codec::JsonValue::array({1, 2, "USD", "2025-01-02T00:00:00Z", "broker", 6});
  try {
    (void)quenlor::codec::read_json_value<FuturesCommissionEstimate>(std::move(value));
    ADD_FAILURE() << "six elements were read";
  } catch (const quenlor::codec::CodecError& error) {
    EXPECT_EQ(error.message(), "invalid length 6, expected fewer elements in array");
  }
}

TEST(FuturesMarginJson, ModesAndMaps) {
  using quenlor::codec::read_json_text;
  using quenlor::codec::to_json_text;
  // JSON uses the snake-case names. A mode can also be read from an object with the name as its
  // only key and null as the value, but it is written as a plain string.
  EXPECT_EQ(read_json_text<FuturesMarginMode>(R"("broker_preview")"), FuturesMarginMode::BrokerPreview);
  EXPECT_EQ(read_json_text<FuturesMarginMode>(R"({"full_notional":null})"), FuturesMarginMode::FullNotional);
  EXPECT_EQ(to_json_text(FuturesMarginMode::Auto), R"("auto")");
  EXPECT_EQ(futures_margin_mode_display_name(FuturesMarginMode::FullNotional), "FullNotional");

  // NQ is given first and written last, as the decisions are ordered by key. Its null is written
  // out, since a null here is a decision for full notional, and a missing key would mean no
  // decision at all.
  const FuturesMarginConfig config{"USD", {{"NQ", std::nullopt}, {"ES", snapshot_for("ES")}}};
  const std::string text = to_json_text(config);
  EXPECT_EQ(text, R"({"capital_currency":"USD","decisions":{"ES":)" + kSnapshotJson + R"(,"NQ":null}})");
  EXPECT_EQ(read_json_text<FuturesMarginConfig>(text), config);
  // In a map a repeated key is accepted and the later value wins, so the snapshot replaces the
  // null. In a record such as the snapshot itself a repeated field is an error.
  EXPECT_EQ(read_json_text<FuturesMarginConfig>(R"(["USD",{"ES":null,"ES":)" + kSnapshotJson + "}]"),
            (FuturesMarginConfig{"USD", {{"ES", snapshot_for("ES")}}}));  // a repeated key keeps the later value

  EXPECT_EQ(futures_margin_snapshots_json({}), "{}");
  EXPECT_EQ(futures_full_notional_json({}), "[]");
  // Sorted by character code: digits before capitals, capitals before small letters. "ES" and "es"
  // remain two tickers.
  EXPECT_EQ(futures_full_notional_json({"NQ", "ES", "6E", "es"}), R"(["6E","ES","NQ","es"])");
  const FuturesMarginSnapshotMap map = {{"ES", snapshot_for("ES")}};
  // A line break and a blank after the value are accepted, unlike the stray letter in the reader
  // messages above.
  EXPECT_EQ(read_json_text<FuturesMarginSnapshotMap>(futures_margin_snapshots_json(map) + "\n "), map);
}

// Debug text shows absent optional fields as None, where the JSON text leaves them out. Only its
// start and the last field are compared, so the formatting of the fields between is left open.
TEST(FuturesMarginJson, DebugTextNamesTheRecordAndItsFields) {
  const std::string text = quenlor::codec::debug_text(snapshot_for("ES"));
  EXPECT_EQ(text.rfind("FuturesMarginSnapshot { commission_estimate: None, long_initial: 12000", 0), 0u) << text;
  EXPECT_NE(text.find("currency_conversion: None }"), std::string::npos) << text;
  EXPECT_EQ(quenlor::codec::debug_text(FuturesMarginMode::BrokerPreview), "BrokerPreview");
}

}  // namespace
}  // namespace zir
