#pragma once
// The learning feed of the workspace home: articles the maker's application
// service picks for the signed-in user, each fetched here and read into a
// card (title, source, picture, excerpt, reading time, the text as
// markdown).
//
//   get_personalized_learning_feed -> {"items": [LearnFeedItem...], "warnings": [text...]}
//
// One GET <QUENLOR_APP_API_URL>/feed with the bearer token and
// X-Quenlor-Email, then the first 6 of its items' pages one after another
// with the same client (user agent "Quenlor/1.0 (+https://quenlor.com)").
// The command fails with require_context's text when signed out, and with
// "failed to request personalized feed: ...", "feed request failed with
// status 401 Unauthorized: <body>" or "failed to parse feed response: ..."
// when the feed itself fails; a failed article is a warning "<url>: <why>"
// ("article request failed: ...", "article returned status 404 Not Found",
// "invalid article url: ...") and the others go on.
//
// Articles are pages of anyone's making: each request has 10 s and 4 MiB,
// and neither an article nor a redirect it answers with may reach this
// machine or its networks ("request to a local or private address
// refused: <url>"), unless the application service is itself on loopback
// (a test's fake serves both).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "common/html/html_document.h"

namespace quenlor::async {
class BlockingPool;
}
namespace quenlor::http {
class HttpClient;
class WebUrl;
}  // namespace quenlor::http

namespace quenlor::app {

class AuthManager;
class CommandRegistry;

struct FeedUrlItem {
  std::string id;
  std::string url;
  QUENLOR_RECORD(FeedUrlItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(url, "url"))
};

struct FeedResponse {
  std::vector<FeedUrlItem> items;
  QUENLOR_RECORD(FeedResponse, QUENLOR_FIELD(items, "items"))
};

struct LearnFeedItem {
  std::string id;
  std::string url;
  std::string title;
  std::string source;
  std::string source_host;
  std::optional<std::string> hero_image_url;
  std::string excerpt;
  std::uint32_t estimated_read_minutes = 1;
  std::string content_markdown;
  QUENLOR_RECORD(LearnFeedItem, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(url, "url"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(source, "source"), QUENLOR_FIELD(source_host, "source_host"),
                 QUENLOR_FIELD(hero_image_url, "hero_image_url").null_when_absent(),
                 QUENLOR_FIELD(excerpt, "excerpt"), QUENLOR_FIELD(estimated_read_minutes, "estimated_read_minutes"),
                 QUENLOR_FIELD(content_markdown, "content_markdown"))
  bool operator==(const LearnFeedItem&) const = default;
};

struct LearnFeedResponse {
  std::vector<LearnFeedItem> items;
  std::vector<std::string> warnings;
  QUENLOR_RECORD(LearnFeedResponse, QUENLOR_FIELD(items, "items"), QUENLOR_FIELD(warnings, "warnings"))
};

// The page readers. None fails: a selector that does not parse is skipped,
// and what is missing gives nothing.

// `candidate` resolved against the page address, else read alone as an
// absolute URL, written in its normalised form; nothing when it is blank or
// neither reads.
std::optional<std::string> absolutize_url(const http::WebUrl& page, std::string_view candidate);
// The host with every leading "www." taken off ("Unknown source" without a host).
std::string source_name_from_url(const http::WebUrl& url);
// The cleaned text of the first title element; nothing when empty.
std::optional<std::string> extract_title_tag(const html::Document& page);
// Per selector, the cleaned "content" of its first match; the first non-empty one.
std::optional<std::string> extract_meta_content(const html::Document& page, std::span<const std::string_view> selectors);
// The same with an attribute of each pair's own.
std::optional<std::string> extract_attr_content(
    const html::Document& page, std::span<const std::pair<std::string_view, std::string_view>> selectors);
// The first article container of at least 280 bytes of text whose
// markdown, cleaned line by line, has at least 80 words.
std::optional<std::string> extract_article_markdown(const html::Document& page);
// Lines without trailing white space, "[]()" and "!" lines dropped, one
// blank line of each run kept, the whole trimmed.
std::string clean_markdown_lines(std::string_view markdown);
// Up to 12 distinct paragraph texts of at least 40 bytes, from the first
// paragraph selector that yields any.
std::vector<std::string> extract_article_paragraphs(const html::Document& page);
// The first prose lines of the markdown (no heading, quotation, image or
// fence), cut at 220 characters; nothing when there are none.
std::optional<std::string> derive_excerpt_from_markdown(std::string_view markdown);
// Runs of characters between Unicode white space.
std::size_t count_words(std::string_view text);
// Words / 220, rounded up, at least 1.
std::uint32_t estimated_read_minutes(std::string_view markdown);

// The card of one page: `page` is the item's url as read, `html` the page.
LearnFeedItem read_article_card(const FeedUrlItem& item, const http::WebUrl& page, std::string_view html);

// One article: its card, or the reason it has none.
boost::asio::awaitable<std::variant<LearnFeedItem, std::string>> fetch_article_preview(
    async::BlockingPool& pool, const http::HttpClient& client, const FeedUrlItem& item, bool local_pages_allowed);

boost::asio::awaitable<LearnFeedResponse> get_personalized_learning_feed(AuthManager& auth, async::BlockingPool& pool);

void install_learn(CommandRegistry& commands);

}  // namespace quenlor::app
