#include "app/workspace/context/watchlist_nodes.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "common/codec/utf8.h"

namespace quenlor::app::context {

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The end of `literal` (lower-case ASCII) matched at `at` ignoring ASCII
// case; an "s" also matches U+017F (LATIN SMALL LETTER LONG S), which
// folds to it. npos when it does not match there.
std::size_t match_folded(std::string_view text, std::size_t at, std::string_view literal) {
  for (const char want : literal) {
    if (at < text.size() && lower(text[at]) == want) {
      ++at;
    } else if (want == 's' && at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC5 &&
               static_cast<unsigned char>(text[at + 1]) == 0xBF) {
      at += 2;
    } else {
      return npos;
    }
  }
  return at;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t length = codec::unicode_white_space_length(text.substr(at));
    if (length == 0) break;
    at += length;
  }
  return at;
}

// The code point of the UTF-8 sequence at `at`, or -1 when none starts there.
std::int32_t code_point_at(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (*p < 0x80) return *p;
  const std::size_t length = codec::utf8_sequence_length(p, end);
  if (length == 0) return -1;
  std::int32_t value = *p & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
  return value;
}

// A word character as Unicode regular expressions have it: alphabetic,
// a mark, a decimal digit, a connector punctuation or a join control.
bool word_character_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char c = text[at];
  if (static_cast<unsigned char>(c) < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  const std::int32_t cp = code_point_at(text, at);
  if (cp < 0) return false;
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL) ||
         (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool is_quote(std::string_view text, std::size_t at) { return at < text.size() && (text[at] == '"' || text[at] == '\''); }

// Whether data-type = "watchlist" (either quote each side) starts at `at`.
bool marker_at(std::string_view text, std::size_t at) {
  std::size_t p = match_folded(text, at, "data-type");
  if (p == npos) return false;
  p = skip_white_space(text, p);
  if (p >= text.size() || text[p] != '=') return false;
  p = skip_white_space(text, p + 1);
  if (!is_quote(text, p)) return false;
  p = match_folded(text, p + 1, "watchlist");
  return p != npos && is_quote(text, p);
}

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<NodeSpan> WatchlistNodeScanner::next() {
  std::size_t from = cursor_;
  for (;;) {
    const std::size_t open = html_.find('<', from);
    if (open == npos) break;
    from = open + 1;
    const std::size_t after_div = match_folded(html_, open + 1, "div");
    if (after_div == npos || word_character_at(html_, after_div)) continue;
    // The tag's first ">": the same as the last candidate's while this one
    // starts before it (no ">" lies between them).
    if (tag_end_ == npos || after_div < tag_scanned_from_ || after_div > tag_end_) {
      const std::size_t close = html_.find('>', after_div);
      if (close == npos) break;  // no later candidate has a ">" either
      tag_end_ = close;
      tag_scanned_from_ = after_div;
      last_marker_ = npos;
      const std::size_t body = skip_white_space(html_, close + 1);
      close_end_ = match_folded(html_, body, "</div>");
      // Only an empty div can be a node: the tag is searched for the marker
      // only then.
      if (close_end_ != npos) {
        for (std::size_t p = after_div; p < close; ++p) {
          if ((html_[p] == 'd' || html_[p] == 'D') && marker_at(html_, p)) last_marker_ = p;
        }
      }
    }
    if (last_marker_ == npos || last_marker_ < after_div || close_end_ == npos) continue;
    cursor_ = close_end_;
    return NodeSpan{open, close_end_};
  }
  cursor_ = html_.size();
  return std::nullopt;
}

std::map<std::string, std::string> read_node_attributes(std::string_view node) {
  std::map<std::string, std::string> attributes;
  std::size_t at = 0;
  while (at < node.size()) {
    if (!name_character(node[at])) {
      ++at;
      continue;
    }
    std::size_t name_end = at;
    while (name_end < node.size() && name_character(node[name_end])) ++name_end;
    std::size_t p = skip_white_space(node, name_end);
    if (p < node.size() && node[p] == '=') {
      p = skip_white_space(node, p + 1);
      if (is_quote(node, p)) {
        const std::size_t close = node.find(node[p], p + 1);
        if (close != npos) {
          attributes[std::string(node.substr(at, name_end - at))] = std::string(node.substr(p + 1, close - p - 1));
          at = close + 1;
          continue;
        }
      }
    }
    // Every start inside the name ends where this one did: none matches.
    at = name_end;
  }
  return attributes;
}

}  // namespace quenlor::app::context
