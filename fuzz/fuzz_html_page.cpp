// A page as the learning feed reads it: the first line a selector (and a
// link to resolve), the rest the page. The tree is walked by the selector
// (matches in document order, each once, the first one select_first's),
// every element's cleaned text is clean, the markdown and the card are
// valid UTF-8, a card's picture is an absolute URL that reads back as
// itself, and a link resolved against the page's address reads back as
// itself too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/workspace/learn.h"
#include "common/codec/utf8.h"
#include "common/html/html_document.h"
#include "common/html/markdown.h"
#include "common/html/selector.h"
#include "common/http/web_url.h"

namespace {

using quenlor::codec::is_valid_utf8;
namespace html = quenlor::html;

void check_clean(const std::string& text) {
  if (!is_valid_utf8(text) || html::clean_text(text) != text) std::abort();
}

void check_url_reads_back(const std::string& text) {
  const auto again = quenlor::http::WebUrl::parse(text);
  if (!again || again->serialize() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const html::Document page(rest);
  if (const auto selector = html::Selector::parse(first)) {
    const auto matches = html::select(page, *selector);
    if (html::select_first(page, *selector) != (matches.empty() ? nullptr : matches.front())) std::abort();
    const html::Node* previous = nullptr;
    for (const html::Node* e : matches) {
      if (!html::is_element(e) || !selector->matches(e) || e == previous) std::abort();
      check_clean(html::element_text(e));
      if (!is_valid_utf8(html::to_markdown(e))) std::abort();
      previous = e;
    }
  }
  if (!is_valid_utf8(html::to_markdown(page.body()))) std::abort();

  const quenlor::app::FeedUrlItem item{"id", "https://www.example.com/blog/post.html?x=1"};
  const auto page_url = *quenlor::http::WebUrl::parse(item.url);
  const quenlor::app::LearnFeedItem card = quenlor::app::read_article_card(item, page_url, rest);
  for (const std::string* text : {&card.title, &card.excerpt, &card.content_markdown, &card.source}) {
    if (!is_valid_utf8(*text)) std::abort();
  }
  if (card.estimated_read_minutes < 1 || card.source != "example.com") std::abort();
  if (card.hero_image_url) check_url_reads_back(*card.hero_image_url);
  if (const auto link = quenlor::app::absolutize_url(page_url, first)) check_url_reads_back(*link);
  // Markdown is text: what the converter writes is valid UTF-8.
  if (auto excerpt = quenlor::app::derive_excerpt_from_markdown(quenlor::codec::lossy_utf8(rest))) {
    check_clean(*excerpt);
  }
  return 0;
}
