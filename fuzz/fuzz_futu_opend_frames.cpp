// libFuzzer target for what the OpenD client reads from the gateway: the
// byte stream cut into frames (appended in pieces whose size the first byte
// chooses), each frame's body decoded as the response of its protocol id (an
// unknown id takes a message chosen by it), and every decoded message
// written in its JSON form. Any input must end in frames, a header error or
// a decode error, never a crash, a sanitizer report or a broken invariant.

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "futu_opend/frame.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/wire_decode.h"

namespace {

void decode_and_write(std::uint32_t proto_id, std::string_view body) {
  const auto messages = futu_opend::known_messages();
  const futu_opend::MessageInfo* info = futu_opend::find_message(proto_id);
  if (info == nullptr) info = &messages[proto_id % messages.size()];
  for (const auto* descriptor : {info->response, info->request}) {
    if (descriptor == nullptr) continue;
    auto message = futu_opend::new_message(descriptor);
    if (futu_opend::decode_into(body, *message)) continue;
    // The text straight from the message and through its JSON value agree.
    const std::string text = futu_opend::json_form_text(*message);
    std::string via_value;
    quenlor::codec::JsonTextWriter writer(via_value);
    writer.json_value(futu_opend::json_form(*message));
    if (text != via_value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  futu_opend::FrameReader reader(64);
  std::size_t consumed = 0;
  bool failed = false;
  for (std::size_t at = 0; at < stream.size() && !failed; at += piece) {
    reader.append(stream.substr(at, piece));
    for (;;) {
      auto next = reader.next();
      if (!next) {
        if (next.error().kind() != futu_opend::ErrorKind::InvalidHeader) std::abort();
        if (reader.next()) std::abort();  // a failed reader stays failed
        failed = true;
        break;
      }
      if (!*next) break;
      const futu_opend::RawFrame& frame = **next;
      if (frame.body().size() != frame.header.body_len) std::abort();
      consumed += futu_opend::kFrameHeaderSize + frame.body().size();
      decode_and_write(frame.header.proto_id, frame.body());
    }
  }
  if (!failed && consumed + reader.buffered() != stream.size()) std::abort();

  // The whole input as one body, as the message its first byte picks.
  decode_and_write(data[0] * 131u, stream);
  return 0;
}
