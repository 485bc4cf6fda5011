#pragma once
// HTML pages as trees: parsed by the HTML5 rules (libgumbo: any bytes give a
// tree, never an error), walked in document order, with the text of an
// element as readers of pages want it.
//
//   quenlor::html::Document page(html_text);
//   for (const Node* e : html::select(page, *html::Selector::parse("article p"))) ...
//   html::element_text(e);            // its text pieces joined, white space cleaned
//   html::attribute(e, "href");       // nothing when the element has none
//
// Nodes belong to their Document and live as long as it does. gumbo.h stays
// inside the .cpp files: a Node is only ever handled through the functions
// here.
//
// Bounds: nesting has no limit in HTML, so nothing here recurses over the
// tree; the parse itself holds the whole page, so callers cap what they read
// (the feed's articles: 4 MiB).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace quenlor::html {

using Node = GumboInternalNode;

class Document {
 public:
  // Bytes that are not UTF-8 read as U+FFFD. The document keeps its own
  // copy of the text: the parser's tree points into it.
  explicit Document(std::string_view html);
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node (above the html element).
  const Node* document() const;
  // The body element (the parser always makes one).
  const Node* body() const;

 private:
  std::unique_ptr<const std::string> source_;  // on the heap: a move leaves the tree's pointers good
  GumboInternalOutput* output_ = nullptr;
};

enum class NodeKind { document, element, text, comment, other };

NodeKind kind(const Node* node);
bool is_element(const Node* node);
// Lower-case tag name of an element ("div", "my-widget", "svg"); "" for any
// other node.
std::string_view tag_name(const Node* node);
// The decoded value of an attribute (names are lower-case); nothing when the
// element has none.
std::optional<std::string_view> attribute(const Node* node, std::string_view name);
// A text node's decoded text (character data, white space and CDATA
// included); "" for any other node.
std::string_view node_text(const Node* node);
const Node* parent(const Node* node);
// Children of a document or element (a template's content included).
std::vector<const Node*> children(const Node* node);
std::size_t child_count(const Node* node);
const Node* child(const Node* node, std::size_t index);

// The next node after `node` in document order within `scope` (its
// descendants first), or null at the end.
const Node* next_in_order(const Node* node, const Node* scope);
// The same, skipping the descendants of `node`.
const Node* next_after_subtree(const Node* node, const Node* scope);

// Runs of Unicode white space as one space, none at either end.
std::string clean_text(std::string_view text);
// The text nodes below `node`, in document order, joined with one space,
// then clean_text: text split by an inline element keeps a space at the
// split ("a<b>b</b>" gives "a b").
std::string element_text(const Node* node);

}  // namespace quenlor::html
