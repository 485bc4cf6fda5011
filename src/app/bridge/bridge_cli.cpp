// The argument scan of the process entry and the error chain's text.
#include "app/bridge/bridge.h"

namespace quenlor::app::bridge {

// A value is taken unseen, so a switch standing in a value's place is lost: for "--sse-url
// --ui-mcp-stdio-bridge" the loop stores the second word as the URL, `bridge` stays false, and the
// result is NotBridgeMode.
CliScan from_args(const std::vector<std::string>& args) {
  if (args.size() < 2) return NotBridgeMode{};
  bool bridge = false;
  std::optional<std::string> sse_url;
  std::optional<std::string> agent_session;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--sse-url" || arg == "--agent-session") {
      // Checked before ++i, which would otherwise read past the end of `args`.
      if (i + 1 == args.size()) return CliParseError{arg + " requires a value"};
      (arg == "--sse-url" ? sse_url : agent_session) = args[++i];
    } else if (arg == "--ui-mcp-stdio-bridge") {
      bridge = true;
    }
  }
  if (!bridge) return NotBridgeMode{};
  if (!sse_url) return CliParseError{"--sse-url must be provided in bridge mode"};
  return BridgeCliConfig{std::move(*sse_url), std::move(agent_session)};
}

// The cause is thrown and caught first because std::throw_with_nested captures the exception being
// handled at that moment.
void throw_caused(const std::string& outer, const std::string& cause) {
  try {
    throw BridgeError(cause);
  } catch (...) {
    std::throw_with_nested(BridgeError(outer));
  }
}

namespace {

// Goes down the chain one level a call. std::rethrow_if_nested returns quietly when nothing is
// nested, which ends the recursion.
void append_causes(std::string& out, const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    out += "\n    ";
    out += cause.what();
    append_causes(out, cause);
  } catch (...) {
    out += "\n    (an error without a message)";
  }
}

}  // namespace

std::string debug_form(const std::exception& error) {
  std::string out = error.what();
  std::string causes;
  append_causes(causes, error);
  if (!causes.empty()) out += "\n\nCaused by:" + causes;
  return out;
}

}  // namespace quenlor::app::bridge
