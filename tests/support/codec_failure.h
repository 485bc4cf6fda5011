#pragma once
// The record codec's message for JSON text that fails to read as T, without
// the " at line L column C" the text reader appends; "(no failure)" when it
// reads.
#include <string>
#include <string_view>

#include "common/codec/record.h"

namespace test_support {

template <class T>
std::string read_failure(std::string_view text) {
  try {
    quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError& error) {
    const std::string message = error.message();
    return message.substr(0, message.find(" at line "));
  }
  return "(no failure)";
}

}  // namespace test_support
