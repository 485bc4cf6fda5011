// The JSON text reader: syntax failures with their place, number kinds,
// strings, repeated keys and the nesting limit.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"

namespace {

using namespace quenlor::codec;

// Checks the JSON text reader by two routes: parse_json_text, which gives Content with its number
// kinds and repeated members, and read_json_text<JsonValue>, which gives a JSON value directly.
// parse_error turns the outcome into one string, the error message or "parsed", so that tables can
// compare it. The syntax table expects the same message from both routes, and a later test
// compares the values they give by way of with_kinds. Other tests cover string decoding, repeated
// keys, nesting depth and reading several values from one reader.
std::string parse_error(std::string_view text) {
  try {
    parse_json_text(text);
    return "parsed";
  } catch (const CodecError& error) {
    return error.message();
  }
}

struct SyntaxCase {
  const char* input;
  const char* message;
};

TEST(JsonTextReader, SyntaxFailuresNameTheirPlace) {
  // Columns count bytes from 1, and a newline starts a new line. Input that ends too early reports
  // the number of bytes on its last line, hence column 0 for the empty text. A bad surrogate is
  // placed at the last hex digit read (column 7 for a single escape), but bad UTF-8 at the first
  // byte of its sequence, so a sequence cut short after two bytes is still at column 2.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.8e308", "number out of range at line 1 column 8"},
      {R"("a)", "EOF while parsing a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  ]", "trailing characters at line 3 column 3"},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.message) << "input: " << c.input;
    // A JSON value read straight from the text fails in the same words.
    std::string direct = "parsed";
    try {
      read_json_text<JsonValue>(c.input);
    } catch (const CodecError& error) {
      direct = error.message();
    }
    EXPECT_EQ(direct, c.message) << "input: " << c.input;
  }
}

TEST(JsonTextReader, NumbersKeepTheirKind) {
  using Kind = Content::Kind;
  struct NumberCase {
    const char* input;
    Kind kind;
    const char* text;  // the value as describe_found shows it
  };
  // An integer without a sign is U64 while it fits, one with a minus is I64 while it fits, and
  // beyond either range it becomes F64. A fraction or an exponent makes it F64 even when the value
  // is whole, as in 1E2. A number too small for a double becomes zero and keeps its sign, unlike
  // 1e400, which is an error. The last row shows the shortest text that reads back as the same
  // double, hence 5e-324.
  const NumberCase cases[] = {
      {"0", Kind::U64, "integer `0`"},
      {"-0", Kind::I64, "integer `0`"},
      {"18446744073709551615", Kind::U64, "integer `18446744073709551615`"},
      {"18446744073709551616", Kind::F64, "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", Kind::I64, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Kind::F64, "floating point `-9.223372036854776e18`"},
      {"1.5", Kind::F64, "floating point `1.5`"},
      {"1E2", Kind::F64, "floating point `100.0`"},
      {"-2.5e-3", Kind::F64, "floating point `-0.0025`"},
      {"1e-400", Kind::F64, "floating point `0.0`"},
      {"-1e-400", Kind::F64, "floating point `-0.0`"},
      {"0.000000000000000000000000001e-310", Kind::F64, "floating point `0.0`"},
      {"4.9e-324", Kind::F64, "floating point `5e-324`"},
  };
  for (const NumberCase& c : cases) {
    const Content content = parse_json_text(c.input);
    EXPECT_EQ(content.kind(), c.kind) << c.input;
    EXPECT_EQ(describe_found(content, ContentSource::Json), c.text) << c.input;
  }
}

