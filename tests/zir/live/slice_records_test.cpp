// JSON forms of the live slice metadata and its quality record.
#include <gtest/gtest.h>

#include <unordered_set>

#include "live_fixtures.h"
#include "zir/live/slice_records.h"
#include "zir/market/data_provider.h"

namespace zir {
namespace {

using namespace live_test;
using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

TEST(LiveSliceMetadataJson, DefaultWritesNineKeys) {
  // Unset optionals are written as null and an empty list as `[]`, so the nine keys are present
  // even in a default record. The exact comparison also fixes their order.
  EXPECT_EQ(to_json_text(LiveSliceMetadata{}),
            R"({"edge":null,"auction_phase":null,"session":null,"next_session":null,"realization":null,)"
            R"("ack_deadline":null,"source_bar_kind":"standard","quality":null,"corporate_actions":[]})");
  EXPECT_TRUE(LiveSliceMetadata{}.is_default());
}

TEST(LiveSliceMetadataJson, EmptyObjectsReadAsDefaults) {
  EXPECT_EQ(read_json_text<LiveSliceMetadata>("{}"), LiveSliceMetadata{});
  const BarQualityMetadata quality = read_json_text<BarQualityMetadata>("{}");
  EXPECT_EQ(quality, BarQualityMetadata{});
  // A quality record without a state reads as still backfilling, not as complete.
  EXPECT_EQ(quality.state, DataQualityState::Backfilling);
  EXPECT_FALSE(quality.observed_through);
  EXPECT_TRUE(quality.missing_intervals.empty());
}

TEST(LiveSliceMetadataJson, ACanonicalCloseRoundTrips) {
  LiveSliceMetadata metadata;
  metadata.edge = SessionEdge::CanonicalClose;
  metadata.session = SessionKey{VenueKey::Hkex, date(2024, 3, 15)};
  metadata.ack_deadline = at(8, 12, 0, 250'000'000);
  metadata.source_bar_kind = SourceBarKind::CanonicalSessionBar;
  BarQualityMetadata quality;
  quality.state = DataQualityState::CanonicalFinal;
  quality.missing_intervals = {at(3, 0)};
  quality.missing_tickers = {sym("0700.HK")};
  quality.opening_bar_seen = true;
  metadata.quality = quality;
  const std::string text = to_json_text(metadata);
  // The text is checked as well as the round trip, since a writer and reader that shared a wrong
  // format would still agree with each other. The 250,000,000 nanoseconds must appear as `.250Z`.
  EXPECT_NE(text.find(R"("ack_deadline":"2024-03-15T08:12:00.250Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("state":"canonical_final")"), std::string::npos) << text;
  EXPECT_EQ(read_json_text<LiveSliceMetadata>(text), metadata);
  EXPECT_FALSE(metadata.is_default());
}

TEST(LiveSliceMetadataJson, RefusesUnknownTextsAndRepeatedKeys) {
  EXPECT_THROW((void)read_json_text<LiveSliceMetadata>(R"({"source_bar_kind":"preview"})"), CodecError);
  // The same text is read again to look at the message. This block would pass if nothing were
  // thrown, so it relies on the EXPECT_THROW above it.
  try {
    (void)read_json_text<LiveSliceMetadata>(R"({"source_bar_kind":"preview"})");
  } catch (const CodecError& error) {
    EXPECT_NE(std::string(error.what()).find("unknown variant `preview`"), std::string::npos) << error.what();
  }
  // A repeated key is refused even when both values are the same null.
  EXPECT_THROW((void)read_json_text<LiveSliceMetadata>(R"({"edge":null,"edge":null})"), CodecError);
  // Unknown keys are skipped.
  EXPECT_EQ(read_json_text<LiveSliceMetadata>(R"({"extra":1})"), LiveSliceMetadata{});
}

TEST(LiveSubscriptionKey, RequestIdsTellSubscriptionsApart) {
  const LiveSubscriptionKey a{sym("AAPL"), 50001};
  const LiveSubscriptionKey b{sym("AAPL"), 50002};
  EXPECT_NE(a, b);
  // The set needs the hash and the equality to agree: the second `a` collapses into the first,
  // while `b`, with the same ticker and another request id, stays separate.
  const std::unordered_set<LiveSubscriptionKey> keys = {a, b, a};
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace zir
