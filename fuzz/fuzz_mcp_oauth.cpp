// libFuzzer target for what the tool-server client's sign-in side reads
// from outside: the keychain secret of a server's tokens, the fallback
// credentials file, a token endpoint's answer, a discovery document, and
// URLs and paths from the configuration. The first byte picks the reader.
// Any input must end in a value or the reader's own error, never a crash or
// a sanitizer report; a record that reads must write and read back to
// itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ordano/mcp/oauth_discovery.h"
#include "ordano/mcp/oauth_store.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void stored_tokens(std::string_view text) {
  try {
    const auto tokens = ordano::mcp::read_stored_oauth_tokens(text);
    check(ordano::mcp::read_stored_oauth_tokens(ordano::mcp::stored_oauth_tokens_json(tokens)) == tokens);
  } catch (const ordano::McpError&) {
  }
}

void fallback_file(std::string_view text) {
  try {
    const auto file = ordano::mcp::read_fallback_file_json(text);
    check(ordano::mcp::read_fallback_file_json(ordano::mcp::fallback_file_json(file)) == file);
    for (const auto& [key, entry] : file) {
      try {
        (void)ordano::mcp::compute_store_key(entry.server_name, entry.server_url);
      } catch (const ordano::McpError&) {
      }
    }
  } catch (const ordano::McpError&) {
  }
}

void token_response(std::string_view text) {
  try {
    const auto response = ordano::mcp::read_token_response(text);
    check(ordano::mcp::read_token_response(ordano::mcp::token_response_json(response)) == response);
    (void)ordano::mcp::compute_expires_at_millis(response);
  } catch (const ordano::McpError&) {
  }
}

void discovery(std::string_view text) {
  try {
    (void)ordano::mcp::read_discovery_metadata(text);
  } catch (const ordano::McpError&) {
  }
  const auto paths = ordano::mcp::discovery_paths(text);
  check(!paths.empty() && paths.size() <= 3);
  if (const auto pieces = ordano::mcp::split_url(text)) {
    check(pieces->with_path(pieces->path) == text || pieces->path == "/");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: stored_tokens(text); break;
    case 1: fallback_file(text); break;
    case 2: token_response(text); break;
    default: discovery(text); break;
  }
  return 0;
}
