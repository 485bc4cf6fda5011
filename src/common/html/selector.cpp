/*
 * Parses selector text into chains of compounds and tests elements against them. The parser walks
 * the text once, left to right, and gives up at the first thing outside the subset, so one bad
 * entry in a comma list rejects the whole list. Chains are stored reversed: a match begins with
 * the element itself against the rightmost compound and climbs through its parents for the rest.
 * The select functions walk a scope in document order and run that test on the elements they meet.
 */
#include "common/html/selector.h"

#include <algorithm>

#include "common/ascii_case.h"

namespace quenlor::html {
namespace selector_detail {

// Also bounds the recursion of matches_from, which goes one level deeper per compound; the 33rd
// compound makes parse_chain fail.
constexpr std::size_t kMaxCompounds = 32;

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         u >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // A comma must be followed by another chain: "a," fails, as does an empty text, because
  // parse_compound finds nothing to read.
  std::optional<std::vector<Selector::Chain>> parse() {
    std::vector<Selector::Chain> chains;
    for (;;) {
      auto chain = parse_chain();
      if (!chain) return std::nullopt;
      chains.push_back(std::move(*chain));
      skip_space();
      if (p_ == s_.size()) return chains;
      if (s_[p_] != ',') return std::nullopt;
      ++p_;
    }
  }

 private:
  std::optional<Selector::Chain> parse_chain() {
    Selector::Chain chain;
    skip_space();
    bool child = false;
    for (;;) {
      auto compound = parse_compound();
      if (!compound) return std::nullopt;
      if (!chain.empty()) chain.back().child_of_next = child;
      chain.push_back(std::move(*compound));
      if (chain.size() > kMaxCompounds) return std::nullopt;
      // Tells a descendant space from no space at all: in "a b" p_ moves on, in "a:hover" it stays
      // and the chain is refused. Spaces before ">", a comma or the end are no combinator, so
      // those cases are tested first.
      const std::size_t before = p_;
      skip_space();
      if (p_ == s_.size() || s_[p_] == ',') break;
      if (s_[p_] == '>') {
        ++p_;
        skip_space();
        child = true;
      } else if (p_ > before) {
        child = false;
      } else {
        return std::nullopt;
      }
    }
    // Matching starts at the right.
    std::reverse(chain.begin(), chain.end());
    // child_of_next was set on the left compound of each pair; after the
    // reversal it belongs to the compound on the right.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].child_of_next = chain[i + 1].child_of_next;
    // For "a > b c" the flags start as a true, b false; after the reversal and shift the chain
    // reads c false, b true, a false. The leftmost compound has nothing to its left.
    chain.back().child_of_next = false;
    return chain;
  }

