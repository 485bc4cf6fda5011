#pragma once
// HTML to markdown, for reading pages and documents as text a model or a
// reader takes in: "#" headings, paragraphs, "*" and "**" emphasis,
// [links](href), ![alt](src) images, "- " and "1. " lists (nested ones
// indented under their item), "> " quotations, fenced code blocks, inline
// code and pipe tables. Script, style and template contents are dropped;
// other elements give their content. A paragraph of plain text stays that
// text, on a line of its own. Characters are not escaped.
//
//   html::to_markdown(article_element);          // the element and its content
//   html::html_to_markdown("<p>a <b>b</b></p>");  // "a **b**"
//
// Blocks are separated by one blank line; the result has no blank line at
// either end. Elements nested deeper than 256 levels give their text only
// (no recursion follows the tree further).

#include <string>
#include <string_view>

#include "common/html/html_document.h"

namespace quenlor::html {

std::string to_markdown(const Node* node);
// A page or a fragment: the markdown of its body.
std::string html_to_markdown(std::string_view html);

}  // namespace quenlor::html
