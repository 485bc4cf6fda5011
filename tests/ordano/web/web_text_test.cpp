// Page text, entities, quoted values, redirect links and the two result
// scans of the web tools, on small pages written here.
#include "ordano/tools/handlers/web_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ordano::SearchHit;

struct TextCase {
  const char* html;
  const char* text;
};

TEST(HtmlToText, StripsTagsDecodesAndCollapses) {
  const TextCase cases[] = {
      {"<p>one</p><p>two</p>", "onetwo"},  // no space where a tag was
      {"<p>one</p>\n<p>two</p>", "one two"},
      {"a \t\r\n  b", "a b"},
      {"  \n edge \t ", "edge"},
      {"", ""},
      {"<script>var x = 1;</script><style>p{}</style>", "var x = 1;p{}"},
      {"a < b and c > d", "a d"},     // a lone "<" hides everything up to the next ">"
      {"a > b", "a b"},               // a stray ">" is dropped
      {"a <b unclosed", "a"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},  // encoded tags stay as text
      {"x&nbsp;&nbsp; y", "x y"},
      {"&amp;lt;", "<"},
      {"&l<i>t;", "<"},  // entities are decoded after the tags are gone
      {"&#34;&copy;&#39;", "&#34;&copy;'"},
      {"a\xC2\xA0\xE3\x80\x80" "b\xE2\x80\xA8" "c", "a b c"},  // Unicode white space
      {"caf\xC3\xA9 \xE2\x80\x8B x", "caf\xC3\xA9 \xE2\x80\x8B x"},  // a zero-width space is not white space
  };
  for (const TextCase& c : cases) EXPECT_EQ(ordano::html_to_text(c.html), c.text) << c.html;
}

// The one-walk page text against the rules' three steps, on pages built
// from the pieces that matter (tags, entities cut by tags, runs of white
// space of every kind, text long enough for the sixteen-byte copies).
TEST(HtmlToText, OneWalkGivesWhatTheStepsGive) {
  const char* pieces[] = {"<p>", "</a>", "<", ">", "&amp;", "&amp;l", "&l", "&", "&nbsp;", "&lt;", "&#39;", "&quot",
                          " ", "  ", "\t", "\n", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2\xA9", "\xE2\x82\xAC",
                          "word", "longer words in a sentence", "t;", "mp;", "bsp;", "x"};
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int page = 0; page < 3000; ++page) {
    std::string html;
    const int length = static_cast<int>(next() % 40);
    for (int i = 0; i < length; ++i) html += pieces[next() % std::size(pieces)];
    ASSERT_EQ(ordano::html_to_text(html), ordano::web_text_detail::html_to_text_by_steps(html)) << html;
  }
}

