#pragma once
// Table rows of the record tests: one input (JSON text) read three ways,
// from JSON text, from a JSON value and from BSON (the input placed under
// "v" of a document by libbson, read back through the codec), each giving
// the record written again as JSON text or "error: <message>". For a row
// that reads, the three writers must agree key for key, and the value must
// survive a BSON round trip.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace record_rows {

using quenlor::codec::BsonDocument;
using quenlor::codec::CodecError;
using quenlor::codec::JsonValue;

// A column that expects what the JSON text column expects.
inline const char* const kSame = "=";

struct Row {
  const char* input;
  const char* text;             // from JSON text (the location suffix left off)
  const char* value = kSame;    // from a JSON value; nullptr: the input cannot be one (a repeated key)
  const char* bson = kSame;     // from BSON; nullptr: BSON cannot hold the input
};

inline std::string without_location(std::string message) {
  static const std::regex kLocation(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(message, kLocation, "");
}

// The BSON document {"v": <the JSON text's value>}.
inline BsonDocument bson_of(std::string_view json) {
  BsonDocument document;
  quenlor::codec::BsonSink sink(document);
  sink.begin_object();
  sink.key("v");
  sink.json_value(JsonValue::parse(json));
  sink.end_object();
  return document;
}

// The JSON text of what a BSON document holds under "v".
inline std::string json_of_bson(const BsonDocument& document) {
  return quenlor::codec::to_json_text(quenlor::codec::read_bson_element<JsonValue>(document, "v"));
}

// Records that hold 32-bit floats: a JSON value and BSON hold each float
// widened to a double (0.8 as 0.800000011920929), so their text is read
// back as the record before it is compared. A test file specializes it.
template <class T>
struct WidensFloats : std::false_type {};

template <class T>
std::string as_written(const std::string& tree_text) {
  if constexpr (WidensFloats<T>::value) {
    return quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(tree_text));
  } else {
    return tree_text;
  }
}

template <class T>
void expect_writers_agree(const T& value, bool bson_writable, const std::string& where) {
  const std::string text = quenlor::codec::to_json_text(value);
  EXPECT_EQ(as_written<T>(quenlor::codec::to_json_text(quenlor::codec::to_json_value(value))), text) << where;
  if (!bson_writable) return;
  BsonDocument document;
  quenlor::codec::append_bson(document, "v", value);
  EXPECT_EQ(as_written<T>(json_of_bson(document)), text) << where;
  const T back = quenlor::codec::read_bson_element<T>(document, "v");
  EXPECT_EQ(quenlor::codec::to_json_text(back), text) << where;
}

// `bson_writable`: whether the value read can be written to BSON at all.
template <class T>
std::string via_text(std::string_view json, bool bson_writable = true) {
  try {
    const T value = quenlor::codec::read_json_text<T>(json);
    expect_writers_agree(value, bson_writable, "text: " + std::string(json));
    return quenlor::codec::to_json_text(value);
  } catch (const CodecError& error) {
    return "error: " + without_location(error.message());
  }
}

template <class T>
std::string via_value(std::string_view json) {
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_json_value<T>(JsonValue::parse(json)));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

template <class T>
std::string via_bson(std::string_view json) {
  const BsonDocument document = bson_of(json);
  try {
    return quenlor::codec::to_json_text(quenlor::codec::read_bson_element<T>(document, "v"));
  } catch (const CodecError& error) {
    EXPECT_EQ(error.origin(), quenlor::codec::ErrorOrigin::Bson) << json;
    return "error: " + error.message();
  }
}

template <class T>
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(via_text<T>(row.input, row.bson != nullptr), row.text) << "from JSON text";
    if (row.value != nullptr) {
      EXPECT_EQ(via_value<T>(row.input), row.value == kSame ? row.text : row.value) << "from a JSON value";
    }
    if (row.bson != nullptr) {
      EXPECT_EQ(via_bson<T>(row.input), row.bson == kSame ? row.text : row.bson) << "from BSON";
    }
  }
}

// The message a JSON text read fails with, the location left on.
template <class T>
std::string text_failure(std::string_view json) {
  try {
    quenlor::codec::read_json_text<T>(json);
    return "read";
  } catch (const CodecError& error) {
    return error.message();
  }
}

// The message a BSON write fails with, or "written".
template <class T>
std::string bson_write_failure(const T& value) {
  try {
    BsonDocument document;
    quenlor::codec::append_bson(document, "v", value);
    return "written";
  } catch (const CodecError& error) {
    return error.message();
  }
}

}  // namespace record_rows
