// The page readers of the learning feed: pure functions of one parsed page.
#include "app/workspace/learn.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/codec/utf8.h"
#include "common/html/markdown.h"
#include "common/html/selector.h"
#include "common/http/web_url.h"

namespace quenlor::app {
namespace learn_page_detail {

using std::string_view_literals::operator""sv;

// Lengths named Bytes are compared with std::string sizes, so text outside ASCII reaches them with
// fewer characters.
constexpr std::size_t kMinContainerTextBytes = 280;
constexpr std::size_t kMinMarkdownWords = 80;
constexpr std::size_t kMinParagraphBytes = 40;
constexpr std::size_t kMaxParagraphs = 12;
constexpr std::size_t kExcerptCharacters = 220;
constexpr double kWordsPerMinute = 220.0;

// In all these tables the order is the preference: the first selector that gives a usable value
// wins.
constexpr std::array kTitleSelectors = {R"(meta[property="og:title"])"sv, R"(meta[name="twitter:title"])"sv};
constexpr std::array kDescriptionSelectors = {R"(meta[property="og:description"])"sv, R"(meta[name="description"])"sv,
                                              R"(meta[name="twitter:description"])"sv};
// Images the page names in its metadata come before the first picture found in its body.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kImageSelectors = {{
    {R"(meta[property="og:image"])", "content"},
    {R"(meta[property="og:image:secure_url"])", "content"},
    {R"(meta[name="twitter:image"])", "content"},
    {R"(link[rel="image_src"])", "href"},
    {"article img", "src"},
    {"main img", "src"},
    {".post-content img", "src"},
    {".entry-content img", "src"},
}};
// Body containers stand before the whole article or main element, which may also hold headers and
// other matter around the text. A broader one is used only when the ones before it gave nothing
// long enough.
constexpr std::array kContainerSelectors = {
    "article .post-content"sv, "article .entry-content"sv, "article .article-content"sv, "article .post-body"sv,
    "article .post"sv,         ".post-content"sv,          ".entry-content"sv,          ".article-content"sv,
    ".post-body"sv,            "article"sv,                "main article"sv,            "main"sv};
// The bare "p" must stay last: it matches paragraphs anywhere on the page, and the search stops at
// the first selector that yields any.
constexpr std::array kParagraphSelectors = {"article p"sv,       "main p"sv, ".post-content p"sv, ".entry-content p"sv,
                                            ".article-content p"sv, ".post p"sv, "p"sv};

// Lines split at "\n" with a "\r" before it; a final "\n" ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a "\r" that belongs to a line break goes: "a\r\nb" gives "a" and "b", while a "\r" at
    // the very end of the text stays.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After an unterminated last line this is size + 1, which ends the loop just as size does
    // after a final "\n".
    start = end + 1;
  }
  return lines;
}

