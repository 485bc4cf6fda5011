// Trimming Unicode white space from text that may not be valid UTF-8.
#include "common/codec/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(TrimUnicodeWhiteSpace, TakesAsciiAndUnicodeSpaceFromBothEndsAndNothingElse) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  ab  ", "ab"},
      {"\t\n\v\f\r ab \r\n", "ab"},
      {"a b", "a b"},  // inside stays
      {"", ""},
      {"   ", ""},
      {"\xC2\xA0" "ab" "\xE3\x80\x80", "ab"},           // U+00A0 before, U+3000 after
      {"\xE2\x80\x8A" "ab" "\xC2\x85", "ab"},           // U+200A, U+0085
      {"\xE2\x80\x8B" "ab", "\xE2\x80\x8B" "ab"},       // U+200B is no white space
      {"ab\xC2", "ab\xC2"},                             // a cut sequence stays
      {"\xA0" "ab", "\xA0" "ab"},                       // a lone continuation byte stays
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quenlor::codec::trim_unicode_white_space(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
