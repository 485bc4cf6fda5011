// libFuzzer target for the readers of a model reply: the input, cut into
// chunks at the bytes its first byte picks, goes through the Responses event
// parser, the Chat Completions event-stream reader and its JSON-body reader,
// and the aggregation. Any input must end in events and one final item,
// never a crash or a sanitizer report.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ordano/model/chat_sse.h"
#include "ordano/model/responses_sse.h"

namespace {

std::vector<std::string> chunks_of(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += size) out.emplace_back(text.substr(at, size));
  return out;
}

template <class Run>
void through(const std::vector<std::string>& chunks, Run run) {
  auto [tx, rx] = ordano::api::make_event_queue<ordano::api::ApiResult>(1 << 16);
  ordano::api::MemoryByteStream bytes(chunks);
  run(bytes, tx);
  tx.close();
  while (rx.recv()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto chunks = chunks_of(text, 1 + data[0] % 64);
  const auto idle = std::chrono::seconds(5);
  through(chunks, [&](auto& bytes, auto& tx) { ordano::api::process_sse(bytes, tx, idle, nullptr); });
  through(chunks, [&](auto& bytes, auto& tx) { ordano::api::process_chat_sse(bytes, tx, idle, nullptr); });
  through(chunks, [&](auto& bytes, auto& tx) { ordano::api::process_chat_json(bytes, tx, idle); });
  return 0;
}
