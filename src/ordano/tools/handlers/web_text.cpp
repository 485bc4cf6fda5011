// Page text in two passes: tags out, then entities decoded and white space
// collapsed in one walk. The entity walk gives what six whole-text
// replacements in table order give: only "&amp;" makes a new "&", and the
// other entities' tails hold no "&", so "&amp;" followed by a tail is that
// tail's character and nothing else chains.
#include "ordano/tools/handlers/web_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/http/web_url.h"

namespace ordano {
namespace web_text_detail {

struct Tail {
  std::string_view text;  // after the "&"
  char decoded;
};

constexpr std::array<Tail, 5> kTails = {
    {{"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"#39;", '\''}, {"nbsp;", ' '}}};

// The entity at text[i] ("&" there): the character it decodes to and the
// bytes it covers; a lone "&" covers one byte and stands for itself.
bool begins_with(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (s[k] != prefix[k]) return false;
  }
  return true;
}

// The entity tail at the start of `s` ("lt;" ...), picked by its first
// character; null when there is none.
const Tail* tail_of(std::string_view s) {
  if (s.empty()) return nullptr;
  std::size_t k = 0;
  switch (s[0]) {
    case 'l': k = 0; break;
    case 'g': k = 1; break;
    case 'q': k = 2; break;
    case '#': k = 3; break;
    case 'n': k = 4; break;
    default: return nullptr;
  }
  return begins_with(s, kTails[k].text) ? &kTails[k] : nullptr;
}

// The entity at text[i] ("&" there): the character it decodes to and the
// bytes it covers; a lone "&" covers one byte and stands for itself.
std::pair<char, std::size_t> entity_at(std::string_view text, std::size_t i) {
  const std::string_view after = text.substr(i + 1);
  if (begins_with(after, "amp;")) {
    if (const Tail* t = tail_of(after.substr(4))) return {t->decoded, 5 + t->text.size()};
    return {'&', 5};
  }
  if (const Tail* t = tail_of(after)) return {t->decoded, 1 + t->text.size()};
  return {'&', 1};
}

// Whether a tag or a stray ">" in the raw text after an "&" cuts the start
// of an entity there, so that the text after the tag decides it: some
// entity ("amp;", a tail, "amp;" and a tail) agrees with the raw text up to
// a "<" or ">" and goes on past it.
bool cut_by_tag(std::string_view raw) {
  if (raw.empty()) return false;
  switch (raw[0]) {
    case '<': case '>': return true;
    case 'a': case 'l': case 'g': case 'q': case '#': case 'n': break;
    default: return false;  // no entity starts so
  }
  const auto cut = [](std::string_view text, std::string_view entity) {
    std::size_t k = 0;
    while (k < entity.size() && k < text.size() && text[k] == entity[k]) ++k;
    return k < entity.size() && k < text.size() && (text[k] == '<' || text[k] == '>');
  };
  if (cut(raw, "amp;")) return true;
  const bool amp = begins_with(raw, "amp;");
  for (const Tail& t : kTails) {
    if (cut(raw, t.text) || (amp && cut(raw.substr(4), t.text))) return true;
  }
  return false;
}

// Bytes that may start something the second pass must look at: "&", ASCII
// white space, and the lead bytes of the other White_Space characters.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  for (const unsigned char c : {'&', '\t', '\n', '\v', '\f', '\r', ' '}) t[c] = true;
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = make_special();

// Appends text with its white space collapsed: a space is written only
// before the next other character, and never first.
class Collapser {
 public:
  explicit Collapser(std::string& out) : out_(out) {}
  void space() { pending_ = !out_.empty(); }
  void text(std::string_view s) {
    if (s.empty()) return;
    if (pending_) out_.push_back(' ');
    pending_ = false;
    out_.append(s);
  }

 private:
  std::string& out_;
  bool pending_ = false;
};

// Entities decoded, white space collapsed and trimmed, in one walk over
// `s`, written over itself (the result is never longer than what it was
// read from). Runs of plain text, single spaces between words included, are
// moved in one piece.
void decode_and_collapse_in_place(std::string& s) {
  char* const d = s.data();
  const std::size_t n = s.size();
  const std::string_view all(d, n);
  std::size_t w = 0;      // bytes written
  std::size_t run = 0;    // start of the plain run being gathered
  bool pending = false;   // white space seen since the last text
  const auto flush = [&](std::size_t from, std::size_t to) {
    if (to <= from) return;
    if (pending && w > 0) d[w++] = ' ';
    pending = false;
    std::memmove(d + w, d + from, to - from);
    w += to - from;
  };
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(d[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    // A single space between two plain characters stays in the run.
    if (c == ' ' && i > run && i + 1 < n && !kSpecial[static_cast<unsigned char>(d[i + 1])]) {
      ++i;
      continue;
    }
    if (c == '&') {
      flush(run, i);
      const auto [ch, length] = entity_at(all, i);
      if (ch == ' ') {
        pending = true;
      } else {
        if (pending && w > 0) d[w++] = ' ';
        pending = false;
        d[w++] = ch;
      }
      i += length;
      run = i;
      continue;
    }
    const std::size_t ws = white_space_length(all.substr(i));
    if (ws == 0) {
      ++i;
      continue;
    }
    flush(run, i);
    pending = true;
    i += ws;
    run = i;
  }
  flush(run, n);
  s.resize(w);
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `p` (17 must be readable) that the
// page-text walk must look at: "<", ">", "&", tab to carriage return, a
// space before a space, and 0xC2, 0xE1-0xE3 (lead bytes of the White_Space
// characters beyond ASCII).
std::uint32_t needs_a_look(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto within = [&](unsigned char low, unsigned char span) {
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(span))), x);
  };
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i doubled = _mm_and_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(next, space));
  const __m128i marks = _mm_or_si128(_mm_or_si128(is('<'), is('>')), _mm_or_si128(is('&'), within('\t', 4)));
  const __m128i wide = _mm_or_si128(is(static_cast<char>(0xC2)), within(0xE1, 2));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(marks, wide), doubled)));
}
#endif

