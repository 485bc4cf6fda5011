// libFuzzer target for what a model vendor sends back: the input read as a
// ZazeRO reply body by the completion's reply reader (the reply records,
// their stringified arguments, the conversion to a neutral response), as one
// ZazeRO message, and as neutral assistant content. Any input must give a
// response or an error value, never a crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/codec/record.h"
#include "llm/providers/zazero/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const auto model =
      llm::zazero::Client::from_url("sk-fuzz", "https://api.example.com/v1").value().completion_model("m");
  const auto reply = model.read_reply(200, text);
  if (reply) {
    // What a later turn would send back of it.
    llm::CompletionRequest again{std::nullopt,
                                 llm::OneOrMany<llm::Message>::one(llm::Message::assistant(reply.value().choice)),
                                 {}, {}, std::nullopt, std::nullopt, std::nullopt};
    (void)model.completion_request_text(std::move(again));
  }
  try {
    (void)quenlor::codec::to_json_text(quenlor::codec::read_json_text<llm::zazero::Message>(text));
  } catch (const quenlor::codec::CodecError&) {
  }
  try {
    (void)quenlor::codec::to_json_text(quenlor::codec::read_json_text<llm::AssistantContent>(text));
  } catch (const quenlor::codec::CodecError&) {
  }
  return 0;
}
