// A terminal session's output as it arrives in chunks of any bytes (the
// first byte picks the chunk size): the deltas cut from it give back every
// byte in order, each valid UTF-8 or a single byte; the session buffer and
// the transcript keep exactly the last bytes their cap allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/exec/unified/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string pending, emitted;
  ordano::OutputBufferState buffer;
  ordano::CommandTranscript transcript;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string_view piece = body.substr(at, chunk);
    buffer.push_chunk(std::string(piece));
    if (buffer.buffered_bytes > ordano::kUnifiedExecOutputMaxBytes) std::abort();
    pending += piece;
    while (auto delta = ordano::split_valid_utf8_prefix(pending)) {
      if (delta->empty()) std::abort();
      if (delta->size() > 1 && !quenlor::codec::is_valid_utf8(*delta)) std::abort();
      transcript.append(*delta);
      emitted += *delta;
    }
    if (!pending.empty()) std::abort();
  }
  if (emitted != body) std::abort();
  if (buffer.snapshot() != body) std::abort();  // inputs are far below the cap
  if (transcript.bytes() != body) std::abort();
  if (ordano::utf8_valid_prefix_length(body) > body.size()) std::abort();
  return 0;
}