// Just past the ">" that ends a tag whose "<" was before `p`; `end` when
// none does. Tags are short: sixteen bytes at a time inline, not a call.
const char* after_tag(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i close = _mm_set1_epi8('>');
  while (end - p >= 16) {
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), close)));
    if (mask != 0) return p + __builtin_ctz(mask) + 1;
    p += 16;
  }
#endif
  const auto* found = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
  return found != nullptr ? found + 1 : end;
}

constexpr std::size_t npos = std::string_view::npos;

// The next occurrence of a marker at or after a position, remembering the
// last answer: a page of many markers and few matches is scanned once, not
// once per marker. An answer found from `from_` holds for every position
// between `from_` and it.
class NextFinder {
 public:
  NextFinder(std::string_view text, std::string_view marker) : text_(text), marker_(marker) {}

  std::size_t find(std::size_t at) {
    if (known_ && at >= from_ && (hit_ == npos || at <= hit_)) return hit_;
    if (known_ && at < from_) {
      // Only the stretch before the remembered one is new.
      const std::size_t span = from_ - at + marker_.size() - 1;
      const std::size_t near = text_.substr(at, span).find(marker_);
      if (near != npos) return at + near;
      from_ = at;
      return hit_;
    }
    hit_ = text_.find(marker_, at);
    from_ = at;
    known_ = true;
    return hit_;
  }

 private:
  std::string_view text_;
  std::string_view marker_;
  std::size_t from_ = 0;
  std::size_t hit_ = npos;
  bool known_ = false;
};

enum class Step { none, href, quote, tag_end, close };

// One link found from a marker: the quoted href value, where its text
// starts and where its "</a>" is; or the step that found nothing.
struct Link {
  Step failed_at = Step::none;
  std::string href;
  std::size_t text_start = 0;
  std::size_t close = 0;
};

struct Scanner {
  explicit Scanner(std::string_view html, std::string_view marker_text = "result__a")
      : html(html), marker(html, marker_text), href(html, "href="), double_quote(html, "\""),
        apostrophe(html, "'"), tag_end(html, ">"), close(html, "</a>") {}

