#pragma once
// The fixed head of every document body the book stores from a caller's
// text: a centred title heading unless the body already leads with a
// level-one heading, and one table-of-contents tag in place of any the body
// held. Bodies are handled as text, never parsed.
//
//   ensure_doc_scaffold("A&B", "")            // <h1 dir="auto" style="text-align: center">A&amp;B</h1><toc></toc><p dir="auto"></p>
//   ensure_doc_scaffold("t", "<h1>x</h1><p>y</p>")   // <h1>x</h1><toc></toc><p>y</p>
//
// The patterns (PCRE2, UTF with Unicode properties, so `\s` and `\b` are
// Unicode's) are compiled once per process, safely from any thread; a body
// that is not valid UTF-8 is matched as it stands. Nothing here throws but
// std::bad_alloc.

#include <string>
#include <string_view>

namespace quenlor::uimcp {

std::string ensure_doc_scaffold(std::string_view title, std::string_view content);

// & < > and the double quote as entities, the ampersand first; nothing else
// changes.
std::string escape_html(std::string_view text);

}  // namespace quenlor::uimcp
