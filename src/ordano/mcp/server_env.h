#pragma once
// What reaches a tool server besides the protocol: the complete environment
// of a server process, the default headers of a streamable HTTP server, and
// the reading of a tool-call result.
//
// create_env_for_mcp_server: the 11 inherited names (HOME, LOGNAME, PATH,
// SHELL, USER, __CF_USER_TEXT_ENCODING, LANG, LC_ALL, TERM, TMPDIR, TZ),
// then the configured pass-through names, each only when set and valid
// UTF-8, then the configured variables over them. Nothing else of the
// parent's environment reaches the child.
//
// build_default_headers: the literal headers, then those read from
// environment variables (unset, not UTF-8 or blank: skipped silently);
// later ones replace earlier ones of the same name (names compare without
// case). An invalid name or value is skipped with a warning:
// "invalid HTTP header name `N`: ...", "invalid HTTP header value for `N`:
// ...", "invalid HTTP header value read from VAR for `N`: ...".
//
// convert_call_tool_result: a result object whose "content" is missing or
// null gets an empty list; a result that does not read fails with
// McpError "failed to convert call tool result" over the reader's message.
//
// timeout_text: 60s, 1.5s, 500ms, 250µs, 10ns.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "ordano/records/mcp_calls.h"

namespace ordano {

using McpEnv = std::map<std::string, std::string>;
using McpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kDefaultMcpEnvVars[] = {"HOME", "LOGNAME", "PATH", "SHELL", "USER",
                                                     "__CF_USER_TEXT_ENCODING", "LANG", "LC_ALL", "TERM",
                                                     "TMPDIR", "TZ"};

McpEnv create_env_for_mcp_server(const std::optional<std::map<std::string, std::string>>& extra_env,
                                 const std::vector<std::string>& env_vars);

McpHeaders build_default_headers(const std::optional<std::map<std::string, std::string>>& http_headers,
                                 const std::optional<std::map<std::string, std::string>>& env_http_headers);

// Whether `name` is an HTTP header name (a token) and `value` a header value
// (tab, 32-126, or bytes of 128 and above).
bool is_http_header_name(std::string_view name);
bool is_http_header_value(std::string_view value);

mcp::CallToolResult convert_call_tool_result(quenlor::codec::JsonValue result);

std::string timeout_text(std::chrono::nanoseconds timeout);

}  // namespace ordano
