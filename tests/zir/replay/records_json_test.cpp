/*
 * Pins the JSON form of the replay records and enumerations by reading text and writing it back. A
 * table drives most of it: each row pairs an input with the exact canonical output or the exact
 * error message, and reread joins reader and writer for the row's record type. Separate tests then
 * cover nesting depth, record equality, prices JSON cannot express, and the spelling and sort
 * order of the enumerations. Because the comparisons are textual, a change in key order, number
 * format or message wording shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::failure_of;

// The canonical JSON of the record read from `text`, or the reader's message
// without its place.
template <class T>
std::string reread(std::string_view text) {
  try {
    // Reading normalises and writing fixes the layout, so the result may differ from the input.
    // For instance 09:30:00-05:00 comes back as 14:30:00Z, price 10 as 10.0, and an absent
    // optional field as null.
    return to_canonical_json(quenlor::codec::read_json_text<T>(text));
  } catch (const quenlor::codec::CodecError& error) {
    const std::string& message = error.message();
    // The position depends on the layout of the input, so it is cut off. If the marker is absent,
    // find returns npos and substr keeps the whole message. The "error: " prefix cannot begin
    // valid JSON, so a failure is never mistaken for output.
    return "error: " + message.substr(0, message.find(" at line "));
  }
}

// One row of the table. Rows for different record types share this type because the record type is
// hidden behind the function pointer.
struct Case {
  const char* name;
  // An instantiation of reread, such as reread<TradeEvent>. It decides which record the input is
  // parsed as.
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;  // canonical output, or "error: <message>"
};

// Already in canonical form, with declared key order and explicit nulls, so it can be spliced into
// both inputs and expected outputs. It must stay above kCases, which concatenates it during
// initialisation: objects at namespace scope in one source file are initialised in order of
// definition.
const std::string kSource = R"({"provider":"ib","source_type":"historical_trades","venue":null,"label":null})";
const std::string kTicker = R"({"Symbol":"AAPL"})";

// Adds no setup of its own; it only ties the Case parameter to the suite.
class RecordJson : public ::testing::TestWithParam<Case> {};

TEST_P(RecordJson, ReadsAndWritesBackCanonically) {
  const Case& c = GetParam();
  // Compares exact text, so key order and written nulls count as much as the values. The input is
  // printed on failure because several rows differ in a single key.
  EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// Objects may list keys in any order, and unknown keys are skipped with their whole value.
// Repeated keys fail, and with several required ones missing the first in declared order is
// reported: price before size. Arrays are read by position and may omit only trailing fields that
// have defaults: a trade with 9 of 10 elements gets empty flags, while one with 5 stops before
// size and fails. Shape is checked but not sense, so size -5 and duration -60 pass, whereas 30
// February is no date and fails.
const Case kCases[] = {
    // Market source and enumerations.
    {"SourceMinimal", reread<ReplayMarketSource>, R"({"provider":"ib","source_type":"historical_trades"})", kSource},
    {"SourceFull", reread<ReplayMarketSource>,
     R"({"label":"Futu GetTicker recent cache","venue":"hkex","source_type":"recent_trades","provider":"futu"})",
     R"({"provider":"futu","source_type":"recent_trades","venue":"hkex","label":"Futu GetTicker recent cache"})"},
    {"SourceUnknownKeyWithList", reread<ReplayMarketSource>,
     R"({"provider":"ib","extra":[1,2,3],"source_type":"historical_trades"})", kSource},
    {"SourceEnumAsObject", reread<ReplayMarketSource>, R"({"provider":{"ib":null},"source_type":"historical_trades"})",
     kSource},
    {"SourceEnumOtherCase", reread<ReplayMarketSource>, R"({"provider":"IB","source_type":"historical_trades"})",
     "error: unknown variant `IB`, expected one of `ib`, `futu`, `capture`, `synthetic`"},
    {"SourceEnumBlank", reread<ReplayMarketSource>, R"({"provider":" ib","source_type":"historical_trades"})",
     "error: unknown variant ` ib`, expected one of `ib`, `futu`, `capture`, `synthetic`"},
    {"SourceDuplicate", reread<ReplayMarketSource>,
     R"({"provider":"ib","provider":"futu","source_type":"historical_trades"})", "error: duplicate field `provider`"},
    {"SourceNotObject", reread<ReplayMarketSource>, "5",
     "error: invalid type: integer `5`, expected struct ReplayMarketSource"},
    {"SourceEmptyLabel", reread<ReplayMarketSource>,
     R"({"provider":"capture","source_type":"minute_bars","venue":"unknown_us","label":""})",
     R"({"provider":"capture","source_type":"minute_bars","venue":"unknown_us","label":""})"},
    // Coverage spans.
    {"SpanWithoutTicker", reread<ReplayCoverageSpan>,
     R"({"kind":"covered","start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z"})",
     R"({"ticker":null,"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z","kind":"covered"})"},
    {"SpanOffsetTime", reread<ReplayCoverageSpan>,
     R"({"kind":"no_trade","start_time":"2024-03-01T09:30:00-05:00","end_time":"2024-03-01T21:00:00Z"})",
     R"({"ticker":null,"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z","kind":"no_trade"})"},
    {"SpanKindOtherCase", reread<ReplayCoverageSpan>,
     R"({"kind":"Covered","start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z"})",
     "error: unknown variant `Covered`, expected one of `covered`, `no_trade`, `unknown_gap`"},
    {"SpanMissingKind", reread<ReplayCoverageSpan>,
     R"({"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z"})", "error: missing field `kind`"},
    {"SpanPositional", reread<ReplayCoverageSpan>,
     R"([{"Symbol":"A"},"2024-03-01T14:30:00Z","2024-03-01T21:00:00Z","unknown_gap"])",
     R"({"ticker":{"Symbol":"A"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T21:00:00Z","kind":"unknown_gap"})"},
    {"SpanPositionalShort", reread<ReplayCoverageSpan>, R"([null,"2024-03-01T14:30:00Z"])",
     "error: invalid length 2, expected struct ReplayCoverageSpan with 4 elements"},
    // Trades.
    {"TradeRequiredOnly", reread<TradeEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00.250Z","source_ordinal":4,"price":10,"size":-5,"source":)" +
         kSource + "}",
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00.250Z","provider_sequence":null,"source_ordinal":4,)"
     R"("price":10.0,"size":-5,"exchange":null,"conditions":[],"source":)" + kSource + R"(,"flags":[]})"},
    {"TradeMissingPrice", reread<TradeEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00Z","source_ordinal":4,"size":5,"source":)" +
         kSource + "}",
     "error: missing field `price`"},
    {"TradeMissingPriceAndSize", reread<TradeEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00Z","source_ordinal":4,"source":)" + kSource + "}",
     "error: missing field `price`"},
    {"TradeDuplicateSize", reread<TradeEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00Z","source_ordinal":4,"price":1.5,"size":5,"size":6,"source":)" +
         kSource + "}",
     "error: duplicate field `size`"},
    {"TradeNullPrice", reread<TradeEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00Z","source_ordinal":4,"price":null,"size":5,"source":)" +
         kSource + "}",
     "error: invalid type: null, expected f64"},
    {"TradePositionalWithoutFlags", reread<TradeEvent>,
     R"([{"Symbol":"AAPL"},"2024-03-01T14:30:00Z",7,4,1.5,5,"Q",["T"],)" + kSource + "]",
     R"({"ticker":{"Symbol":"AAPL"},"event_time":"2024-03-01T14:30:00Z","provider_sequence":7,"source_ordinal":4,)"
     R"("price":1.5,"size":5,"exchange":"Q","conditions":["T"],"source":)" + kSource + R"(,"flags":[]})"},
    {"TradePositionalWithoutSize", reread<TradeEvent>, R"([{"Symbol":"AAPL"},"2024-03-01T14:30:00Z",7,4,1.5])",
     "error: invalid length 5, expected struct TradeEvent with 10 elements"},
    // Source bars.
    {"SourceBarWithoutSequence", reread<SourceBarEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","duration_secs":-60,)"
     R"("bar":{"o":1,"h":2,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T14:35:00Z"},"is_complete":true,)"
     R"("source_bar_kind":"pre_close_preview_bar","source_ordinal":0,"source":)" + kSource + "}",
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","duration_secs":-60,)"
     R"("bar":{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T14:35:00Z"},"is_complete":true,)"
     R"("source_bar_kind":"pre_close_preview_bar","provider_sequence":null,"source_ordinal":0,"source":)" + kSource + "}"},
    {"SourceBarMissingIsComplete", reread<SourceBarEvent>,
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","duration_secs":60,)"
     R"("bar":{"o":1,"h":2,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T14:35:00Z"},)"
     R"("source_bar_kind":"standard","source_ordinal":0,"source":)" + kSource + "}",
     "error: missing field `is_complete`"},
    // Execution windows and their bars.
    {"WindowDefaults", reread<ReplayExecutionWindow>,
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z","coverage":"no_trade"})",
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z",)"
     R"("interest_ids":[],"trades":[],"bars":[],"coverage":"no_trade","evidence":"continuous_tape"})"},
    {"WindowMissingCoverage", reread<ReplayExecutionWindow>,
     R"({"ticker":{"Symbol":"AAPL"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z"})",
     "error: missing field `coverage`"},
    {"ExecutionBarKeyOrder", reread<ReplayExecutionBar>,
     R"({"close":4,"high":5,"low":1,"open":2,"source_ordinal":0,"source":)" + kSource +
         R"(,"ticker":{"Symbol":"A"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z"})",
     R"({"ticker":{"Symbol":"A"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z",)"
     R"("open":2.0,"low":1.0,"high":5.0,"close":4.0,"source_ordinal":0,"source":)" + kSource + "}"},
    {"ExecutionBarMissingSource", reread<ReplayExecutionBar>,
     R"({"close":4,"high":5,"low":1,"open":2,"source_ordinal":0,)"
     R"("ticker":{"Symbol":"A"},"start_time":"2024-03-01T14:30:00Z","end_time":"2024-03-01T14:31:00Z"})",
     "error: missing field `source`"},
    {"CanonicalBarDefaultKind", reread<ReplayCanonicalSessionBar>,
     R"({"ticker":{"Symbol":"A"},"session":{"trading_date":"2024-03-01","venue":"nyse"},)"
     R"("bar":{"o":1,"h":2,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T21:00:00Z"}})",
     R"({"ticker":{"Symbol":"A"},"session":{"venue":"nyse","trading_date":"2024-03-01"},)"
     R"("bar":{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T21:00:00Z"},"source_bar_kind":"standard"})"},
    {"CanonicalBarBadDate", reread<ReplayCanonicalSessionBar>,
     R"({"ticker":{"Symbol":"A"},"session":{"trading_date":"2024-02-30","venue":"nyse"},)"
     R"("bar":{"o":1,"h":2,"l":0.5,"c":1.5,"v":10,"t":"2024-03-01T21:00:00Z"}})",
     R"(error: invalid value: string "2024-02-30", expected a date (YYYY-MM-DD))"},
    {"VenueObservationMinimal", reread<ReplayVenueObservation>,
     R"({"ticker":{"Symbol":"A"},"event_time":"2024-03-01T14:30:00Z","source_ordinal":3,"source":)" + kSource + "}",
     R"({"ticker":{"Symbol":"A"},"event_time":"2024-03-01T14:30:00Z","provider_sequence":null,"source_ordinal":3,)"
     R"("bid":null,"ask":null,"flags":[],"source":)" + kSource + "}"},
    // Artifact lists.
    {"EmptyList", reread<std::vector<ReplayWarmupBar>>, " [ ] \n", "[]"},
    {"ListTrailingCharacters", reread<std::vector<ReplayWarmupBar>>, "[] x", "error: trailing characters"},
    {"ListNotArray", reread<std::vector<ReplayWarmupBar>>, "{}", "error: invalid type: map, expected a sequence"},
};

// The row name becomes the last part of the test name, as in
// Replay/RecordJson.ReadsAndWritesBackCanonically/SourceMinimal. GoogleTest requires these names
// to be unique and made of letters, digits and underscores, so a new row needs a name of that
// form.
INSTANTIATE_TEST_SUITE_P(Replay, RecordJson, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The brackets balance, so the text is well-formed JSON. It is no list of warm-up bars either, and
// the expected message shows that depth is reported rather than a type mismatch. The limit
// protects a recursive reader from exhausting the stack.
TEST(RecordJsonLists, NestingDeeperThanTheLimitFails) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Searches for the phrase instead of comparing the whole text, since failure_of keeps the
  // position that reread cuts off.
  EXPECT_NE(failure_of([&] { quenlor::codec::read_json_text<std::vector<ReplayWarmupBar>>(deep); }).find(
                "recursion limit exceeded"),
            std::string::npos);
}

// Equality follows floating-point rules, not bits: 0.0 equals -0.0, and NaN differs from itself,
// so a trade with a NaN price is unequal even to its own copy. Conditions are an ordered list, so
// swapping A and B makes the trades differ.
TEST(RecordEquality, TradesCompareEveryFieldAndPricesAsFloats) {
  TradeEvent a = replay_test::trade("AAPL", replay_test::at(14, 30), 1.5);
  a.conditions = {"A", "B"};
  TradeEvent b = a;
  EXPECT_EQ(a, b);
  b.conditions = {"B", "A"};
  EXPECT_NE(a, b);
  // Restores the conditions swapped above, so that the price is the only thing the remaining
  // checks depend on.
  b = a;
  b.price = -0.0;
  a.price = 0.0;
  EXPECT_EQ(a, b);
  a.price = b.price = std::nan("");
  EXPECT_NE(a, b);
}

// JSON has no spelling for infinity, so the writer falls back to null. The price is required and
// null is not a number to the reader, so the loss surfaces as an error on reading instead of as a
// silent zero.
TEST(RecordJsonPrices, ANonFinitePriceIsWrittenAsNullAndCannotBeReadBack) {
  TradeEvent t = replay_test::trade("AAPL", replay_test::at(14, 30), std::numeric_limits<double>::infinity());
  const std::string text = to_canonical_json(t);
  EXPECT_NE(text.find(R"("price":null)"), std::string::npos);
  // The first 38 characters end inside "at line", which fixes the message and the start of its
  // position but leaves out the numbers, as these would change with the layout.
  EXPECT_EQ(failure_of([&] { quenlor::codec::read_json_text<TradeEvent>(text); }).substr(0, 38),
            "invalid type: null, expected f64 at li");
  // The counterpart: with a finite price the same trade survives the round trip and compares equal
  // in every field.
  t.price = 2.5;
  EXPECT_EQ(quenlor::codec::read_json_text<TradeEvent>(to_canonical_json(t)), t);
}

}  // namespace
}  // namespace zir

namespace zir {
namespace {

// Every value of an enumeration, in declaration order, with its spelling:
// written as the spelling, read back from it and from {"spelling":null}.
template <class E>
void expect_spellings(std::initializer_list<std::pair<E, std::string_view>> values) {
  // Zero-initialised, and possibly equal to the first enumerator, so a strict comparison with it
  // could fail. The flag below therefore skips the check for the first pair, which has no
  // predecessor.
  E previous{};
  bool first = true;
  for (const auto& [value, spelling] : values) {
    const std::string json = "\"" + std::string(spelling) + "\"";
    EXPECT_EQ(to_canonical_json(value), json);
    EXPECT_EQ(quenlor::codec::read_json_text<E>(json), value);
    // The object form for "ib" is {"ib":null}: the spelling is the single key, and the null says
    // that the variant carries no data.
    EXPECT_EQ(quenlor::codec::read_json_text<E>("{" + json + ":null}"), value);
    if (!first) {
      EXPECT_LT(previous, value) << spelling;  // declaration order is the sort order
    }
    previous = value;
    first = false;
  }
}

// Order matters as much as spelling, since sorted replay lists rely on it: sessions on one date
// put Nyse before Hkex because of the order listed here. A new enumerator needs its own pair at
// its declared place. Some spellings, such as minute_bars, occur in several enumerations, and the
// template argument decides which type they are read as.
TEST(ReplayEnumerations, SpellingsInDeclarationOrder) {
  expect_spellings<ReplayProvider>({{ReplayProvider::Ib, "ib"},
                                    {ReplayProvider::Futu, "futu"},
                                    {ReplayProvider::Capture, "capture"},
                                    {ReplayProvider::Synthetic, "synthetic"}});
  expect_spellings<ReplaySourceType>({{ReplaySourceType::HistoricalTrades, "historical_trades"},
                                      {ReplaySourceType::HistoricalBars, "historical_bars"},
                                      {ReplaySourceType::CapturedTrades, "captured_trades"},
                                      {ReplaySourceType::RecentTrades, "recent_trades"},
                                      {ReplaySourceType::MinuteBars, "minute_bars"}});
  expect_spellings<ReplayFidelity>({{ReplayFidelity::TradeTicks, "trade_ticks"},
                                    {ReplayFidelity::IntradayBars, "intraday_bars"},
                                    {ReplayFidelity::RecentTradeTicks, "recent_trade_ticks"},
                                    {ReplayFidelity::MinuteBars, "minute_bars"}});
  expect_spellings<ReplayEventResolution>({{ReplayEventResolution::TradeTicks, "trade_ticks"},
                                           {ReplayEventResolution::IntradayBars, "intraday_bars"},
                                           {ReplayEventResolution::MinuteBars, "minute_bars"}});
  expect_spellings<ReplaySessionKind>({{ReplaySessionKind::Intraday, "intraday"}, {ReplaySessionKind::EodSwing, "eod_swing"}});
  expect_spellings<ReplayCoverageKind>({{ReplayCoverageKind::Covered, "covered"},
                                        {ReplayCoverageKind::NoTrade, "no_trade"},
                                        {ReplayCoverageKind::UnknownGap, "unknown_gap"}});
  expect_spellings<ReplayWindowEvidence>({{ReplayWindowEvidence::ContinuousTape, "continuous_tape"},
                                          {ReplayWindowEvidence::OpeningAuctionPrint, "opening_auction_print"},
                                          {ReplayWindowEvidence::PaperBookSettled, "paper_book_settled"},
                                          {ReplayWindowEvidence::PaperBookRangeExcluded, "paper_book_range_excluded"},
                                          {ReplayWindowEvidence::OvernightOpenPrice, "overnight_open_price"},
                                          {ReplayWindowEvidence::IntradayBars, "intraday_bars"}});
  expect_spellings<VenueKey>({{VenueKey::Nyse, "nyse"},
                              {VenueKey::Nasdaq, "nasdaq"},
                              {VenueKey::Hkex, "hkex"},
                              {VenueKey::UnknownUs, "unknown_us"}});
  // OpenReconcile ranks last here although an open can come earlier in the day. Lists of scheduled
  // edges still put it first in that case, because they compare the time before anything else.
  expect_spellings<SessionEdge>({{SessionEdge::PreCloseDecision, "pre_close_decision"},
                                 {SessionEdge::AuctionSubmit, "auction_submit"},
                                 {SessionEdge::CanonicalClose, "canonical_close"},
                                 {SessionEdge::OpenReconcile, "open_reconcile"}});
  expect_spellings<SourceBarKind>({{SourceBarKind::Standard, "standard"},
                                   {SourceBarKind::IntradayObservation, "intraday_observation"},
                                   {SourceBarKind::PreClosePreviewBar, "pre_close_preview_bar"},
                                   {SourceBarKind::CanonicalSessionBar, "canonical_session_bar"},
                                   {SourceBarKind::Control, "control"}});
}

// These names repeat the C++ enumerators, NoTrade rather than no_trade, and are separate from the
// JSON spellings. Changing one set does not change the other.
TEST(ReplayEnumerations, TextNames) {
  EXPECT_EQ(replay_coverage_kind_name(ReplayCoverageKind::NoTrade), "NoTrade");
  EXPECT_EQ(replay_coverage_kind_name(ReplayCoverageKind::UnknownGap), "UnknownGap");
  EXPECT_EQ(replay_window_evidence_name(ReplayWindowEvidence::PaperBookRangeExcluded), "PaperBookRangeExcluded");
  EXPECT_EQ(replay_window_evidence_name(ReplayWindowEvidence::IntradayBars), "IntradayBars");
  EXPECT_EQ(replay_control_kind_name(ReplayControlKind::FlushBoundary), "FlushBoundary");
  EXPECT_EQ(replay_control_kind_name(ReplayControlKind::EndOfDataset), "EndOfDataset");
  EXPECT_EQ(venue_key_name(VenueKey::UnknownUs), "UnknownUs");
  EXPECT_EQ(session_edge_name(SessionEdge::AuctionSubmit), "AuctionSubmit");
  // Reading is case-sensitive and does not accept other spellings: "NYSE" fails although "nyse" is
  // valid. The 78 characters are exactly the length of the expected message, so the position after
  // it is ignored. The message lists the variants in declaration order, so adding a venue changes
  // this text and its length.
  EXPECT_EQ(replay_test::failure_of([] { quenlor::codec::read_json_text<VenueKey>(R"("NYSE")"); }).substr(0, 78),
            "unknown variant `NYSE`, expected one of `nyse`, `nasdaq`, `hkex`, `unknown_us`");
}

}  // namespace
}  // namespace zir
