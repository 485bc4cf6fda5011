// libFuzzer target for what a model vendor sends back: the input read as a
// reply body by every vendor's reply reader (ZazeRO, DeepSeek, Groq,
// OpenRouter, Cloudflare Workers AI, Anthropic, Gemini, Vertex AI, Vesko: the reply records, their
// stringified arguments, the conversion to a neutral response), what a later
// turn would send back of an answer, and the input as one wire message or
// content block of each vendor and as neutral assistant content. Any input
// must give a response or an error value, never a crash or a sanitizer
// report.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/codec/record.h"
#include "llm/providers/anthropic/client.h"
#include "llm/providers/cloudflare/client.h"
#include "llm/providers/deepseek/client.h"
#include "llm/providers/gemini/client.h"
#include "llm/providers/groq/client.h"
#include "llm/providers/openrouter/client.h"
#include "llm/providers/vertexai/client.h"
#include "llm/providers/vesko/client.h"
#include "llm/providers/zazero/client.h"

namespace {

// The reply read by the model, then its answer sent back by it as the
// history of a next turn.
template <class M>
void read_and_send_back(const M& model, const std::string& text) {
  const auto reply = model.read_reply(200, text);
  if (!reply) return;
  llm::CompletionRequest again{std::nullopt,
                               llm::OneOrMany<llm::Message>::one(llm::Message::assistant(reply.value().choice)),
                               {}, {}, std::nullopt, std::uint64_t{16}, std::nullopt};
  (void)model.wire_request(std::move(again));
}

template <class T>
void read_record(const std::string& text) {
  try {
    (void)quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(text));
  } catch (const quenlor::codec::CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const auto zazero =
      llm::zazero::Client::from_url("sk-fuzz", "https://api.example.com/v1").value().completion_model("m");
  static const auto deepseek = llm::deepseek::Client::from_url("sk-fuzz", "https://api.example.com").value().completion_model("m");
  static const auto groq = llm::groq::Client::from_url("sk-fuzz", "https://api.example.com/zazero/v1").value().completion_model("m");
  static const auto openrouter =
      llm::openrouter::Client::from_url("sk-fuzz", "https://api.example.com/api/v1").value().completion_model("m");
  static const auto cloudflare =
      llm::cloudflare::Client::from_url("acc", "sk-fuzz", "https://api.example.com/client/v4/accounts").value().completion_model("@cf/m");
  static const auto anthropic =
      llm::anthropic::ClientBuilder("sk-fuzz").base_url("https://api.example.com").build().value().completion_model("claude-3-haiku");
  read_and_send_back(zazero, text);
  read_and_send_back(deepseek, text);
  read_and_send_back(groq, text);
  read_and_send_back(openrouter, text);
  read_and_send_back(cloudflare, text);
  read_and_send_back(anthropic, text);
  static const auto gemini = llm::gemini::Client::from_url("k-fuzz", "https://api.example.com").value().completion_model("m");
  static const auto vertexai =
      llm::vertexai::Client::from_template("https://{region}.example.com", "us-central1", "p", "t").value().completion_model("m");
  static const auto vesko = llm::vesko::Client::from_url("a@b.c", "t", "https://api.example.com").value().completion_model("m");
  read_and_send_back(gemini, text);
  read_and_send_back(vertexai, text);
  read_and_send_back(vesko, text);
  read_record<llm::gemini::Content>(text);
  read_record<llm::gemini::GenerationConfig>(text);
  read_record<llm::gemini::Schema>(text);
  read_record<llm::zazero::Message>(text);
  read_record<llm::deepseek::Message>(text);
  read_record<llm::anthropic::Content>(text);
  read_record<llm::AssistantContent>(text);
  return 0;
}