  // The link whose marker starts at `start`: the first "href=" after it,
  // its quoted value, the ">" after the closing quote and the "</a>" after that.
  Link link_at(std::size_t start) {
    Link link;
    const std::size_t h = href.find(start);
    if (h == npos) return fail(link, Step::href);
    const std::size_t open = h + 5;
    if (open >= html.size() || (html[open] != '"' && html[open] != '\'')) return fail(link, Step::quote);
    const std::size_t end_quote = (html[open] == '"' ? double_quote : apostrophe).find(open + 1);
    if (end_quote == npos) return fail(link, Step::quote);
    const std::size_t gt = tag_end.find(end_quote + 1);
    if (gt == npos) return fail(link, Step::tag_end);
    const std::size_t c = close.find(gt + 1);
    if (c == npos) return fail(link, Step::close);
    link.href = std::string(html.substr(open + 1, end_quote - open - 1));
    link.text_start = gt + 1;
    link.close = c;
    return link;
  }

  static Link fail(Link& link, Step step) {
    link.failed_at = step;
    return link;
  }

  std::string_view html;
  NextFinder marker, href, double_quote, apostrophe, tag_end, close;
};

}  // namespace web_text_detail

namespace wt = web_text_detail;

std::size_t white_space_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  if (c0 == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (c0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;  // U+1680
  if (c0 == 0xE2) {
    if (b(1) == 0x80) {
      const unsigned c2 = b(2);
      return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
    }
    return (b(1) == 0x81 && b(2) == 0x9F) ? 3 : 0;  // U+205F
  }
  if (c0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  for (;;) {
    const std::size_t n = white_space_length(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // From the end: the White_Space characters are one to three bytes long.
  for (;;) {
    bool cut = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      const std::string_view tail = text.substr(text.size() - n);
      if (white_space_length(tail) == n) {
        text.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) return text;
  }
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  wt::Collapser c(out);
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ws = white_space_length(text.substr(i));
    if (ws == 0) {
      ++i;
      continue;
    }
    c.text(text.substr(run, i - run));
    c.space();
    i += ws;
    run = i;
  }
  c.text(text.substr(run));
  return out;
}

std::string html_to_text(std::string_view html) {
  // One walk that gives what the three steps give (html_to_text_by_steps):
  // plain text, single spaces between words included, is copied sixteen
  // bytes at a time up to the next byte that needs a look (a tag, a stray
  // ">", an entity, white space other than a single space, a space after
  // white space, a lead byte of a White_Space character beyond ASCII);
  // that byte is handled on its own. An entity that a tag or a stray ">"
  // may cut ("&l<b>t;" is "<" once the tag is gone) sends the whole page
  // through the steps.
  // Not zeroed: every byte kept is written first (sixteen-byte copies may
  // write past what is kept).
  const std::unique_ptr<char[]> buffer(new char[html.size() + 16]);
  char* const d = buffer.get();
  std::size_t w = 0;
  bool after_space = true;  // nothing written yet: leading white space goes
  const char* p = html.data();
  const char* const end = p + html.size();
  while (p < end) {
#if defined(__SSE2__)
    if (end - p > 16 && !(after_space && *p == ' ')) {
      const std::uint32_t mask = wt::needs_a_look(p);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + w), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (mask == 0) {
        w += 16;
        p += 16;
        after_space = p[-1] == ' ';
        continue;
      }
      const auto plain = static_cast<unsigned>(__builtin_ctz(mask));
      if (plain > 0) {
        w += plain;
        p += plain;
        after_space = p[-1] == ' ';
      }
      // *p needs a look: on to it at once.
    }
#endif
    if (*p == '<') {
      p = wt::after_tag(p + 1, end);
      continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '>') {
      ++p;
      continue;
    }
    if (c == '&') {
      const std::string_view here(p, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, 16)));
      const auto [ch, length] = wt::entity_at(here, 0);
      // Only "&amp;" alone, or no entity, may be the cut start of a longer one.
      if ((length == 1 || length == 5) && wt::cut_by_tag(here.substr(1))) return wt::html_to_text_by_steps(html);
      p += length;
      if (ch != ' ') {
        d[w++] = ch;
        after_space = false;
        continue;
      }
      // "&nbsp;": white space like any other.
    } else {
      const std::size_t ws = (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : c < 0x80 ? 0 : white_space_length(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (ws == 0) {
        d[w++] = static_cast<char>(c);
        after_space = false;
        ++p;
        continue;
      }
      p += ws;
    }
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      if (b == ' ' || (b >= '\t' && b <= '\r')) {
        ++p;
        continue;
      }
      const std::size_t more = b < 0x80 ? 0 : white_space_length(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (more == 0) break;
      p += more;
    }
    if (!after_space) d[w++] = ' ';
    after_space = true;
  }
  if (w > 0 && d[w - 1] == ' ') --w;
  return std::string(d, w);
}

std::string web_text_detail::html_to_text_by_steps(std::string_view html) {
  // Tags out: outside a tag copy up to the next "<" (dropping any stray
  // ">"), inside one skip to the next ">".
  std::string stripped;
  stripped.reserve(html.size());
  const char* p = html.data();
  const char* const end = p + html.size();
  while (p < end) {
    const auto* open = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    const char* stop = open != nullptr ? open : end;
    while (p < stop) {
      const auto* close = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(stop - p)));
      const char* piece_end = close != nullptr ? close : stop;
      stripped.append(p, static_cast<std::size_t>(piece_end - p));
      p = close != nullptr ? close + 1 : stop;
    }
    if (open == nullptr) break;
    const auto* close = static_cast<const char*>(std::memchr(open + 1, '>', static_cast<std::size_t>(end - open - 1)));
    if (close == nullptr) break;
    p = close + 1;
  }
  wt::decode_and_collapse_in_place(stripped);
  return stripped;
}

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', run)) {
    out.append(text.substr(run, i - run));
    const auto [ch, length] = wt::entity_at(text, i);
    out.push_back(ch);
    run = i + length;
  }
  out.append(text.substr(std::min(run, text.size())));
  return out;
}

