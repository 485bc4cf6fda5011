// The session vocabulary: JSON forms, readers' failures, the session order,
// interval membership and the log text.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/codec/record.h"
#include "zir/instruments/session_types.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// Checks the JSON and log forms of the session types, and the comparison rules that other code can
// rely on. Most tests read a literal text with read_json_text, compare the value, and write it
// back with to_json_text to pin the exact output. Refused input shows up as a CodecError, whose
// message is searched for the part that names the cause. The remaining tests cover ordering and
// hashing of session keys, the half-open interval rule and the debug text.
TradingDate day(int y, unsigned m, unsigned d) {
  return TradingDate{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// Returns the reader's message, or "no error" when the text was accepted. None of the searched
// phrases occur in "no error", so input that is wrongly accepted fails the check.
std::string read_failure_of_key(std::string_view text) {
  try {
    (void)read_json_text<SessionKey>(text);
  } catch (const CodecError& error) {
    return error.what();
  }
  return "no error";
}

TEST(SessionKeyJson, ReadsAndWritesBackVenueFirst) {
  const std::string text = R"({"venue":"hkex","trading_date":"2024-03-15"})";
  const SessionKey key = read_json_text<SessionKey>(text);
  EXPECT_EQ(key, (SessionKey{VenueKey::Hkex, day(2024, 3, 15)}));
  // Exact text comparison, so this fixes both the member order and the absence of spaces.
  EXPECT_EQ(to_json_text(key), text);
  // The positional form and another key order read the same session.
  EXPECT_EQ(read_json_text<SessionKey>(R"(["hkex","2024-03-15"])"), key);
  // The extra member "x" is skipped rather than refused.
  EXPECT_EQ(read_json_text<SessionKey>(R"({"trading_date":"2024-03-15","venue":"hkex","x":1})"), key);
}

TEST(SessionKeyJson, RefusesIncompleteOrUnknownInput) {
  EXPECT_NE(read_failure_of_key(R"({"trading_date":"2024-03-15"})").find("missing field `venue`"), std::string::npos);
  const std::string unknown = read_failure_of_key(R"({"venue":"lse","trading_date":"2024-03-15"})");
  EXPECT_NE(unknown.find("unknown variant `lse`"), std::string::npos) << unknown;
  // The message also lists accepted names; unknown_us stands for that list.
  EXPECT_NE(unknown.find("unknown_us"), std::string::npos) << unknown;
  // A repeated member is an error, even though both values are valid venues; neither the first nor
  // the last one wins.
  EXPECT_NE(read_failure_of_key(R"({"venue":"nyse","venue":"hkex","trading_date":"2024-03-15"})")
                .find("duplicate field `venue`"),
            std::string::npos);
  // The date has the right shape but names a day that does not exist, so the calendar is checked
  // as well as the format.
  EXPECT_NE(read_failure_of_key(R"({"venue":"nyse","trading_date":"2024-02-30"})").find("expected a date"),
            std::string::npos);
}

TEST(SessionKeyOrder, ByDateThenVenueCode) {
  // Hkex is listed before Nyse on the same date. A stable sort that compared dates alone would
  // leave them so, which makes the expected swap proof that the venue counts. The order is not
  // alphabetical either, since Nyse comes before Hkex.
  std::vector<SessionKey> keys = {{VenueKey::Hkex, day(2024, 3, 15)},
                                  {VenueKey::Nasdaq, day(2024, 3, 14)},
                                  {VenueKey::Nyse, day(2024, 3, 15)}};
  std::stable_sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<SessionKey>{{VenueKey::Nasdaq, day(2024, 3, 14)},
                                           {VenueKey::Nyse, day(2024, 3, 15)},
                                           {VenueKey::Hkex, day(2024, 3, 15)}}));
  const std::unordered_set<SessionKey> set(keys.begin(), keys.end());
  EXPECT_EQ(set.count(SessionKey{VenueKey::Nyse, day(2024, 3, 15)}), 1u);
  // Venue and date both occur in the set, but not together, so a match on one part alone would be
  // caught.
  EXPECT_EQ(set.count(SessionKey{VenueKey::Nyse, day(2024, 3, 14)}), 0u);
}

TEST(SessionKeyLogText, NamesTheFields) {
  // The log text uses the enumerator's name, Nyse, where JSON has "nyse", and leaves the date
  // unquoted.
  EXPECT_EQ(quenlor::codec::debug_text(SessionKey{VenueKey::Nyse, day(2024, 3, 15)}),
            "SessionKey { venue: Nyse, trading_date: 2024-03-15 }");
}

