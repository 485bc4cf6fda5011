/*
 * Answers web searches and page fetches with one GET each and writes the outcome as indented JSON.
 * The handler parses the arguments, runs the blocking work on a small pool and brackets it with
 * begin and end events. A search builds its URL, extracts hits, filters, dedupes and caps them; a
 * fetch normalizes its URL, reduces the page to text and answers according to words in the prompt.
 * Results travel as variants with success at index 0 and an error text at index 1, picked by index
 * because both sides are often strings.
 */
#include "ordano/tools/handlers/web_handler.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/async/blocking_pool.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/utf8.h"
#include "common/http/address_kind.h"
#include "common/http/http_client.h"
#include "common/http/web_url.h"
#include "ordano/model/api_transport.h"
#include "ordano/tools/handlers/agentic_search_handler.h"
#include "ordano/tools/handlers/mcp_call_events.h"
#include "ordano/tools/tool_session.h"

namespace ordano {
namespace web_handler_detail {

namespace http = quenlor::http;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kWebRequestTimeout{20};
constexpr int kWebMaxRedirects = 10;
// This limit and the next count code points, as preview_text does, not bytes.
constexpr std::size_t kFetchPreview = 900;
constexpr std::size_t kTitlePreview = 600;

// Web requests block; they wait here, never on the turn's threads.
quenlor::async::BlockingPool& web_request_pool() {
  // Made on first use and shared by the web calls of the whole process, so they compete for the
  // same workers.
  static quenlor::async::BlockingPool pool(4);
  return pool;
}

// Done by hand so that the C locale plays no part; bytes from 0x80 up pass unchanged, which leaves
// UTF-8 sequences whole.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Case-insensitive (ASCII) search.
std::size_t ifind(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
  // The answer is an offset into the haystack as given, so callers can cut the original text with
  // it: "<title>" in "a<TITLE>b" is found at 1. A start beyond the last possible match gives npos.
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(haystack[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// One code point of UTF-8 text at `i` (U+FFFD for a bad byte) and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
  // The byte at `i` is read without a check, so `i` must be below the size; the callers' loops see
  // to that.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  const auto* end = reinterpret_cast<const unsigned char*>(s.data() + s.size());
  if (*p < 0x80) return {*p, 1};
  const std::size_t n = quenlor::codec::utf8_sequence_length(p, end);
  // A bad byte still counts as one byte read, so a loop that adds the length moves forward on any
  // input.
  if (n == 0) return {0xFFFD, 1};
  // The mask takes the length bits off the lead byte, then each further byte adds six bits. For C3
  // A9, C3 & 1F is 3, and 3 << 6 with 29 added gives E9, "é".
  char32_t c = *p & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
  return {c, n};
}

// The reverse of code_point_at: U+20AC takes the three-byte branch and comes out as E2 82 AC.
// Nothing is checked here, so the value must already be a valid code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Neither a control, format, surrogate, private-use or unassigned code
// point, nor a separator other than the space.
bool is_printable(char32_t c) {
  // Needed ahead of the switch, since the plain space is itself a U_SPACE_SEPARATOR and would be
  // refused there.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  // Unset and not valid UTF-8 are treated alike; a variable set to the empty string still counts
  // as a value.
  if (value == nullptr || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

http::HttpSettings web_client_settings() {
  http::HttpSettings settings;
  settings.request_timeout = kWebRequestTimeout;
  // Lowers the client's default connect time-out when it is above the whole request's limit and
  // leaves a shorter one alone.
  settings.connect_timeout = std::min<http::Milliseconds>(settings.connect_timeout, kWebRequestTimeout);
  settings.max_redirects = kWebMaxRedirects;
  settings.max_response_bytes = kWebMaxBodyBytes;
  settings.user_agent = std::string(kWebUserAgent);
  return settings;
}

http::HttpRequest web_get(std::string url) {
  http::HttpRequest request = http::HttpRequest::get(std::move(url));
  // The cap meant here is max_response_bytes, set on the client by web_client_settings.
  request.cut_body_at_cap = true;
  request.hop_check = http::refuse_local_redirects;
  return request;
}

// The body as text, by the charset the answer names.
std::string body_text(const http::HttpResponse& response) {
  return ordano::api::decode_body_text(response.body, response.header("content-type"));
}

template <class Out>
std::variant<Out, std::string> failure(std::string text) {
  // Picks the error side by index, which stays unambiguous even if Out is a string as well.
  return std::variant<Out, std::string>(std::in_place_index<1>, std::move(text));
}

}  // namespace web_handler_detail

namespace wh = web_handler_detail;

bool is_local_or_private_address(std::string_view host) {
  // Tests for `name` rather than listing address kinds, so a kind added to the enumeration later
  // also counts as true here.
  return quenlor::http::classify_host(host) != quenlor::http::AddressKind::name;
}
bool is_link_local_address(std::string_view host) {
  return quenlor::http::classify_host(host) == quenlor::http::AddressKind::link_local;
}

// Puts the query in double quotes with escapes, so that quotes, line breaks and invisible
// characters cannot blur where it ends. A query of a, a double quote, b and a newline becomes
// "a\"b\n".
std::string quoted_query(std::string_view query) {
  std::string out = "\"";
  for (std::size_t i = 0; i < query.size();) {
    const auto [c, n] = wh::code_point_at(query, i);
    i += n;
    // Each `continue` belongs to the for loop, not the switch, so an escaped character skips the
    // printable test below.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      default: break;
    }
    if (!wh::is_printable(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      wh::append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

std::variant<std::string, std::string> build_search_url(std::string_view query, std::string_view default_base) {
  if (trim_white_space(query).size() < 2) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "query must contain at least two characters");
  }
  // The first variable wins over the second, and that one over the configured default. A variable
  // set to nothing is still a value, so it is used and handed to the parser instead of falling
  // through.
  std::string base = wh::environment_text("ORDANO_WEB_SEARCH_BASE_URL")
                         .value_or(wh::environment_text("TOVRA_WEB_SEARCH_BASE_URL").value_or(std::string(default_base)));
  std::string why;
  auto url = quenlor::http::WebUrl::parse(base, &why);
  if (!url) return std::variant<std::string, std::string>(std::in_place_index<1>, why);
  url->append_query_pair("q", query);
  return std::variant<std::string, std::string>(std::in_place_index<0>, url->serialize());
}

// Matches a listed domain and its subdomains: "example.com" covers "docs.example.com" but not
// "badexample.com", because the character before the suffix must be a dot. A URL that does not
// parse or has no host matches nothing, so an allow list drops it and a block list leaves it.
bool host_matches_list(std::string_view url, const std::vector<std::string>& domains) {
  const auto parsed = quenlor::http::WebUrl::parse(url);
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return false;
  const std::string& host = parsed->host();
  const std::string lowered = wh::ascii_lowered(host);
  for (const std::string& entry : domains) {
    std::string_view e = trim_white_space(entry);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    // An empty entry must be skipped: it is a suffix of every host and would match one that ends
    // in a dot.
    if (e.empty()) continue;
    const std::string domain = wh::ascii_lowered(e);
    if (lowered == domain) return true;
    // The strict size test comes first, as the index below would wrap round for a host no longer
    // than the domain.
    if (lowered.size() > domain.size() && lowered.ends_with(domain) &&
        lowered[lowered.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Keeps the first hit for each URL, in the order found. URLs are compared as exact text, each
// against all those kept so far, so the cost grows with the square of the count.
void dedupe_hits(std::vector<SearchHit>& hits) {
  std::vector<SearchHit> kept;
  kept.reserve(hits.size());
  for (SearchHit& hit : hits) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const SearchHit& k) { return k.url == hit.url; });
    if (!seen) kept.push_back(std::move(hit));
  }
  hits = std::move(kept);
}

std::variant<std::string, std::string> normalize_fetch_url(std::string_view text) {
  std::string why;
  auto url = quenlor::http::WebUrl::parse(text, &why);
  if (!url) return std::variant<std::string, std::string>(std::in_place_index<1>, why);
  const std::string& host = url->host();
  if (url->scheme() == "http" && host != "localhost" && host != "127.0.0.1" && host != "[::1]") {
    if (!url->set_scheme("https")) {
      return std::variant<std::string, std::string>(std::in_place_index<1>, "failed to upgrade URL to https");
    }
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, url->serialize());
}

// Cuts after `limit` code points, so a multi-byte character is not split. With limit 3, "abcd"
// gives "abc..." while "abc" comes back whole, because the cut is set only if text remains once
// the limit is reached.
std::string preview_text(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size();) {
    if (chars == limit) {
      cut = i;
      break;
    }
    i += wh::code_point_at(text, i).second;
    ++chars;
  }
  if (cut == text.size()) return std::string(text);
  std::string_view head = text.substr(0, cut);
  // White space off the end only.
  const std::string_view trimmed = trim_white_space(head);
  // The start offset of the trimmed part plus its length is where the text ends: for "  ab " that
  // is 2 + 2, which keeps the leading spaces. This needs trim_white_space to return a view into
  // `head`.
  head = head.substr(0, static_cast<std::size_t>(trimmed.data() - head.data()) + trimmed.size());
  return std::string(head) + "...";
}

std::string summarize_web_fetch(std::string_view final_url, std::string_view prompt, std::string_view page_text,
                                std::string_view body, std::string_view content_type) {
  // Only letters whose lower case is ASCII can make these words, and those
  // are the ASCII capitals.
  const std::string p = wh::ascii_lowered(prompt);
  const std::string norm = collapse_white_space(page_text);
  std::optional<std::string> summary;
  // Tested before the summary words, so a prompt such as "summarize the title" is answered with
  // the title.
  if (p.find("title") != std::string::npos) {
    if (content_type.find("html") != std::string_view::npos) {
      const std::size_t open = wh::ifind(body, "<title>");
      if (open != std::string_view::npos) {
        // 7 is the length of "<title>". Body offsets stay right because ifind searches the
        // original text, not a lowered copy.
        const std::size_t from = open + 7;
        const std::size_t close = wh::ifind(body, "</title>", from);
        if (close != std::string_view::npos) {
          // Entities are decoded before the collapse, so white space written as an entity is
          // already in place for it. A title left empty does not count, and the first text line is
          // tried instead.
          const std::string title = collapse_white_space(decode_html_entities(body.substr(from, close - from)));
          if (!title.empty()) summary = "Title: " + title;
        }
      }
    }
    if (!summary) {
      std::size_t start = 0;
      // Finds the first line with text: "\n\nHello" is tried from 0, 1 and 2 and gives "Title:
      // Hello". A last line without a newline sets `end` to the size, so the next start is size +
      // 1 and the loop stops.
      while (start <= page_text.size()) {
        std::size_t end = page_text.find('\n', start);
        if (end == std::string_view::npos) end = page_text.size();
        const std::string_view line = trim_white_space(page_text.substr(start, end - start));
        if (!line.empty()) {
          summary = "Title: " + std::string(line);
          break;
        }
        start = end + 1;
      }
    }
    // Reached only when no line of the page holds text.
    if (!summary) summary = preview_text(norm, wh::kTitlePreview);
  } else if (p.find("summary") != std::string::npos || p.find("summarize") != std::string::npos) {
    summary = preview_text(norm, wh::kFetchPreview);
  } else {
    // No known word in the prompt, so the prompt is repeated above the preview for the reader to
    // apply.
    summary = "Prompt: " + std::string(prompt) + "\nContent preview:\n" + preview_text(norm, wh::kFetchPreview);
  }
  return "Fetched " + std::string(final_url) + "\n" + *summary;
}

std::string web_output_json(const WebSearchOutput& output) {
  std::string out;
  quenlor::codec::JsonPrettyWriter w(out);
  w.begin_object();
  w.key("query");
  w.string(output.query);
  w.key("results");
  w.begin_array();
  // The array mixes types: first this text, then one object that lists the hits. With no hits both
  // elements are still written, and `content` is an empty array.
  w.string(output.search_text);
  w.begin_object();
  w.key("tool_use_id");
  w.string(kWebSearchToolUseId);
  w.key("content");
  w.begin_array();
  for (const SearchHit& hit : output.hits) {
    w.begin_object();
    w.key("title");
    w.string(hit.title);
    w.key("url");
    w.string(hit.url);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_array();
  w.key("durationSeconds");
  w.float64(output.duration_seconds);
  w.end_object();
  return out;
}

std::string web_output_json(const WebFetchOutput& output) {
  std::string out;
  quenlor::codec::JsonPrettyWriter w(out);
  w.begin_object();
  w.key("bytes");
  w.uint64(output.bytes);
  w.key("code");
  w.int64(output.code);
  w.key("codeText");
  w.string(output.code_text);
  w.key("result");
  w.string(output.result);
  w.key("durationMs");
  w.uint64(output.duration_ms);
  w.key("url");
  w.string(output.url);
  w.end_object();
  return out;
}

std::variant<WebSearchOutput, std::string> execute_web_search(const WebSearchInput& input,
                                                               const WebToolSettings& settings) {
  // Started before the client is built, so the reported duration covers set-up, request and
  // extraction.
  const auto started = wh::Clock::now();
  // Optional so that construction can sit inside the try while the client lives on after it.
  std::optional<quenlor::http::HttpClient> client;
  try {
    client.emplace(wh::web_client_settings());
  } catch (const std::exception& e) {
    return wh::failure<WebSearchOutput>(e.what());
  }
  auto url = build_search_url(input.query, settings.default_search_base_url);
  if (url.index() == 1) return wh::failure<WebSearchOutput>(std::get<1>(std::move(url)));
  const auto result = client->send(wh::web_get(std::get<0>(std::move(url))));
  if (!result) return wh::failure<WebSearchOutput>(result.error().message);
  const quenlor::http::HttpResponse& response = result.value();
  const std::string body = wh::body_text(response);

  std::vector<SearchHit> hits = extract_search_hits(body, settings.search_site_origin);
  // The looser link extraction is a fallback, used only when the first pass finds nothing and the
  // answering URL has a host.
  if (hits.empty()) {
    const auto final_url = quenlor::http::WebUrl::parse(response.url);
    if (final_url && final_url->has_host() && !final_url->host().empty()) {
      hits = extract_search_hits_from_generic_links(body, settings.search_site_origin);
    }
  }
  // An absent list lets everything through, but a list that is present and empty drops every hit,
  // as nothing can match it. An empty block list drops none.
  if (input.allowed_domains) {
    std::erase_if(hits, [&](const SearchHit& h) { return !host_matches_list(h.url, *input.allowed_domains); });
  }
  if (input.blocked_domains) {
    std::erase_if(hits, [&](const SearchHit& h) { return host_matches_list(h.url, *input.blocked_domains); });
  }
  // Filtering and deduplication come before the cap, so the places go to distinct, permitted hits;
  // capping first could fill them with hits that are then removed.
  dedupe_hits(hits);
  if (hits.size() > kWebMaxHits) hits.resize(kWebMaxHits);

  WebSearchOutput output;
  output.query = input.query;
  const std::string q = quoted_query(input.query);
  if (hits.empty()) {
    output.search_text = "No web search results matched the query " + q + ".";
  } else {
    output.search_text = "Search results for " + q + ". Include a Sources section in the final answer.\n";
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (i > 0) output.search_text.push_back('\n');
      output.search_text += "- [" + hits[i].title + "](" + hits[i].url + ")";
    }
  }
  // Moved only now, because the text above is built from the hits.
  output.hits = std::move(hits);
  output.duration_seconds = std::chrono::duration<double>(wh::Clock::now() - started).count();
  return output;
}

std::variant<WebFetchOutput, std::string> execute_web_fetch(const WebFetchInput& input) {
  const auto started = wh::Clock::now();
  std::optional<quenlor::http::HttpClient> client;
  try {
    client.emplace(wh::web_client_settings());
  } catch (const std::exception& e) {
    return wh::failure<WebFetchOutput>(e.what());
  }
  auto target = normalize_fetch_url(input.url);
  if (target.index() == 1) return wh::failure<WebFetchOutput>(std::get<1>(std::move(target)));
  const auto result = client->send(wh::web_get(std::get<0>(std::move(target))));
  if (!result) return wh::failure<WebFetchOutput>(result.error().message);
  const quenlor::http::HttpResponse& response = result.value();

  std::string content_type;
  // A header with bytes outside printable ASCII and tab is treated as missing. The type then stays
  // empty, and the body is trimmed as plain text instead of being converted from HTML.
  if (const std::string* type = response.header("content-type")) {
    const bool visible = std::all_of(type->begin(), type->end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u >= 32 && u <= 126) || u == '\t';
    });
    if (visible) content_type = *type;
  }
  const std::string body = wh::body_text(response);
  const std::string page_text = content_type.find("html") != std::string::npos
                                    ? html_to_text(body)
                                    : std::string(trim_white_space(body));

  WebFetchOutput output;
  // The size after decoding to text, which can differ from the number of bytes received.
  output.bytes = body.size();
  // No status is turned into an error here: a 404 answer is still a result, with code 404 and its
  // reason phrase.
  output.code = response.status;
  const std::string_view reason = quenlor::http::standard_reason_phrase(response.status);
  output.code_text = reason.empty() ? std::string("Unknown") : std::string(reason);
  output.result = summarize_web_fetch(response.url, input.prompt, page_text, body, content_type);
  output.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(wh::Clock::now() - started).count());
  // The address the response reports, which after redirects can differ from the one asked for.
  output.url = response.url;
  return output;
}

boost::asio::awaitable<ToolHandlerResult> WebHandler::handle(ToolInvocation invocation) const {
  const auto* function = std::get_if<ToolPayload::Function>(&invocation.payload.value);
  if (function == nullptr) {
    co_return FunctionCallError::message(invocation.tool_name + " handler received unsupported payload");
  }
  const McpInvocation record = native_invocation(invocation.tool_name, function->arguments);
  const auto started = wh::Clock::now();
  // Sent before the arguments are parsed or the tool name is checked, so a call refused for either
  // reason still shows as a begin followed by an end.
  emit_tool_call_begin(*invocation.session, *invocation.turn, invocation.call_id, record);

  // Begins on the error side with an empty text; each branch below replaces it before it is read.
  // The index is spelled out because both alternatives are strings.
  std::variant<std::string, std::string> outcome(std::in_place_index<1>, std::string());
  if (invocation.tool_name == "web_search" || invocation.tool_name == "web_fetch") {
    const bool search = invocation.tool_name == "web_search";
    // At most one of the two is filled, and that also tells the work below which tool to run.
    // After a parse error both are empty and the request is skipped.
    std::optional<WebSearchInput> search_input;
    std::optional<WebFetchInput> fetch_input;
    try {
      if (search) {
        search_input = quenlor::codec::read_json_text<WebSearchInput>(function->arguments);
      } else {
        fetch_input = quenlor::codec::read_json_text<WebFetchInput>(function->arguments);
      }
    } catch (const quenlor::codec::CodecError& e) {
      outcome.emplace<1>(std::string("failed to parse function arguments: ") + e.what());
    }
    if (search_input || fetch_input) {
      // Named, not built inside co_await (see tool_handler.h).
      auto run = [search_input, fetch_input, settings = settings_]() -> std::variant<std::string, std::string> {
        if (search_input) {
          auto done = execute_web_search(*search_input, settings);
          if (done.index() == 1) return std::variant<std::string, std::string>(std::in_place_index<1>, std::get<1>(done));
          return std::variant<std::string, std::string>(std::in_place_index<0>, web_output_json(std::get<0>(done)));
        }
        auto done = execute_web_fetch(*fetch_input);
        if (done.index() == 1) return std::variant<std::string, std::string>(std::in_place_index<1>, std::get<1>(done));
        return std::variant<std::string, std::string>(std::in_place_index<0>, web_output_json(std::get<0>(done)));
      };
      // The closure carries copies of the input and the settings, so the pool thread does not
      // reach into this coroutine's frame.
      auto running = wh::web_request_pool().run(std::move(run));
      outcome = co_await std::move(running);
    }
  } else {
    outcome.emplace<1>("unsupported web tool: " + invocation.tool_name);
  }

  // Measured once for either ending; it includes the time spent waiting for a free worker.
  const auto elapsed = wh::Clock::now() - started;
  if (outcome.index() == 0) {
    // The end event copies the text first; the return below moves it out.
    emit_tool_call_end(*invocation.session, *invocation.turn, invocation.call_id, record, elapsed,
                       mcp::CallToolOutcome{text_call_result(std::get<0>(outcome))});
    co_return ToolOutput::text(std::get<0>(std::move(outcome)), true);
  }
  emit_tool_call_end(*invocation.session, *invocation.turn, invocation.call_id, record, elapsed,
                     mcp::CallToolOutcome{std::get<1>(outcome)});
  co_return FunctionCallError::message(std::get<1>(std::move(outcome)));
}

// Takes the set by value and replaces just these two entries, giving both handlers the same
// settings; the others pass through as they came.
ToolHandlers with_web_handlers(ToolHandlers handlers, const WebToolSettings& settings) {
  handlers.web = std::make_shared<WebHandler>(settings);
  handlers.agentic_search = std::make_shared<AgenticSearchHandler>(settings);
  return handlers;
}

}  // namespace ordano
