#pragma once
// Table helpers of the codec tests: read a record from JSON text and write it
// again, or give "error: <message>", and compare a table of such cases.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/content.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace codec_cases {

template <class T>
std::string read_buffered(std::string_view json) {
  using namespace quenlor::codec;
  try {
    return to_json_text(read_content<T>(parse_json_text(json), ContentSource::Json));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

template <class T>
std::string read_from_value(std::string_view json) {
  using namespace quenlor::codec;
  try {
    return to_json_text(read_json_value<T>(JsonValue::parse(json)));
  } catch (const CodecError& error) {
    return "error: " + error.message();
  }
}

struct Case {
  const char* input;
  const char* expected;  // the value written again, or "error: <message>"
};

inline void expect_cases(std::string (*read)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << "input: " << c.input;
}

}  // namespace codec_cases
