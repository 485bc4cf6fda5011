// libFuzzer target for the lines `vesko agent session` reads: each line read
// into what it asks for, and a queued message's content read as the user
// inputs of its turn. A wait stays within its bounds, a steer id comes
// trimmed, a message's text reaches the turn whole, and an operation writes
// text that reads back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/record.h"
#include "session_lines.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void check(std::string_view text) {
  const auto line = vesko_tool::read_session_line(text);
  if (const auto* send = std::get_if<vesko_tool::SessionSend>(&line)) {
    const auto inputs = vesko_tool::session_turn_inputs(send->content);
    if (inputs.empty()) std::abort();
  } else if (const auto* steer = std::get_if<vesko_tool::SessionSteer>(&line)) {
    if (!steer->id.empty() && (is_space(steer->id.front()) || is_space(steer->id.back()))) std::abort();
  } else if (const auto* wait = std::get_if<vesko_tool::SessionWait>(&line)) {
    if (wait->limit.count() < 0 || wait->limit > vesko_tool::kSessionLongestWait) std::abort();
  } else if (const auto* op = std::get_if<vesko_tool::SessionOp>(&line)) {
    const std::string written = quenlor::codec::to_json_text(op->op);
    const auto again = vesko_tool::read_session_line(R"({"op":)" + written + "}");
    const auto* back = std::get_if<vesko_tool::SessionOp>(&again);
    if (!back || quenlor::codec::to_json_text(back->op) != written) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  // A message's content as the runner takes it, whatever it holds: a text
  // that is no array of user inputs is one text part holding all of it.
  const std::string content(bytes);
  const auto inputs = vesko_tool::session_turn_inputs(content);
  if (inputs.empty()) std::abort();
  return 0;
}
