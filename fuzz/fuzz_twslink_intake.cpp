// libFuzzer target for the command intake of twslink: the request's frames
// (one or two, or more, as the first byte chooses; with or without the
// launch token) answered by the intake, and every command it queued
// dispatched (no TWS connected: requests go nowhere, refusals are
// published to nowhere). Any input must end in an answer, never a crash, a
// sanitizer report or a verified buffer the dispatcher misreads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "twslink/ibtws.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

const std::string kToken(32, 'k');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullBuffer nothing;
  static std::ostream dropped(&nothing);
  static twslink::IBTWS* bridge = [] {
    twslink::BridgeOptions options;
    options.out = &dropped;
    options.err = &dropped;
    options.launch_token = kToken;
    return new twslink::IBTWS(std::move(options));
  }();
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> frames;
  switch (shape % 4) {
    case 0: frames = {body}; break;
    case 1: frames = {kToken, body}; break;
    case 2: frames = {body.substr(0, body.size() / 2), body.substr(body.size() / 2)}; break;
    default: frames = {kToken, body, body}; break;
  }
  const std::string ack = bridge->handleCmdRequest(frames);
  if (ack != "OK" && ack != "ERR:EMPTY_CMD" && ack != "ERR:INVALID_CMD" && ack != "ERR:UNAUTHORIZED" &&
      ack != "ERR:BUSY") {
    std::abort();
  }
  while (bridge->dispatchNextCommand()) {
  }
  return 0;
}
