// The HTML kit: cleaned text, the selector subset (what parses, what
// matches, in which order) and HTML to markdown, with pages nested beyond
// any recursion's reach.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/html/html_document.h"
#include "common/html/markdown.h"
#include "common/html/selector.h"

namespace quenlor::html {
namespace {

// In the row with the exotic spaces the literal is split before the b on purpose: b is a hex
// digit, so an unsplit \x83b would be read as one escape. The accented row shows that multi-byte
// letters pass through while the two spaces between the words become one.
TEST(HtmlText, CleanTextFoldsUnicodeWhiteSpace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  two\n\twords  ", "two words"},
      {" \t\r\n ", ""},
      {"", ""},
      {"a\xC2\xA0\xE2\x80\x83" "b\xE3\x80\x80", "a b"},  // NO-BREAK SPACE, EM SPACE, IDEOGRAPHIC SPACE
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},        // ZERO WIDTH SPACE is no white space
      {"\xC3\xA9t\xC3\xA9  d\xC3\xA9j\xC3\xA0", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in), c.out) << c.in;
}

// Four text pieces lie under the div, at two depths, and the comment node adds nothing. No white
// space stands between "word" and "<b>" in the page, so the space in "word bold" comes from the
// joining, while the double space before "tail" is folded to one.
TEST(HtmlText, ElementTextJoinsItsTextPiecesWithASpace) {
  const Document page("<div id=d>word<b>bold</b>  tail <!-- no --><i>x</i></div><p>\xff</p>");
  const Node* div = select_first(page, *Selector::parse("#d"));
  ASSERT_NE(div, nullptr);
  EXPECT_EQ(element_text(div), "word bold tail x");
  EXPECT_EQ(element_text(select_first(page, *Selector::parse("p"))), "\xEF\xBF\xBD") << "a bad byte reads as U+FFFD";
  EXPECT_EQ(tag_name(div), "div");
  EXPECT_EQ(attribute(div, "id").value_or("?"), "d");
  EXPECT_FALSE(attribute(div, "class"));
}

TEST(HtmlText, TheTreeOutlivesTheTextItWasReadFrom) {
  // Unknown tags are named from the text; a page that was not UTF-8 is read
  // from a repaired copy, and a moved document keeps its text.
  std::optional<Document> kept;
  {
    // The \xff makes the text invalid UTF-8, which takes the path through the repaired copy.
    std::string text = "<my-widget id=w>\xff</my-widget>";
    Document page(text);
    // Overwriting with the same size changes the characters the document was read from. A tag name
    // still pointing into this string would then come out as x's and fail the check below.
    text.assign(text.size(), 'x');
    // The move happens before the block ends, so both the source document and the text are gone
    // when the tree is searched.
    kept.emplace(std::move(page));
  }
  const Node* widget = select_first(*kept, *Selector::parse("my-widget"));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(tag_name(widget), "my-widget");
}

TEST(HtmlSelectors, TheSubsetParsesAndTheRestDoesNot) {
  const char* parsing[] = {"p", "*", "#a", ".b", "[c]", "[c=\"v\"]", "[c='v']", "[ c = 'v w' ]", "a.b#c[d][e='f']",
                           "article p", "main > p", "a,b", " a , b > c ", "my-tag", "DIV", "[data-x]"};
  for (const char* text : parsing) EXPECT_TRUE(Selector::parse(text)) << text;
  // Among the refused are pseudo-classes, the sibling combinators, attribute operators other than
  // plain equality, unquoted attribute values, escapes, names starting with a digit, and
  // combinators or commas with nothing on one side.
  const char* refused[] = {"",       " ",        "a:hover", "a::before", "[c~='v']", "[c^=\"v\"]", "[c=v]", "a + b",
                           "a ~ b",  "a >",      "> a",     "a,",        ",a",       "#",          ".",     "[c",
                           "[c='v'", "1a",       "-1a",     "a\\:b",     "[c='a\\'b']", "a||b"};
  for (const char* text : refused) EXPECT_FALSE(Selector::parse(text)) << text;
  std::string long_chain = "a";
  // The loop adds 40 descendants to the first name, which makes a chain of 41 compounds.
  for (int i = 0; i < 40; ++i) long_chain += " a";
  EXPECT_FALSE(Selector::parse(long_chain)) << "too many compounds";
}

// Runs a selector over the page and lists the ids of its matches in the order select gives them. A
// selector that does not parse fails the test and yields an empty list, and a match without an id
// shows up as "?". EXPECT is used because the fatal ASSERT forms need a function returning void.
std::vector<std::string> ids_of(const Document& page, const char* selector) {
  std::vector<std::string> out;
  const auto s = Selector::parse(selector);
  EXPECT_TRUE(s) << selector;
  if (!s) return out;
  for (const Node* e : select(page, *s)) out.emplace_back(attribute(e, "id").value_or("?"));
  return out;
}