TEST(JsonTextReader, StringsDecodeEscapesAndKeepUtf8) {
  // The surrogate pair must join into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600,
  // four bytes in UTF-8. The same character also stands unescaped at the end, and both spellings
  // must give the same bytes.
  const Content content = parse_json_text(R"("\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t é€😀")");
  EXPECT_EQ(content.as_string(), "\xc3\xa9\xf0\x9f\x98\x80\n/\"\\\b\f\r\t \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // The expected string is built by length, since a literal holding only a NUL would convert to an
  // empty string.
  EXPECT_EQ(parse_json_text(R"("\u0000")").as_string(), std::string(1, '\0'));
}

// Plain runs are skipped in blocks of sixteen and eight bytes: a byte that
// is not plain must stop the block wherever in it, or past it, it stands.
TEST(JsonTextReader, EveryByteOfALongStringIsLookedAt) {
  struct Special {
    std::string written;  // inside the JSON string
    std::string read;     // in the text read, or empty: the string fails
  };
  // 0x7f and 0x1f are the near misses: 0x7f is accepted as an ordinary character, and 0x1f is the
  // highest byte refused as a control character.
  const Special specials[] = {
      {"\\\"", "\""}, {"\\\\", "\\"}, {"\xc3\xa9", "\xc3\xa9"}, {"\x7f", "\x7f"},
      {std::string(1, '\x1f'), ""}, {"\xff", ""}, {"\n", ""},
  };
  // A length of 40 allows two blocks of sixteen and one of eight, and the shorter lengths leave
  // tails of differing size. With 41 * 42 / 2 = 861 pairs of length and position and seven
  // specials, 6027 strings are tried.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const Special& special : specials) {
        // Different letters before and after the special make a byte copied from the wrong side
        // visible in the result.
        const std::string before(at, 'a');
        const std::string after(length - at, 'b');
        const std::string text = "\"" + before + special.written + after + "\"";
        if (special.read.empty()) {
          // Only the failure is checked, because the message depends on which special it is.
          EXPECT_NE(parse_error(text), "parsed") << length << " " << at;
        } else {
          EXPECT_EQ(parse_json_text(text).as_string(), before + special.read + after) << length << " " << at;
        }
      }
    }
  }
  // The opening quote and 40 letters make 41 bytes, so a run that reaches the end of the text must
  // not count past it.
  EXPECT_EQ(parse_error("\"" + std::string(40, 'a')), "EOF while parsing a string at line 1 column 41");
}

TEST(JsonTextReader, ObjectsKeepEveryMemberInOrder) {
  // Content does not merge repeated keys: both members named b stay, each with its own value.
  // Merging happens only on the way to a JSON value.
  const Content content = parse_json_text(R"( {"b":1, "a":[true,false,null], "b":"again"} )");
  const Content::Object& members = content.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value, Content::string("again"));
  // The default Content() stands for null here.
  EXPECT_EQ(members[1].value, Content::array({Content::boolean(true), Content::boolean(false), Content()}));
}