  std::optional<Selector::Compound> parse_compound() {
    Selector::Compound c;
    bool any = false;
    // "*" leaves the type empty, which matches_compound takes as any element.
    if (p_ < s_.size() && s_[p_] == '*') {
      ++p_;
      any = true;
    } else if (auto name = parse_name()) {
      c.type = ascii_lower(*name);
      any = true;
    }
    for (;;) {
      if (p_ >= s_.size()) break;
      const char lead = s_[p_];
      if (lead == '#' || lead == '.') {
        ++p_;
        auto name = parse_name();
        if (!name) return std::nullopt;
        (lead == '#' ? c.ids : c.classes).emplace_back(*name);
      } else if (lead == '[') {
        ++p_;
        skip_space();
        auto name = parse_name();
        if (!name) return std::nullopt;
        // Without "=" the value stays unset and the attribute only has to be present; with "="
        // even a value of no characters is compared.
        Selector::Attribute a{ascii_lower(*name), std::nullopt};
        skip_space();
        if (p_ < s_.size() && s_[p_] == '=') {
          ++p_;
          skip_space();
          if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return std::nullopt;
          const char quote = s_[p_++];
          // The value runs to the next quote of the same kind, so it may hold "]", "," or the
          // other quote.
          const std::size_t end = s_.find(quote, p_);
          if (end == std::string_view::npos) return std::nullopt;
          const std::string_view value = s_.substr(p_, end - p_);
          if (value.find('\\') != std::string_view::npos || value.find('\n') != std::string_view::npos) {
            return std::nullopt;
          }
          a.value = std::string(value);
          p_ = end + 1;
          skip_space();
        }
        if (p_ >= s_.size() || s_[p_] != ']') return std::nullopt;
        ++p_;
        c.attributes.push_back(std::move(a));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return std::nullopt;
    return c;
  }

  // A name: name characters, not starting with a digit, nor with "-"
  // followed by a digit or another "-".
  std::optional<std::string_view> parse_name() {
    const std::size_t start = p_;
    while (p_ < s_.size() && is_name_char(s_[p_])) ++p_;
    const std::string_view name = s_.substr(start, p_ - start);
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') ||
        (name[0] == '-' && (name.size() == 1 || (name[1] >= '0' && name[1] <= '9')))) {
      // Rewinds, so that a caller for which the name is optional can go on from the same
      // character.
      p_ = start;
      return std::nullopt;
    }
    return name;
  }

  void skip_space() {
    while (p_ < s_.size() && is_space(s_[p_])) ++p_;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// Compares whole words of the list: "btn" is found in "big btn" but not in "btn-primary".
bool has_class(std::string_view list, std::string_view wanted) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_space(list[i])) ++i;
    std::size_t end = i;
    while (end < list.size() && !is_space(list[end])) ++end;
    if (end > i && list.substr(i, end - i) == wanted) return true;
    i = end;
  }
  return false;
}

bool matches_compound(const Selector::Compound& c, const Node* e) {
  if (!is_element(e)) return false;
  if (!c.type.empty() && !ascii_iequals(tag_name(e), c.type)) return false;
  // Each id must equal the element's single id attribute, so "#a#b" matches nothing.
  for (const std::string& id : c.ids) {
    const auto value = attribute(e, "id");
    if (!value || *value != id) return false;
  }
  if (!c.classes.empty()) {
    const auto list = attribute(e, "class");
    if (!list) return false;
    for (const std::string& name : c.classes) {
      if (!has_class(*list, name)) return false;
    }
  }
  for (const Selector::Attribute& a : c.attributes) {
    const auto value = attribute(e, a.name);
    if (!value || (a.value && *value != *a.value)) return false;
  }
  return true;
}

// fails_here leaves hope for a start higher in the tree; fails_above says the ancestors ran out,
// so no higher start can succeed.
enum class Match { yes, fails_here, fails_above };

// Whether compounds [i, end) of the chain match `e` and its ancestors. A
// failure for want of ancestors ends the search at once: a higher start
// has fewer still, so a chain of descendant steps costs no more than the
// tree's depth times its length.
Match matches_from(const Selector::Chain& chain, std::size_t i, const Node* e) {
  if (!matches_compound(chain[i], e)) return Match::fails_here;
  if (i + 1 == chain.size()) return Match::yes;
  // A child step tries the direct parent only and passes its fails_here down, so that an earlier
  // descendant step can retry higher up. With "a > b c" and c inside b inside b inside a, the
  // inner b fails, then the outer one matches.
  if (chain[i].child_of_next) {
    const Node* up = parent(e);
    if (!is_element(up)) return Match::fails_above;
    return matches_from(chain, i + 1, up);
  }
  for (const Node* up = parent(e); is_element(up); up = parent(up)) {
    const Match m = matches_from(chain, i + 1, up);
    if (m != Match::fails_here) return m;
  }
  return Match::fails_above;
}

}  // namespace selector_detail

namespace sd = selector_detail;

std::optional<Selector> Selector::parse(std::string_view text) {
  auto chains = sd::Parser(text).parse();
  if (!chains) return std::nullopt;
  Selector s;
  s.chains_ = std::move(*chains);
  return s;
}

bool Selector::matches(const Node* element) const {
  for (const Chain& chain : chains_) {
    if (sd::matches_from(chain, 0, element) == sd::Match::yes) return true;
  }
  return false;
}

// The scope itself is tested too. Only the results are confined to it: matching climbs through
// parents beyond the scope, so the left part of a selector may be met by an ancestor outside.
std::vector<const Node*> select(const Node* scope, const Selector& selector) {
  std::vector<const Node*> out;
  for (const Node* n = scope; n != nullptr; n = next_in_order(n, scope)) {
    if (is_element(n) && selector.matches(n)) out.push_back(n);
  }
  return out;
}

std::vector<const Node*> select(const Document& page, const Selector& selector) {
  return select(page.document(), selector);
}

const Node* select_first(const Node* scope, const Selector& selector) {
  for (const Node* n = scope; n != nullptr; n = next_in_order(n, scope)) {
    if (is_element(n) && selector.matches(n)) return n;
  }
  return nullptr;
}

const Node* select_first(const Document& page, const Selector& selector) {
  return select_first(page.document(), selector);
}

}  // namespace quenlor::html
