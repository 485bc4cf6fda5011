// The replay records: the manifest's validation order and texts, its reader
// messages, both writers, the fill policy and the web view's provider names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/live/replay/replay_records.h"
#include "app/shell/app_error.h"
#include "common/codec/codec_error.h"
#include "replay_fixtures.h"

namespace {

using namespace replay_testing;
using quenlor::codec::JsonValue;

// One row of the validation table. `change` edits a manifest that starts out valid, and `expected`
// is the exact text validate() must return, with nullopt meaning that the manifest passes. `name`
// only labels a failed expectation.
struct ValidationCase {
  const char* name;
  std::function<void(ReplayDatasetManifest&)> change;
  std::optional<std::string> expected;
};

// Since validate() returns a single text, rows that break several fields at once pin the order of
// the checks, while rows that break one field pin its wording. Reordering the checks makes the
// combined rows fail even when every text stays the same.
TEST(ReplayManifestValidation, FirstFailedCheckDecides) {
  const std::vector<ValidationCase> cases = {
      {"valid", [](auto&) {}, std::nullopt},
      {"schema before a bad id",
       [](auto& m) {
         // Both fields are bad, and the expected text names the schema, so the version has to be
         // checked before the id's characters.
         m.schema_version = 2;
         m.dataset_id = "a/b";
       },
       "unsupported replay manifest schema_version 2; expected 1"},
      {"bad id", [](auto& m) { m.dataset_id = "a/b"; },
       "dataset_id \"a/b\" contains unsupported characters; expected [A-Za-z0-9._-]"},
      {"hash trimmed, upper case allowed", [](auto& m) { m.dataset_hash = "  00AbC-_9f  "; }, std::nullopt},
      {"hash with a dot", [](auto& m) { m.dataset_hash = "ab.c"; },
       "dataset_hash \"ab.c\" contains unsupported characters; expected hex-like content"},
      {"hash with a quote", [](auto& m) { m.dataset_hash = "a\"b"; },
       "dataset_hash \"a\\\"b\" contains unsupported characters; expected hex-like content"},
      {"hash of blanks", [](auto& m) { m.dataset_hash = "   "; }, "dataset_hash is required"},
      {"reversed range",
       [](auto& m) { m.range = {date("2024-03-05"), date("2024-03-04")}; },
       "replay end_session 2024-03-04 precedes start_session 2024-03-05"},
      {"one-session range", [](auto& m) { m.range = {date("2024-03-05"), date("2024-03-05")}; }, std::nullopt},
      {"no symbols", [](auto& m) { m.symbols.clear(); }, "replay dataset requires at least one symbol"},
      {"blank symbol", [](auto& m) { m.symbols = {"SPY", " "}; }, "replay dataset symbols must not be blank"},
      {"blank venue", [](auto& m) { m.venue = "\t"; }, "replay dataset venue is required"},
      {"blank zone", [](auto& m) { m.timezone = ""; }, "replay dataset timezone is required"},
      {"reversed coverage after a blank zone",
       [](auto& m) {
         // Coverage is reversed here as well, yet the zone's text is expected: coverage ranges are
         // checked after the time zone. The order of these two assignments has no influence,
         // because validation runs later.
         m.coverage = {{date("2024-03-05"), date("2024-03-04")}};
         m.timezone = "";
       },
       "replay dataset timezone is required"},
      {"reversed coverage", [](auto& m) { m.coverage = {{date("2024-03-05"), date("2024-03-04")}}; },
       "replay end_session 2024-03-04 precedes start_session 2024-03-05"},
      {"reversed hole", [](auto& m) { m.known_holes = {{date("2024-03-09"), date("2024-03-08")}}; },
       "replay end_session 2024-03-08 precedes start_session 2024-03-09"},
      {"source of the other provider, all else wrong too",
       [](auto& m) {
         // The provider stays Tws, so this source is foreign to it. Fidelity and suitability are
         // changed too, to show that the match of source and provider is decided before either of
         // them.
         m.source = ReplayDatasetSource::FutuCapturedTicker;
         m.fidelity = ReplayFidelity::MinuteBars;
         m.suitability = ReplaySuitability::DiagnosticOnly;
       },
       "replay dataset source FutuCapturedTicker does not belong to provider Tws"},
      {"minute bars fidelity",
       [](auto& m) {
         // The provider has to move together with the source; otherwise the mismatch text of the
         // row above would come back and fidelity would not be reached.
         m.provider = ReplayProvider::Futu;
         m.source = ReplayDatasetSource::FutuHistoricalMinuteBars;
         m.fidelity = ReplayFidelity::MinuteBars;
         m.suitability = ReplaySuitability::ApproximatePaper;
       },
       "replay dataset source FutuHistoricalMinuteBars does not support fidelity MinuteBars"},
      {"minute bars as intraday bars",
       [](auto& m) {
         // Same provider, source and suitability as the row before, with only the fidelity changed
         // to IntradayBars, and now the manifest passes. That ties the earlier failure to the
         // fidelity alone.
         m.provider = ReplayProvider::Futu;
         m.source = ReplayDatasetSource::FutuHistoricalMinuteBars;
         m.fidelity = ReplayFidelity::IntradayBars;
         m.suitability = ReplaySuitability::ApproximatePaper;
       },
       std::nullopt},
      {"diagnostic only", [](auto& m) { m.suitability = ReplaySuitability::DiagnosticOnly; },
       "replay dataset source IbHistoricalTrades does not support suitability DiagnosticOnly"},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each row keeps one row's edits from leaking into the next.
    ReplayDatasetManifest m = valid_manifest();
    c.change(m);
    // Copied after the edit, so the comparison below catches a validate() that normalizes in
    // place. The hash "  00AbC-_9f  " passes validation but must keep its blanks.
    const ReplayDatasetManifest before = m;
    EXPECT_EQ(m.validate(), c.expected) << c.name;
    EXPECT_EQ(m, before) << c.name << ": validation changes nothing";
  }
}

// Gives the codec's full error text, or "read" when the text parses, so an unexpected success
// shows up as a mismatch in the caller. Exceptions of other types are not caught and fail the test
// that called it.
std::string read_failure(const std::string& text) {
  try {
    (void)read_manifest_text(text);
  } catch (const quenlor::codec::CodecError& e) {
    return e.what();
  }
  return "read";
}

// Builds a new value on each call, so every case can edit its own copy.
JsonValue manifest_json() { return quenlor::codec::to_json_value(valid_manifest()); }

TEST(ReplayManifestReader, MessagesOfTheRecordCodec) {
  JsonValue without_notes = manifest_json();
  // A field can be known to be absent only when the object ends. The dump is a single line, so the
  // closing brace of a text of N bytes stands at column N, which is why the expected column equals
  // the size.
  without_notes.erase("notes");
  EXPECT_EQ(read_failure(without_notes.dump()), "missing field `notes` at line 1 column " +
                                                    std::to_string(without_notes.dump().size()));

  JsonValue upper = manifest_json();
  // The record codec takes the lower-case spelling only; the looser matching of
  // parse_frontend_provider does not apply to manifests.
  upper["provider"] = "TWS";
  EXPECT_NE(read_failure(upper.dump()).find("unknown variant `TWS`, expected `tws` or `futu`"), std::string::npos);

  JsonValue fidelity = manifest_json();
  fidelity["fidelity"] = "ticks";
  EXPECT_NE(read_failure(fidelity.dump())
                .find("unknown variant `ticks`, expected one of `trade_ticks`, `intraday_bars`, "
                      "`recent_trade_ticks`, `minute_bars`"),
            std::string::npos);

  std::string twice = manifest_json().dump();
  // Position 1 is just after the opening brace, so an empty `notes` comes first and the regular
  // one becomes the duplicate. The edit is made on the text because a JsonValue object could not
  // hold the key twice.
  twice.insert(1, "\"notes\":[],");
  EXPECT_NE(read_failure(twice).find("duplicate field `notes`"), std::string::npos);

  // An array is read as the positional form, so the failure concerns its length, two of 18 values,
  // and not its type. The string below is neither form and gets the type message.
  EXPECT_NE(read_failure("[1, \"id\"]").find("invalid length 2, expected struct ReplayDatasetManifest with 18 elements"),
            std::string::npos);
  EXPECT_NE(read_failure("\"x\"").find("invalid type: string \"x\", expected struct ReplayDatasetManifest"),
            std::string::npos);
  EXPECT_NE(read_failure(manifest_json().dump() + " x").find("line 1"), std::string::npos) << "trailing characters";
  EXPECT_EQ(read_manifest_text(manifest_json().dump() + " \r\n\t"), valid_manifest()) << "white space may follow";
}

TEST(ReplayManifestReader, EnumerationFormsAndExtraKeys) {
  JsonValue value = manifest_json();
  // A variant may also be written as an object with its name as the one key and null as the value.
  // Two keys, as tried further down, are refused.
  value["provider"] = {{"tws", nullptr}};
  value["extra"] = {{"anything", 1}};
  const ReplayDatasetManifest read = read_manifest_value(value);
  EXPECT_EQ(read, valid_manifest());
  EXPECT_EQ(quenlor::codec::to_json_value(read).contains("extra"), false) << "an extra key is dropped";

  JsonValue two = manifest_json();
  two["provider"] = {{"tws", nullptr}, {"futu", nullptr}};
  EXPECT_THROW((void)read_manifest_value(two), quenlor::codec::CodecError);

  // The positional form: the 18 values in order.
  JsonValue array = JsonValue::array();
  const JsonValue object = manifest_json();
  // Iterating an object yields its values without keys. This works because the written members
  // keep the order in which the positional reader expects them.
  for (const auto& member : object) array.push_back(member);
  EXPECT_EQ(read_manifest_value(array), valid_manifest());

  JsonValue offset = manifest_json();
  // 20:00 at +08:00 is 12:00 UTC, so the offset is applied and not dropped.
  offset["preparedAt"] = "2024-03-06T20:00:00+08:00";
  EXPECT_EQ(read_manifest_value(offset).prepared_at, instant("2024-03-06T12:00:00Z"));

  JsonValue request = JsonValue::array();
  request.push_back(manifest_json());
  EXPECT_EQ(read_prepare_request_value(request).manifest, valid_manifest());
  try {
    (void)read_prepare_request_value(JsonValue::array());
    FAIL();
  } catch (const quenlor::codec::CodecError& e) {
    EXPECT_EQ(e.message(), "invalid length 0, expected struct ReplayDatasetPrepareRequest with 1 element");
  }
}

TEST(ReplayManifestWriter, CompactAndPrettyForms) {
  ReplayDatasetManifest m = valid_manifest();
  // Entered as b, then a, so the sorted output checked below cannot come from insertion order.
  m.checksums = {{"b", "2"}, {"a", "1"}};
  m.prepared_at = instant("2024-03-06T12:00:00.250Z");
  const std::string compact = manifest_compact_text(m);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(compact.rfind("{\"schemaVersion\":1,\"datasetId\":\"grafyn-spy_1.a\",", 0), 0u) << compact;
  EXPECT_NE(compact.find("\"preparedAt\":\"2024-03-06T12:00:00.250Z\""), std::string::npos);
  EXPECT_NE(compact.find("\"checksums\":{\"a\":\"1\",\"b\":\"2\"}"), std::string::npos) << "keys in byte order";
  EXPECT_NE(compact.find("\"range\":{\"startSession\":\"2024-03-04\",\"endSession\":\"2024-03-05\"}"),
            std::string::npos);
  // Searches the whole text, values included, so it also relies on the fixture having no blank in
  // any string.
  EXPECT_EQ(compact.find(' '), std::string::npos);

  const std::string pretty = manifest_pretty_text(m);
  EXPECT_EQ(pretty.rfind("{\n  \"schemaVersion\": 1,\n", 0), 0u) << pretty;
  // An empty array stays on one line as [] even in the indented form.
  EXPECT_NE(pretty.find("\n  \"coverage\": [],\n"), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"range\": {\n    \"startSession\": \"2024-03-04\",\n"), std::string::npos);
  EXPECT_EQ(pretty.back(), '}') << "no final line break";
  EXPECT_EQ(read_manifest_text(pretty), m);

