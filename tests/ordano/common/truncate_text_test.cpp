// Cutting text to a byte or token budget around a marker, and the
// line-count header of command output.
#include "ordano/common/truncate_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using ordano::TruncationPolicy;

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

TEST(TruncateText, CutsHeadAndTailAroundTheMarker) {
  struct Case {
    const char* name;
    std::string text;
    TruncationPolicy policy;
    std::string expected;
  };
  const Case cases[] = {
      {"bytes", kAlphabet, TruncationPolicy::bytes(10), "abcde…16 chars truncated…vwxyz"},
      // 8 bytes kept, 18 removed: the estimate of the bytes over the budget.
      {"tokens", kAlphabet, TruncationPolicy::tokens(2), "abcd…5 tokens truncated…wxyz"},
      {"fits in bytes", kAlphabet, TruncationPolicy::bytes(26), kAlphabet},
      {"fits in tokens", kAlphabet, TruncationPolicy::tokens(7), kAlphabet},
      {"no token limit", kAlphabet, TruncationPolicy::tokens(ordano::kUnlimitedTokens), kAlphabet},
      {"empty", "", TruncationPolicy::bytes(0), ""},
      {"empty under tokens", "", TruncationPolicy::tokens(0), ""},
      // Five characters, one of them two bytes long.
      {"zero bytes", "h\xC3\xA9llo", TruncationPolicy::bytes(0), "…5 chars truncated…"},
      {"zero tokens", kAlphabet, TruncationPolicy::tokens(0), "…7 tokens truncated…"},
      // The two-byte é crosses the head's end (byte 2): it goes whole.
      {"character across the head", "a\xC3\xA9" "bcdef\xC3\xA9", TruncationPolicy::bytes(4),
       "a…6 chars truncated…\xC3\xA9"},
      // A character that starts before the tail's start is not in the tail.
      {"character across the tail", "abcdef\xE2\x82\xAC", TruncationPolicy::bytes(4), "ab…5 chars truncated…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ordano::truncate_text(c.text, c.policy), c.expected);
  }
}

TEST(TruncateText, TheFormattedFormCountsLinesWhenItCuts) {
  EXPECT_EQ(ordano::formatted_truncate_text("a\nb\nc", TruncationPolicy::bytes(2)),
            "Total output lines: 3\n\na…3 chars truncated…c");
  EXPECT_EQ(ordano::formatted_truncate_text("a\nb\nc", TruncationPolicy::bytes(5)), "a\nb\nc");
  EXPECT_EQ(ordano::formatted_truncate_text("one\ntwo\nthree", TruncationPolicy::bytes(6)),
            "Total output lines: 3\n\none…7 chars truncated…ree");
  EXPECT_EQ(ordano::formatted_truncate_text(kAlphabet, TruncationPolicy::tokens(ordano::kUnlimitedTokens)), kAlphabet);
  EXPECT_EQ(ordano::count_lines(""), 0u);
  EXPECT_EQ(ordano::count_lines("x\n"), 1u);
  EXPECT_EQ(ordano::count_lines("x\ny"), 2u);
  EXPECT_EQ(ordano::approx_token_count(~std::uint64_t{0}), ~std::uint64_t{0} / 4);
}

}  // namespace
