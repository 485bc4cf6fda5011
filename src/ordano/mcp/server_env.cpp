/*
 * Gathers what a tool server is handed at start and turns what it returns into typed results. Both
 * builders take optional configuration maps and read this process's environment through one UTF-8
 * check, so an unset variable and an undecodable one look alike to them. Sources are applied from
 * weakest to strongest, and a later write replaces an earlier one. No state is kept between calls,
 * so the environment is read afresh each time.
 */
#include "ordano/mcp/server_env.h"

#include <cstdlib>

#include "common/ascii_case.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/float_text.h"
#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {
namespace {

std::optional<std::string> utf8_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Replaces in place: the first spelling and position stay, only the value changes. "Accept: a"
// followed by "ACCEPT: b" leaves the single entry "Accept: b".
void put_header(McpHeaders& headers, const std::string& name, std::string value) {
  for (auto& [existing, old] : headers) {
    if (quenlor::ascii_iequals(existing, name)) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

}  // namespace

McpEnv create_env_for_mcp_server(const std::optional<std::map<std::string, std::string>>& extra_env,
                                 const std::vector<std::string>& env_vars) {
  McpEnv env;
  for (const char* name : kDefaultMcpEnvVars) {
    if (auto value = utf8_variable(name)) env[name] = std::move(*value);
  }
  for (const auto& name : env_vars) {
    if (auto value = utf8_variable(name)) env[name] = std::move(*value);
  }
  if (extra_env) {
    // These values skip the UTF-8 check, and an empty one still sets the variable rather than
    // removing it.
    for (const auto& [name, value] : *extra_env) env[name] = value;
  }
  return env;
}

bool is_http_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool is_http_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // The unsigned copy matters here: where char is signed, bytes from 128 up would be negative
    // and fail the test. CR, LF, NUL and 127 are refused; an empty value passes.
    if (c == 9 || (c >= 32 && c <= 126) || c >= 128) continue;
    return false;
  }
  return true;
}

McpHeaders build_default_headers(const std::optional<std::map<std::string, std::string>>& http_headers,
                                 const std::optional<std::map<std::string, std::string>>& env_http_headers) {
  McpHeaders headers;
  if (http_headers) {
    // The map iterates in byte order, so if it holds both "ACCEPT" and "accept", the lowercase one
    // comes later and its value wins.
    for (const auto& [name, value] : *http_headers) {
      if (!is_http_header_name(name)) {
        quenlor::log::warn("invalid HTTP header name `" + name + "`: invalid HTTP header name");
        continue;
      }
      if (!is_http_header_value(value)) {
        quenlor::log::warn("invalid HTTP header value for `" + name + "`: failed to parse header value");
        continue;
      }
      put_header(headers, name, value);
    }
  }
  if (env_http_headers) {
    for (const auto& [name, variable] : *env_http_headers) {
      auto value = utf8_variable(variable);
      // Trimming serves only the blank test; the value is sent with its surrounding white space
      // intact.
      if (!value || trim_unicode_white_space(*value).empty()) continue;
      if (!is_http_header_name(name)) {
        quenlor::log::warn("invalid HTTP header name `" + name + "`: invalid HTTP header name");
        continue;
      }
      if (!is_http_header_value(*value)) {
        // Names the variable but not its value, which may be a credential.
        quenlor::log::warn("invalid HTTP header value read from " + variable + " for `" + name +
                           "`: failed to parse header value");
        continue;
      }
      put_header(headers, name, std::move(*value));
    }
  }
  return headers;
}

mcp::CallToolResult convert_call_tool_result(quenlor::codec::JsonValue result) {
  if (result.is_object()) {
    const auto it = result.find("content");
    if (it == result.end() || it->is_null()) result["content"] = quenlor::codec::JsonValue::array();
  }
  try {
    return quenlor::codec::read_json_value<mcp::CallToolResult>(std::move(result));
  } catch (const std::exception& error) {
    throw McpError("failed to convert call tool result", {error.what()});
  }
}

std::string timeout_text(std::chrono::nanoseconds timeout) {
  const auto count = timeout.count();
  const auto scaled = [](std::int64_t value, double unit, const char* suffix) {
    std::string out;
    quenlor::append_plain_float_text(out, static_cast<double>(value) / unit);
    return out + suffix;
  };
  // The unit is chosen before dividing, so nothing rounds up into the next one: 999'999'999 ns
  // stays in ms, while 1'500'000'000 gives 1.5s. Zero and negative counts fall through to plain
  // ns.
  if (count >= 1'000'000'000) return scaled(count, 1e9, "s");
  if (count >= 1'000'000) return scaled(count, 1e6, "ms");
  if (count >= 1'000) return scaled(count, 1e3, "\xC2\xB5s");
  return std::to_string(count) + "ns";
}

}  // namespace ordano