  m.notes = {"tab\there \"q\" \x01"};
  EXPECT_NE(manifest_compact_text(m).find(R"("notes":["tab\there \"q\" \u0001"])"), std::string::npos);
}

TEST(ReplayFillPolicy, VersionThenSlippage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The blank version paired with -1.0 shows that the version is checked first. Negative zero
  // passes because -0.0 >= 0 holds. The smallest denormal, about 5e-324, is still negative and is
  // printed without an exponent: 323 zeros after the point, then 5.
  const std::vector<std::tuple<std::string, double, std::optional<std::string>>> cases = {
      {"v1", 0.0, std::nullopt},
      {"v1", -0.0, std::nullopt},
      {"v1", 2.5, std::nullopt},
      {" ", -1.0, "fill_policy.version is required"},
      {"v1", -1.0, "fill_policy.slippage_bps must be finite and >= 0, got -1"},
      {"v1", nan, "fill_policy.slippage_bps must be finite and >= 0, got NaN"},
      {"v1", inf, "fill_policy.slippage_bps must be finite and >= 0, got inf"},
      {"v1", -inf, "fill_policy.slippage_bps must be finite and >= 0, got -inf"},
      {"v1", -std::numeric_limits<double>::denorm_min(),
       "fill_policy.slippage_bps must be finite and >= 0, got -0." + std::string(323, '0') + "5"},
  };
  for (const auto& [version, slippage, expected] : cases) {
    // The extra parentheses are needed: the preprocessor does not group by braces, so the comma
    // inside them would split the macro's arguments.
    EXPECT_EQ((ReplayFillPolicy{version, slippage}.validate()), expected) << version << " " << slippage;
  }
}

