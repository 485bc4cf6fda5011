// libFuzzer target for what twslink reads from TWS: the byte stream cut
// into frames (appended in pieces whose size the first byte chooses), each
// frame decoded by the client's message table and handed to the bridge's
// callbacks (logging to nowhere, publishing to nowhere). Any input must end
// in callbacks, a skipped message or a refused frame, never a crash or a
// sanitizer report.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "twslink/api/client.h"
#include "twslink/api/wire.h"
#include "twslink/ibtws.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

struct Bridge {
  NullBuffer nothing;
  std::ostream dropped{&nothing};
  twslink::IBTWS bridge;
  twslink::api::Signal signal;
  twslink::api::Client client{bridge, signal, {std::chrono::milliseconds(100), &dropped}};

  static twslink::BridgeOptions options(std::ostream& out) {
    twslink::BridgeOptions o;
    o.out = &out;
    o.err = &out;
    return o;
  }
  Bridge() : bridge(options(dropped)) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bridge* bridge = new Bridge();
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  twslink::api::FrameBuffer frames;
  try {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      frames.append(bytes.substr(at, piece));
      while (auto payload = frames.next()) bridge->client.dispatch(*payload);
    }
  } catch (const twslink::api::WireError&) {
    // A frame above the limit: the connection would be dropped.
  }
  return 0;
}
