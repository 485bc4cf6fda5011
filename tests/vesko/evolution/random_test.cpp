/*
 * Ties the random source to a fixed, repeatable sequence and fixes the text form of the ids made
 * from it. The id test runs a raw ChaCha12 stream beside the generator under the same seed and
 * rebuilds the expected bytes by hand, so a change in draw order or byte order fails. The other
 * tests cover repeatability, the range of uniform draws, and the parsing and printing of Uuid.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "vesko/evolution/random.h"
#include "vesko/evolution/uuid.h"
#include "zir/toolserver/robustness/random.h"

namespace {

using vesko::evolution::EvolutionRng;
using vesko::evolution::Uuid;

TEST(EvolutionRng, IdsAreVersionFourFromTwoDrawsLittleEndian) {
  EvolutionRng rng(42);
  auto stream = zir::robustness::ChaCha12Stream::from_seed(42);
  // The order of these two draws matters: the first fills bytes 0 to 7 of the id and the second
  // bytes 8 to 15.
  const std::uint64_t low = stream.next_u64();
  const std::uint64_t high = stream.next_u64();
  const Uuid id = rng.new_uuid();
  for (int i = 0; i < 8; ++i) {
    std::uint8_t expected_low = static_cast<std::uint8_t>(low >> (8 * i));
    std::uint8_t expected_high = static_cast<std::uint8_t>(high >> (8 * i));
    // Byte 6 keeps its low four bits and gets 4 as its high digit, the UUID version. Byte 8, the
    // first of the high half, gets the top bits 10, so its first digit is 8, 9, a or b.
    if (i == 6) expected_low = static_cast<std::uint8_t>((expected_low & 0x0f) | 0x40);
    if (i == 0) expected_high = static_cast<std::uint8_t>((expected_high & 0x3f) | 0x80);
    EXPECT_EQ(id.bytes()[static_cast<std::size_t>(i)], expected_low) << i;
    EXPECT_EQ(id.bytes()[static_cast<std::size_t>(8 + i)], expected_high) << i;
  }
  const std::string text = id.to_string();
  EXPECT_EQ(text.size(), 36u);
  // With hyphens at 8 and 13, byte 6 starts at character 14. After the hyphen at 18, byte 8 starts
  // at 19.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
}

TEST(EvolutionRng, RepeatsForTheSameSeed) {
  EvolutionRng a(7);
  EvolutionRng b(7);
  EvolutionRng c(8);
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = a.new_uuid();
    EXPECT_EQ(id, b.new_uuid());
    EXPECT_NE(id, c.new_uuid());
    ids.insert(id.to_string());
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(EvolutionRng, UniformDrawsStayInRange) {
  EvolutionRng rng(3);
  // Both start at the far end of the range, so the first draw replaces them.
  double lowest = 1.0;
  double highest = 0.0;
  for (int i = 0; i < 10000; ++i) {
    const double x = rng.uniform_double();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
    ASSERT_LT(rng.uniform_index(3), 3u);
    ASSERT_EQ(rng.uniform_index(1), 0u);
  }
  EXPECT_LT(lowest, 0.01);
  EXPECT_GT(highest, 0.99);
}

TEST(UuidText, IsLowerCaseHyphenatedAndReadsEitherCase) {
  const Uuid id = Uuid::from_string("0123ABCD-89ab-4def-8123-456789ABCDEF");
  EXPECT_EQ(id.to_string(), "0123abcd-89ab-4def-8123-456789abcdef");
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  struct Case {
    const char* text;
    const char* failure;
  };
  // Positions count from 0: the underscore sits at index 23, the g at 17.
  for (const Case& c : {Case{"0123abcd89ab4def8123456789abcdef", "invalid UUID: expected 36 characters, found 32"},
                        Case{"0123abcd-89ab-4def-8123_456789abcdef", "invalid UUID: expected `-` at position 23"},
                        Case{"0123abcd-89ab-4deg-8123-456789abcdef",
                             "invalid UUID: expected a hexadecimal digit at position 17"}}) {
    try {
      Uuid::from_string(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.failure);
    }
  }
}

}  // namespace