TEST(DecodeHtmlEntities, SixEntitiesInTableOrder) {
  const TextCase cases[] = {
      {"&amp;lt;", "<"},
      {"&amp;amp;", "&amp;"},
      {"&amp;&lt;", "&<"},
      {"&nbsp;", " "},
      {"&quot;q&quot; &#39;a&#39;", "\"q\" 'a'"},
      {"&#60; &AMP; &amp", "&#60; &AMP; &amp"},
      {"&&gt;", "&>"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(ordano::decode_html_entities(c.html), c.text) << c.html;
}

TEST(ExtractQuotedValue, TakesTheTextUpToTheSameQuote) {
  const auto apostrophe = ordano::extract_quoted_value("'a\"b' rest");
  ASSERT_TRUE(apostrophe);
  EXPECT_EQ(apostrophe->first, "a\"b");
  EXPECT_EQ(apostrophe->second, " rest");
  const auto plain = ordano::extract_quoted_value("\"x&amp;y\\\"z");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->first, "x&amp;y\\");  // no escapes, no entities
  EXPECT_EQ(plain->second, "z");
  for (const char* none : {"\"unclosed", "unquoted", ""}) EXPECT_FALSE(ordano::extract_quoted_value(none)) << none;
}

TEST(DecodeDuckDuckGoRedirect, UnwrapsResolvesOrRefuses) {
  struct Case {
    const char* link;
    const char* url;  // null: nothing
  } const cases[] = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26amp%3Bc%3D2&amp;rut=abc",
       "https://example.com/a?b=1&c=2"},
      {"/l?uddg=https%3A%2F%2Fx.org%2F", "https://x.org/"},
      {"/l/?kh=-1", "https://duckduckgo.com/l/?kh=-1"},
      {"/about?x=1&amp;y=2", "https://duckduckgo.com/about?x=1&y=2"},
      {"https://a.com/?x=1&amp;y=2", "https://a.com/?x=1&y=2"},
      {"http://plain.example", "http://plain.example"},  // absolute: as written, not parsed
      {"HTTPS://upper.example/", nullptr},
      {"javascript:void(0)", nullptr},
      {"#top", nullptr},
      {"//[bad/", nullptr},
  };
  for (const Case& c : cases) {
    const auto url = ordano::decode_duckduckgo_redirect(c.link);
    if (c.url == nullptr) {
      EXPECT_FALSE(url) << c.link << " gave " << *url;
    } else {
      ASSERT_TRUE(url) << c.link;
      EXPECT_EQ(*url, c.url) << c.link;
    }
  }
  EXPECT_EQ(ordano::decode_duckduckgo_redirect("/x", "http://127.0.0.1:9"), "http://127.0.0.1:9/x");
}

constexpr const char* kResultsPage = R"html(<html><body>
<div class="result"><h2><a rel="nofollow" class="result__a"
  href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2F&amp;rut=1">Example <b>Domain</b></a></h2>
<a class="result__snippet" href="https://example.com/">snippet</a></div>
<div class="result"><a class="result__a" href='https://second.example/page'>Second &amp; last</a></div>
<div class="result"><a class="result__a" href=unquoted>Skipped</a></div>
<div class="result"><a class="result__a" href="javascript:void(0)">No target</a></div>
<div class="result"><a class="result__a" href="https://third.example/"></a></div>
</body></html>)html";

TEST(ExtractSearchHits, ReadsResultLinksInPageOrder) {
  // The unquoted href and the javascript: target give no hit; the link
  // with no text is kept with an empty title.
  const std::vector<SearchHit> expected = {
      {"Example Domain", "https://example.com/"},
      {"Second & last", "https://second.example/page"},
      {"", "https://third.example/"},
  };
  EXPECT_EQ(ordano::extract_search_hits(kResultsPage), expected);
}

TEST(ExtractSearchHits, ALinkNeedsItsClosingTag) {
  EXPECT_EQ(ordano::extract_search_hits(R"(<a class="result__a" href="https://a.example/">A</a>)"),
            (std::vector<SearchHit>{{"A", "https://a.example/"}}));
  EXPECT_TRUE(ordano::extract_search_hits(R"(<a class="result__a" href="https://a.example/">A)").empty());
  EXPECT_TRUE(ordano::extract_search_hits(R"(<a href="https://a.example/">A</a>)").empty());
}

TEST(ExtractSearchHitsFromGenericLinks, EveryAbsoluteLinkWithText) {
  const char* page = R"(<p><a href="https://x.example/">X</a>
<a href="/relative">Site page</a> <a href="#top">Top</a> <a href="https://empty.example/"> </a>
<abbr title="t">abbr</abbr> <a href='mailto:me@x'>Mail</a> <a href="https://x.example/">X again</a>
<a name="n">no href</a> <a href="ftp://f.example/">FTP</a>)";
  const std::vector<SearchHit> expected = {
      {"X", "https://x.example/"},
      {"Site page", "https://duckduckgo.com/relative"},
      {"X again", "https://x.example/"},  // duplicates kept
  };
  EXPECT_EQ(ordano::extract_search_hits_from_generic_links(page), expected);
  EXPECT_TRUE(ordano::extract_search_hits(page).empty());
}

}  // namespace
