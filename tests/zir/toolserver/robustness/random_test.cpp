// The random streams against the published test vectors of their
// definitions: PCG32 (the reference demo's seed 42, stream 54) and ChaCha
// with 64-bit nonces (the Strombergson test vectors for 12 and 20 rounds).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table_support.h"
#include "zir/toolserver/robustness/random.h"

namespace {

using robustness_test::row_name;

using namespace zir::robustness;

// The expected words are consecutive outputs of a single generator, so the order of the array
// matters: an extra or missing step while seeding would shift every comparison after it.
TEST(Pcg32, ReferenceDemoVector) {
  Pcg32 rng(42, 54);
  const std::uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (std::uint32_t word : expected) EXPECT_EQ(rng.next(), word);
}

// Reads two digits at a time, so "0a1" gives the single byte 0x0a and the odd last digit is
// dropped. An empty string gives no bytes, and writing the condition as i + 1 < size avoids the
// unsigned wrap that size() - 1 would cause there.
std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Bytes 01 02 03 04 become 0x04030201. The casts come before the shifts because a byte would
// otherwise promote to signed int, where a shift by 24 can reach the sign bit. Indexing is
// unchecked, so the caller must supply bytes up to at + 3.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8u |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16u | static_cast<std::uint32_t>(bytes[at + 3]) << 24u;
}

// The keystream of `blocks` blocks as bytes.
std::string keystream_hex(const std::string& key_hex, const std::string& iv_hex, int rounds, int blocks) {
  const std::vector<std::uint8_t> key_bytes = hex_bytes(key_hex);
  const std::vector<std::uint8_t> iv = hex_bytes(iv_hex);
  ChaChaKey key{};
  // The eight words use up 32 bytes, so key_hex needs at least 64 digits.
  for (int i = 0; i < 8; ++i) key[i] = le32(key_bytes, 4 * i);
  // The first four iv bytes form the low half of the stream number: the iv 0100000000000000 is
  // stream 1, not 2^56.
  const std::uint64_t stream = static_cast<std::uint64_t>(le32(iv, 0)) | static_cast<std::uint64_t>(le32(iv, 4)) << 32u;
  std::string out;
  char buffer[3];
  for (int b = 0; b < blocks; ++b) {
    for (std::uint32_t word : chacha_block(key, static_cast<std::uint64_t>(b), stream, rounds)) {
      // Lowest byte first, the inverse of le32: the word 0x6a9af49b prints as 9bf49a6a, the start
      // of the first vector. Printing the word whole would reverse each group of four bytes.
      for (int byte = 0; byte < 4; ++byte) {
        std::snprintf(buffer, sizeof buffer, "%02x", (word >> (8 * byte)) & 0xffu);
        out += buffer;
      }
    }
  }
  return out;
}

// key must hold 64 hex digits and iv 16, the amounts keystream_hex reads. keystream may hold at
// most 256 digits, because the test generates two blocks of 64 bytes.
struct VectorRow {
  const char* name;
  const char* key;
  const char* iv;
  int rounds;
  const char* keystream;  // a prefix of the first blocks
};

// Each row has more than the 128 digits of one block, so the step of the block counter from 0 to 1
// is checked for both round counts.
const VectorRow kVectors[] = {
    {"chacha12 all zero key and iv", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000", 12,
     "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
     "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"
     "0bd58841203e74fe86fc71338ce0173dc628ebb719bdcbcc151585214cc089b4"
     "42258dcda14cf111c602b8971b8cc843"},
    {"chacha12 single key bit", "0100000000000000000000000000000000000000000000000000000000000000", "0000000000000000",
     12,
     "12056e595d56b0f6eef090f0cd25a20949248c2790525d0f930218ff0b4ddd10"
     "a6002239d9a454e29e107a7d06fefdfef0210feba044f9f29b1772c960dc29c0"
     "0c7366c5cbc604240e665eb02a69372a7af979b26fbb78092ac7c4b88029a7c8"
     "54513bc217bbfc7d90432e308eba15afc65aeb48ef100d5601e6afba257117a9"},
    {"chacha12 random key and iv", "c46ec1b18ce8a878725a37e780dfb7351f68ed2e194c79fbc6aebee1a667975d",
     "1ada31d5cf688221", 12,
     "1482072784bc6d06b4e73bdc118bc0103c7976786ca918e06986aa251f7e9cc1"
     "b2749a0a16ee83b4242d2e99b08d7c20092b80bc466c87283b61b1b39d0ffbab"
     "d94b116bc1ebdb329b9e4f620db695544a8e3d9b68473d0c975a46ad966ed631"
     "e42aff530ad5eac7d8047adfa1e5113c91f3e3b883f1d189ac1c8fe07ba5a42b"},
    {"chacha20 single iv bit", "0000000000000000000000000000000000000000000000000000000000000000", "0100000000000000",
     20,
     "ef3fdfd6c61578fbf5cf35bd3dd33b8009631634d21e42ac33960bd138e50d32"
     "111e4caf237ee53ca8ad6426194a88545ddc497a0b466e7d6bbdb0041b2f586b"
     "5305e5e44aff19b235936144675efbe4409eb7e8e5f1430f5f5836aeb49bb532"
     "8b017c4b9dc11f8a03863fa803dc71d5726b2b6b31aa32708afe5af1d6b69058"},
};