TEST(ReplayProviderNames, WebViewSpellings) {
  // Blanks around the name and its letter case are ignored, and "ib" is a second spelling of Tws.
  // The error text further down shows the trimmed, lower-case name, not the input as typed.
  EXPECT_EQ(parse_frontend_provider(" TWS "), ReplayProvider::Tws);
  EXPECT_EQ(parse_frontend_provider("ib"), ReplayProvider::Tws);
  EXPECT_EQ(parse_frontend_provider("Futu"), ReplayProvider::Futu);
  try {
    (void)parse_frontend_provider(" Schwab ");
    FAIL();
  } catch (const quenlor::app::AppError& e) {
    EXPECT_STREQ(e.what(), "unsupported replay provider schwab");
  }
  EXPECT_EQ(wire_text(ReplaySpeed::X1000), "x1000");
  EXPECT_EQ(wire_text(ReplaySpeed::Max), "max");
}

TEST(ExecutionMarketDataStatus, ProvidersInKeyOrderAndNoLeases) {
  const JsonValue status = execution_market_data_status();
  ASSERT_TRUE(status["providers"].is_array());
  std::vector<std::string> names;
  for (const auto& p : status["providers"]) names.push_back(p["provider"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"capture", "futu", "synthetic", "tws"}));
  EXPECT_EQ(status["leases"], JsonValue::array());
  // By key order "leases" would come first, so this holds only while the object keeps the order in
  // which its members were added.
  EXPECT_EQ(status.begin().key(), "providers");
}

}  // namespace
