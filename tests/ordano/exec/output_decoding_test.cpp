// Command output bytes to text: UTF-8 kept, byte-order marks, the
// detector's guesses, Windows punctuation, and the lossy fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "common/codec/utf8.h"
#include "ordano/exec/capped_output.h"
#include "ordano/exec/output_decoding.h"

namespace {

using ordano::bytes_to_string_smart;
using quenlor::codec::lossy_utf8;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(OutputDecoding, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"UTF-8 as it is", "caf\xC3\xA9 na\xC3\xAFve", "caf\xC3\xA9 na\xC3\xAFve"},
      {"Windows punctuation", "don\x92t", "don\xE2\x80\x99t"},
      {"Windows dashes and quotes", "\x93quoted\x94 \x96 dash", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x93 dash"},
      {"UTF-16LE with its mark", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {"UTF-16BE with its mark", bytes({0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi"},
      {"a lone 0xFF by the guess", bytes({0xFF}), "\xC3\xBF"},
      {"windows-1251 Cyrillic by the guess",
       "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xCA\xE0\xEA \xE4\xE5\xEB\xE0? \xD1\xEF\xE0\xF1\xE8\xE1\xEE, "
       "\xF5\xEE\xF0\xEE\xF8\xEE.",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD0\x9A\xD0\xB0\xD0\xBA "
       "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0? \xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE, "
       "\xD1\x85\xD0\xBE\xD1\x80\xD0\xBE\xD1\x88\xD0\xBE."},
      // A UTF-8 mark followed by malformed bytes: the whole input, mark
      // included, read as UTF-8 with replacements.
      {"a false UTF-8 mark", bytes({0xEF, 0xBB, 0xBF, 'a', 0xC3, 'b'}), "\xEF\xBB\xBF" "a\xEF\xBF\xBD" "b"},
      {"UTF-16LE cut in the middle of a unit", bytes({0xFF, 0xFE, 'h', 0, 'i'}),
       "\xEF\xBF\xBD\xEF\xBF\xBDh" + std::string(1, '\0') + "i"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_to_string_smart(c.in), c.out) << c.name;
}

TEST(LossyUtf8, EachMaximalIllFormedPieceIsOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {bytes({0xE2, 0x82}), r},                       // a three-byte character cut short
      {bytes({0xF0, 0x9F, 0x98, 'A'}), r + "A"},      // a four-byte one cut short
      {bytes({0xC0, 0xAF}), r + r},                   // an overlong form
      {bytes({0xED, 0xA0, 0x80}), r + r + r},         // a surrogate
      {bytes({0x80, 'x', 0xFF}), r + "x" + r},        // stray bytes
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},               // whole: kept
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

// The capture's cap, on small sizes.
TEST(CappedOutput, KeepsHeadAndTailAndMarksWhatWasDropped) {
  struct Case {
    std::size_t head, tail;
    std::vector<std::string> chunks;
    std::string text;
  };
  const Case cases[] = {
      {4, 4, {"abc"}, "abc"},
      {4, 4, {"abcdefgh"}, "abcdefgh"},
      {4, 4, {"abcdefghij"}, "abcd\xE2\x80\xA6 2 bytes dropped \xE2\x80\xA6ghij"},
      // The tail turns over as a ring, chunk by chunk.
      {2, 3, {"ab", "c", "de", "fgh", "i"}, "ab\xE2\x80\xA6 4 bytes dropped \xE2\x80\xA6ghi"},
      // A chunk longer than the tail pushes the whole tail out.
      {2, 3, {"abcd", "0123456789"}, "ab\xE2\x80\xA6 9 bytes dropped \xE2\x80\xA6" "789"},
      {0, 0, {"xyz"}, "\xE2\x80\xA6 3 bytes dropped \xE2\x80\xA6"},
      // A character cut at a seam is dropped with the bytes around it.
      {2, 2, {"a\xC3\xA9" "bcd" "\xC3\xA9" "z"}, "a\xE2\x80\xA6 7 bytes dropped \xE2\x80\xA6z"},
      // A whole character that ends the head exactly is kept.
      {3, 2, {"a\xC3\xA9xyzzz"}, "a\xC3\xA9\xE2\x80\xA6 3 bytes dropped \xE2\x80\xA6zz"},
      {4, 2, {"a\xE2\x82\xACxyzzz"}, "a\xE2\x82\xAC\xE2\x80\xA6 3 bytes dropped \xE2\x80\xA6zz"},
  };
  for (const auto& c : cases) {
    ordano::CappedOutput capture(c.head, c.tail);
    std::size_t total = 0;
    for (const auto& chunk : c.chunks) {
      capture.append(chunk);
      total += chunk.size();
    }
    EXPECT_EQ(capture.text(), c.text);
    EXPECT_EQ(capture.size() + capture.dropped(), total);

    // The same bytes read straight into its windows two at a time, with
    // reads that give nothing between; and a copy of the result.
    ordano::CappedOutput placed(c.head, c.tail);
    for (const auto& chunk : c.chunks) {
      std::string_view rest = chunk;
      while (!rest.empty()) {
        (void)placed.window(5);
        placed.commit(0);
        const std::span<char> room = placed.window(2);
        if (room.empty()) {
          placed.commit(0);
          placed.append(rest);
          break;
        }
        const std::size_t n = std::min(room.size(), rest.size());
        std::copy_n(rest.data(), n, room.data());
        placed.commit(n);
        rest.remove_prefix(n);
      }
    }
    EXPECT_EQ(placed.text(), c.text);
    EXPECT_EQ(placed.dropped(), capture.dropped());
    const ordano::CappedOutput copy = placed;
    EXPECT_EQ(copy.text(), c.text);
  }
}

TEST(CappedOutput, EachSideIsDecodedOnItsOwn) {
  ordano::CappedOutput capture(4, 4);
  capture.append("don\x92");
  capture.append("xxxxxxxx");
  capture.append("\x93ok\x94");
  EXPECT_EQ(capture.text(), "don\xE2\x80\x99\xE2\x80\xA6 8 bytes dropped \xE2\x80\xA6\xE2\x80\x9Cok\xE2\x80\x9D");
}

}  // namespace
