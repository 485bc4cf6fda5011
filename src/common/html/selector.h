#pragma once
// CSS selectors, the subset pages are read with: a type name, "*", "#id",
// ".class", "[attr]" and [attr="value"] (either quote), compounds of those
// ("meta.a[name='b']"), the descendant (" ") and child (">") combinators,
// and comma lists. Anything else (pseudo-classes, other attribute
// operators, escapes, unquoted values) does not parse, and a reader skips
// such a selector.
//
//   auto s = html::Selector::parse(R"(meta[property="og:title"])");
//   const Node* first = html::select_first(page, *s);   // null when none
//
// Type names and attribute names compare without ASCII case; ids, classes
// and attribute values exactly. Matches come in document order.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/html/html_document.h"

namespace quenlor::html {

class Selector {
 public:
  // Nothing when the text is not a selector of the subset (or holds more
  // than 32 compounds in one chain).
  static std::optional<Selector> parse(std::string_view text);

  bool matches(const Node* element) const;

  struct Attribute {
    std::string name;
    std::optional<std::string> value;
  };
  struct Compound {
    std::string type;  // "" for any
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<Attribute> attributes;
    bool child_of_next = false;  // ">" between this and the compound to its left
  };
  // One chain, rightmost compound first.
  using Chain = std::vector<Compound>;

 private:
  std::vector<Chain> chains_;
};

std::vector<const Node*> select(const Node* scope, const Selector& selector);
std::vector<const Node*> select(const Document& page, const Selector& selector);
const Node* select_first(const Node* scope, const Selector& selector);
const Node* select_first(const Document& page, const Selector& selector);

}  // namespace quenlor::html
