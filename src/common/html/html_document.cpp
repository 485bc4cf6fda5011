/*
 * Turns a page into a libgumbo tree and gives read access to it. A Document first stores a valid
 * UTF-8 copy of the input and then parses that copy, so the tree's pointers refer to memory the
 * Document owns. The free functions hold no state: they check a node's type before reading its
 * children, tag or text, and move by parent pointers and sibling indexes instead of recursion.
 * element_text joins the two halves, finding text nodes with next_in_order and cleaning them with
 * CleanAppender.
 */
#include "common/html/html_document.h"

#include <gumbo.h>

#include <utility>

#include "common/codec/utf8.h"

namespace quenlor::html {
namespace html_document_detail {

// Null means there is no child list, as for text, comments and a null node; child_count turns that
// into 0. Templates keep their children in the same union member as elements.
const GumboVector* children_of(const Node* node) {
  if (node == nullptr) return nullptr;
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends pieces of text with runs of white space as one space and none at
// the start; a space still owed at the end is never written.
class CleanAppender {
 public:
  explicit CleanAppender(std::string& out) : out_(out) {}
  void append(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t space = codec::unicode_white_space_length(text.substr(i));
      if (space > 0) {
        owed_ = true;
        i += space;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && codec::unicode_white_space_length(text.substr(end)) == 0) ++end;
      // The owed space is written only when a word follows and something precedes it, so " a \n b
      // " gives "a b".
      if (owed_ && !out_.empty()) out_.push_back(' ');
      owed_ = false;
      out_.append(text.substr(i, end - i));
      i = end;
    }
  }
  void separate() { owed_ = true; }

 private:
  std::string& out_;
  bool owed_ = false;
};

}  // namespace html_document_detail

namespace hd = html_document_detail;

Document::Document(std::string_view html)
    : source_(std::make_unique<const std::string>(codec::is_valid_utf8(html) ? std::string(html)
                                                                            : codec::lossy_utf8(html))) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are of no use here; keeping them costs time
  // The parse reads source_, not the caller's view, because nodes keep pointers into the buffer
  // they were parsed from.
  output_ = gumbo_parse_with_options(&options, source_->data(), source_->size());
}

Document::~Document() {
  if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

// Clearing the other's output_ leaves one owner, so the tree is destroyed once. The emptied
// Document then returns null from document() and body().
Document::Document(Document&& other) noexcept
    : source_(std::move(other.source_)), output_(std::exchange(other.output_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  // Without this test a self-assignment would destroy the tree and then keep the dangling pointer
  // to it.
  if (this != &other) {
    if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
    output_ = std::exchange(other.output_, nullptr);
    source_ = std::move(other.source_);
  }
  return *this;
}

const Node* Document::document() const { return output_ == nullptr ? nullptr : output_->document; }

const Node* Document::body() const {
  const Node* root = output_ == nullptr ? nullptr : output_->root;
  for (std::size_t i = 0; i < child_count(root); ++i) {
    const Node* c = child(root, i);
    if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == GUMBO_TAG_BODY) return c;
  }
  // The root stands in when it has no body child; with no output at all this is null.
  return root;
}

// Needs a non-null node, unlike is_element.
NodeKind kind(const Node* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return NodeKind::document;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return NodeKind::element;
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_WHITESPACE:
      return NodeKind::text;
    case GUMBO_NODE_COMMENT:
      return NodeKind::comment;
    default:
      return NodeKind::other;
  }
}

bool is_element(const Node* node) {
  return node != nullptr && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::string_view tag_name(const Node* node) {
  if (!is_element(node)) return {};
  const GumboElement& e = node->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  // An unknown tag keeps the name it was written with; the tokenizer has
  // lower-cased HTML names already, and foreign ones keep their case.
  GumboStringPiece piece = e.original_tag;
  if (piece.length == 0) return {};
  // Cuts the copied piece down from the whole tag to its name: "<my-widget a=1>" becomes
  // "my-widget". The result still points into the Document's source.
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

std::optional<std::string_view> attribute(const Node* node, std::string_view name) {
  if (!is_element(node)) return std::nullopt;
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    // An attribute with an empty value gives an empty view, which differs from the nullopt of a
    // missing one. The view points into the tree.
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

std::string_view node_text(const Node* node) {
  if (kind(node) != NodeKind::text) return {};
  return node->v.text.text;
}

const Node* parent(const Node* node) { return node == nullptr ? nullptr : node->parent; }

std::size_t child_count(const Node* node) {
  const GumboVector* c = hd::children_of(node);
  return c == nullptr ? 0 : c->length;
}

// Unchecked: the node must have a child list and `index` must be below child_count(node).
const Node* child(const Node* node, std::size_t index) {
  return static_cast<const Node*>(hd::children_of(node)->data[index]);
}

std::vector<const Node*> children(const Node* node) {
  std::vector<const Node*> out;
  const std::size_t n = child_count(node);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(child(node, i));
  return out;
}

// Climbs until an ancestor has a next sibling. From the last text inside the first of two li
// elements it goes up to that li (index 0) and returns child 1. Reaching `scope` ends the walk, so
// siblings of `scope` are not visited.
const Node* next_after_subtree(const Node* node, const Node* scope) {
  while (node != nullptr && node != scope) {
    const Node* up = node->parent;
    const std::size_t next = node->index_within_parent + 1;
    if (up != nullptr && next < child_count(up)) return child(up, next);
    node = up;
  }
  return nullptr;
}

const Node* next_in_order(const Node* node, const Node* scope) {
  if (child_count(node) > 0) return child(node, 0);
  return next_after_subtree(node, scope);
}

std::string clean_text(std::string_view text) {
  std::string out;
  // Enough for the whole result, since a run of white space takes at least one byte and shrinks to
  // one.
  out.reserve(text.size());
  hd::CleanAppender(out).append(text);
  return out;
}

std::string element_text(const Node* node) {
  std::string out;
  hd::CleanAppender appender(out);
  // Starts at `node` itself, so a text node yields its own text and null yields "".
  for (const Node* n = node; n != nullptr; n = next_in_order(n, node)) {
    if (kind(n) == NodeKind::text) {
      appender.separate();
      appender.append(n->v.text.text);
    }
  }
  return out;
}

}  // namespace quenlor::html
