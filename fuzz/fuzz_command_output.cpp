// Command output as the one-shot runner turns it into text: any bytes
// decode to valid UTF-8 without failing, and the capped capture, fed the
// same bytes in chunks under small caps (the first two bytes pick the caps,
// the third the chunk size), accounts for every byte and gives valid UTF-8;
// with nothing dropped it gives what decoding the whole gives; read
// straight into its windows in uneven pieces, it keeps the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/exec/capped_output.h"
#include "ordano/exec/output_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = ordano::bytes_to_string_smart(bytes);
  if (!quenlor::codec::is_valid_utf8(text)) std::abort();
  if (!quenlor::codec::is_valid_utf8(quenlor::codec::lossy_utf8(bytes))) std::abort();
  if (size < 3) return 0;
  const std::size_t head = data[0] % 16, tail = data[1] % 16, chunk = data[2] % 7 + 1;
  const std::string_view body = bytes.substr(3);
  ordano::CappedOutput capture(head, tail);
  for (std::size_t at = 0; at < body.size(); at += chunk) capture.append(body.substr(at, chunk));
  if (capture.size() + capture.dropped() != body.size()) std::abort();
  const std::string kept = capture.text();
  if (!quenlor::codec::is_valid_utf8(kept)) std::abort();
  if (capture.dropped() == 0 && kept != ordano::bytes_to_string_smart(body)) std::abort();
  // The same bytes read straight into the capture's windows (of at most
  // `chunk` bytes, each read filling what its byte says) keep the same.
  ordano::CappedOutput placed(head, tail);
  for (std::size_t at = 0; at < body.size();) {
    const std::span<char> room = placed.window(chunk);
    if (room.empty()) {
      placed.commit(0);
      placed.append(body.substr(at));
      break;
    }
    const std::size_t n = std::min({room.size(), body.size() - at, std::size_t{1} + static_cast<unsigned char>(body[at]) % room.size()});
    std::copy_n(body.data() + at, n, room.data());
    placed.commit(n);
    at += n;
  }
  if (placed.text() != kept || placed.dropped() != capture.dropped()) std::abort();
  return 0;
}