// As a JSON value, a repeated key keeps the place of its first appearance
// and the value of its last, in small objects and in large ones alike (the
// large ones are indexed so that a line of many members stays linear).
TEST(JsonTextReader, RepeatedKeysBecomeOneMemberOfAJsonValue) {
  // No extra members gives the small object, 40 the large one, so both ways of finding a repeated
  // key are run.
  for (const int extra : {0, 40}) {
    std::string text = R"({"b":1,"a":2)";
    for (int i = 0; i < extra; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    // Both repeats come after the extra members, so in the large object the first b and a must be
    // found across 40 others.
    text += R"(,"b":"again","a":null})";
    Content content = parse_json_text(text);
    const JsonValue value = content_to_json_value(content, true);
    // With 40 extras the text holds 44 members but the value only 42. The assertion stops the test
    // here, as the iterator below relies on at least two members.
    ASSERT_EQ(value.size(), static_cast<std::size_t>(2 + extra)) << extra;
    auto member = value.items().begin();
    EXPECT_EQ(member.key(), "b");
    EXPECT_EQ(member.value(), "again");
    ++member;
    EXPECT_EQ(member.key(), "a");
    EXPECT_TRUE(member.value().is_null());
    if (extra > 0) {
      // The last extra member must still be found under its own key after the merging.
      EXPECT_EQ(value.at("k39"), 39);
    }
  }
}

// A value's text with the kind of every number and the sign of zero shown,
// since JSON values compare 0 and 0u (and 0.0 and -0.0) equal.
std::string with_kinds(const JsonValue& value) {
  // The letter in front tells the kind: an unsigned 0 gives u0 and a signed 0 gives i0. Arrays and
  // objects recurse, so a difference at any depth reaches the final string, and members are listed
  // in iteration order, so their order counts too.
  switch (value.type()) {
    case JsonValue::value_t::number_unsigned: return "u" + value.dump();
    case JsonValue::value_t::number_integer: return "i" + value.dump();
    case JsonValue::value_t::number_float:
      // The sign is taken from the bit itself, because -0.0 < 0 is false.
      return (std::signbit(value.get<double>()) ? "f-" : "f+") + value.dump();
    case JsonValue::value_t::array: {
      std::string out = "[";
      for (const JsonValue& element : value) out += with_kinds(element) + ",";
      return out + "]";
    }
    case JsonValue::value_t::object: {
      std::string out = "{";
      for (const auto& [key, member] : value.items()) out += key + ":" + with_kinds(member) + ",";
      return out + "}";
    }
    default: return value.dump();
  }
}

// JSON values are read straight from the text, without buffered content in
// between: the value must be the one rebuilding the content gives, number
// kinds, member order and repeated keys included.
TEST(JsonTextReader, AJsonValueReadStraightFromTextIsTheRebuiltContent) {
  std::string many_members = "{";
  // i % 30 makes k0 to k9 appear twice, so k1 first holds 1 and then 31. The comma after each
  // member lets the next line add the last one directly.
  for (int i = 0; i < 40; ++i) many_members += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  // k0 comes a third time, now with an object in place of a number. The finished value has 30
  // members, with k0 still first.
  many_members += "\"k0\":{\"x\":[1,{}]}}";
  const std::string cases[] = {
      "null", "true", "false", "0", "-0", "-0.0", "0.0", "1", "-1", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e2", "1.5E-3", "1e-400",
      R"("")", R"("a\u00e9\ud83d\ude00\n")", "[]", "{}", "[[],{},[{}]]",
      R"({"b":1,"a":[true,false,null],"b":"again"})", R"({"a":{"a":{"a":1}},"a":2})",
      R"( { "x" : [ 1 , -2 , 3.25 , "s" ] } )", many_members,
  };
  for (const std::string& text : cases) {
    Content content = parse_json_text(text);
    const JsonValue rebuilt = content_to_json_value(content, true);
    const JsonValue direct = read_json_text<JsonValue>(text);
    // Comparing the strings rather than the values is what makes number kinds and the sign of zero
    // count.
    EXPECT_EQ(with_kinds(direct), with_kinds(rebuilt)) << "input: " << text;
  }
}

TEST(JsonTextReader, NestingIsLimited) {
  // The limit itself is still allowed; one more level fails. The column 129 expected below is the
  // bracket after the 128 permitted ones.
  const std::string deepest_allowed = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(parse_error(deepest_allowed), "parsed");
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
  // The objects are never closed, which does not matter: the depth limit is reached before the end
  // of the text.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  // One opening takes five bytes, so the 129th brace stands at 128 * 5 + 1 = 641.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonTextReader, ReadsOneValueAfterAnother) {
  // The reader stops after one complete value and can go on from there. parse_json_text would
  // refuse this text for its trailing characters.
  JsonTextReader reader(R"({"a":1} [2])");
  EXPECT_EQ(reader.read_value().kind(), Content::Kind::Object);
  EXPECT_EQ(reader.read_value().kind(), Content::Kind::Array);
  // The end may be checked only once both values are read; before that the second would still be
  // in the way.
  EXPECT_NO_THROW(reader.expect_end());
}

}  // namespace
