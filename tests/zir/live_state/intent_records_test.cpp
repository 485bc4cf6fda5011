// Order intents: identity, the quantity policy's adjacently tagged form,
// defaults and refusals of the intent record, and edge dedupe keys.
#include <gtest/gtest.h>

#include <set>

#include "live_state_test_support.h"
#include "zir/live_state/intent_records.h"

namespace zir {
namespace {

using live_state_test::intent_json;
using live_state_test::kRequestWritten;
using live_state_test::reread;

// The chrono constructors do not check the calendar themselves, so callers here pass dates that
// exist.
SessionKey session(VenueKey venue, int year, unsigned month, unsigned day) {
  return SessionKey{venue, TradingDate{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}};
}

// The identity text joins ten parts with bars, in a fixed order: run, ticker, role, signal venue
// and date, target venue and date, edge, auction phase, revision. The id is computed from that
// text, so respelling a part or moving it would give the same order a different id. Enum names are
// capitalised here (Buy, Nyse), unlike their lower-case JSON forms (buy, nyse).
TEST(IntentIdentity, TextAndIdOfTheSignalAndItsTarget) {
  struct Case {
    ZirOrderRole role;
    SessionKey target;
    SessionEdge edge;
    // An absent phase is written None and a present one is wrapped, as in Some(Opening), so the
    // text has the same number of parts either way.
    std::optional<AuctionPhase> phase;
    std::uint32_t revision;
    std::string text;
  };
  // The signal session is shared by the cases. The second case targets another venue and date, so
  // its text would show if signal and target were swapped.
  const SessionKey signal = session(VenueKey::Nyse, 2025, 3, 14);
  const Case cases[] = {
      {ZirOrderRole::Buy, signal, SessionEdge::CanonicalClose, std::nullopt, 1,
       "r1|AAPL|Buy|Nyse|2025-03-14|Nyse|2025-03-14|CanonicalClose|None|1"},
      {ZirOrderRole::ScaleOutShort, session(VenueKey::UnknownUs, 2025, 3, 17), SessionEdge::AuctionSubmit,
       AuctionPhase::Opening, 1, "r1|AAPL|ScaleOutShort|Nyse|2025-03-14|UnknownUs|2025-03-17|AuctionSubmit|Some(Opening)|1"},
      {ZirOrderRole::Sell, signal, SessionEdge::OpenReconcile, AuctionPhase::Closing, 12,
       "r1|AAPL|Sell|Nyse|2025-03-14|Nyse|2025-03-14|OpenReconcile|Some(Closing)|12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intent_identity_text("r1", Ticker::symbol("AAPL"), c.role, signal, c.target, c.edge, c.phase, c.revision),
              c.text);
  }
  // A literal id pins the hash itself: a different hash function would pass the length check below
  // but fail here. It belongs to the first case, so that one must stay first.
  EXPECT_EQ(intent_id_for(cases[0].text), "intent-b6b95fd61330976d");
  // Leading zeros are kept: 16 digits whatever the hash.
  for (const Case& c : cases) EXPECT_EQ(intent_id_for(c.text).size(), 7u + 16u);
}

TEST(IntentQtyPolicy, AdjacentlyTaggedForm) {
  // Each pair is the input and what writing it back gives, or the error. Key order does not matter
  // on input, a whole number returns as 5.0, and the array form is read by position as kind, then
  // value. The variant without a quantity takes a missing or null value but refuses 5.
  live_state_test::expect_rereads<IntentQtyPolicy>({
      {R"({"value": 5, "kind": "fixed"})", R"({"kind":"fixed","value":5.0})"},
      {R"({"kind": "close_filled_position"})", R"({"kind":"close_filled_position"})"},
      {R"({"kind": "close_filled_position", "value": null})", R"({"kind":"close_filled_position"})"},
      {R"({"kind": "reduce_position", "value": 30})", R"({"kind":"reduce_position","value":30.0})"},
      {R"(["reduce_position", 2.5])", R"({"kind":"reduce_position","value":2.5})"},
      {R"({"kind": "reduce_position"})", "error: missing field `value`"},
      {R"({"value": 1})", "error: missing field `kind`"},
      {R"({"kind": "Fixed", "value": 1})",
       "error: unknown variant `Fixed`, expected one of `fixed`, `close_filled_position`, `reduce_position`"},
      {R"({"kind": "close_filled_position", "value": 5})",
       "error: invalid type: integer `5`, expected unit variant IntentQtyPolicy::CloseFilledPosition"},
      {R"({"kind": "fixed", "kind": "fixed", "value": 1})", "error: duplicate field `kind`"},
      {R"("fixed")", "error: invalid type: string \"fixed\", expected adjacently tagged enum IntentQtyPolicy"},
  });
}

TEST(LiveOrderIntent, DefaultsNullsAndUnknownKeys) {
  // The key the record does not know is accepted and then dropped on writing, while the null
  // reason stays null.
  const std::string written = reread<LiveOrderIntent>(intent_json(R"("reason":null,"later_version":{"x":1},)"));
  EXPECT_EQ(written,
            R"({"intent_id":"intent-1","run_id":"r1","ticker":{"Symbol":"AAPL"},"zir_role":"buy","reason":null,)"
            R"("signal_session":{"venue":"nyse","trading_date":"2025-03-14"},)"
            R"("target_session":{"venue":"nyse","trading_date":"2025-03-14"},"target_edge":"canonical_close",)"
            R"("target_auction_phase":null,"realization":"native_moc","ack_deadline":null,)"
            R"("qty_policy":{"kind":"fixed","value":10.0},"source_bar_kind":"standard","status":"planned",)"
            R"("broker_order_ids":[],"filled_qty":0.0,"last_error":null,"revision":1,"depends_on_intent_id":null,)"
            R"("request":)" + kRequestWritten + R"(,"preview_quality":null})");
  // Read back from its own text, and from a JSON value, it is the same intent.
  const auto intent = quenlor::codec::read_json_text<LiveOrderIntent>(written);
  // The comparison is between texts, so a field the writer left out would go unnoticed here; the
  // full text expected above covers that.
  EXPECT_EQ(quenlor::codec::to_json_text(intent), written);
}

TEST(LiveOrderIntent, Refusals) {
  std::string without_revision = intent_json();
  // The 13 characters are the field with its trailing comma, which keeps the JSON well formed. If
  // the fixture stopped containing it, find would return npos and erase would throw, so the test
  // cannot pass by accident.
  without_revision.erase(without_revision.find(R"("revision":1,)"), 13);
  EXPECT_EQ(reread<LiveOrderIntent>(without_revision), "error: missing field `revision`");
  std::string done = intent_json();
  done.replace(done.find(R"("status":"planned")"), 18, R"("status":"done")");
  EXPECT_EQ(reread<LiveOrderIntent>(done),
            "error: unknown variant `done`, expected one of `planned`, `dispatching`, `acknowledged`, "
            "`part_filled`, `filled`, `cancel_pending`, `cancelled`, `rejected`, `missed`, "
            "`rejected_unsupported_same_edge_reversal`");
  EXPECT_EQ(reread<LiveOrderIntent>(intent_json(R"("run_id":"r2",)")), "error: duplicate field `run_id`");
  EXPECT_EQ(reread<LiveOrderIntent>(R"("intent-1")"),
            "error: invalid type: string \"intent-1\", expected struct LiveOrderIntent");
  // A record may also come as an array, but then it needs its 21 elements, with nothing filled in
  // by default.
  EXPECT_EQ(reread<LiveOrderIntent>(R"(["intent-1","r1"])"),
            "error: invalid length 2, expected struct LiveOrderIntent with 21 elements");
  // Null suits optional fields such as the reason, not a plain number.
  EXPECT_EQ(reread<LiveOrderIntent>(intent_json(R"("filled_qty":null,)")),
            "error: invalid type: null, expected f64");
}

TEST(LiveIntentStatus, FinalStatuses) {
  const std::set<LiveIntentStatus> final_ones = {LiveIntentStatus::Filled, LiveIntentStatus::Cancelled,
                                                 LiveIntentStatus::Rejected, LiveIntentStatus::Missed,
                                                 LiveIntentStatus::RejectedUnsupportedSameEdgeReversal};
  // Going through the enum's table also checks that statuses outside the set, such as
  // cancel_pending, are not final. A status added to the table is expected to be open until it is
  // listed above.
  for (const auto& entry : enum_table(LiveIntentStatus{}).entries) {
    EXPECT_EQ(is_final_intent_status(entry.value), final_ones.contains(entry.value)) << entry.wire;
  }
}

TEST(EdgeDedupeKey, AllFivePartsTellKeysApart) {
  const EdgeDedupeKey edge{"r1", session(VenueKey::Nyse, 2025, 3, 14), SessionEdge::AuctionSubmit, std::nullopt,
                           std::nullopt};
  EdgeDedupeKey with_intent = edge;
  with_intent.intent_id = "intent-1";
  EdgeDedupeKey closing = edge;
  closing.auction_phase = AuctionPhase::Closing;
  EXPECT_NE(edge, with_intent);
  EXPECT_NE(edge, closing);
  EXPECT_NE(edge.hash(), with_intent.hash());
  // Four keys go in and the repeated one merges, leaving three. An ordering that ignored the phase
  // or the intent id would merge more.
  const std::set<EdgeDedupeKey> keys = {edge, with_intent, closing, edge};
  EXPECT_EQ(keys.size(), 3u);

  // Both optional parts are left out here and come back as null; the same key given twice is read
  // as one entry, not refused.
  const std::string key = R"({"run_id":"r1","session":{"venue":"nyse","trading_date":"2025-03-14"},)"
                          R"("edge":"auction_submit"})";
  EXPECT_EQ(reread<std::set<EdgeDedupeKey>>("[" + key + "," + key + "]"),
            R"([{"run_id":"r1","session":{"venue":"nyse","trading_date":"2025-03-14"},"edge":"auction_submit",)"
            R"("auction_phase":null,"intent_id":null}])");
  // In the array form the optional parts cannot be left out: three elements are refused where the
  // object form above was accepted.
  EXPECT_EQ(reread<EdgeDedupeKey>(R"(["r1",{"venue":"nyse","trading_date":"2025-03-14"},"auction_submit"])"),
            "error: invalid length 3, expected struct EdgeDedupeKey with 5 elements");
}

}  // namespace
}  // namespace zir
