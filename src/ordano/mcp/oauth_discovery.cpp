/*
 * Finds out whether a server offers OAuth sign-in by asking for its metadata document at a few
 * well-known places. The URL is cut into pieces, the candidate paths are built from its path, and
 * each is put back between the same origin and query for one GET. Reader failures arrive as
 * McpError, which the probe loop catches, so a bad document costs one candidate and not the whole
 * answer.
 */
#include "ordano/mcp/oauth_discovery.h"

#include <algorithm>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace ordano::mcp {

QUENLOR_RECORD_OF(OAuthDiscoveryMetadata, QUENLOR_FIELD(authorization_endpoint, "authorization_endpoint"),
                  QUENLOR_FIELD(token_endpoint, "token_endpoint"))

namespace {

// Each probe request, whatever the server does.
constexpr std::chrono::milliseconds kProbeRequestTimeout{5'000};

// Folds A to Z alone, whatever the locale. The sizes are compared first because std::equal takes
// no end for `b`.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

OAuthDiscoveryMetadata read_discovery_metadata(std::string_view text) {
  try {
    return quenlor::codec::read_json_text<OAuthDiscoveryMetadata>(text);
  } catch (const quenlor::codec::CodecError& error) {
    throw McpError(error.message());
  }
}

std::vector<std::string> discovery_paths(std::string_view path) {
  const std::size_t first = path.find_first_not_of('/');
  const std::string well_known(kWellKnownAuthorizationServer);
  // An empty path and "///" both end here; past this point at least one character is not a slash,
  // so `last` is valid.
  if (first == std::string_view::npos) return {well_known};
  const std::size_t last = path.find_last_not_of('/');
  // Outer slashes go and inner ones stay: "//a/b/" becomes "a/b".
  const std::string stripped(path.substr(first, last - first + 1));
  std::vector<std::string> out;
  // The first two candidates can coincide: for the path "/.well-known/oauth-authorization-server"
  // both are that text written twice, and it is asked for once.
  for (std::string candidate : {well_known + "/" + stripped, "/" + stripped + well_known, well_known}) {
    if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
  }
  return out;
}

std::optional<UrlPieces> split_url(std::string_view url) {
  if (!quenlor::http::parse_url(url)) return std::nullopt;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  // The search starts after "://", whose own slashes would otherwise end the authority at once.
  const std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  UrlPieces pieces;
  if (authority_end == std::string_view::npos) {
    pieces.origin = std::string(url);
    pieces.path = "/";
    return pieces;
  }
  pieces.origin = std::string(url.substr(0, authority_end));
  const std::size_t path_end = url.find_first_of("?#", authority_end);
  if (path_end == authority_end) {
    pieces.path = "/";
  } else {
    // Without a query or fragment `path_end` is npos; the count is then far too large and substr
    // stops at the end of the text.
    pieces.path = std::string(url.substr(authority_end, path_end - authority_end));
  }
  if (path_end != std::string_view::npos) pieces.rest = std::string(url.substr(path_end));
  return pieces;
}

void add_default_headers(quenlor::http::HttpRequest& request, const OAuthHeaders& defaults) {
  // Only the headers present on entry can block a default, so two defaults of the same name are
  // both added.
  const std::size_t own = request.headers.size();
  for (const auto& header : defaults) {
    const std::string& name = header.first;
    const bool set = std::any_of(request.headers.begin(), request.headers.begin() + static_cast<std::ptrdiff_t>(own),
                                 [&](const quenlor::http::HttpHeader& h) { return same_name(h.name, name); });
    if (!set) request.headers.push_back({header.first, header.second});
  }
}

bool supports_oauth_login_with_headers(std::string_view url, const OAuthHeaders& headers) {
  const auto pieces = split_url(url);
  if (!pieces) throw McpError("invalid MCP server URL: " + std::string(url));
  quenlor::http::HttpSettings settings;
  settings.request_timeout = kProbeRequestTimeout;
  settings.connect_timeout = std::min(settings.connect_timeout, kProbeRequestTimeout);
  const quenlor::http::HttpClient client(settings);
  std::optional<std::string> last_error;
  for (const std::string& candidate : discovery_paths(pieces->path)) {
    auto request = quenlor::http::HttpRequest::get(pieces->with_path(candidate));
    // Set before the defaults are added, so a configured header of this name does not replace it.
    request.header(std::string(kDiscoveryProtocolHeader), std::string(kDiscoveryProtocolVersion));
    add_default_headers(request, headers);
    const auto result = client.send(request);
    if (!result) {
      last_error = result.error().message;
      continue;
    }
    // Another status is an answer, not a failure: it leaves `last_error` as it was and is not
    // logged.
    if (result.value().status != 200) continue;
    try {
      const auto metadata = read_discovery_metadata(result.value().body);
      // A document with just one of the two endpoints does not end the search.
      if (metadata.authorization_endpoint && metadata.token_endpoint) return true;
    } catch (const McpError& error) {
      last_error = error.chain();
    }
  }
  if (last_error) {
    quenlor::log::debug("OAuth discovery requests failed for " + std::string(url) + ": " + *last_error);
  }
  return false;
}

}  // namespace ordano::mcp
