// The live output record: its JSON text with the bytes as base64, read
// back byte for byte, and chunks that are not base64 refused.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "ordano/records/exec_events.h"

namespace {

using ordano::ExecCommandOutputDeltaEvent;
using ordano::ExecOutputStream;

TEST(OutputDelta, BytesTravelAsBase64AndComeBackWhole) {
  struct Case {
    std::string bytes;
    const char* chunk;
  };
  const Case cases[] = {{"", ""}, {"h", "aA=="}, {"hi", "aGk="}, {"hi\n", "aGkK"}, {std::string("\xFF\x00\x92", 3), "/wCS"}};
  for (const auto& c : cases) {
    const ExecCommandOutputDeltaEvent event{"c1", ExecOutputStream::Stderr, {c.bytes}};
    const std::string text = quenlor::codec::to_json_text(event);
    EXPECT_EQ(text, std::string(R"({"call_id":"c1","stream":"stderr","chunk":")") + c.chunk + "\"}");
    EXPECT_EQ(quenlor::codec::read_json_text<ExecCommandOutputDeltaEvent>(text), event);
  }
}

TEST(OutputDelta, ChunksThatAreNotBase64AreRefused) {
  for (const char* chunk : {"aGk", "aG=k", "a===", "aGk*", "aR==", "aGl=", "=aGk"}) {
    const std::string text = std::string(R"({"call_id":"c","stream":"stdout","chunk":")") + chunk + "\"}";
    EXPECT_THROW(
        {
          try {
            quenlor::codec::read_json_text<ExecCommandOutputDeltaEvent>(text);
          } catch (const quenlor::codec::CodecError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("invalid base64 in an output chunk")) << chunk;
            throw;
          }
        },
        quenlor::codec::CodecError)
        << chunk;
  }
}

}  // namespace
