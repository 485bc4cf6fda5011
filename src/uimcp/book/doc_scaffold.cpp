/*
 * Puts a document body into its fixed shape by pattern matching on text. The table-of-contents
 * tags are stripped first, then one of four outcomes is picked by what is left: nothing but white
 * space, a leading level-one heading, a level-one heading further down, or none. One new tag goes
 * in at the place that fits the case, and a title heading is added where no heading exists. The
 * title is escaped; the rest of the body is copied as it is.
 */
#include "uimcp/book/doc_scaffold.h"

// Must stand before pcre2.h, which names its functions and types by this width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "common/codec/utf8.h"

namespace quenlor::uimcp {

namespace {

constexpr std::string_view kHeadingOpen = R"(<h1 dir="auto" style="text-align: center">)";
constexpr std::string_view kHeadingClose = "</h1>";
constexpr std::string_view kToc = "<toc></toc>";
constexpr std::string_view kEmptyParagraph = R"(<p dir="auto"></p>)";

class Pattern {
 public:
  explicit Pattern(std::string_view text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) throw std::logic_error("a fixed pattern did not compile");
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is not there
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after `from`: its start and end.
  std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view subject, std::size_t from) const {
    // Match data is made per call, so one shared Pattern can be searched from several threads at
    // once.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                               data.get(), nullptr);
    // A negative result is no match or a matching error; both read as not found.
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    return std::make_pair(static_cast<std::size_t>(ovector[0]), static_cast<std::size_t>(ovector[1]));
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& toc_tag() {
  static const Pattern pattern(R"((?i)<toc\b[^>]*>|</toc\s*>)");
  return pattern;
}
// Without the multiline flag ^ holds only at the start of the body, and the lazy .*? ends at the
// first closing tag.
const Pattern& leading_h1() {
  static const Pattern pattern(R"((?is)^\s*<h1\b[^>]*>.*?</h1\s*>)");
  return pattern;
}
const Pattern& any_h1() {
  static const Pattern pattern(R"((?i)<h1\b)");
  return pattern;
}

// Every match of `pattern` removed, in one left-to-right pass.
std::string remove_all(const Pattern& pattern, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto match = pattern.find(text, at);
    if (!match) break;
    // Copies the gap before the match: for "a<toc></toc>b" the matches are 1 to 6 and 6 to 12, so
    // "a", nothing and "b" are kept.
    out.append(text.substr(at, match->first - at));
    if (match->second == match->first) {  // cannot happen with these patterns; guards the loop
      if (match->first < text.size()) out.push_back(text[match->first]);
      at = match->first + 1;
      continue;
    }
    at = match->second;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ensure_doc_scaffold(std::string_view title, std::string_view content) {
  const std::string cleaned = remove_all(toc_tag(), content);
  std::string out;
  if (codec::trim_unicode_white_space(cleaned).empty()) {
    out.reserve(kHeadingOpen.size() + title.size() + 64);
    out.append(kHeadingOpen).append(escape_html(title)).append(kHeadingClose).append(kToc).append(kEmptyParagraph);
    return out;
  }
  out.reserve(cleaned.size() + kHeadingOpen.size() + title.size() + 32);
  if (const auto heading = leading_h1().find(cleaned, 0)) {
    out.append(cleaned, 0, heading->second).append(kToc).append(cleaned, heading->second);
    return out;
  }
  // A heading further down already serves, so no title is added and the tag goes first.
  if (any_h1().find(cleaned, 0)) {
    out.append(kToc).append(cleaned);
    return out;
  }
  out.append(kHeadingOpen).append(escape_html(title)).append(kHeadingClose).append(kToc).append(cleaned);
  return out;
}

}  // namespace quenlor::uimcp
