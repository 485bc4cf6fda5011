/*
 * Checks how manifest JSON is read: which members may be absent, what message each kind of bad
 * input gives, how unknown and repeated keys are treated, and that reading and writing settle on
 * one text. Most cases start from one minimal valid manifest and alter a small piece of its text,
 * so a result can be traced to that piece. Correct reads are compared as whole manifests or
 * through the canonical writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::failure_of;

// Leaves out the six lists, the reconciliation tail and the parent revision, all of which have
// defaults. The tests search this text for exact pieces, so its spacing and member order matter to
// them.
const std::string kMinimalManifest =
    R"({"schema_version":4,"revision":{"number":1},"dataset_id":"d","dataset_hash":"h","provider":"ib",)"
    R"("source_type":"historical_bars","acquired_at":"2024-03-01T00:00:00Z","session_kind":"intraday",)"
    R"("venue":"nyse","timezone":"America/New_York","start_session":"2024-03-01","end_session":"2024-03-01",)"
    R"("rth_only":true,"adjustment_mode":"a","event_resolution":"intraday_bars","fidelity":"intraday_bars",)"
    R"("files":{},"manifest_checksum":"c","revision_hash":"r"})";

// The manifest text with the first occurrence of `part` replaced.
std::string edited(std::string_view part, std::string_view replacement = "") {
  std::string text = kMinimalManifest;
  const std::size_t at = text.find(part);
  // A fatal assertion cannot be used in a function that returns a value, so a missing part is
  // recorded as a failure and the check below keeps replace from throwing on npos.
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.replace(at, part.size(), replacement);
  return text;
}

// The reader's message without its place.
std::string read_failure(const std::string& text) {
  const std::string message = failure_of([&] { read_replay_manifest(text); });
  // The position shifts with each edit, so it is cut off. If the message has none, find gives npos
  // and the whole message is kept.
  return message.substr(0, message.find(" at line "));
}

TEST(ManifestJson, AbsentListsAndTailTakeTheirDefaults) {
  const ReplayBundleManifest m = read_replay_manifest(kMinimalManifest);
  EXPECT_TRUE(m.symbols.empty() && m.reference_symbols.empty() && m.resolved_sessions.empty());
  EXPECT_TRUE(m.coverage.empty() && m.entitlement_notes.empty() && m.error_notes.empty());
  EXPECT_FALSE(m.terminal_reconciliation_tail);
  EXPECT_FALSE(m.revision.parent_revision);
  EXPECT_EQ(m.revision.number, 1u);
  // A tail written as null reads the same as no tail at all.
  EXPECT_EQ(read_replay_manifest(edited(R"("rth_only")", R"("terminal_reconciliation_tail":null,"rth_only")")), m);
  // Written again with every member, the tail as null.
  EXPECT_NE(to_canonical_json(m).find(R"("terminal_reconciliation_tail":null,"rth_only":true)"), std::string::npos);
}

// When several members are missing, the first in declared order is named: one row cuts the dataset
// id and then the first 20 characters, which hold the schema version, and only the latter is
// reported. Giving a manifest member twice is an error, even though unknown keys are not.
TEST(ManifestJson, ReadFailuresNameTheFirstProblem) {
  // The number 4294967296 is 2^32, one more than a u32 can hold. An array is accepted as a form of
  // the struct, so [] fails on its length, while true fails on its type. Dates need two-digit
  // months and days.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {edited(R"("files":{},)"), "missing field `files`"},
      {edited(R"(,"manifest_checksum":"c")"), "missing field `manifest_checksum`"},
      {edited(R"(,"revision_hash":"r")"), "missing field `revision_hash`"},
      {edited(R"("dataset_id":"d",)").replace(0, 20, "{"), "missing field `schema_version`"},
      {edited(R"({"number":1})", R"({"parent_revision":null})"), "missing field `number`"},
      {edited(R"({"number":1})", R"({"number":-1})"), "invalid value: integer `-1`, expected u32"},
      {edited(R"({"number":1})", R"({"number":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {edited(R"("fidelity":"intraday_bars")", R"("fidelity":"intraday_bars","fidelity":"minute_bars")"),
       "duplicate field `fidelity`"},
      {edited(R"("2024-03-01","end)", R"("2024-3-1","end)"),
       R"(invalid value: string "2024-3-1", expected a date (YYYY-MM-DD))"},
      {"[]", "invalid length 0, expected struct ReplayBundleManifest with 26 elements"},
      {"true", "invalid type: boolean `true`, expected struct ReplayBundleManifest"},
      {edited(R"({"number":1})", "7"), "invalid type: integer `7`, expected struct ReplayBundleRevision"},
      {edited(R"("files":{})", R"("files":{"a":1})"),
       "invalid type: integer `1`, expected struct ReplayBundleFileChecksum"},
      {kMinimalManifest + " {}", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure(c.text), c.message) << c.text;
}

TEST(ManifestJson, UnknownKeysAnywhereAreIgnored) {
  const std::string files = R"("files":{"x.json":{"digest":"d","len":1}})";
  const ReplayBundleManifest plain = read_replay_manifest(edited(R"("files":{})", files));
  // Unknown keys are placed at three depths: in a file entry, in the revision with a nested value,
  // and at the top. Equality with the plain manifest shows that none leaves a trace.
  std::string commented = edited(R"("files":{})", R"("files":{"x.json":{"comment":"c","digest":"d","len":1}})");
  // The 12 is the length of {"number":1}, so exactly the old revision object is replaced.
  commented.replace(commented.find(R"({"number":1})"), 12, R"({"note":[1,{"a":null}],"number":1})");
  // Position 1 is just after the opening brace, which makes the unknown key the first one read.
  commented.insert(1, R"("comment":"hand edited",)");
  EXPECT_EQ(read_replay_manifest(commented), plain);
  EXPECT_EQ(read_replay_manifest(edited(R"({"number":1})", R"({"number":2})")).revision,
            (ReplayBundleRevision{2, std::nullopt}));
}

// File names are map keys, so a repeat replaces the earlier entry: b.json ends with digest 3. That
// differs from a repeated struct member, which is refused. The output is in name order even though
// b.json came first.
TEST(ManifestJson, RepeatedFileNameKeepsTheLaterEntry) {
  const ReplayBundleManifest m = read_replay_manifest(edited(
      R"("files":{})", R"("files":{"b.json":{"digest":"1","len":1},"a.json":{"digest":"2","len":2},"b.json":{"digest":"3","len":3}})"));
  EXPECT_EQ(to_canonical_json(m.files), R"({"a.json":{"digest":"2","len":2},"b.json":{"digest":"3","len":3}})");
}

TEST(ManifestJson, ReadingAWrittenManifestGivesTheSameBytes) {
  // Same content as the minimal manifest, with members reordered, extra blanks and another time
  // offset: 19:00 on 29 February at -05:00 is midnight UTC on 1 March.
  std::string shuffled = R"(  {
    "revision_hash": "r", "manifest_checksum": "c", "files": {},
    "fidelity": "intraday_bars", "event_resolution": "intraday_bars", "adjustment_mode": "a",
    "rth_only": true, "end_session": "2024-03-01", "start_session": "2024-03-01",
    "timezone": "America/New_York", "venue": "nyse", "session_kind": "intraday",
    "acquired_at": "2024-02-29T19:00:00-05:00", "source_type": "historical_bars", "provider": "ib",
    "dataset_hash": "h", "dataset_id": "d", "revision": {"parent_revision": null, "number": 1},
    "schema_version": 4 } )";
  const std::string canonical = to_canonical_json(read_replay_manifest(shuffled));
  // Compared with the rewritten minimal text and not the text itself, because the writer adds the
  // members that were left out.
  EXPECT_EQ(canonical, to_canonical_json(read_replay_manifest(kMinimalManifest)));
  // Canonical text must read back to itself, or a checksum over it would change after a load and
  // save.
  EXPECT_EQ(to_canonical_json(read_replay_manifest(canonical)), canonical);
}

}  // namespace
}  // namespace zir
