// The runtime identity: canonical fields, the framed stream and its
// digest, what changes an id and what does not, the margin id, and the
// record's two JSON forms.
#include <gtest/gtest.h>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "app/script_runs/runtime_identity.h"
#include "common/codec/codec_error.h"

namespace quenlor::app {
namespace runtime_identity_test {

using codec::JsonValue;

JsonValue j(const char* text) { return JsonValue::parse(text); }

// Writes one field as the stream does: the byte count as eight bytes, highest first, then the
// bytes. "AAPL" becomes seven zero bytes, a byte of value 4 and the four letters. It is written
// out again here so that the expected stream does not depend on the code under test.
std::string framed(std::string_view bytes) {
  std::string out(8, '\0');
  std::uint64_t n = bytes.size();
  // Filling starts at index 7 with the lowest byte and shifts the count right by eight bits each
  // time, which gives the same order on every machine.
  for (int i = 7; i >= 0; --i, n >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
  return out + std::string(bytes);
}

// Hashes the raw stream with SHA-256 and writes the digest in lower-case hex behind "rt-". The
// length is passed explicitly because the stream holds zero bytes.
std::string sha_id(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out = "rt-";
  // Two hex digits and the terminator that snprintf writes.
  char hex[3];
  for (unsigned char b : digest) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// Holds the dates and the capital fixed, so two ids from here can differ only through the script,
// tickers, timeframe or provider.
std::string id_of(std::string_view script, std::vector<std::string> tickers, std::string_view timeframe = "1d",
                  std::string_view provider = "vesko") {
  return compute_runtime_id(script, provider, timeframe, "2024-01-01", "2024-12-31", 100000, tickers);
}

TEST(RuntimeIdentity, FieldsTakeTheirCanonicalForm) {
  // The five raw tickers come down to two: blanks and the dollar sign go, letters are raised, the
  // empty entry is dropped, repeats are merged and the rest is sorted. An end that is no date is
  // kept as trimmed text and does not fail.
  const RuntimeIdentity id =
      runtime_identity("VESKO ", "1d", "2024-03-01T09:30:00-05:00", " yesterday ", 1e5, {"msft", "$AAPL", " aapl ", "", "MSFT"});
  EXPECT_EQ(id.provider, "vesko");
  EXPECT_EQ(id.timeframe, "1 day");
  EXPECT_EQ(id.start, "2024-03-01");
  EXPECT_EQ(id.end, "yesterday");
  EXPECT_EQ(id.tickers, (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_EQ(id.initial_capital, "100000");
  // Compares whole records, so the two notations must agree in every field that equality covers.
  EXPECT_EQ(id, runtime_identity("vesko", " 1D ", "2024-03-01", "yesterday", 100000, {"AAPL", "MSFT"}));
}

TEST(RuntimeIdentity, DatesFollowTheBarSize) {
  // A daily bar keeps only the day, while an intraday one keeps the instant in UTC with three
  // decimals: 09:30 at five hours behind is 14:30Z, and .123456 is cut to .123. An unknown
  // timeframe is handled like a daily one. The day is taken in UTC, so 23:30 at five hours behind
  // is 04:30 on 2 March.
  const struct {
    const char* timeframe;
    const char* start;
    const char* canonical;
  } cases[] = {
      {"1d", "2024-03-01T09:30:00-05:00", "2024-03-01"},
      {"15m", "2024-03-01T09:30:00-05:00", "2024-03-01T14:30:00.000Z"},
      {"15m", "2024-03-01", "2024-03-01T00:00:00.000Z"},
      {"1h", "2024-03-01T14:30:00.123456Z", "2024-03-01T14:30:00.123Z"},
      {"weekly-ish", "2024-03-01T23:30:00-05:00", "2024-03-02"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_identity("p", c.timeframe, c.start, c.start, 1, {}).start, c.canonical)
        << c.timeframe << " " << c.start;
  }
  // A timeframe that names no bar size is still usable in an identity, trimmed and in lower case.
  EXPECT_EQ(runtime_identity("p", "Weekly-Ish ", "x", "x", 1, {}).timeframe, "weekly-ish");
}

TEST(RuntimeIdentity, CapitalIsTheShortestPlainDecimal) {
  // No exponent may appear, since the text goes into the digest: 1e-7 is written out in full and
  // 1e21 as a one with 21 zeros.
  EXPECT_EQ(canonical_capital_text(2500.5), "2500.5");
  EXPECT_EQ(canonical_capital_text(1e-7), "0.0000001");
  EXPECT_EQ(canonical_capital_text(1e21), "1000000000000000000000");
}

TEST(RuntimeIdentity, TheIdIsTheDigestOfTheFramedStream) {
  // The order of the fields is part of the id: the domain without a length, then framed the
  // semantics tag, script, provider, timeframe, start, end, ticker count, each ticker and the
  // capital. The lengths keep neighbouring fields apart, so "AB","C" cannot hash like "A","BC".
  // The count is given with its size of 8, because a plain C string would end at its first zero
  // byte.
  const std::string expected_stream = std::string(kRuntimeIdDomain) + framed(kExecutionSemanticsTag) +
                                      framed("Buy = C > O;") + framed("vesko") + framed("1 day") +
                                      framed("2024-01-01") + framed("2024-12-31") +
                                      framed(std::string("\0\0\0\0\0\0\0\2", 8)) + framed("AAPL") + framed("MSFT") +
                                      framed("100000");
  const RuntimeIdentity identity = runtime_identity("vesko", "1d", "2024-01-01", "2024-12-31", 100000, {"MSFT", "AAPL"});
  EXPECT_EQ(runtime_id_stream("Buy = C > O;", identity), expected_stream);
  const std::string id = id_of("Buy = C > O;", {"MSFT", "AAPL"});
  EXPECT_EQ(id, sha_id(expected_stream));
  // Three characters of prefix and 64 hex digits for the 32 bytes of the digest.
  EXPECT_EQ(id.size(), 67u);
}

TEST(RuntimeIdentity, NotationKeepsTheIdAndAnyOtherDifferenceChangesIt) {
  const std::string base = id_of("Buy = 1;", {"AAPL", "MSFT"});
  EXPECT_EQ(id_of("Buy = 1;", {"msft", "aapl"}), base);
  EXPECT_EQ(id_of("Buy = 1;", {"MSFT", "AAPL", "AAPL"}), base);
  EXPECT_EQ(id_of("Buy = 1;", {"AAPL", "MSFT"}, "daily"), base) << "a spelling of the same bar size";
  EXPECT_EQ(id_of("Buy = 1;", {"AAPL", "MSFT"}, "1d", " VESKO"), base);
  // The script is hashed as written, so even one more blank makes another id, while the settings
  // are brought to canonical form first.
  EXPECT_NE(id_of("Buy  = 1;", {"AAPL", "MSFT"}), base);
  EXPECT_NE(id_of("Buy = 1;", {"AAPL"}), base);
  EXPECT_NE(id_of("Buy = 1;", {"AAPL", "MSFT"}, "1h"), base);
}

TEST(RuntimeIdentity, FuturesAddTheirTagOnceAndAnEmptyUniverseStillCounts) {
  // Two futures symbols beside a stock, so that a tag written once per symbol would appear twice.
  // The dates "a" and "b" are no dates and pass through as text.
  const RuntimeIdentity futures = runtime_identity("vesko", "1d", "a", "b", 1, {"AAPL", "ES=F", "NQ=H25"});
  const std::string stream = runtime_id_stream("s", futures);
  const std::string tag = framed(kFuturesCollateralTag);
  ASSERT_NE(stream.find(tag), std::string::npos);
  // The second search starts one byte after the first match, so it finds nothing unless the tag is
  // written again.
  EXPECT_EQ(stream.find(tag, stream.find(tag) + 1), std::string::npos);
  EXPECT_EQ(runtime_id_stream("s", runtime_identity("vesko", "1d", "a", "b", 1, {"AAPL"})).find(tag),
            std::string::npos);
  const std::string empty = runtime_id_stream("s", runtime_identity("vesko", "1d", "a", "b", 1, {}));
  // With no tickers the count is still written, as eight zero bytes in a frame, and the capital
  // follows it directly.
  EXPECT_NE(empty.find(framed(std::string(8, '\0')) + framed("1")), std::string::npos);
}

TEST(RuntimeIdentity, TheMarginIdCoversSavedArgumentsAndReportKeys) {
  const std::string id = id_of("s", {"AAPL"});
  EXPECT_EQ(backtest_margin_runtime_id(id, j("{}")), id);
  // A key the margin rules do not know leaves the id as it was, just as an empty object does.
  EXPECT_EQ(backtest_margin_runtime_id(id, j(R"({"unknown":1})")), id);
  const std::string with_report = backtest_margin_runtime_id(id, j(R"({"report_id":"r1"})"));
  EXPECT_NE(with_report, id);
  EXPECT_EQ(with_report.size(), 67u);
  // The values are compared in canonical form: 2.0 equals 2 at the top and 1.0 equals 1 inside the
  // nested object, and the order of the keys does not count at either level.
  EXPECT_EQ(backtest_margin_runtime_id(id, j(R"({"leverage":2.0,"margin_rate":{"b":1,"a":2}})")),
            backtest_margin_runtime_id(id, j(R"({"margin_rate":{"a":2,"b":1.0},"leverage":2})")))
      << "numbers and key order are canonical";
  EXPECT_NE(backtest_margin_runtime_id(id, j(R"({"leverage":2.5})")),
            backtest_margin_runtime_id(id, j(R"({"leverage":2})")));
  // The extra key is ignored even beside one that counts, so the id depends on leverage alone.
  EXPECT_EQ(backtest_margin_runtime_id(id, j(R"({"leverage":2,"password":"x"})")),
            backtest_margin_runtime_id(id, j(R"({"leverage":2})")));
}

TEST(RuntimeIdentity, TheRecordReadsFromAnObjectOrAnArrayOfSix) {
  const RuntimeIdentity identity = runtime_identity("vesko", "1d", "2024-01-01", "2024-12-31", 1, {"A"});
  const JsonValue object = codec::to_json_value(identity);
  EXPECT_EQ(object, j(R"({"provider":"vesko","timeframe":"1 day","start":"2024-01-01","end":"2024-12-31",
                          "tickers":["A"],"initialCapital":"1"})"));
  // In the array form the position replaces the key, so the order must stay the one shown here;
  // reordering the fields would misread stored records.
  EXPECT_EQ(codec::read_json_text<RuntimeIdentity>(R"(["vesko","1 day","2024-01-01","2024-12-31",["A"],"1"])"),
            identity);
  // The unknown key "other" is skipped on reading, and the result still equals the original
  // record.
  EXPECT_EQ(codec::read_json_text<RuntimeIdentity>(R"({"provider":"vesko","timeframe":"1 day","start":"2024-01-01",
      "end":"2024-12-31","tickers":["A"],"initialCapital":"1","other":0})"), identity);
  for (const char* bad : {R"("x")", R"(["a","b"])", R"({"provider":"p","provider":"p"})"}) {
    try {
      codec::read_json_text<RuntimeIdentity>(bad);
      ADD_FAILURE() << bad;
    } catch (const codec::CodecError& e) {
      // The repeated key only has to raise a CodecError; for the wrong shapes the message must
      // also name the record.
      if (std::string(bad) != R"({"provider":"p","provider":"p"})") {
        EXPECT_NE(std::string(e.what()).find("struct RuntimeIdentity"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace runtime_identity_test
}  // namespace quenlor::app