std::optional<std::pair<std::string, std::string_view>> extract_quoted_value(std::string_view text) {
  if (text.empty() || (text[0] != '"' && text[0] != '\'')) return std::nullopt;
  const std::size_t close = text.find(text[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string_view>{std::string(text.substr(1, close - 1)), text.substr(close + 1)};
}

std::optional<std::string> decode_duckduckgo_redirect(std::string_view link, std::string_view site_origin) {
  if (link.starts_with("http://") || link.starts_with("https://")) return decode_html_entities(link);
  std::string candidate;
  if (link.starts_with("//")) {
    candidate = "https:" + std::string(link);
  } else if (link.starts_with("/")) {
    candidate = std::string(site_origin) + std::string(link);
  } else {
    return std::nullopt;
  }
  const auto url = quenlor::http::WebUrl::parse(candidate);
  if (!url) return std::nullopt;
  if (url->path() == "/l/" || url->path() == "/l") {
    if (url->query()) {
      for (auto& [key, value] : quenlor::http::parse_form_pairs(*url->query())) {
        if (key == "uddg") return decode_html_entities(value);
      }
    }
  }
  return decode_html_entities(url->serialize());
}

std::vector<SearchHit> extract_search_hits(std::string_view html, std::string_view site_origin) {
  std::vector<SearchHit> hits;
  wt::Scanner scan(html);
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t start = scan.marker.find(cursor);
    if (start == wt::npos) break;
    const auto link = scan.link_at(start);
    if (link.failed_at == wt::Step::close) break;  // no later link could be closed either
    if (link.failed_at != wt::Step::none) {
      cursor = start + 1;
      continue;
    }
    std::string title = html_to_text(html.substr(link.text_start, link.close - link.text_start));
    if (auto url = decode_duckduckgo_redirect(link.href, site_origin)) hits.push_back({std::move(title), std::move(*url)});
    cursor = link.close + 4;
  }
  return hits;
}

std::vector<SearchHit> extract_search_hits_from_generic_links(std::string_view html, std::string_view site_origin) {
  std::vector<SearchHit> hits;
  wt::Scanner scan(html, "<a");
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t start = scan.marker.find(cursor);
    if (start == wt::npos) break;
    const auto link = scan.link_at(start);
    if (link.failed_at != wt::Step::none) {
      cursor = start + 2;
      continue;
    }
    cursor = link.close + 4;
    std::string title = html_to_text(html.substr(link.text_start, link.close - link.text_start));
    if (title.empty()) continue;
    auto url = decode_duckduckgo_redirect(link.href, site_origin);
    if (!url) continue;
    if (url->starts_with("http://") || url->starts_with("https://")) hits.push_back({std::move(title), std::move(*url)});
  }
  return hits;
}

}  // namespace ordano