TEST(HtmlSelectors, MatchesComeInDocumentOrder) {
  const Document page(R"(
    <meta id=m1 property="og:image"><meta id=m2 property="og:image" content="x">
    <main id=main><article id=art class="post big"><div id=d1 class=post-content><p id=p1>a</p></div>
      <section id=s><p id=p2 class="Post">b</p></section></article></main>
    <p id=p3 data-x="">c</p>)");
  // The list "p, #s" gives p1, s, p2, p3, so the order is the page's and not the selector's. p2
  // satisfies both halves of "section p, article p" and still appears once. Tag and attribute
  // names match in either case, but ids and classes do not: ".Post" finds only p2 and "#P1"
  // nothing.
  const struct {
    const char* selector;
    std::vector<std::string> ids;
  } cases[] = {
      {R"(meta[property="og:image"])", {"m1", "m2"}},
      {"meta[content]", {"m2"}},
      {"article p", {"p1", "p2"}},
      {"article > p", {}},
      {"article > section > p", {"p2"}},
      {"main article .post-content p", {"p1"}},
      {"main > article", {"art"}},
      {".post", {"art"}},
      {".post.big", {"art"}},
      {".Post", {"p2"}},
      {"ARTICLE", {"art"}},
      {"p, #s", {"p1", "s", "p2", "p3"}},
      {"[data-x]", {"p3"}},
      {"[data-x='']", {"p3"}},
      {"[DATA-X]", {"p3"}},
      {"#P1", {}},
      {"section p, article p", {"p1", "p2"}},
      {"div > p, main p", {"p1", "p2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(page, c.selector), c.ids) << c.selector;
}

// With 5000 nested divs, a walk that took a stack frame per level could exhaust the stack. The
// page is selected from and also converted, so both walks are covered. No span exists, so the
// second selector cannot match at any of the 5000 ancestors.
TEST(HtmlSelectors, DeepPagesAreWalkedWithoutRecursion) {
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<div class=a>";
  html += "<p id=deep>x</p>";
  const Document page(html);
  EXPECT_EQ(ids_of(page, ".a > .a .a p"), std::vector<std::string>{"deep"});
  EXPECT_EQ(ids_of(page, "span .a p"), std::vector<std::string>{}) << "a failing descendant chain ends early";
  const std::string md = to_markdown(page.body());
  EXPECT_EQ(md, "x");
}

TEST(HtmlMarkdown, CommonFormsAreWrittenAsMarkdown) {
  // Rows worth knowing before changing the writer: the space inside "<strong> s" moves outside the
  // markers, emphasis around blank text leaves no markers, an image without a source vanishes, a
  // short table row is filled up to the header's width, and a pipe inside a cell is escaped.
  const struct {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"plain text", "plain text"},
      {"<p>One</p><p>Two  lines\n here</p>", "One\n\nTwo lines here"},
      {"<h1>Title</h1><h3>Sub <em>x</em></h3>", "# Title\n\n### Sub *x*"},
      {"<p>a <b>bold</b> and <i>it</i><strong> s</strong></p>", "a **bold** and *it* **s**"},
      {"<p><em> </em>x</p>", "x"},
      {"<p><a href=\"/u\">link</a> <a href=\"\"></a> <a>bare</a></p>", "[link](/u) []() bare"},
      {"<p><img src=\"a.png\" alt=\"An  image\"><img alt=x></p>", "![An image](a.png)"},
      {"<ul><li>a</li><li>b <b>c</b></li></ul>", "- a\n- b **c**"},
      {"<ol start=3><li>x</li><li>y</li></ol>", "3. x\n4. y"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n\n  - b"},
      {"<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"},
      {"<pre><code>int x;\n  y();\n</code></pre>", "```\nint x;\n  y();\n```"},
      {"<p>use <code>a  b</code> now</p>", "use `a b` now"},
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2|3</td></tr><tr><td>4</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1 | 2\\|3 |\n| 4 |  |"},
      {"<p>x<script>alert(1)</script><style>p{}</style><template>t</template>y</p>", "xy"},
      {"<div>a<div>b</div>c</div>", "a\n\nb\n\nc"},
      {"<p>line<br>next</p>", "line\nnext"},
      {"<hr><p>after</p>", "after"},
      {"<x-card>custom <span>inline</span></x-card>", "custom inline"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.html;
}

TEST(HtmlMarkdown, AnElementIsConvertedWithItsOwnTag) {
  const Document page("<article><h2>Head</h2><p>Body</p></article><p>outside</p>");
  // "outside" is missing because only the chosen subtree is converted. The next check picks the
  // heading itself and still gets its "## ", so the starting node's own tag counts, not just its
  // children.
  EXPECT_EQ(to_markdown(select_first(page, *Selector::parse("article"))), "## Head\n\nBody");
  EXPECT_EQ(to_markdown(select_first(page, *Selector::parse("h2"))), "## Head");
}

}  // namespace
}  // namespace quenlor::html
