/*
 * Pins the exact bytes of the canonical JSON writer and of the hashes taken over them. The checks
 * climb in layers: single numbers, strings and timestamps first, then arbitrary JSON text, then a
 * whole manifest, and last the checksum and revision hash. The manifest checksum is a digest of
 * the manifest's canonical text with three members cut out, so a change in number layout, escaping
 * or member order also moves the hash. The manifest tests share one sample, and its expected text
 * is spelled out in full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "replay_fixtures.h"

namespace zir {
namespace {

using replay_test::at;

// The writer appends to its target, so each call starts from a new empty string and the result
// holds this one number alone.
std::string float_text_of(double value) {
  std::string out;
  append_canonical_float(out, value);
  return out;
}

TEST(CanonicalJsonFloat, LayoutByDecimalExponent) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {100.5, "100.5"},
      {12.34, "12.34"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.25e21, "1.25e21"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_of(c.value), c.text) << c.text;
}

TEST(CanonicalJsonFloat, ShortestTextReadsBackToTheSameValue) {
  // Walk values across every layout boundary and a wide span of exponents.
  for (double v = 1e-9; v < 1e22; v *= 1.37) {
    // The doubles directly beside v are tested too, because neighbours of a value often need up to
    // 17 digits to be told apart; text cut too short would read back as the wrong one of them.
    for (const double value : {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e300)}) {
      const std::string text = float_text_of(value);
      // Equality is exact, with no tolerance: a difference in the last bit is a failure.
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
  }
}

TEST(CanonicalJsonText, StringsEscapeOnlyWhatJsonRequires) {
  const struct {
    // Held as a string with a length, because the row with a zero byte would end up empty if it
    // were built from a plain C string.
    std::string text;
    const char* json;
  } cases[] = {
      {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
      {std::string("\x1f", 1), R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"caf\xc3\xa9 / \x7f", "\"caf\xc3\xa9 / \x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_canonical_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// The fraction is absent or has three, six or nine digits, whichever is the least that loses
// nothing. 500'000'000 ns gives .500, 1'500'000 ns needs microseconds and gives .001500, and 5 ns
// needs all nine digits.
TEST(CanonicalJsonText, TimestampsCarryTheShortestExactFraction) {
  const struct {
    UtcDateTime time;
    const char* json;
  } cases[] = {
      {make_utc(2024, 1, 2, 14, 30), R"("2024-01-02T14:30:00Z")"},
      {make_utc(2024, 1, 2, 14, 30, 1, 500'000'000), R"("2024-01-02T14:30:01.500Z")"},
      {make_utc(2024, 1, 2, 14, 30, 0, 1'500'000), R"("2024-01-02T14:30:00.001500Z")"},
      {make_utc(2024, 1, 2, 14, 30, 0, 5), R"("2024-01-02T14:30:00.000000005Z")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_canonical_json(c.time), c.json);
}

TEST(CanonicalJsonText, AnyJsonTextKeepsMemberOrderAndRewritesNumbers) {
  EXPECT_EQ(canonical_json_text(" { \"b\" : 1.50, \"a\" : [1e2, -0.0, 10, -3, 1E-7], \"s\" : \"\\u00e9\\/\" } \n"),
            "{\"b\":1.5,\"a\":[100.0,-0.0,10,-3,1e-7],\"s\":\"\xc3\xa9/\"}");
  EXPECT_EQ(canonical_json_text("[]"), "[]");
  // Asks only that the trailing comma be refused; the wording of the message is left open.
  EXPECT_NE(replay_test::failure_of([] { canonical_json_text("[1,]"); }), "no error");
  EXPECT_NE(replay_test::failure_of([] { canonical_json_text("{} x"); }).find("trailing characters"),
            std::string::npos);
}

// A digest is 32 lower-case hex digits even for empty input, and the checksum pairs it with the
// length in bytes.
TEST(BundleDigest, KnownValues) {
  EXPECT_EQ(bundle_digest(""), "cbf29ce48422232584222325cbf29ce4");
  EXPECT_EQ(bundle_digest("abc"), "e71fa2190541574b7bab84f7414251ac");
  EXPECT_EQ(checksum_for_bytes(""), (ReplayBundleFileChecksum{"cbf29ce48422232584222325cbf29ce4", 0}));
  EXPECT_EQ(checksum_for_bytes("abc"), (ReplayBundleFileChecksum{"e71fa2190541574b7bab84f7414251ac", 3}));
  // An empty list is still two bytes of text, so its checksum has length 2 and not 0.
  const std::string empty_list = to_canonical_json(std::vector<TradeEvent>{});
  EXPECT_EQ(empty_list, "[]");
  EXPECT_EQ(checksum_for_bytes(empty_list).len, 2u);
}

// Schema version, revision, reconciliation tail and error notes are left at their defaults, which
// the expected text shows as 4, number 1 with a null parent, null and an empty list. Changing a
// value here means changing the literals in the tests that use it.
ReplayBundleManifest sample_manifest() {
  ReplayBundleManifest m;
  m.dataset_id = "ds-1";
  m.dataset_hash = "h1";
  m.provider = ReplayProvider::Futu;
  m.source_type = ReplaySourceType::RecentTrades;
  m.acquired_at = make_utc(2024, 3, 2, 1, 2, 3, 250'000'000);
  m.session_kind = ReplaySessionKind::EodSwing;
  m.symbols = {Ticker::symbol("AAPL")};
  m.reference_symbols = {Ticker::symbol("SPY")};
  m.venue = VenueKey::Nasdaq;
  m.timezone = "America/New_York";
  m.start_session = TradingDate{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(1)};
  m.end_session = m.start_session;
  m.resolved_sessions = {SessionKey{VenueKey::Nasdaq, m.start_session}};
  m.rth_only = true;
  m.adjustment_mode = "raw";
  m.event_resolution = ReplayEventResolution::MinuteBars;
  m.coverage = {ReplayCoverageSpan{std::nullopt, at(14, 30), at(21, 0), ReplayCoverageKind::NoTrade}};
  m.entitlement_notes = {"n1"};
  m.fidelity = ReplayFidelity::MinuteBars;
  // Listed against name order, so the expected texts, which have b.json first, show that files are
  // ordered by name.
  m.files = {{"warmup.json", {"0123456789abcdef0123456789abcdef", 2}}, {"b.json", {"ff", 10}}};
  m.manifest_checksum = "c";
  m.revision_hash = "r";
  return m;
}

// The order of members is part of the format, because the checksum is taken over this text. Absent
// optionals are written as null and empty lists as [], not left out.
TEST(CanonicalJsonManifest, WritesEveryMemberInDeclaredOrder) {
  EXPECT_EQ(to_canonical_json(sample_manifest()),
            R"({"schema_version":4,"revision":{"number":1,"parent_revision":null},"dataset_id":"ds-1",)"
            R"("dataset_hash":"h1","provider":"futu","source_type":"recent_trades",)"
            R"("acquired_at":"2024-03-02T01:02:03.250Z","session_kind":"eod_swing","symbols":[{"Symbol":"AAPL"}],)"
            R"("reference_symbols":[{"Symbol":"SPY"}],"venue":"nasdaq","timezone":"America/New_York",)"
            R"("start_session":"2024-03-01","end_session":"2024-03-01",)"
            R"("resolved_sessions":[{"venue":"nasdaq","trading_date":"2024-03-01"}],)"
            R"("terminal_reconciliation_tail":null,"rth_only":true,"adjustment_mode":"raw",)"
            R"("event_resolution":"minute_bars","coverage":[{"ticker":null,"start_time":"2024-03-01T14:30:00Z",)"
            R"("end_time":"2024-03-01T21:00:00Z","kind":"no_trade"}],"entitlement_notes":["n1"],"error_notes":[],)"
            R"("fidelity":"minute_bars","files":{"b.json":{"digest":"ff","len":10},)"
            R"("warmup.json":{"digest":"0123456789abcdef0123456789abcdef","len":2}},)"
            R"("manifest_checksum":"c","revision_hash":"r"})");
  ReplayBundleManifest empty;
  EXPECT_NE(to_canonical_json(empty).find(R"("files":{})"), std::string::npos);
}

TEST(ManifestChecksum, CoversTheManifestTextLessThreeMembers) {
  const ReplayBundleManifest m = sample_manifest();
  std::string text = to_canonical_json(m);
  // Each piece carries one comma so that the text stays valid JSON after the cut: the member in
  // the middle takes the comma after it, the two at the end take the comma before them.
  for (const std::string& member :
       {std::string(R"("reference_symbols":[{"Symbol":"SPY"}],)"), std::string(R"(,"manifest_checksum":"c")"),
        std::string(R"(,"revision_hash":"r")")}) {
    const std::size_t at = text.find(member);
    // Stops here if a member is not found, since erasing from npos would throw.
    ASSERT_NE(at, std::string::npos) << member;
    text.erase(at, member.size());
  }
  EXPECT_EQ(manifest_checksum(m), bundle_digest(text));

  ReplayBundleManifest other = m;
  // Only the three left-out members differ from the sample here, so both hashes must stay equal.
  // The revision hash takes its checksum as an argument and does not read the one stored in the
  // manifest.
  other.reference_symbols = {Ticker::symbol("QQQ"), Ticker::symbol("IWM")};
  other.manifest_checksum = "something else";
  other.revision_hash = "and another";
  EXPECT_EQ(manifest_checksum(other), manifest_checksum(m));
  EXPECT_EQ(revision_hash(other, "x"), revision_hash(m, "x"));
  other.dataset_id = "ds-2";
  EXPECT_NE(manifest_checksum(other), manifest_checksum(m));
}

TEST(RevisionHash, HashesChecksumFilesParentAndNumberWithoutSeparators) {
  ReplayBundleManifest m = sample_manifest();
  // The hashed text is the checksum "cs", then name, digest and length of each file in name order,
  // then the parent and the revision number. The absent parent adds nothing, so the closing "21"
  // is length 2 of warmup.json followed by revision number 1.
  EXPECT_EQ(revision_hash(m, "cs"),
            bundle_digest("csb.jsonff10warmup.json0123456789abcdef0123456789abcdef21"));
  m.revision = ReplayBundleRevision{7, std::string("parent")};
  EXPECT_EQ(revision_hash(m, "cs"),
            bundle_digest("csb.jsonff10warmup.json0123456789abcdef0123456789abcdef2parent7"));

  const std::string base = revision_hash(m, "cs");
  // Each change touches one input of the hash. The fourth only renames b.json and keeps its digest
  // and length, which shows that the file name counts by itself.
  const std::function<void(ReplayBundleManifest&)> changes[] = {
      [](ReplayBundleManifest& x) { x.revision.parent_revision = "parenu"; },
      [](ReplayBundleManifest& x) { x.revision.parent_revision.reset(); },
      [](ReplayBundleManifest& x) { x.revision.number = 8; },
      [](ReplayBundleManifest& x) { x.files["c.json"] = x.files["b.json"]; x.files.erase("b.json"); },
      [](ReplayBundleManifest& x) { x.files["b.json"].digest = "fe"; },
      [](ReplayBundleManifest& x) { x.files["b.json"].len = 11; },
  };
  for (const auto& change : changes) {
    // Works on a fresh copy, so that changes do not pile up and each is compared with the same
    // base.
    ReplayBundleManifest changed = m;
    change(changed);
    EXPECT_NE(revision_hash(changed, "cs"), base);
  }
  EXPECT_NE(revision_hash(m, "ct"), base);
}

}  // namespace
}  // namespace zir
