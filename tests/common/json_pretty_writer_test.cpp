// Pretty JSON text of records: layout, escapes and empty containers.
#include "common/codec/json_pretty_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace {

// Writes nested records as indented JSON and compares the whole text byte for byte, so a change of
// spacing, order or escaping shows up. Outer holds a list of Inner, which brings scalars, nested
// arrays and an optional into one value. Holder puts a free-form JSON value inside a record to
// check that both share one indentation.
struct Inner {
  std::int64_t n = 0;
  std::vector<std::string> tags;
  QUENLOR_RECORD(Inner, QUENLOR_FIELD(n, "n"), QUENLOR_FIELD(tags, "tags"))
};

struct Outer {
  std::string name;
  bool flag = false;
  double x = 0;
  std::vector<Inner> items;
  std::optional<std::string> note;
  QUENLOR_RECORD(Outer, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(flag, "flag"), QUENLOR_FIELD(x, "x"),
                 QUENLOR_FIELD(items, "items"), QUENLOR_FIELD(note, "note").null_when_absent())
};

TEST(JsonPrettyWriter, LaysOutOneItemPerLineWithoutATrailingNewline) {
  Outer value;
  // The quote and the newline must come out escaped, while the two bytes of the non-ASCII letter
  // are kept as they are.
  value.name = "a\"b\n\xc3\xa9";
  value.flag = true;
  value.x = 0.5;
  // The second item has no tags: an empty array stays on one line as [] even at a deeper level.
  // The note is left unset and is written as null.
  value.items = {Inner{1, {"x", "y"}}, Inner{-2, {}}};
  std::string text;
  quenlor::codec::write_json_text_pretty(text, value);
  EXPECT_EQ(text,
            "{\n"
            "  \"name\": \"a\\\"b\\n\xc3\xa9\",\n"
            "  \"flag\": true,\n"
            "  \"x\": 0.5,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"n\": 1,\n"
            "      \"tags\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"n\": -2,\n"
            "      \"tags\": []\n"
            "    }\n"
            "  ],\n"
            "  \"note\": null\n"
            "}");
  // The same content as the compact writer.
  EXPECT_EQ(quenlor::codec::read_json_text<Outer>(text).items.size(), 2u);
}

TEST(JsonPrettyWriter, EmptyContainersAndNonFiniteNumbers) {
  Outer value;
  // JSON has no way to write infinity, so null is expected in its place.
  value.x = std::numeric_limits<double>::infinity();
  value.note = "n";
  std::string text;
  // The last argument is the number of spaces per level; the other tests leave it out and get two.
  quenlor::codec::write_json_text_pretty(text, value, 4);
  EXPECT_EQ(text, "{\n    \"name\": \"\",\n    \"flag\": false,\n    \"x\": null,\n    \"items\": [],\n    \"note\": \"n\"\n}");
}

// A raw JSON value is spread over lines like the record around it, its
// members in the order it holds them.
struct Holder {
  std::string id;
  quenlor::codec::JsonValue raw;
  QUENLOR_RECORD(Holder, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(raw, "raw"))
};

TEST(JsonPrettyWriter, RawJsonValues) {
  // The keys are not in alphabetical order, so a writer that sorted them would fail here.
  Holder holder{"a", quenlor::codec::JsonValue::parse(R"({"z":[1,-2,2.5],"a":{},"n":null})")};
  std::string text;
  quenlor::codec::write_json_text_pretty(text, holder);
  EXPECT_EQ(text,
            "{\n  \"id\": \"a\",\n  \"raw\": {\n    \"z\": [\n      1,\n      -2,\n      2.5\n    ],\n"
            "    \"a\": {},\n    \"n\": null\n  }\n}");
}

}  // namespace