TEST(TradingDateText, SignsYearsBeyondFourDigits) {
  EXPECT_EQ(to_string(day(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(to_string(day(12024, 3, 5)), "+12024-03-05");
  // Negative years are padded to four digits after the sign.
  EXPECT_EQ(to_string(day(-1, 1, 2)), "-0001-01-02");
  EXPECT_EQ(read_json_text<TradingDate>(R"("+12024-03-05")"), day(12024, 3, 5));
  EXPECT_EQ(read_json_text<TradingDate>(R"("-0001-01-02")"), day(-1, 1, 2));
  // Without its plus sign a five-digit year is refused, so the reader accepts the form the writer
  // produces.
  EXPECT_THROW((void)read_json_text<TradingDate>(R"("12024-03-05")"), CodecError);
}

// A year the calendar cannot hold is refused, never folded into another
// year: "+40000-01-01" once read back as a date in the year -25536.
TEST(TradingDateText, YearsBeyondTheCalendarAreRefused) {
  // The limits of std::chrono::year, 32767 and -32767, must still be readable.
  EXPECT_EQ(read_json_text<TradingDate>(R"("+32767-12-31")"), day(32767, 12, 31));
  EXPECT_EQ(read_json_text<TradingDate>(R"("-32767-01-01")"), day(-32767, 1, 1));
  // -32768 fits in 16 bits yet lies below the smallest year, so a width check alone would miss it.
  // Cut to 16 bits, -65536 would become the plausible year 0.
  for (const char* text :
       {R"("+32768-01-01")", R"("+40000-01-01")", R"("+99999-12-31")", R"("-32768-01-01")", R"("-65536-01-01")"}) {
    EXPECT_THROW((void)read_json_text<TradingDate>(text), CodecError) << text;
  }
}

TEST(UtcIntervalContains, StartInEndOut) {
  const UtcInterval regular{make_utc(2024, 3, 15, 13, 30), make_utc(2024, 3, 15, 20)};
  EXPECT_TRUE(regular.contains(make_utc(2024, 3, 15, 13, 30)));
  EXPECT_FALSE(regular.contains(make_utc(2024, 3, 15, 20)));
  // One nanosecond before the start is already outside.
  EXPECT_FALSE(regular.contains(make_utc(2024, 3, 15, 13, 29, 59, 999'999'999)));
  EXPECT_EQ(to_json_text(regular), R"({"start":"2024-03-15T13:30:00Z","end":"2024-03-15T20:00:00Z"})");
}

// Holds one optional of each enum, so a single record tests both the written names and the absent
// state.
struct WithOptionals {
  std::optional<SessionEdge> edge;
  std::optional<AuctionPhase> phase;
  std::optional<AuctionRealization> realization;
  // With null_when_absent an empty optional is written as null instead of being left out.
  QUENLOR_RECORD(WithOptionals,
                 QUENLOR_FIELD(edge, "edge").null_when_absent(),
                 QUENLOR_FIELD(phase, "phase").null_when_absent(),
                 QUENLOR_FIELD(realization, "realization").null_when_absent())
};

TEST(SessionEnumsJson, TextsAndAbsence) {
  EXPECT_EQ(to_json_text(WithOptionals{}), R"({"edge":null,"phase":null,"realization":null})");
  EXPECT_EQ(to_json_text(WithOptionals{SessionEdge::CanonicalClose, AuctionPhase::Closing,
                                       AuctionRealization::TimedMarketNearClose}),
            R"({"edge":"canonical_close","phase":"closing","realization":"timed_market_near_close"})");
  EXPECT_EQ(read_json_text<SourceBarKind>(R"("pre_close_preview_bar")"), SourceBarKind::PreClosePreviewBar);
  // Part of a valid name is not enough; the whole text must match.
  EXPECT_THROW((void)read_json_text<SourceBarKind>(R"("preview")"), CodecError);
  // Present optionals appear as Some(...) in the log text.
  EXPECT_EQ(quenlor::codec::debug_text(WithOptionals{SessionEdge::OpenReconcile, AuctionPhase::Opening,
                                                     AuctionRealization::HkAuction}),
            "WithOptionals { edge: Some(OpenReconcile), phase: Some(Opening), realization: Some(HkAuction) }");
}

}  // namespace
}  // namespace zir