class ChaChaVectors : public ::testing::TestWithParam<VectorRow> {};

TEST_P(ChaChaVectors, MatchThePublishedKeystream) {
  const VectorRow& row = GetParam();
  const std::string expected = row.keystream;
  // Two blocks give 256 digits, cut to the length of the row: the first row lists 224, the others
  // 256. An expected string longer than 256 digits could not match, since substr stops at the end.
  EXPECT_EQ(keystream_hex(row.key, row.iv, row.rounds, 2).substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Published, ChaChaVectors, ::testing::ValuesIn(kVectors), row_name);

TEST(ChaCha12Stream, WordsRunInKeystreamOrderAcrossBlocks) {
  const ChaChaKey key = ChaCha12Stream::key_from_seed(2591);
  const ChaChaBlock first = chacha_block(key, 0, 0, 12);
  const ChaChaBlock second = chacha_block(key, 1, 0, 12);
  ChaCha12Stream stream(key);
  // Takes 15 of the 16 words, leaving exactly one in the block so that the next 64-bit draw has to
  // cross into the following block.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(stream.next_u32(), first[i]);
  // A 64-bit draw straddling the block edge: the last word low, the next block's first word high.
  EXPECT_EQ(stream.next_u64(), static_cast<std::uint64_t>(second[0]) << 32u | first[15]);
  // The straddling draw used up word 0 of the second block, so this one starts at word 1. It would
  // fail if the refill threw away the rest of the block or skipped a word.
  EXPECT_EQ(stream.next_u64(), static_cast<std::uint64_t>(second[2]) << 32u | second[1]);
}

TEST(ChaCha12Stream, SeedExpansionIsEightAdvancedPcgOutputs) {
  // From the state 0 with the expansion's increment, the first advanced state
  // is the increment itself.
  const ChaChaKey key = ChaCha12Stream::key_from_seed(0);
  // Advancing is state * multiplier + increment, so from state 0 the product vanishes and the
  // literal is the increment. This pins key word 0 to the output of the state after the step, not
  // before it.
  EXPECT_EQ(key[0], Pcg32::output(11634580027462260723ULL));
  // Different seeds give different keys; the same seed the same stream.
  EXPECT_NE(ChaCha12Stream::key_from_seed(2591), ChaCha12Stream::key_from_seed(2592));
  ChaCha12Stream a = ChaCha12Stream::from_seed(2591);
  ChaCha12Stream b = ChaCha12Stream::from_seed(2591);
  // 40 draws of 64 bits take 80 words, or five blocks, so the two streams are also compared across
  // refills.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a.next_u64(), b.next_u64());
}

// 7000 draws over 7 values average 1000 each, so the floor of 800 leaves wide room for chance. The
// fixed seed makes the counts the same on every run.
TEST(UniformIndex, StaysBelowTheBoundAndCoversIt) {
  ChaCha12Stream stream = ChaCha12Stream::from_seed(7);
  std::vector<int> seen(7, 0);
  for (int i = 0; i < 7000; ++i) {
    const std::uint64_t index = uniform_index(stream, 7);
    // An ASSERT and not an EXPECT, because the next line uses index as a subscript into the seven
    // counters.
    ASSERT_LT(index, 7u);
    ++seen[index];
  }
  for (int count : seen) EXPECT_GT(count, 800);
  EXPECT_EQ(uniform_index(stream, 1), 0u);
}

TEST(UniformIndex, RejectsDrawsWhoseLowHalfPassesTheZone) {
  // n = 8: zone = (8 << 60) - 1 = 2^63 - 1; a draw v is kept when
  // (8 v mod 2^64) <= zone, i.e. when bit 60 of v is clear, and gives v >> 61.
  ChaCha12Stream draws = ChaCha12Stream::from_seed(11);
  // Same seed as draws: one stream is read raw and filtered by hand, the other is consumed inside
  // uniform_index. They stay in step only if both use up the same number of draws per result.
  ChaCha12Stream indices = ChaCha12Stream::from_seed(11);
  int rejected = 0;
  for (int i = 0; i < 50; ++i) {
    std::uint64_t v = draws.next_u64();
    // Multiplying by 8 shifts out the top three bits and moves bit 60 to bit 63, so a set bit 60
    // puts the low half at 2^63 or more, above the zone. For example v = 2^60 gives exactly 2^63
    // and is rejected.
    while ((v >> 60u) & 1u) {
      ++rejected;
      v = draws.next_u64();
    }
    // The index is the high half of the product 8 v, which is the top three bits of v, hence 0 to
    // 7.
    EXPECT_EQ(uniform_index(indices, 8), v >> 61u);
  }
  // Guards against a run without rejections, in which the loop above would prove nothing about the
  // zone.
  EXPECT_GT(rejected, 10);  // about half the draws
}

}  // namespace
