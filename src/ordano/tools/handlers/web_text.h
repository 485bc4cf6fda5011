#pragma once
// The text helpers of the web tools: an HTML page as one line of plain
// text, the few HTML entities the tools decode, and the result links of the
// HTML search endpoint's page with its redirect links unwrapped. Plain
// substring scans over text: no document tree, no state, no I/O, and no
// failure other than finding nothing. Text is UTF-8; "white space" is the
// Unicode White_Space set.
//
//   html_to_text("<p>a</p>\n<p>b &amp;amp;lt;</p>")   // "a b <"
//   extract_search_hits(page)                         // [{title, url}] in page order

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/records/record_rules.h"
#include "ordano/tools/web_settings.h"

namespace ordano {

struct SearchHit {
  std::string title;  // the link text, tags removed, entities decoded, spaces collapsed
  std::string url;    // the absolute target

  QUENLOR_RECORD(SearchHit, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(url, "url"))
  bool operator==(const SearchHit&) const = default;
};

// Tags dropped ("<" to the next ">"; a stray ">" dropped too; text on both
// sides of a tag joins without a space), then the entities decoded, then
// every run of white space one space and none at either end. Script and
// style contents stay as text.
std::string html_to_text(std::string_view html);

// "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and "&nbsp;" replaced, each
// over the whole text in that order ("&amp;lt;" ends as "<"); no other
// entity is touched.
std::string decode_html_entities(std::string_view text);

// A value in double quotes or apostrophes at the start of `text`: the text
// between the quotes as it stands, and what follows the closing quote.
// Nothing when `text` does not start with a quote or the quote is not closed.
std::optional<std::pair<std::string, std::string_view>> extract_quoted_value(std::string_view text);

// An href of the results page as the URL it leads to: an absolute http(s)
// link as it is (entities decoded), a protocol-relative or root-relative
// link made absolute on `site_origin`, and a link of the search site's
// redirect path ("/l/", "/l") as its "uddg" target. Nothing for other links
// ("#", "javascript:...") and for links that do not parse.
std::optional<std::string> decode_duckduckgo_redirect(std::string_view link,
                                                      std::string_view site_origin = kWebSearchSiteOrigin);

// The result links ("result__a") of a results page, empty titles kept.
std::vector<SearchHit> extract_search_hits(std::string_view html,
                                           std::string_view site_origin = kWebSearchSiteOrigin);

// Every anchor with text whose target is an absolute http(s) URL, in page
// order, duplicates kept: the scan for pages without result links.
std::vector<SearchHit> extract_search_hits_from_generic_links(std::string_view html,
                                                              std::string_view site_origin = kWebSearchSiteOrigin);

// The length in bytes of the White_Space character at the start of `text`,
// 0 when there is none.
std::size_t white_space_length(std::string_view text) noexcept;
// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;
// The pieces of `text` between runs of white space joined by single spaces.
std::string collapse_white_space(std::string_view text);

namespace web_text_detail {
// html_to_text step by step as its rules read (tags out, entities, white
// space): what the one-walk html_to_text must equal, and where it turns
// when a tag may cut an entity.
std::string html_to_text_by_steps(std::string_view html);
}  // namespace web_text_detail

}  // namespace ordano
