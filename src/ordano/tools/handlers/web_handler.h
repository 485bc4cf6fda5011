#pragma once
// The web tools, one handler under two names:
//
//   "web_search"  one GET of the HTML search endpoint (q = the query) and
//                 up to 8 cited hits: the page's result links, else every
//                 absolute link of the page; filtered by allowed_domains and
//                 blocked_domains, duplicates of a URL dropped;
//   "web_fetch"   one GET of a page (http upgraded to https unless it names
//                 localhost, 127.0.0.1 or [::1]), its text and a short
//                 rule-based answer to the prompt ("title", "summary").
//
// Each answers a pretty-printed JSON document and reports the call as a
// tool-server call of the server "native" (begin and end events, one end
// per begin). Requests: 20 s in all, at most 10 redirects, the User-Agent
// "ordano-web-tools/0.1", bodies read up to 5 MiB (the rest is not read),
// decoded by the charset the answer names (UTF-8 otherwise, U+FFFD for bad
// bytes). A redirect hop to a loopback, private, link-local or unspecified
// address is refused ("redirect to a local or private address refused:
// URL"), judged on the address actually connected (the URL's host when a
// proxy is in the way); a link-local address is refused even when named
// directly ("request to a link-local address refused: URL").
//
// Errors are answers to the model: "failed to parse function arguments: "
// and the reader's text, "query must contain at least two characters",
// "unsupported web tool: NAME", "failed to upgrade URL to https", the URL
// parser's text, the HTTP client's text; a status outside 2xx is not one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/tools/handlers/web_text.h"
#include "ordano/tools/tool_handler.h"
#include "ordano/tools/tool_registry.h"
#include "ordano/tools/web_settings.h"

namespace ordano {

struct WebSearchInput {
  std::string query;  // as given: not trimmed in the request or the answer
  // Present: only hits whose host matches an entry (empty: none).
  std::optional<std::vector<std::string>> allowed_domains;
  std::optional<std::vector<std::string>> blocked_domains;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(WebSearchInput,
                 QUENLOR_FIELD(query, "query"),
                 QUENLOR_FIELD(allowed_domains, "allowed_domains"),
                 QUENLOR_FIELD(blocked_domains, "blocked_domains"))
  bool operator==(const WebSearchInput&) const = default;
};

struct WebFetchInput {
  std::string url;
  std::string prompt;

  QUENLOR_RECORD(WebFetchInput, QUENLOR_FIELD(url, "url"), QUENLOR_FIELD(prompt, "prompt"))
  bool operator==(const WebFetchInput&) const = default;
};

inline constexpr std::size_t kWebMaxHits = 8;
inline constexpr std::size_t kWebMaxBodyBytes = std::size_t{5} << 20;
inline constexpr std::string_view kWebUserAgent = "ordano-web-tools/0.1";
inline constexpr std::string_view kWebSearchToolUseId = "web_search_1";

struct WebSearchOutput {
  std::string query;
  std::string search_text;  // the first item of "results"
  std::vector<SearchHit> hits;
  double duration_seconds = 0;
};

struct WebFetchOutput {
  std::uint64_t bytes = 0;
  int code = 0;
  std::string code_text;
  std::string result;
  std::uint64_t duration_ms = 0;
  std::string url;
};

// The answers' JSON, pretty-printed in the tools' key order.
std::string web_output_json(const WebSearchOutput& output);
std::string web_output_json(const WebFetchOutput& output);

// The blocking bodies of the two tools (one request each); an error text
// on failure.
std::variant<WebSearchOutput, std::string> execute_web_search(const WebSearchInput& input,
                                                               const WebToolSettings& settings = {});
std::variant<WebFetchOutput, std::string> execute_web_fetch(const WebFetchInput& input);

// The search request's URL: the base (ORDANO_WEB_SEARCH_BASE_URL, then
// TOVRA_WEB_SEARCH_BASE_URL, then `default_base`, read on every call) with
// q=<query> appended in form encoding.
std::variant<std::string, std::string> build_search_url(std::string_view query, std::string_view default_base);
// Whether the URL's host is an entry of `domains` or ends in "." and one
// (entries trimmed, leading dots dropped, lower-cased; empty ones skipped).
bool host_matches_list(std::string_view url, const std::vector<std::string>& domains);
// Keeps the first hit of each URL (compared exactly), in order.
void dedupe_hits(std::vector<SearchHit>& hits);
// http becomes https unless the host is localhost, 127.0.0.1 or [::1].
std::variant<std::string, std::string> normalize_fetch_url(std::string_view url);
std::string summarize_web_fetch(std::string_view final_url, std::string_view prompt, std::string_view page_text,
                                std::string_view body, std::string_view content_type);
// At most `limit` characters; a longer text is cut there, trimmed at its
// end and followed by "...".
std::string preview_text(std::string_view text, std::size_t limit);
// The query as the search text shows it: quoted, with \", \\, \0, \t, \r,
// \n and \u{..} escapes.
std::string quoted_query(std::string_view query);

// Whether an address (numeric, as connected) or URL host is loopback,
// private, link-local or unspecified; link_local() is the part refused
// even when a URL names it.
bool is_local_or_private_address(std::string_view host);
bool is_link_local_address(std::string_view host);

class WebHandler final : public ToolHandler {
 public:
  explicit WebHandler(WebToolSettings settings = {}) : settings_(std::move(settings)) {}
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;

 private:
  WebToolSettings settings_;
};

// `handlers` with the web tools' handlers set: web (web_search, web_fetch)
// and agentic_search.
ToolHandlers with_web_handlers(ToolHandlers handlers = {}, const WebToolSettings& settings = {});

}  // namespace ordano
