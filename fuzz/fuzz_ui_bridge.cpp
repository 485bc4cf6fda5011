// What bridge mode reads from outside: the first byte chooses
//   0  a line from the agent's MCP client: parsed, stamped with a session,
//      checked as a client message and written back compactly; stamping is
//      idempotent, keeps a message a message, and the written line reads
//      back to the same value;
//   1  the UI-control server's event stream, fed in two pieces at a place
//      the second byte chooses: each "endpoint" event resolved against a
//      local SSE URL (a target is a path without white space or control
//      bytes), each "message" event written compactly as the transport
//      does: the compact form is one line, compacts to itself, lists its
//      top level where it stands, reads back to the value the text reads
//      to, and is judged a server message exactly when that value is;
//   2  the process arguments (split at NUL bytes) through the scan, and
//      the text as an SSE URL and as an endpoint.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/bridge/compact_json.h"
#include "app/bridge/mcp_messages.h"
#include "app/bridge/sse_endpoint.h"
#include "common/http/sse_parser.h"
#include "common/jsonrpc/jsonrpc.h"

namespace {

namespace bridge = quenlor::app::bridge;
using quenlor::jsonrpc::Json;

void check_at(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}
#define check(condition) check_at((condition), __LINE__)

void client_line(std::string_view text) {
  Json value;
  try {
    value = quenlor::jsonrpc::parse_message(text);
  } catch (const quenlor::jsonrpc::MessageParseError&) {
    return;
  }
  const bool was_message = !bridge::mcp_message_problem(value).has_value();
  bridge::stamp_agent_session(value, std::string("S"));
  Json twice = value;
  bridge::stamp_agent_session(twice, std::string("S"));
  check(twice == value);
  if (was_message) check(!bridge::mcp_message_problem(value).has_value());
  const std::string line = quenlor::jsonrpc::to_line(value);
  check(line.find('\n') == std::string::npos);
  check(quenlor::jsonrpc::parse_message(line) == value);
}

void target_is_clean(const std::string& target) {
  check(!target.empty() && target[0] == '/');
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte > 0x20 && byte < 0x7f);
  }
}

bool repeats_a_key(const bridge::CompactJson& compact) {
  for (std::size_t i = 0; i < compact.members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (compact.members[i].key == compact.members[j].key) return true;
    }
  }
  return false;
}

void server_message(std::string_view text) {
  bridge::CompactJson compact;
  if (bridge::compact_json(text, compact)) return;
  check(compact.text.find_first_of("\n\r") == std::string::npos);
  bridge::CompactJson again;
  check(!bridge::compact_json(compact.text, again) && again.text == compact.text);
  check(again.members.size() == compact.members.size());
  for (const bridge::CompactMember& m : compact.members) {
    check(m.begin < m.end && m.end <= compact.text.size());
    const char first = compact.text[m.begin];
    check(m.kind == '0' ? first == '-' || (first >= '0' && first <= '9') : first == m.kind);
  }
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception&) {
    return;  // a number beyond a double's range, which the compact form keeps as written
  }
  check(Json::parse(compact.text) == value);
  // Escaped keys can hide a repeat from the plain comparison above; the
  // value then holds fewer members than the text lists.
  if (!repeats_a_key(compact) && (!value.is_object() || value.size() == compact.members.size())) {
    check(bridge::mcp_message_problem(compact) == bridge::mcp_message_problem(value));
  }
}

void event_stream(std::string_view text, std::size_t split) {
  const auto origin = bridge::parse_sse_url("http://127.0.0.1:8805/sse");
  check(origin.ok());
  quenlor::http::SseParser parser(
      [&](quenlor::http::SseEvent& event) {
        if (event.type == "endpoint") {
          const auto target = bridge::resolve_message_endpoint(origin.value(), event.data);
          if (target) target_is_clean(target.value());
        } else if (event.type == "message") {
          server_message(event.data);
        }
        return true;
      },
      4096);
  split = text.empty() ? 0 : split % (text.size() + 1);
  if (parser.feed(text.substr(0, split)) == quenlor::http::SseParser::Status::more) parser.feed(text.substr(split));
}

void arguments(std::string_view text) {
  std::vector<std::string> args{"quenlor"};
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\0', begin);
    args.emplace_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  const auto scan = bridge::from_args(args);
  if (const auto* config = std::get_if<bridge::BridgeCliConfig>(&scan)) {
    check(std::find(args.begin() + 1, args.end(), config->sse_url) != args.end());
  }
  const auto origin = bridge::parse_sse_url(text);
  if (origin) {
    target_is_clean(origin->sse_target);
    const auto target = bridge::resolve_message_endpoint(origin.value(), text);
    if (target) target_is_clean(target.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 3) {
    case 0:
      client_line(text);
      break;
    case 1:
      event_stream(text, data[1]);
      break;
    default:
      arguments(text);
      break;
  }
  return 0;
}
