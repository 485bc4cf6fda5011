/*
 * Converts an HTML tree to Markdown. A Converter gathers running text in inline_ and, when a block
 * element starts or ends, flushes it as a paragraph into blocks_, where blank lines separate the
 * blocks. block_node dispatches on the tag and hands non-block elements to inline_node, which
 * writes into whatever buffer it is given. Quotes and list items are converted by a Converter of
 * their own, whose finished lines are then prefixed, so nesting needs no indentation state. The
 * depth passed along counts through these inner converters too.
 */
#include "common/html/markdown.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlor::html {
namespace markdown_detail {

// Bounds the recursion of block_node and inline_node. An element at this depth is flattened by
// element_text, which walks without recursing, so its text is kept but its formatting is lost.
constexpr int kMaxDepth = 256;

// Covers ASCII only, so a no-break space passes through as text. Bytes of multi-byte UTF-8
// characters cannot match.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool one_of(std::string_view tag, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), tag) != names.end();
}

bool is_dropped(std::string_view tag) { return one_of(tag, {"script", "style", "template", "head"}); }

// Tags not listed here, unknown ones included, are treated as inline.
bool is_block(std::string_view tag) {
  return one_of(tag, {"address", "article", "aside", "blockquote", "body", "center", "dd", "details", "dialog",
                      "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2",
                      "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "li", "main", "menu", "nav", "ol",
                      "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"});
}

int heading_level(std::string_view tag) {
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return tag[1] - '0';
  return 0;
}

