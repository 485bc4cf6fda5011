// The sample records survive every encoding: JSON text, JSON value and BSON,
// in the object form and in the positional form.

#include <gtest/gtest.h>

#include "sample_records.h"

namespace {

using namespace quenlor::codec;
using namespace sample;

// Sample records are encoded, decoded and compared with the original by equality, so a field that
// is lost or altered on the way shows up as a difference. The helper below takes four routes, and
// its checks do not stop at the first failure, so the label tells which encodings broke. The later
// tests build special cases by hand: the array form, independence of copies and the exact written
// text.
template <class T>
void expect_round_trips(const T& original) {
  EXPECT_EQ(read_json_text<T>(to_json_text(original)), original) << "JSON text";
  EXPECT_EQ(read_json_value<T>(to_json_value(original)), original) << "JSON value";
  EXPECT_EQ(read_bson<T>(to_bson(original)), original) << "BSON";
  EXPECT_EQ(read_content<T>(parse_json_text(to_json_text(original)), ContentSource::Json), original)
      << "buffered content over JSON";
}

TEST(RecordRoundTrip, ProbeWithEveryFieldPresent) { expect_round_trips(full_probe()); }

// The empty name is a present value and must not be taken for a missing one. The count is the
// lowest signed 64-bit integer.
TEST(RecordRoundTrip, ProbeWithOnlyRequiredFields) {
  Probe probe;
  probe.name = "";
  probe.count = std::numeric_limits<std::int64_t>::min();
  expect_round_trips(probe);
}

TEST(RecordRoundTrip, ProbeWithExtremeNumbersAndAnEmptyList) {
  Probe probe = full_probe();
  probe.count = std::numeric_limits<std::int64_t>::max();
  probe.size = Size{-0.0, 5e-324};
  probe.ratio = 1.7976931348623157e308;
  // An empty list is not the same as an absent one, so the optional must come back holding a list.
  probe.audience = std::vector<Role>{};
  // The integers are the two ends of the signed 64-bit range, the widest that the BSON route can
  // carry.
  probe.payload = JsonValue::parse(R"([9223372036854775807,-9223372036854775808,"",[],{}])");
  expect_round_trips(probe);
}

TEST(RecordRoundTrip, ShapeInBothAlternatives) {
  expect_round_trips(Shape{Circle{2.5}});
  expect_round_trips(Shape{Rect{1, 2, "box"}});
  expect_round_trips(Shape{Rect{1, 2, std::nullopt}});
}

TEST(RecordRoundTrip, OutcomeInBothCases) {
  expect_round_trips(ProbeOutcome{full_probe()});
  expect_round_trips(ProbeOutcome{std::string("tool failed")});
}

TEST(RecordRoundTrip, NameMapOfRecords) {
  ProbeMap map;
  map["one"] = full_probe();
  map["two"].name = "second";
  EXPECT_EQ(read_json_text<ProbeMap>(to_json_text(map)), map);
  EXPECT_EQ(read_json_value<ProbeMap>(to_json_value(map)), map);
  EXPECT_EQ(read_bson<ProbeMap>(to_bson(map)), map);
}

// Dropping the keys gives a valid array only because the writer emits fields in declared order and
// this probe has every field present. An omitted optional would shift the later values into the
// wrong slots.
TEST(RecordRoundTrip, PositionalFormReadsTheSameRecord) {
  const Probe probe = full_probe();
  JsonValue positional = JsonValue::array();
  JsonValue object = to_json_value(probe);
  for (auto& [key, member] : object.items()) positional.push_back(member);
  EXPECT_EQ(read_json_text<Probe>(positional.dump()), probe);
  // The value is moved away here, so the text check above has to come first.
  EXPECT_EQ(read_json_value<Probe>(std::move(positional)), probe);
}

// Changes a list, a value deep in the payload and a nested record through the copy, then compares
// the original with a freshly built probe.
TEST(RecordRoundTrip, CopiesShareNothing) {
  const Probe original = full_probe();
  Probe copy = original;
  copy.audience->push_back(Role::User);
  (*copy.payload)["z"][3]["deep"] = 1;
  copy.size.width = 99;
  EXPECT_EQ(original, full_probe());
  EXPECT_NE(copy, original);
}

TEST(RecordRoundTrip, WrittenTextIsExact) {
  EXPECT_EQ(to_json_text(full_probe()),
            R"({"note":"first \"probe\" / é \u0001","name":"alpha","count":-42,"size":{"width":1.5,"height":1e-7},)"
            R"("ratio":2.5e20,"payload":{"z":[1,-2,3.25,{"deep":null}],"a":"text","t":true},)"
            R"("audience":["user","user","assistant"],"kind":"special"})");
  EXPECT_EQ(to_json_text(Shape{Rect{1, 2, std::nullopt}}), R"({"type":"rect","width":1.0,"height":2.0})");
  EXPECT_EQ(to_json_text(ProbeOutcome{std::string("boom")}), R"({"Err":"boom"})");
  // The two alternatives of Item carry no tag: one is written as a bare string, the other as its
  // plain object.
  EXPECT_EQ(to_json_text(Item{std::string("x")}), R"("x")");
  EXPECT_EQ(to_json_text(Item{Named{"n"}}), R"({"label":"n"})");
}

}  // namespace