// Keeps the indentation: for "  a  " the trimmed view ends 3 bytes into the line, so "  a" is
// returned. The result is a view into the caller's text.
std::string_view trim_end(std::string_view line) {
  const std::string_view both = codec::trim_unicode_white_space(line);
  // Must come before the pointer subtraction, since an empty view need not point into the line.
  if (both.empty()) return {};
  return line.substr(0, static_cast<std::size_t>(both.data() + both.size() - line.data()));
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. For "né!"
    // and a count of 2, the cut comes at "!", the third character, and 3 bytes are returned; no
    // character is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace learn_page_detail

using namespace learn_page_detail;

std::string clean_markdown_lines(std::string_view markdown) {
  std::string out;
  bool blank = false;
  bool first = true;
  for (const std::string_view raw : split_lines(markdown)) {
    const std::string_view line = trim_end(raw);
    // Used only for the tests; the line itself is written with its indentation, which carries
    // meaning in markdown lists and code.
    const std::string_view key = codec::trim_unicode_white_space(line);
    // Skipped without touching the blank flag, so the blank lines on both sides of a dropped line
    // still merge: "a", "", "[]()", "", "b" becomes "a", "", "b".
    if (key == "[]()" || key == "!") continue;
    if (key.empty()) {
      if (blank) continue;
      blank = true;
    } else {
      blank = false;
    }
    if (!first) out.push_back('\n');
    first = false;
    out.append(key.empty() ? std::string_view() : line);
  }
  return std::string(codec::trim_unicode_white_space(out));
}

std::optional<std::string> absolutize_url(const http::WebUrl& page, std::string_view candidate) {
  // By the usual URL rules an empty reference resolves to the page itself, so without this test a
  // blank attribute would give the page's address as its image.
  if (codec::trim_unicode_white_space(candidate).empty()) return std::nullopt;
  // On a page at /blog/post, "img/a.png" becomes /blog/img/a.png; an absolute candidate keeps its
  // own host.
  if (auto resolved = http::WebUrl::parse(candidate, page)) return resolved->serialize();
  if (auto alone = http::WebUrl::parse(candidate)) return alone->serialize();
  return std::nullopt;
}

std::string source_name_from_url(const http::WebUrl& url) {
  if (!url.has_host() || url.host().empty()) return "Unknown source";
  std::string_view host = url.host();
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

std::optional<std::string> extract_title_tag(const html::Document& page) {
  // Parsed once, on the first call, and dereferenced without a check, so the literal must stay one
  // that the parser accepts.
  static const html::Selector title = *html::Selector::parse("title");
  const html::Node* element = html::select_first(page, title);
  if (element == nullptr) return std::nullopt;
  std::string text = html::element_text(element);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> extract_attr_content(
    const html::Document& page, std::span<const std::pair<std::string_view, std::string_view>> selectors) {
  for (const auto& [text, name] : selectors) {
    const auto selector = html::Selector::parse(text);
    if (!selector) continue;
    // Only the first match counts. If it lacks the attribute or the value cleans to nothing, the
    // next selector is tried, not the next element of this one.
    const html::Node* element = html::select_first(page, *selector);
    if (element == nullptr) continue;
    const auto value = html::attribute(element, name);
    if (!value) continue;
    std::string cleaned = html::clean_text(*value);
    if (!cleaned.empty()) return cleaned;
  }
  return std::nullopt;
}

std::optional<std::string> extract_meta_content(const html::Document& page,
                                                std::span<const std::string_view> selectors) {
  // The pairs only view the caller's strings, which is enough as they are used up before this
  // returns.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(selectors.size());
  for (const std::string_view s : selectors) pairs.emplace_back(s, "content");
  return extract_attr_content(page, pairs);
}

std::optional<std::string> extract_article_markdown(const html::Document& page) {
  for (const std::string_view text : kContainerSelectors) {
    const auto selector = html::Selector::parse(text);
    if (!selector) continue;
    for (const html::Node* element : html::select(page, *selector)) {
      // Spares short elements the conversion to markdown, the costlier step.
      if (html::element_text(element).size() < kMinContainerTextBytes) continue;
      std::string markdown = clean_markdown_lines(html::to_markdown(element));
      // Counted on the cleaned markdown, where marks standing alone count too: "# Title" is two
      // words. An element that falls short gives way to the selector's next match, then to the
      // next selector.
      if (count_words(markdown) >= kMinMarkdownWords) return markdown;
    }
  }
  return std::nullopt;
}

std::vector<std::string> extract_article_paragraphs(const html::Document& page) {
  std::vector<std::string> kept;
  for (const std::string_view text : kParagraphSelectors) {
    const auto selector = html::Selector::parse(text);
    if (!selector) continue;
    for (const html::Node* element : html::select(page, *selector)) {
      std::string paragraph = html::element_text(element);
      if (paragraph.size() < kMinParagraphBytes) continue;
      // Drops a text repeated on the page. The list holds fewer than 12 entries here, so a linear
      // search is enough.
      if (std::find(kept.begin(), kept.end(), paragraph) != kept.end()) continue;
      kept.push_back(std::move(paragraph));
      if (kept.size() == kMaxParagraphs) return kept;
    }
    // Paragraphs of different selectors are never mixed: two from "article p" are returned even if
    // "p" would find more.
    if (!kept.empty()) return kept;
  }
  return kept;
}

std::optional<std::string> derive_excerpt_from_markdown(std::string_view markdown) {
  std::string buffer;
  for (const std::string_view raw : split_lines(markdown)) {
    const std::string_view line = codec::trim_unicode_white_space(raw);
    if (line.empty() || line.starts_with("#") || line.starts_with(">") || line.starts_with("![") ||
        line.starts_with("```")) {
      continue;
    }
    if (!buffer.empty()) buffer.push_back(' ');
    buffer.append(line);
    // Enough text to stop reading. This counts bytes and the cut below counts characters, so the
    // excerpt may come out shorter than 220 characters but not longer.
    if (buffer.size() >= kExcerptCharacters) break;
  }
  const std::string cleaned = html::clean_text(buffer);
  if (cleaned.empty()) return std::nullopt;
  // Cut after cleaning, so the limit applies to the text shown, then trimmed because the cut may
  // fall just after a space.
  return std::string(codec::trim_unicode_white_space(first_characters(cleaned, kExcerptCharacters)));
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // White space can take several bytes, as U+3000 takes three, so the index moves on by the
    // length found.
    if (const std::size_t space = codec::unicode_white_space_length(text.substr(i))) {
      in_word = false;
      i += space;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    // Steps by bytes; the later bytes of a character find in_word already set and add no word.
    // Text written without spaces counts as one word.
    ++i;
  }
  return words;
}

std::uint32_t estimated_read_minutes(std::string_view markdown) {
  // 220 words give 1 minute, 221 give 2. An empty text gives 0, which the next line raises to 1.
  const double minutes = std::ceil(static_cast<double>(count_words(markdown)) / kWordsPerMinute);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(minutes));
}

// Fills a card from one parse of the page, with a fallback for each text, so a page without
// metadata still gives a usable card. It touches nothing but its arguments, which lets
// fetch_article_preview run it on a pool thread.
LearnFeedItem read_article_card(const FeedUrlItem& item, const http::WebUrl& page_url, std::string_view text) {
  const html::Document page(text);
  LearnFeedItem card;
  card.id = item.id;
  card.url = item.url;
  // Title metadata first, then the title element, then the item's address.
  if (auto title = extract_meta_content(page, kTitleSelectors)) {
    card.title = std::move(*title);
  } else {
    card.title = extract_title_tag(page).value_or(item.url);
  }
  const std::string description = extract_meta_content(page, kDescriptionSelectors).value_or("");
  if (const auto image = extract_attr_content(page, kImageSelectors)) {
    // Stays unset when the chosen value does not resolve; later image selectors are not tried
    // then.
    card.hero_image_url = absolutize_url(page_url, *image);
  }
  if (auto markdown = extract_article_markdown(page)) {
    card.content_markdown = std::move(*markdown);
  } else if (const auto paragraphs = extract_article_paragraphs(page); !paragraphs.empty()) {
    for (const std::string& p : paragraphs) {
      // The blank line keeps the texts separate paragraphs in markdown.
      if (!card.content_markdown.empty()) card.content_markdown += "\n\n";
      card.content_markdown += p;
    }
  } else {
    // Last resort, so the excerpt and the reading time below still have a text to work on.
    card.content_markdown = description.empty() ? card.title : description;
  }
  // Must follow the choice of content_markdown, from which the excerpt is derived when the page
  // has no description.
  card.excerpt = !description.empty()
                     ? description
                     : derive_excerpt_from_markdown(card.content_markdown).value_or(card.title);
  card.estimated_read_minutes = estimated_read_minutes(card.content_markdown);
  card.source = source_name_from_url(page_url);
  card.source_host = page_url.has_host() ? page_url.host() : std::string();
  return card;
}

}  // namespace quenlor::app