// Text as HTML shows it: runs of ASCII white space as one space, none at
// the start of a line. A space at the very start stays, so that an inline
// element can put it outside its marks; blocks are trimmed.
void append_collapsed(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (is_html_space(c)) {
      // Looks at what `out` already holds, so runs also collapse across calls: "a " followed by "
      // b" gives "a b".
      if (out.empty() || (out.back() != ' ' && out.back() != '\n')) out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
}

void trim_spaces_at_end(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// The text nodes below `node`, as written (for code).
std::string raw_text(const Node* node) {
  std::string out;
  for (const Node* n = node; n != nullptr; n = next_in_order(n, node)) {
    if (kind(n) == NodeKind::text) out += node_text(n);
  }
  return out;
}

// Gives at least one line, even for empty text, and keeps empty lines: "a\n\nb" gives "a", "" and
// "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

class Converter {
 public:
  // Meant as the last call: it flushes the pending text and moves the result out.
  std::string finish() {
    flush();
    return std::move(blocks_);
  }

  void block_node(const Node* node, int depth) {
    const NodeKind k = kind(node);
    if (k == NodeKind::text) {
      append_collapsed(inline_, node_text(node));
      return;
    }
    if (k == NodeKind::document) {
      children(node, depth);
      return;
    }
    if (k != NodeKind::element) return;
    const std::string_view tag = tag_name(node);
    if (is_dropped(tag)) return;
    if (!is_block(tag)) {
      inline_node(node, inline_, depth);
      return;
    }
    // Ends the paragraph before this element; the flush at the end does the same for text inside
    // it. So "a<p>b</p>c" becomes three blocks.
    flush();
    if (depth >= kMaxDepth) {
      add_block(element_text(node));
      return;
    }
    if (const int level = heading_level(tag)) {
      std::string text;
      inline_children(node, text, depth);
      // A heading must stay on one line, so breaks from br become spaces: an h2 with "A<br>B"
      // gives "## A B".
      std::replace(text.begin(), text.end(), '\n', ' ');
      text = trimmed(text);
      if (!text.empty()) add_block(std::string(static_cast<std::size_t>(level), '#') + " " + text);
    } else if (tag == "ul" || tag == "ol" || tag == "menu" || tag == "dir") {
      list(node, tag == "ol", depth);
    } else if (tag == "blockquote") {
      Converter inner;
      inner.children(node, depth);
      const std::string md = inner.finish();
      if (!md.empty()) {
        std::string quoted;
        for (const std::string_view line : lines_of(md)) {
          if (!quoted.empty()) quoted.push_back('\n');
          // An empty line still gets ">", otherwise the quote would end there: "a\n\nb" becomes ">
          // a", ">" and "> b".
          quoted += line.empty() ? ">" : "> " + std::string(line);
        }
        add_block(quoted);
      }
    } else if (tag == "pre") {
      std::string code = raw_text(node);
      // The fence lines below bring their own line breaks, so one leading and all trailing ones
      // are taken off the code. Spaces stay, as indentation matters here.
      if (!code.empty() && code.front() == '\n') code.erase(0, 1);
      while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
      add_block("```\n" + code + "\n```");
    } else if (tag == "table") {
      table(node, depth);
    } else if (tag != "hr") {
      // Plain containers add no mark of their own. An hr writes nothing, but the flushes around it
      // still split the text.
      children(node, depth);
    }
    flush();
  }

  void children(const Node* node, int depth) {
    for (std::size_t i = 0; i < child_count(node); ++i) block_node(child(node, i), depth + 1);
  }

 private:
  void flush() {
    std::string text = trimmed(inline_);
    // Cleared even when only white space was pending, so the gaps between block tags leave no
    // empty paragraphs.
    inline_.clear();
    if (!text.empty()) add_block(text);
  }

  void add_block(std::string_view md) {
    if (md.empty()) return;
    if (!blocks_.empty()) blocks_ += "\n\n";
    blocks_ += md;
  }

  void inline_children(const Node* node, std::string& out, int depth) {
    for (std::size_t i = 0; i < child_count(node); ++i) inline_node(child(node, i), out, depth + 1);
  }

  // `inner` wrapped in `mark` with its white space outside the marks; an
  // empty inner gives nothing but that white space.
  static void wrap(std::string& out, const std::string& inner, std::string_view mark) {
    const std::string core = trimmed(inner);
    if (core.empty()) {
      // An element holding only white space still separates its neighbours, so "a<b> </b>b" gives
      // "a b".
      if (!inner.empty() && !out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
      return;
    }
    // Markdown does not read a mark as opening emphasis when a space follows it, so the space goes
    // in front: "a" with inner " b " and mark "**" gives "a **b** ".
    if (inner.front() == ' ' && !out.empty() && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
    out += mark;
    out += core;
    out += mark;
    if (inner.back() == ' ') out.push_back(' ');
  }

  void inline_node(const Node* node, std::string& out, int depth) {
    const NodeKind k = kind(node);
    if (k == NodeKind::text) {
      append_collapsed(out, node_text(node));
      return;
    }
    if (k != NodeKind::element) return;
    const std::string_view tag = tag_name(node);
    if (is_dropped(tag)) return;
    if (depth >= kMaxDepth) {
      // The added spaces keep the flattened text apart from its neighbours; append_collapsed
      // merges any surplus.
      append_collapsed(out, " " + element_text(node) + " ");
      return;
    }
    if (tag == "br") {
      // This also removes an earlier line break, so several br in a row leave a single '\n' and no
      // blank line that would split the paragraph. A br at the start of the buffer writes nothing.
      trim_spaces_at_end(out);
      if (!out.empty()) out.push_back('\n');
    } else if (tag == "em" || tag == "i" || tag == "strong" || tag == "b") {
      std::string inner;
      inline_children(node, inner, depth);
      wrap(out, inner, tag == "em" || tag == "i" ? "*" : "**");
    } else if (tag == "code" || tag == "kbd" || tag == "samp" || tag == "tt") {
      std::string inner;
      // Takes the text alone, so tags nested in the code add no marks.
      append_collapsed(inner, raw_text(node));
      // A backtick in the code would close a single-backtick fence, so "a`b" is fenced with two.
      const std::string fence = inner.find('`') == std::string::npos ? "`" : "``";
      wrap(out, inner, fence);
    } else if (tag == "a") {
      std::string inner;
      inline_children(node, inner, depth);
      std::replace(inner.begin(), inner.end(), '\n', ' ');
      const auto href = attribute(node, "href");
      // An anchor without href is no link, so only its text is kept.
      if (!href) {
        append_collapsed(out, inner);
        return;
      }
      // Moves a leading space of the link text outside the bracket, as wrap does for marks.
      if (!inner.empty() && inner.front() == ' ' && !out.empty() && out.back() != ' ') out.push_back(' ');
      out += "[" + trimmed(inner) + "](" + trimmed(*href) + ")";
      if (!inner.empty() && inner.back() == ' ') out.push_back(' ');
    } else if (tag == "img") {
      const auto src = attribute(node, "src");
      if (!src || trimmed(*src).empty()) return;
      std::string alt;
      append_collapsed(alt, attribute(node, "alt").value_or(""));
      out += "![" + trimmed(alt) + "](" + trimmed(*src) + ")";
    } else {
      inline_children(node, out, depth);
    }
  }

  void list(const Node* node, bool ordered, int depth) {
    long number = 1;
    if (const auto start = attribute(node, "start"); ordered && start) {
      try {
        // std::stol throws for text without a leading number and for values beyond long; both fall
        // back to 1.
        number = std::stol(std::string(*start));
      } catch (const std::exception&) {
        number = 1;
      }
    }
    std::string out;
    for (std::size_t i = 0; i < child_count(node); ++i) {
      const Node* item = child(node, i);
      Converter inner;
      if (tag_name(item) == "li") {
        inner.children(item, depth + 1);
      } else {
        // Text or a nested list placed directly in the list is treated as an item too. White space
        // between the li elements converts to nothing and is skipped below.
        inner.block_node(item, depth + 1);
      }
      const std::string md = inner.finish();
      // Skipping before number++ means that empty items use up no number.
      if (md.empty()) continue;
      const std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      // Later lines are indented by the marker's width so that they stay part of the item: "- "
      // needs two spaces, "10. " four.
      const std::string indent(marker.size(), ' ');
      bool first = true;
      for (const std::string_view line : lines_of(md)) {
        if (!out.empty()) out.push_back('\n');
        if (first) {
          out += marker;
        } else if (!line.empty()) {
          out += indent;
        }
        out += line;
        first = false;
      }
    }
    add_block(out);
  }

  // Descends only into row groups, not into cells, so rows of a table nested in a cell are not
  // mixed into this one.
  void rows(const Node* node, std::vector<const Node*>& out) {
    for (std::size_t i = 0; i < child_count(node); ++i) {
      const Node* c = child(node, i);
      const std::string_view tag = tag_name(c);
      if (tag == "tr") {
        out.push_back(c);
      } else if (tag == "thead" || tag == "tbody" || tag == "tfoot") {
        rows(c, out);
      }
    }
  }

  void table(const Node* node, int depth) {
    std::vector<const Node*> trs;
    rows(node, trs);
    std::vector<std::vector<std::string>> cells;
    std::size_t columns = 0;
    for (const Node* tr : trs) {
      std::vector<std::string>& row = cells.emplace_back();
      for (std::size_t i = 0; i < child_count(tr); ++i) {
        const Node* cell = child(tr, i);
        const std::string_view tag = tag_name(cell);
        if (tag != "td" && tag != "th") continue;
        std::string text;
        // Cells are converted as inline content, since a Markdown table row has to fit on one
        // line.
        inline_children(cell, text, depth + 1);
        std::string escaped;
        for (const char c : trimmed(text)) {
          if (c == '\n') {
            escaped.push_back(' ');
          } else if (c == '|') {
            // An unescaped bar would start a new cell.
            escaped += "\\|";
          } else {
            escaped.push_back(c);
          }
        }
        row.push_back(std::move(escaped));
      }
      // The widest row sets the width of the table.
      columns = std::max(columns, row.size());
    }
    // Also covers a table without rows, for which cells.front() below would be invalid.
    if (columns == 0) return;
    std::string out;
    const auto write_row = [&](const std::vector<std::string>& row) {
      if (!out.empty()) out.push_back('\n');
      out += "|";
      for (std::size_t c = 0; c < columns; ++c) {
        out += " ";
        // Short rows are filled up with empty cells: with two columns, a row holding just "a"
        // becomes "| a |  |".
        out += c < row.size() ? row[c] : std::string();
        out += " |";
      }
    };
    // The first row becomes the header, whether it uses th or td, because a Markdown table needs a
    // header above the "---" line.
    write_row(cells.front());
    out += "\n|";
    for (std::size_t c = 0; c < columns; ++c) out += " --- |";
    for (std::size_t r = 1; r < cells.size(); ++r) write_row(cells[r]);
    add_block(out);
  }

  std::string blocks_;
  // Running text not yet in blocks_; it has to be flushed before a block is added, or the order
  // would change.
  std::string inline_;
};

}  // namespace markdown_detail

std::string to_markdown(const Node* node) {
  markdown_detail::Converter converter;
  converter.block_node(node, 0);
  return converter.finish();
}

std::string html_to_markdown(std::string_view html) {
  // Must live until the conversion is done, as the nodes belong to it; the returned string is
  // independent.
  const Document page(html);
  return to_markdown(page.body());
}

}  // namespace quenlor::html
