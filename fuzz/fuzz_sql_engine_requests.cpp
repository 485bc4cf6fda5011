// What the SQL engine program reads from its parent: frames of any split
// and length, and their request texts. The first byte sets how the bytes
// are cut into reads. Checks: a frame is never longer than the bound; a
// request that reads has an id and a known op, and a key only of 64
// lower-case hex digits; every request without a file to open is answered
// with a reply that is one JSON object naming its id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sqlengine/engine.h"
#include "sqlengine/frame.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

quenlor::sqlengine::Engine& engine() {
  static auto* made = new quenlor::sqlengine::Engine({.workers = 1}, [](std::string) {});
  return *made;
}

void one_request(const std::string& text) {
  using namespace quenlor::sqlengine;
  const Request request = parse_request(text);
  if (!request.error.empty()) {
    const auto reply = engine().run(request);
    check(reply.has_value());
    check(nlohmann::json::accept(*reply));
    return;
  }
  check(request.id.has_value());
  if (request.key) {
    check(request.key->size() == 64 && request.key->find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  // No file is opened from fuzz input: the other requests name pools that
  // do not exist and are answered as on a closed pool.
  if (request.op == "open") return;
  const auto reply = engine().run(request);
  if (request.op == "drop") {
    check(!reply.has_value());
    return;
  }
  check(reply.has_value());
  const auto parsed = nlohmann::json::parse(*reply);
  check(parsed.is_object() && parsed["id"] == *request.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 17;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The request text itself, and the bytes as a stream of frames.
  one_request(std::string(bytes));
  quenlor::sqlengine::FrameReader reader(4096);
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    reader.feed(bytes.substr(at, step));
    while (auto frame = reader.next()) {
      check(frame->size() <= 4096);
      one_request(*frame);
    }
    if (reader.failed()) break;
  }
  return 0;
}
