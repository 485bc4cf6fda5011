// JSON strings of the text writer: escapes, and valid UTF-8 whatever bytes
// the text held.
#include "common/codec/json_text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "common/codec/utf8.h"

namespace {

struct StringCase {
  std::string text;
  std::string json;
};

TEST(JsonTextWriter, StringsAreEscapedAndAlwaysValidUtf8) {
  const StringCase cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x88", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x88\""},  // kept as written
      {"a\xff" "b", "\"a\\ufffdb\""},                     // a byte that never starts UTF-8
      {"\xc3", "\"\\ufffd\""},                             // cut short at the end
      {"\xe2\x82" "x", "\"\\ufffd\\ufffdx\""},            // cut short before ASCII
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                 // overlong form
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},      // a surrogate
      {"\x80\xc3\xa9", "\"\\ufffd\xc3\xa9\""},            // a stray continuation, then valid text
  };
  for (const StringCase& c : cases) {
    std::string out;
    quenlor::codec::append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
    EXPECT_TRUE(quenlor::codec::is_valid_utf8(out)) << c.json;
  }
}

}  // namespace
