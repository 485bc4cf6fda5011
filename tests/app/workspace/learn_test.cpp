// The learning feed: the page readers with their limits, the cards of the
// fixture pages under tests/fixtures/learn, and the command against
// fake-hosted for each outcome of the feed and of its articles.
#include "app/workspace/learn.h"

#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/shell/runtime.h"
#include "common/async/blocking_pool.h"
#include "common/codec/json_text_writer.h"
#include "common/html/html_document.h"
#include "common/http/address_kind.h"
#include "common/http/http_client.h"
#include "common/http/web_url.h"
#include "workspace_app.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using quenlor::testing::HostedJson;

// Binary mode keeps the bytes as stored. A missing file reads as empty text, so the check reports
// a wrong name here instead of as an odd card later.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LEARN_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// For texts known to parse. The expectation names a bad one but does not stop the function, and
// the result is dereferenced either way, so do not pass addresses that are meant to fail.
http::WebUrl url(const char* text) {
  auto parsed = http::WebUrl::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// Joins count copies with single spaces and none at the ends: words(3) is "word word word", and
// words(0) is empty.
std::string words(std::size_t count, const std::string& word = "word") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : " ") + word;
  return out;
}

TEST(LearnReaders, AbsolutizeUrlResolvesThenReadsAlone) {
  // The base has folders, a file name and a query so that the rows can show what is replaced.
  // "hero.png" takes the place of sizing.html and drops ?x=1; "../b c.png" climbs from
  // /posts/2026/ to /posts/, with the outer spaces trimmed and the inner one written as %20. Blank
  // candidates and ones that do not parse give nothing.
  const http::WebUrl page = url("https://blog.example.com/posts/2026/sizing.html?x=1");
  const struct {
    const char* candidate;
    std::optional<std::string> out;
  } cases[] = {
      {"/img/a.png", "https://blog.example.com/img/a.png"},
      {"hero.png", "https://blog.example.com/posts/2026/hero.png"},
      {"  ../b c.png ", "https://blog.example.com/posts/b%20c.png"},
      {"HTTPS://CDN.Example.com", "https://cdn.example.com/"},
      {"//cdn.example.com/x.png", "https://cdn.example.com/x.png"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"https://bad host/", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(absolutize_url(page, c.candidate), c.out) << c.candidate;
}

TEST(LearnReaders, SourceNameDropsEveryLeadingWww) {
  const struct {
    const char* url;
    const char* source;
    const char* host;
  } cases[] = {
      {"https://www.www.x.org/a", "x.org", "www.www.x.org"},
      {"https://www.x.org/", "x.org", "www.x.org"},
      {"https://wwwx.org/", "wwwx.org", "wwwx.org"},
      {"https://www.www./", "", "www.www."},
      {"https://192.168.1.10:8080/", "192.168.1.10", "192.168.1.10"},
      {"https://[::1]/", "[::1]", "[::1]"},
      {"file:///tmp/a.html", "Unknown source", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_name_from_url(url(c.url)), c.source) << c.url;
    EXPECT_EQ(url(c.url).host(), c.host) << c.url;
  }
  // No case folding: the parser lower-cases the host of a web address, but
  // an opaque host keeps its "WWW.".
  EXPECT_EQ(source_name_from_url(url("https://WWW.x.org/")), "x.org");
  EXPECT_EQ(source_name_from_url(url("git://WWW.x.org/r")), "WWW.x.org");
}

TEST(LearnReaders, MetaAndAttributeContentTakeEachSelectorsFirstMatch) {
  const html::Document page(R"(<head>
    <meta property="og:title" content=" ">
    <meta name="twitter:title" content=" Second
       choice ">
    <meta property="og:image"><meta property="og:image" content="/unseen.png">
    <link rel="image_src" href="/link.png"><title> The &lt;page&gt;
      title </title></head>)");
  // Order is preference. The og:title is there but blank, so the reader moves on to the Twitter
  // title, whose line break and indentation shrink to one space.
  const std::string_view titles[] = {"meta[property=\"og:title\"]", "meta[name=\"twitter:title\"]"};
  EXPECT_EQ(extract_meta_content(page, titles), "Second choice");
  const std::string_view broken[] = {"meta[property^=\"og\"]", "meta:first-child", "meta[name=\"twitter:title\"]"};
  EXPECT_EQ(extract_meta_content(page, broken), "Second choice") << "selectors that do not parse are skipped";
  // No element matches, which gives nothing rather than an empty string.
  const std::string_view none[] = {"meta[name=\"description\"]"};
  EXPECT_EQ(extract_meta_content(page, none), std::nullopt);
  // Just the first element matching a selector is looked at. The first og:image has no content
  // attribute, so the second one's /unseen.png is not considered and the next pair, with its own
  // attribute name, supplies the link.
  const std::pair<std::string_view, std::string_view> images[] = {{"meta[property=\"og:image\"]", "content"},
                                                                  {"link[rel=\"image_src\"]", "href"}};
  EXPECT_EQ(extract_attr_content(page, images), "/link.png");
  // Entities are decoded and white space is collapsed. A blank title and a missing one both count
  // as no title in the two checks below.
  EXPECT_EQ(extract_title_tag(page), "The <page> title");
  EXPECT_EQ(extract_title_tag(html::Document("<title>  </title>")), std::nullopt);
  EXPECT_EQ(extract_title_tag(html::Document("<p>x</p>")), std::nullopt);
}

// A container whose cleaned text has `bytes` bytes in `count` words.
std::string container(const std::string& klass, std::size_t count, std::size_t bytes) {
  // count - 1 one-letter words and one long word make up the bytes.
  const std::size_t rest = bytes - 2 * (count - 1);
  // For 80 words and 280 bytes, 79 single letters each followed by a space take 158 bytes, and the
  // last word gets the other 122. The count must be at least 1 and bytes at least 2 * (count - 1),
  // or the unsigned subtraction wraps round.
  return "<div class=\"" + klass + "\"><p>" + words(count - 1, "a") + " " + std::string(rest, 'z') + "</p></div>";
}

TEST(LearnReaders, ArticleMarkdownNeedsBytesThenWords) {
  // Two limits apply in turn: 280 bytes of cleaned text, then 80 words. The 279-byte row has
  // enough words and fails on bytes; the 79-word row has 300 bytes and fails on words, after which
  // the next element of the same class is tried. A page without a known container gives nothing,
  // however long its text.
  const struct {
    const char* name;
    std::string html;
    std::optional<std::string> starts;  // nothing: no markdown
  } cases[] = {
      {"279 bytes are skipped", container("post-content", 80, 279), std::nullopt},
      {"280 bytes are converted", container("post-content", 80, 280), "a a a"},
      {"79 words are rejected, the next match tried",
       container("post-content", 79, 300) + "<div class=\"post-content\"><p>" + words(80, "next") + "</p></div>",
       "next next"},
      {"a later selector's container", "<main><p>" + words(90, "mainword") + "</p></main>", "mainword"},
      {"no container at all", "<div><p>" + words(90) + "</p></div>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto markdown = extract_article_markdown(html::Document(c.html));
    if (!c.starts) {
      EXPECT_EQ(markdown, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(markdown) << c.name;
      // Checks the beginning only, which is enough to tell which container was chosen.
      EXPECT_EQ(markdown->rfind(*c.starts, 0), 0u) << c.name << ": " << *markdown;
    }
  }
  // Tests the helper itself: its long last word must count as one, or the rows above would not sit
  // on the word limit.
  EXPECT_EQ(count_words(clean_markdown_lines(html::element_text(html::Document(container("x", 80, 280)).body()))), 80u);
}

TEST(LearnReaders, MarkdownLinesAreCleaned) {
  const struct {
    // Lines holding nothing but "[]()" or "!" are dropped, trailing white space and carriage
    // returns go, and indentation stays. Blank lines at the start and end vanish, and runs of them
    // become one. Dropping must come before merging: in the fourth row the removed "[]()" leaves
    // blank lines on both sides that have to end up as a single one.
    const char* in;
    const char* out;
  } cases[] = {
      {"a\n\n\n[]()\n\nb", "a\n\nb"},
      {"a  \r\n  b\t\n!\n c", "a\n  b\n c"},
      {"\n\na", "a"},
      {"a\n \n[]() \n \nb\n\n", "a\n\nb"},
      {" ! \n[]()\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_markdown_lines(c.in), c.out) << c.in;
}

TEST(LearnReaders, ParagraphsComeFromTheFirstSelectorThatKeepsAny) {
  std::string article = "<article>";
  // Thirteen paragraphs, one more than the limit of twelve, so number 112 is cut off. The number
  // makes each text different, since repeats would be dropped.
  for (int i = 0; i < 13; ++i) article += "<p>Paragraph number " + std::to_string(100 + i) + " says enough to keep.</p>";
  article += "</article>";
  const auto twelve = extract_article_paragraphs(html::Document(article));
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve.front(), "Paragraph number 100 says enough to keep.");
  EXPECT_EQ(twelve.back(), "Paragraph number 111 says enough to keep.");

  // One byte on either side of the minimum length of 40.
  const std::string p39(39, 'x');
  const std::string p40(40, 'y');
  // The padded repeat equals the first p40 once trimmed and is dropped, while the one ending in z
  // is a different text. The paragraph after main has 99 bytes and would qualify, but main has
  // already yielded some, so the broader selector is not used.
  const auto kept = extract_article_paragraphs(html::Document(
      "<main><p>" + p39 + "</p><p>" + p40 + "</p><p> " + p40 + " </p><p>" + p40 + "z</p></main><p>" + words(20) + "</p>"));
  EXPECT_EQ(kept, (std::vector<std::string>{p40, p40 + "z"})) << "a repeat once, 39 bytes dropped, later selectors unused";

  // This page has its paragraphs outside article and main, so they are found by the most general
  // selector.
  EXPECT_EQ(extract_article_paragraphs(html::Document(fixture("untitled.html"))).size(), 2u);
  EXPECT_TRUE(extract_article_paragraphs(html::Document("<p>short</p>")).empty());
}

TEST(LearnReaders, ExcerptTakesProseLinesUpTo220Characters) {
  const std::string thousand(1000, 'e');
  // Fence lines are left out but the text between them stays, and so does the dash of a list item.
  // In the row with 219 letters, a space and "y", the cut at 220 characters ends on the space,
  // which is then trimmed, leaving 219.
  const struct {
    const char* name;
    std::string markdown;
    std::optional<std::string> excerpt;
  } cases[] = {
      {"a 1000-character line is cut at 220", "# Title\n" + thousand, std::string(220, 'e')},
      {"headings, quotations, images and fences are left out", "# h\n> q\n![a](b)\n```\ncode\n```", "code"},
      {"nothing left", "# h\n> q\n![a](b)\n```", std::nullopt},
      {"lines joined with spaces", "one\n\n  two  \n- three", "one two - three"},
      {"a cut before a space is trimmed", std::string(219, 'x') + " y", std::string(219, 'x')},
      {"gathering stops at 220 bytes", std::string(220, 'a') + "\nnext", std::string(220, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_excerpt_from_markdown(c.markdown), c.excerpt) << c.name;
  // Characters, not bytes: 300 two-byte letters give 220 of them.
  std::string accented;
  // The letter takes two bytes in UTF-8, so 220 characters are the first 440 of 600 bytes. Cutting
  // by bytes would give 110 letters.
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(derive_excerpt_from_markdown(accented), accented.substr(0, 440));
}

TEST(LearnReaders, ReadingTimeIsWordsOver220RoundedUp) {
  // Both sides of each step: 220 words take 1 minute and 221 take 2, 440 take 2 and 441 take 3.
  // Empty or blank text still counts as 1 minute.
  const struct {
    std::string text;
    std::uint32_t minutes;
  } cases[] = {{"", 1},         {" \n\t ", 1},       {words(220), 1}, {words(221), 2},
               {words(440), 2}, {words(441), 3},     {"a\xC2\xA0" "b\xE3\x80\x80" "c", 1}};
  for (const auto& c : cases) EXPECT_EQ(estimated_read_minutes(c.text), c.minutes) << count_words(c.text);
  // The no-break space and the ideographic space separate words just as a plain space does. The
  // literals are split because a hex escape runs on through any hex digit, so a "b" or "c"
  // straight after it would be read as part of the number.
  EXPECT_EQ(count_words("a\xC2\xA0" "b\xE3\x80\x80" "c d"), 4u);
  // A zero-width space is not white space, so the letters on both sides form one word.
  EXPECT_EQ(count_words("a\xE2\x80\x8B" "b"), 1u);
}

TEST(LearnCards, FixturePagesGiveTheirCards) {
  // The rows follow the fallbacks. Without a title the address is used. Paragraphs are joined by a
  // blank line in the content but by a space in the excerpt. The last two rows expect the title's
  // words again as the excerpt and at the start of the content.
  const struct {
    const char* fixture;
    const char* url;
    const char* title;
    std::optional<std::string> hero;
    const char* excerpt;
    const char* content_starts;
  } cases[] = {
      {"article.html", "https://www.blog.example.com/posts/sizing.html", "Position sizing for volatile markets",
       "https://www.blog.example.com/img/hero.png", "How to size a position when volatility doubles overnight.",
       "Position sizing decides how much"},
      {"twitter_title.html", "https://x.org/t", "Twitter title", "https://cdn.example.com/t.png",
       "A short article body that is long enough to be kept as one paragraph.",
       "A short article body that is long enough"},
      {"untitled.html", "https://x.org/u", "https://x.org/u", std::nullopt,
       "Only paragraphs outside any article or main element are on this page. They are found through the last and "
       "most general of the paragraph selectors.",
       "Only paragraphs outside any article or main element are on this page.\n\nThey are found"},
      {"image_pairs.html", "https://x.org/i", "Images", "https://cdn.example.com/secure.png", "Images", "Images"},
      {"headings_only.html", "https://x.org/h", "Headings only", std::nullopt, "Headings only", "Headings only"},
  };
  for (const auto& c : cases) {
    // The address goes in twice: as the text that the item carries, and parsed, as the base for
    // relative links in the page.
    const LearnFeedItem card = read_article_card({"id-1", c.url}, url(c.url), fixture(c.fixture));
    EXPECT_EQ(card.id, "id-1");
    EXPECT_EQ(card.url, c.url);
    EXPECT_EQ(card.title, c.title) << c.fixture;
    EXPECT_EQ(card.hero_image_url, c.hero) << c.fixture;
    EXPECT_EQ(card.excerpt, c.excerpt) << c.fixture;
    EXPECT_EQ(card.content_markdown.rfind(c.content_starts, 0), 0u) << c.fixture << ":\n" << card.content_markdown;
    EXPECT_GE(card.estimated_read_minutes, 1u);
  }
  const LearnFeedItem article = read_article_card({"a", "https://www.blog.example.com/p"},
                                                  url("https://www.blog.example.com/p"), fixture("article.html"));
  EXPECT_EQ(article.source, "blog.example.com");
  EXPECT_EQ(article.source_host, "www.blog.example.com");
  EXPECT_EQ(article.content_markdown.find("[]()"), std::string::npos);
  EXPECT_EQ(article.content_markdown.find("Home"), std::string::npos) << "the navigation is outside the article";
  // The conversion must keep these forms of the article's markup. Links inside the text are not
  // resolved, unlike the hero image: chart.png stays relative.
  for (const char* form : {"## Risk per trade", "**one percent**", "*stop*", "- Measure volatility", "> Cut the size",
                           "```\nsize = risk / (entry - stop)\n```", "![Equity curve](chart.png)",
                           "[short note on the average true range](https://example.org/atr)"}) {
    EXPECT_NE(article.content_markdown.find(form), std::string::npos) << form << "\n" << article.content_markdown;
  }
  // Written with every key, null for no picture.
  LearnFeedItem bare;
  // A default item already has a reading time of 1, the smallest value the estimate gives. The
  // comparison also fixes the order of the keys.
  EXPECT_EQ(codec::to_json_text(bare),
            R"({"id":"","url":"","title":"","source":"","source_host":"","hero_image_url":null,"excerpt":"",)"
            R"("estimated_read_minutes":1,"content_markdown":""})");
}

TEST(LearnCards, AFirstImageThatCannotBeResolvedGivesNoPicture) {
  // The bracket is never closed, so the address does not parse. The first image found settles the
  // matter: the valid Twitter image after it is not tried.
  const std::string page = R"(<meta property="og:image" content="http://[bad"><meta name="twitter:image" content="https://ok/">)";
  EXPECT_EQ(read_article_card({"i", "https://x.org/"}, url("https://x.org/"), page).hero_image_url, std::nullopt);
}

// Runs the command in the app against the fake, which serves both the feed and the article pages.
// The pages are therefore on a loopback address, which the app in these tests has to accept.
struct LearnFeed : WorkspaceApp {
  std::string page_url(const std::string& path) { return hosted.base_url() + "/pages/" + path; }
  // The feed is stored under the user's id, and a page under the path that follows /pages/.
  // Without the second argument an empty set of pages is merged in.
  void publish(const HostedJson& items, const HostedJson& pages = HostedJson::object()) {
    hosted.merge_state({{"app", {{"feeds", {{user_id(), items}}}}}, {"pages", {{"pages", pages}}}});
  }
  // Filters the whole log by prefix, because every article has its own path and log_of takes one
  // exact route.
  std::vector<HostedJson> page_requests() {
    std::vector<HostedJson> out;
    for (const HostedJson& line : hosted.log()) {
      if (line["path"].get<std::string>().rfind("/pages/", 0) == 0) out.push_back(line);
    }
    return out;
  }
};

TEST_F(LearnFeed, SignedOutNothingIsSent) {
  const auto [good, value] = invoke("get_personalized_learning_feed");
  EXPECT_FALSE(good);
  EXPECT_EQ(value, "AUTH_SESSION_EXPIRED");
  // The missing session must be noticed before the request, not learnt from the service's answer.
  EXPECT_TRUE(hosted.log_of("GET /app/feed").empty());
}

TEST_F(LearnFeed, SixArticlesAreReadInFeedOrder) {
  sign_in();
  HostedJson items = HostedJson::array();
  HostedJson pages = HostedJson::object();
  // Ten items are offered, more than the command reads. "rank" is a key the reader does not need
  // and must tolerate.
  for (int i = 0; i < 10; ++i) {
    const std::string path = "a" + std::to_string(i) + ".html";
    items.push_back({{"id", "id-" + std::to_string(i)}, {"url", page_url(path)}, {"rank", i}});
    pages[path] = fixture("article.html");
  }
  // Replaces the third page after the loop, so a failure falls among the first six.
  pages["a2.html"] = {{"status", 404}, {"html", "gone"}};
  publish(items, pages);
  const auto [good, value] = invoke("get_personalized_learning_feed");
  ASSERT_TRUE(good) << value.dump();
  // Six are fetched, a0 to a5, and a2 fails, which leaves five cards and one warning. The failed
  // article is not made up for by a seventh.
  ASSERT_EQ(value["items"].size(), 5u);
  EXPECT_EQ(value["warnings"], JsonValue::array({page_url("a2.html") + ": article returned status 404 Not Found"}));
  EXPECT_EQ(page_requests().size(), 6u) << "only the first six are fetched";
  EXPECT_EQ(value["items"][0]["id"], "id-0");
  // The failed one leaves no gap: id-3 moves up to index 2, and feed order is kept.
  EXPECT_EQ(value["items"][2]["id"], "id-3");
  EXPECT_EQ(value["items"][0]["source"], "127.0.0.1");
  // The fixture's image link is relative, so it resolves against the address of the page that was
  // fetched.
  EXPECT_EQ(value["items"][0]["hero_image_url"], hosted.base_url() + "/img/hero.png");
  const std::vector<std::string> keys = {"id",      "url",        "title", "source", "source_host", "hero_image_url",
                                         "excerpt", "estimated_read_minutes", "content_markdown"};
  // Collects the keys in written order, so the comparison fails on a changed order as well as on a
  // missing or extra key.
  std::vector<std::string> written;
  for (const auto& [key, _] : value["items"][0].items()) written.push_back(key);
  EXPECT_EQ(written, keys);

  const auto feed = hosted.log_of("GET /app/feed");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["headers"]["authorization"], "Bearer access-token-1");
  EXPECT_EQ(feed[0]["headers"]["x-quenlor-email"], "ann@example.com");
  EXPECT_EQ(feed[0]["headers"]["user-agent"], "Quenlor/1.0 (+https://quenlor.com)");
  // The session's token and email go to the feed service alone; the article requests carry just
  // the user agent.
  for (const HostedJson& page : page_requests()) {
    EXPECT_FALSE(page["headers"].contains("authorization")) << "no credential goes to an article";
    EXPECT_FALSE(page["headers"].contains("x-quenlor-email"));
    EXPECT_EQ(page["headers"]["user-agent"], "Quenlor/1.0 (+https://quenlor.com)");
  }
}

TEST_F(LearnFeed, EachOutcomeOfTheFeedRequest) {
  sign_in();
  // A null reply leaves the fake to answer from published items, and null items mean that nothing
  // is published for the row. One item lacking id or url fails the whole feed, unlike an article
  // that cannot be fetched, which is a mere warning.
  const struct {
    const char* name;
    HostedJson reply;  // scripted for GET /app/feed; null: the fake's own
    HostedJson items;
    bool ok;
    std::string answer;  // the reply's JSON text, or the error's start
  } cases[] = {
      {"no items", nullptr, HostedJson::array(), true, R"({"items":[],"warnings":[]})"},
      {"an item without url", nullptr, {{{"id", "x"}}}, false, "failed to parse feed response: missing field `url`"},
      {"an item without id", nullptr, {{{"url", "http://x/"}}}, false, "failed to parse feed response: missing field `id`"},
      {"no items key", {{"body", {{"list", HostedJson::array()}}}}, nullptr, false,
       "failed to parse feed response: missing field `items`"},
      {"401", {{"status", 401}, {"body", "token expired"}}, nullptr, false,
       "feed request failed with status 401 Unauthorized: token expired"},
      {"503 without a body", {{"status", 503}, {"body", ""}}, nullptr, false,
       "feed request failed with status 503 Service Unavailable: "},
      {"a dropped connection", {{"drop", true}, {"body", std::string(100, 'x')}}, nullptr, false,
       "failed to request personalized feed: "},
  };
  for (const auto& c : cases) {
    // Clears the reply scripted by the row before, which would otherwise still answer for this
    // one.
    hosted.script({{"routes", HostedJson::object()}});
    if (!c.items.is_null()) publish(c.items);
    if (!c.reply.is_null()) hosted.script({{"routes", {{"GET /app/feed", {c.reply}}}}});
    const auto [good, value] = invoke("get_personalized_learning_feed");
    EXPECT_EQ(good, c.ok) << c.name << ": " << value.dump();
    if (c.ok) {
      EXPECT_EQ(value.dump(), c.answer) << c.name;
    } else {
      ASSERT_TRUE(value.is_string()) << c.name;
      // Errors are compared by their beginning, since the text after a dropped connection comes
      // from lower layers.
      EXPECT_EQ(value.get<std::string>().rfind(c.answer, 0), 0u) << c.name << ": " << value.get<std::string>();
    }
  }
}

TEST_F(LearnFeed, AnArticleFailureIsAWarningAndTheOthersGoOn) {
  sign_in();
  // The big page has 4 * 1,048,576 + 1 = 4,194,305 bytes, one more than the 4 MiB an article may
  // have.
  HostedJson pages = {{"ok.html", fixture("twitter_title.html")},
                      {"big.html", std::string((std::size_t{4} << 20) + 1, 'x')}};
  // Four of the five fail in different ways: too large, an address that does not parse, a missing
  // page, and a redirect. The good one stands fourth, so it shows that earlier failures do not end
  // the run.
  publish({{{"id", "1"}, {"url", page_url("big.html")}},
           {{"id", "2"}, {"url", "not a url"}},
           {{"id", "3"}, {"url", page_url("missing.html")}},
           {{"id", "4"}, {"url", page_url("ok.html")}},
           {{"id", "5"}, {"url", page_url("away.html")}}},
          pages);
  // The redirect points to a file address. It must be refused for its scheme, as the last check
  // confirms, and not followed.
  hosted.script({{"routes", {{"GET /pages/away.html", {{{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}}}}}});
  const auto [good, value] = invoke("get_personalized_learning_feed");
  ASSERT_TRUE(good) << value.dump();
  ASSERT_EQ(value["items"].size(), 1u);
  EXPECT_EQ(value["items"][0]["title"], "Twitter title");
  ASSERT_EQ(value["warnings"].size(), 4u);
  // Warnings keep feed order and begin with the item's own url text, even when that text is no
  // address.
  const std::string big = value["warnings"][0];
  EXPECT_EQ(big.rfind(page_url("big.html") + ": article request failed: ", 0), 0u) << big;
  EXPECT_EQ(value["warnings"][1].get<std::string>().rfind("not a url: article request failed: ", 0), 0u);
  EXPECT_EQ(value["warnings"][2], page_url("missing.html") + ": article returned status 404 Not Found");
  const std::string away = value["warnings"][3];
  EXPECT_EQ(away.rfind(page_url("away.html") + ": article request failed: ", 0), 0u) << away;
  EXPECT_NE(away.find("not http or https"), std::string::npos) << away;
}

TEST_F(LearnFeed, AnArticleMayNotLeadIntoThisMachinesNetwork) {
  // No sign-in and no feed are needed, because the test calls fetch_article_preview directly for a
  // single item.
  hosted.merge_state({{"pages", {{"pages", {{"p.html", fixture("untitled.html")}}}}}});
  async::BlockingPool pool(1);
  http::HttpClient client;
  const FeedUrlItem item{"1", page_url("p.html")};
  // The coroutine runs on the app's executor while this thread waits in get(). That wait keeps
  // pool, client and item alive for as long as the fetch uses them.
  const auto fetch = [&](bool local_pages_allowed) {
    return boost::asio::co_spawn(t->app.runtime().executor(),
                                 fetch_article_preview(pool, client, item, local_pages_allowed), boost::asio::use_future)
        .get();
  };
  // Both calls ask for the same loopback page and differ in the flag alone. The string in the
  // variant is the error, the item the success.
  const auto refused = fetch(false);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "article request failed: request to a local or private address refused: " + page_url("p.html"));
  const auto allowed = fetch(true);
  ASSERT_TRUE(std::holds_alternative<LearnFeedItem>(allowed));
}

TEST(LearnHops, EveryHopMustBePublic) {
  const auto parts = [](const char* u) { return *http::parse_url(u); };
  // The rows below point at these three, so they have to outlive the table.
  const http::UrlParts local = parts("http://127.0.0.1:8080/a");
  const http::UrlParts named = parts("https://example.com/a");
  const http::UrlParts metadata = parts("http://169.254.169.254/latest");
  const struct {
    int hop;
    const http::UrlParts* parts;
    const char* connected;
    bool proxied;
    bool refused;
  } cases[] = {
      {0, &local, "", false, true},       {1, &local, "", false, true},      {0, &metadata, "", false, true},
      {0, &named, "", false, false},      {0, &named, "10.0.0.7", false, true}, {2, &named, "::1", false, true},
      {0, &named, "93.184.216.34", false, false}, {0, &named, "10.0.0.7", true, false},
  };
  for (const auto& c : cases) {
    const http::HopTarget hop{c.hop, "u", c.parts, c.connected, c.proxied};
    const auto error = http::refuse_local_hops(hop);
    EXPECT_EQ(error.has_value(), c.refused) << c.parts->host << " " << c.connected;
    if (error) {
      // The message repeats the hop's address text, the "u" passed above, and not the host or the
      // connected address.
      EXPECT_EQ(error->message, "request to a local or private address refused: u");
    }
  }
}

}  // namespace
}  // namespace quenlor::app
