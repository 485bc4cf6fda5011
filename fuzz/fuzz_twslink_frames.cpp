// libFuzzer target for what twslink reads from TWS: the byte stream cut
// into frames (appended in pieces whose size the first byte's low six bits
// choose), each frame decoded by the client's message table and handed to
// the bridge's callbacks (logging to nowhere, publishing to nowhere). With
// the first byte's top bit set, a futures margin preview is commanded after
// the second frame, so that the frames after it meet a pending preview (its
// summary rows and end, its what-if answer, statuses and fills of its id).
// A fresh bridge per input keeps each run reproducible. Any input must end
// in callbacks, a skipped message or a refused frame, never a crash or a
// sanitizer report.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "twslink/api/client.h"
#include "twslink/api/wire.h"
#include "twslink/ibtws.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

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
    o.launch_token = token();
    return o;
  }
  static std::string token() { return std::string(32, 'k'); }
  Bridge() : bridge(options(dropped)) {}

  // A preview of ES (conId 495512563) for the only managed account.
  void commandMarginPreview() {
    flatbuffers::FlatBufferBuilder fbb;
    const auto contract = ibcmd::CreateContractArgDirect(fbb, 495512563, "ES", ibcmd::SecType::FUT, "USD", "CME");
    const auto arg = ibcmd::CreateFuturesMarginPreviewArgDirect(fbb, "BUY", nullptr);
    ibcmd::CommandBuilder command(fbb);
    command.add_type(ibcmd::CmdType::ReqFuturesMarginPreview);
    command.add_req_id(8);
    command.add_contract(contract);
    command.add_futures_margin_preview(arg);
    fbb.Finish(command.Finish());
    const std::vector<std::string> frames{token(), std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()),
                                                               fbb.GetSize())};
    bridge.handleCmdRequest(frames);
    while (bridge.dispatchNextCommand()) {
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto bridge = std::make_unique<Bridge>();
  const bool preview = (data[0] & 0x80) != 0;
  std::size_t frames_seen = 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  twslink::api::FrameBuffer frames;
  try {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      frames.append(bytes.substr(at, piece));
      while (auto payload = frames.next()) {
        bridge->client.dispatch(*payload);
        if (++frames_seen == 2 && preview) bridge->commandMarginPreview();
      }
    }
  } catch (const twslink::api::WireError&) {
    // A frame above the limit: the connection would be dropped.
  }
  return 0;
}
