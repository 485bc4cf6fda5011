/*
 * Reads a chat message through a private union that knows one role name more than Message does,
 * then moves the result into the public variant.
 */
#include "llm/providers/zazero/records.h"

namespace llm::zazero {
namespace {

// The roles as read: "developer" is another name of "system", listed first.
struct ReadMessage {
  // System appears twice, so the alternatives can be reached only by index; std::get by type would
  // not compile.
  std::variant<Message::System, Message::System, Message::User, Message::Assistant, Message::ToolResult> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("Message", "role", {"developer", "system", "user", "assistant", "tool"})
          .with_struct_variants();
};

}  // namespace
}  // namespace llm::zazero

namespace quenlor::codec {

void ValueCodec<llm::zazero::Message>::read(Content& c, Message& out, const ReadContext& ctx) {
  using llm::zazero::ReadMessage;
  ReadMessage read;
  UnionCodec<decltype(ReadMessage::value), ReadMessage>::read(c, read.value, ctx);
  // Indexes 0 and 1 both become System, so later ones shift down: User is 2 here but 1 in Message.
  switch (read.value.index()) {
    case 0: out.value = std::move(std::get<0>(read.value)); break;
    case 1: out.value = std::move(std::get<1>(read.value)); break;
    case 2: out.value = std::move(std::get<2>(read.value)); break;
    case 3: out.value = std::move(std::get<3>(read.value)); break;
    default: out.value = std::move(std::get<4>(read.value)); break;
  }
}

}  // namespace quenlor::codec
