// web_search and web_fetch through the router, against a fake search
// endpoint and fake pages on 127.0.0.1; and their pure helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ordano/tools/handlers/web_handler.h"
#include "support/scoped_env.h"
#include "web_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using quenlor::testing::FakeReply;
using test_support::ScopedEnv;

// Checks web_search and web_fetch from the arguments to the JSON answer, then the pure helpers
// behind them. A search test serves a page on the fake endpoint, calls the tool through the router
// and reads the hits back out of the answer; a fetch test routes its own paths and puts their URLs
// in the arguments. Both tools share one server and one session within a test, so counts of
// requests and events are compared with earlier ones where several calls are made. The helper
// tests at the end need no server and fix the rules for URLs, hosts, previews and addresses that
// the tools build on.
std::string result_link(const std::string& url, const std::string& title) {
  return "<div class=\"result\"><a class=\"result__a\" href=\"" + url + "\">" + title + "</a></div>\n";
}

// The fake server stands for the search endpoint as well as the site, because WebTools sets its
// settings that way. A test that does not serve a page first has no search route to answer it.
class WebSearch : public ::testing::Test, public web_test::WebTools {
 protected:
  // The path matches the default search base that WebTools sets, so a search with no environment
  // override lands here.
  void serve(std::string page, std::string content_type = "text/html; charset=utf-8") {
    server.route("GET", "/html/", FakeReply{.body = std::move(page), .content_type = std::move(content_type)});
  }
  // Throws when the answer is an error text rather than JSON, so tests check success first.
  static nlohmann::json json(const web_test::Answer& a) { return nlohmann::json::parse(a.text); }
  // results holds two elements: the text for the model at 0 and the object with the hits at 1.
  static std::vector<std::string> urls(const web_test::Answer& a) {
    std::vector<std::string> out;
    const nlohmann::json doc = json(a);
    for (const auto& hit : doc["results"][1]["content"]) out.push_back(hit["url"].get<std::string>());
    return out;
  }

  // Both variables are cleared, so that a value in the developer's environment cannot send the
  // search away from the fake server.
  ScopedEnv ordano_base{"ORDANO_WEB_SEARCH_BASE_URL", std::nullopt};
  ScopedEnv tovra_base{"TOVRA_WEB_SEARCH_BASE_URL", std::nullopt};
};

TEST_F(WebSearch, AnswersPrettyJsonWithTheSearchTextAndTheHits) {
  serve(result_link("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa&amp;rut=x", "Example <b>A</b>"));
  const auto a = call("web_search", R"({"query":"ab cd"})");
  ASSERT_TRUE(a.success) << a.text;
  const auto doc = json(a);
  // Compared as text rather than as parsed JSON, since key order and indentation matter here. The
  // cut comes before durationSeconds, whose value changes with each run.
  EXPECT_EQ(a.text.substr(0, a.text.find("\"durationSeconds\"")),
            "{\n"
            "  \"query\": \"ab cd\",\n"
            "  \"results\": [\n"
            "    \"Search results for \\\"ab cd\\\". Include a Sources section in the final answer.\\n"
            "- [Example A](https://example.com/a)\",\n"
            "    {\n"
            "      \"tool_use_id\": \"web_search_1\",\n"
            "      \"content\": [\n"
            "        {\n"
            "          \"title\": \"Example A\",\n"
            "          \"url\": \"https://example.com/a\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n  ");
  EXPECT_TRUE(doc["durationSeconds"].is_number_float());

  // One GET of the endpoint, q form-encoded, the tools' own User-Agent.
  ASSERT_EQ(server.request_count("/html/"), 1u);
  const auto sent = server.requests()[0];
  // The space in the query is sent as a plus sign.
  EXPECT_EQ(sent.target, "/html/?q=ab+cd");
  EXPECT_EQ(sent.header("User-Agent"), "ordano-web-tools/0.1");

  // Begin and end events of the server "native", the end carrying the answer.
  ASSERT_EQ(a.begins.size(), 1u);
  ASSERT_EQ(a.ends.size(), 1u);
  EXPECT_EQ(a.begins[0].call_id, "call-1");
  EXPECT_EQ(a.begins[0].invocation.server, "native");
  EXPECT_EQ(a.begins[0].invocation.tool, "web_search");
  ASSERT_TRUE(a.begins[0].invocation.arguments);
  // The begin event carries the arguments as they were written.
  EXPECT_EQ(a.begins[0].invocation.arguments->text(), R"({"query":"ab cd"})");
  // The end event holds either an error string or a tool result; get_if gives null for the other
  // kind, so the pointer is checked before use.
  const auto* result = std::get_if<ordano::mcp::CallToolResult>(&a.ends[0].result.value);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->content.size(), 1u);
  EXPECT_EQ(std::get<ordano::mcp::TextContent>(result->content[0].value).text, a.text);
  EXPECT_EQ(result->is_error, false);
}

TEST_F(WebSearch, AQueryShorterThanTwoBytesFailsBetweenBeginAndEnd) {
  // Length is measured after trimming: " a " has three bytes, but one remains and two are needed.
  const auto a = call("web_search", R"({"query":" a "})");
  EXPECT_FALSE(a.success);
  EXPECT_EQ(a.text, "query must contain at least two characters");
  ASSERT_EQ(a.begins.size(), 1u);
  // The event shows the untrimmed query.
  EXPECT_EQ(a.begins[0].invocation.arguments->text(), R"({"query":" a "})");
  EXPECT_EQ(a.end_error(), "query must contain at least two characters");
  // The length check comes before any request.
  EXPECT_EQ(server.request_count(), 0u);

  // One character of two bytes is long enough.
  serve("");
  EXPECT_TRUE(call("web_search", "{\"query\":\" \xC3\xA9 \"}").success);
}

TEST_F(WebSearch, BaseUrlFromTheEnvironmentKeepsItsQuery) {
  serve("");
  // q is appended after a query already in the base, so "?x=1" becomes "?x=1&q=a+b". The ORDANO
  // variable wins over the TOVRA one, and the default base applies when neither is set.
  struct Case {
    std::optional<std::string> ordano, tovra;
    std::string target;  // "" when the search fails with `error`
    std::string error;
  } const cases[] = {
      {server.url("/html/?x=1"), std::nullopt, "/html/?x=1&q=a+b", ""},
      {std::nullopt, server.url("/html/?t=2"), "/html/?t=2&q=a+b", ""},
      {server.url("/html/"), server.url("/html/?t=2"), "/html/?q=a+b", ""},
      {std::string(), server.url("/html/"), "", "relative URL without a base"},  // set but empty: no fallback
      {std::nullopt, std::nullopt, "/html/?q=a+b", ""},                          // the default base
  };
  for (const auto& c : cases) {
    ScopedEnv o("ORDANO_WEB_SEARCH_BASE_URL", c.ordano);
    ScopedEnv t("TOVRA_WEB_SEARCH_BASE_URL", c.tovra);
    // The server keeps counting across the cases, so each case compares with its own starting
    // value.
    const std::size_t before = server.request_count();
    const auto a = call("web_search", R"({"query":"a b"})");
    if (c.target.empty()) {
      EXPECT_FALSE(a.success);
      EXPECT_EQ(a.text, c.error);
      EXPECT_EQ(server.request_count(), before);
    } else {
      ASSERT_TRUE(a.success) << a.text;
      ASSERT_EQ(server.request_count(), before + 1);
      EXPECT_EQ(server.requests().back().target, c.target);
    }
  }
}

TEST_F(WebSearch, KeepsEightHitsAfterDroppingRepeatedUrls) {
  // The page has 13 links to 12 different URLs. Repeats go before the cut to eight: cutting first
  // would leave site0 twice and only seven different URLs. The first title seen for a URL is the
  // one kept.
  std::string page = result_link("https://site0.example/", "Repeat first");
  for (int i = 0; i < 12; ++i) page += result_link("https://site" + std::to_string(i) + ".example/", "Site " + std::to_string(i));
  serve(page);
  const auto a = call("web_search", R"({"query":"sites"})");
  ASSERT_TRUE(a.success) << a.text;
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("https://site" + std::to_string(i) + ".example/");
  EXPECT_EQ(urls(a), expected);
  const std::string text = json(a)["results"][0];
  EXPECT_THAT(text, StartsWith("Search results for \"sites\". Include a Sources section in the final answer.\n"
                               "- [Repeat first](https://site0.example/)\n- [Site 1](https://site1.example/)\n"));
  // Nine lines, a heading and eight hits, joined by eight newlines with none at the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

TEST_F(WebSearch, DomainListsFilterByHost) {
  // The lookalike host ends in the same letters as example.com without being a subdomain of it.
  // The last link decodes to "not a url", which has no host to compare.
  serve(result_link("https://example.com/1", "apex") + result_link("https://deep.sub.example.com/2", "sub") +
        result_link("https://notexample.com/3", "lookalike") + result_link("https://other.org/4", "other") +
        result_link("/l/?uddg=not%20a%20url", "unparsable"));
  // An entry is trimmed, loses its leading dots and is compared in lower case, so " ..Example.COM
  // " matches example.com and its subdomains. Entries with a path, a scheme or a trailing dot
  // match nothing. A hit without a host passes a block list but fails an allow list. A null list
  // is the same as none.
  struct Case {
    const char* arguments;
    std::vector<std::string> urls;
  } const cases[] = {
      {R"({"query":"ab"})",
       {"https://example.com/1", "https://deep.sub.example.com/2", "https://notexample.com/3", "https://other.org/4",
        "not a url"}},
      {R"({"query":"ab","allowed_domains":[" ..Example.COM "]})", {"https://example.com/1", "https://deep.sub.example.com/2"}},
      {R"({"query":"ab","blocked_domains":["example.com","  "]})",
       {"https://notexample.com/3", "https://other.org/4", "not a url"}},
      {R"({"query":"ab","allowed_domains":["example.com/1","https://other.org","org."]})", {}},
      {R"({"query":"ab","allowed_domains":null,"blocked_domains":null})",
       {"https://example.com/1", "https://deep.sub.example.com/2", "https://notexample.com/3", "https://other.org/4",
        "not a url"}},
  };
  for (const auto& c : cases) {
    const auto a = call("web_search", c.arguments);
    ASSERT_TRUE(a.success) << c.arguments << ": " << a.text;
    EXPECT_EQ(urls(a), c.urls) << c.arguments;
  }
}

TEST_F(WebSearch, AnEmptyAllowListKeepsNothing) {
  serve(result_link("https://example.com/", "x"));
  // An empty allow list is not the same as a null one: it is applied, and no host can match it.
  const auto a = call("web_search", R"({"query":"ab","allowed_domains":[]})");
  ASSERT_TRUE(a.success) << a.text;
  const auto doc = json(a);
  EXPECT_EQ(doc["results"][0], "No web search results matched the query \"ab\".");
  // The hits object stays in place with an empty array, so results has two elements here too.
  EXPECT_EQ(doc["results"][1]["content"], nlohmann::json::array());
  EXPECT_EQ(doc["results"].size(), 2u);
}

TEST_F(WebSearch, APageWithoutResultLinksGivesItsAbsoluteLinks) {
  serve("<a href=\"https://a.example/\">A</a> <a href=\"/local\">Local</a> <a href=\"#\">Top</a>");
  const auto a = call("web_search", R"({"query":"ab"})");
  ASSERT_TRUE(a.success) << a.text;
  // A relative link is resolved against the configured site origin, here the fake server, and the
  // fragment link is left out.
  EXPECT_EQ(urls(a), (std::vector<std::string>{"https://a.example/", server.url("/local")}));
}

TEST_F(WebSearch, ThePageIsDecodedByItsCharset) {
  // 0xE9 is é in ISO-8859-1 but is not valid UTF-8 by itself, so the title comes out right only if
  // the charset is honoured.
  serve(result_link("https://example.com/", "caf\xE9"), "text/html; charset=ISO-8859-1");
  const auto a = call("web_search", R"({"query":"ab"})");
  ASSERT_TRUE(a.success) << a.text;
  EXPECT_EQ(json(a)["results"][1]["content"][0]["title"], "caf\xC3\xA9");
}

TEST_F(WebSearch, ArgumentsAreReadAsTheRecord) {
  serve("");
  // The record can be given as an object or as an array by position. Unknown keys are skipped,
  // while a repeated key, a missing query or text after the closing brace is refused.
  struct Case {
    const char* arguments;
    const char* error;  // null: accepted
  } const cases[] = {
      {R"(["ab", null, ["x.org"]])", nullptr},
      {R"({"query":"ab","extra":{"nested":[1]}})", nullptr},
      {R"(["ab"])", "failed to parse function arguments: invalid length 1, expected struct WebSearchInput with 3 elements"},
      {R"({"query":"ab","query":"cd"})", "failed to parse function arguments: duplicate field `query`"},
      {R"({"allowed_domains":[]})", "failed to parse function arguments: missing field `query`"},
      {R"({"query":"ab"} x)", "failed to parse function arguments: trailing characters"},
      {R"({"query":7})", "failed to parse function arguments: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto a = call("web_search", c.arguments);
    if (c.error == nullptr) {
      EXPECT_TRUE(a.success) << c.arguments << ": " << a.text;
    } else {
      EXPECT_FALSE(a.success) << c.arguments;
      EXPECT_THAT(a.text, StartsWith(c.error)) << c.arguments;
      // The parser's position follows the message, so the start and the position are matched
      // separately.
      EXPECT_THAT(a.text, HasSubstr(" at line 1 column ")) << c.arguments;
      EXPECT_EQ(a.end_error(), a.text);
    }
  }
  // Text that is no JSON: the begin event has no arguments.
  const auto a = call("web_search", "not json");
  EXPECT_FALSE(a.success);
  ASSERT_EQ(a.begins.size(), 1u);
  // Unlike the refused cases above, there is no JSON value here to show in the event.
  EXPECT_FALSE(a.begins[0].invocation.arguments);
}

// Inherits json(), urls() and the cleared variables. The tests written for WebSearch do not run
// again under this name, because GoogleTest ties a test to the fixture it names.
class WebFetch : public WebSearch {};

TEST_F(WebFetch, TitlePromptOnAnHtmlPage) {
  // The tag name is matched in any case, the title is trimmed, and its entities are decoded:
  // "&amp;amp;" gives "&amp;".
  const std::string page = "<html><head><TITLE>\n A &amp;amp; B </title></head><body>text</body>";
  server.route("GET", "/page", FakeReply{.body = page, .content_type = "text/html; charset=utf-8"});
  const auto a = call("web_fetch", R"({"url":")" + server.url("/page") + R"(","prompt":"What is the Title?"})");
  ASSERT_TRUE(a.success) << a.text;
  const auto doc = json(a);
  EXPECT_EQ(doc["result"], "Fetched " + server.url("/page") + "\nTitle: A &amp; B");
  EXPECT_EQ(doc["code"], 200);
  EXPECT_EQ(doc["codeText"], "OK");
  EXPECT_EQ(doc["url"], server.url("/page"));
  // The page is plain ASCII, so the length of its decoded text equals its size on the wire.
  EXPECT_EQ(doc["bytes"], page.size());
  EXPECT_TRUE(doc["durationMs"].is_number_unsigned());
  // Walks the keys in their expected order; each must be found after the one before. The closing
  // quote and colon in the pattern keep "code" from matching "codeText".
  std::size_t at = 0;
  for (const char* key : {"\"bytes\": ", "\"code\": ", "\"codeText\": ", "\"result\": ", "\"durationMs\": ", "\"url\": "}) {
    const std::size_t next = a.text.find(key);
    ASSERT_NE(next, std::string::npos) << key;
    EXPECT_GT(next, at) << key;
    at = next;
  }
  ASSERT_EQ(a.ends.size(), 1u);
  EXPECT_EQ(a.ends[0].invocation.tool, "web_fetch");
}

TEST_F(WebFetch, StatusesAreReportedNotFailed) {
  // An HTTP error status is an answer for the model to read, not a failed call. 404 brings its
  // standard reason and 599, which has none, gives "Unknown".
  server.route("GET", "/missing", FakeReply{.status = 404, .body = "  gone  "});
  server.route("GET", "/odd", FakeReply{.status = 599, .body = "odd"});
  const auto missing = call("web_fetch", R"({"url":")" + server.url("/missing") + R"(","prompt":"summary"})");
  ASSERT_TRUE(missing.success) << missing.text;
  EXPECT_EQ(json(missing)["code"], 404);
  EXPECT_EQ(json(missing)["codeText"], "Not Found");
  // A summary prompt gives the trimmed text alone; the prompt "x" below is neither a title nor a
  // summary request, so it is repeated above a preview.
  EXPECT_EQ(json(missing)["result"], "Fetched " + server.url("/missing") + "\ngone");
  const auto odd = call("web_fetch", R"({"url":")" + server.url("/odd") + R"(","prompt":"x"})");
  ASSERT_TRUE(odd.success) << odd.text;
  EXPECT_EQ(json(odd)["codeText"], "Unknown");
  EXPECT_EQ(json(odd)["result"], "Fetched " + server.url("/odd") + "\nPrompt: x\nContent preview:\nodd");
}

// A page may not send the fetch on to this machine or its network, whatever
// the first URL was allowed to name.
TEST_F(WebFetch, RedirectsToLocalAddressesAreRefused) {
  // The same address may be fetched when the caller names it, as the other tests do, but not when
  // a redirect leads to it.
  const std::string loopback = server.url("/inside");
  server.route("GET", "/inside", FakeReply{.body = "secret"});
  server.route("GET", "/to-loopback", FakeReply{.status = 302, .headers = {{"Location", loopback}}});
  server.route("GET", "/to-localhost",
               FakeReply{.status = 301, .headers = {{"Location", "http://localhost:" + std::to_string(server.port()) + "/inside"}}});
  server.route("GET", "/to-metadata",
               FakeReply{.status = 307, .headers = {{"Location", "http://169.254.169.254/latest/meta-data/"}}});
  server.route("GET", "/to-private", FakeReply{.status = 302, .headers = {{"Location", "http://10.1.2.3/"}}});
  // A relative Location is resolved against the page's URL before the check, so it is refused
  // under its full address.
  server.route("GET", "/to-relative", FakeReply{.status = 302, .headers = {{"Location", "/inside"}}});
  const struct {
    const char* path;
    std::string target;
  } cases[] = {
      {"/to-loopback", loopback},
      {"/to-localhost", "http://localhost:" + std::to_string(server.port()) + "/inside"},
      {"/to-metadata", "http://169.254.169.254/latest/meta-data/"},
      {"/to-private", "http://10.1.2.3/"},
      {"/to-relative", loopback},
  };
  for (const auto& c : cases) {
    const auto a = call("web_fetch", R"({"url":")" + server.url(c.path) + R"(","prompt":"x"})");
    EXPECT_FALSE(a.success) << c.path;
    EXPECT_EQ(a.text, "redirect to a local or private address refused: " + c.target) << c.path;
    EXPECT_EQ(a.end_error(), a.text);
  }
  // The check has to come before the redirect is followed: a single request to /inside would mean
  // that the refusal came too late.
  EXPECT_EQ(server.request_count("/inside"), 0u);

  // The search endpoint may not send the search there either.
  server.route("GET", "/html/", FakeReply{.status = 302, .headers = {{"Location", loopback}}});
  const auto search = call("web_search", R"({"query":"ab"})");
  EXPECT_FALSE(search.success);
  EXPECT_EQ(search.text, "redirect to a local or private address refused: " + loopback);
  EXPECT_EQ(server.request_count("/inside"), 0u);
}

TEST_F(WebFetch, LinkLocalIsRefusedEvenWhenNamed) {
  // Link-local addresses get no exception for being named by the caller, unlike loopback. The http
  // URL has already been upgraded when the check runs, so the message shows https for both.
  for (const char* url : {"http://169.254.169.254/latest/meta-data/", "https://[fe80::1]/"}) {
    const auto a = call("web_fetch", std::string(R"({"url":")") + url + R"(","prompt":"x"})");
    EXPECT_FALSE(a.success) << url;
    EXPECT_THAT(a.text, StartsWith("request to a link-local address refused: https://")) << url;
  }
}

TEST_F(WebFetch, BodiesAreReadUpToFiveMebibytes) {
  // 5 MiB is 5242880 bytes. The first body passes it by 4096 bytes and the second, sent in chunks,
  // by 1 MiB; both are cut at the limit and still succeed, where agentic_search fails instead.
  server.route("GET", "/big", FakeReply{.body = std::string((5u << 20) + 4096, 'x')});
  server.route("GET", "/big-chunked", FakeReply{.body = std::string(6u << 20, 'y'), .chunk_size = 64 * 1024});
  for (const char* path : {"/big", "/big-chunked"}) {
    const auto a = call("web_fetch", R"({"url":")" + server.url(path) + R"(","prompt":"summarize"})");
    ASSERT_TRUE(a.success) << path << ": " << a.text;
    EXPECT_EQ(json(a)["bytes"], 5u << 20) << path;
  }
  // The 6 MiB of spaces push the second link past the limit, so just the first one is found.
  server.route("GET", "/html/", FakeReply{.body = result_link("https://a.example/", "A") + std::string(6u << 20, ' ') +
                                                   result_link("https://b.example/", "B"),
                                          .content_type = "text/html"});
  const auto search = call("web_search", R"({"query":"ab"})");
  ASSERT_TRUE(search.success) << search.text;
  EXPECT_EQ(urls(search), (std::vector<std::string>{"https://a.example/"}));
}

TEST_F(WebFetch, PageTextFollowsTheContentType) {
  // 0xE9 is one byte in windows-1252 and two in UTF-8, which makes the reported size one larger
  // than the body.
  const std::string html = "<p>caf\xE9</p>\n<p>two</p>";
  server.route("GET", "/latin", FakeReply{.body = html, .content_type = "text/html; charset=windows-1252"});
  server.route("GET", "/shouting", FakeReply{.body = "  " + html + "  ", .content_type = "TEXT/HTML"});
  server.route("GET", "/plain", FakeReply{.body = "\n\n  First line  \nsecond", .content_type = "text/plain"});
  const auto latin = json(call("web_fetch", R"({"url":")" + server.url("/latin") + R"(","prompt":"summary"})"));
  EXPECT_EQ(latin["result"], "Fetched " + server.url("/latin") + "\ncaf\xC3\xA9 two");
  EXPECT_EQ(latin["bytes"], html.size() + 1);  // the text's UTF-8 length
  const auto shouting = json(call("web_fetch", R"({"url":")" + server.url("/shouting") + R"(","prompt":"summary"})"));
  // Not "html" as written: only trimmed; no charset named: UTF-8, the bad byte U+FFFD.
  EXPECT_EQ(shouting["result"], "Fetched " + server.url("/shouting") + "\n<p>caf\xEF\xBF\xBD</p> <p>two</p>");
  const auto plain = json(call("web_fetch", R"({"url":")" + server.url("/plain") + R"(","prompt":"TITLE"})"));
  // Plain text has no title element, so its first line with text is used, trimmed.
  EXPECT_EQ(plain["result"], "Fetched " + server.url("/plain") + "\nTitle: First line");
}

TEST_F(WebFetch, UrlsThatCannotBeFetched) {
  // The three are refused for different reasons: no scheme, a scheme other than http or https, and
  // a port above 65535.
  struct Case {
    const char* url;
    const char* error;
  } const cases[] = {
      {"example.com/page", "relative URL without a base"},
      {"ftp://files.example/x", "'ftp://files.example/x' is not an absolute http or https URL"},
      {"https://h:99999/", "invalid port number"},
  };
  for (const auto& c : cases) {
    const auto a = call("web_fetch", std::string(R"({"url":")") + c.url + R"(","prompt":"x"})");
    EXPECT_FALSE(a.success) << c.url;
    EXPECT_EQ(a.text, c.error) << c.url;
  }
  // The arguments are parsed before the URL is looked at, so the missing prompt is reported and
  // not the bad URL.
  EXPECT_THAT(call("web_fetch", R"({"url":"x"})").text,
              StartsWith("failed to parse function arguments: missing field `prompt` at line 1 column "));
  EXPECT_THAT(call("web_fetch", R"(["u"])").text,
              StartsWith("failed to parse function arguments: invalid length 1, expected struct WebFetchInput with 2 elements"));
}

TEST_F(WebFetch, ANameTheWebHandlerDoesNotServe) {
  // The handler is called directly, without the router. It must outlive the coroutine started on
  // it, and does, since io.run() finishes the work within this scope.
  ordano::WebHandler handler(settings);
  ordano::ToolInvocation invocation{session, turn, nullptr, "c", "web_other", ordano::ToolPayload{ordano::ToolPayload::Function{"{}"}}};
  auto running = boost::asio::co_spawn(io, handler.handle(std::move(invocation)), boost::asio::use_future);
  // An io_context that has run out of work stays stopped, so restart() is needed before run() can
  // execute the new coroutine. The future is ready once run() returns.
  io.restart();
  io.run();
  const auto result = running.get();
  EXPECT_EQ(std::get<ordano::FunctionCallError>(result).text(), "unsupported web tool: web_other");

  ordano::ToolInvocation custom{session, turn, nullptr, "c", "web_fetch", ordano::ToolPayload{ordano::ToolPayload::Custom{"x"}}};
  // A payload of the wrong kind is refused before the begin event, so the session's event count
  // must not change.
  const std::size_t events = session->events().size();
  auto refused = boost::asio::co_spawn(io, handler.handle(std::move(custom)), boost::asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(std::get<ordano::FunctionCallError>(refused.get()).text(), "web_fetch handler received unsupported payload");
  EXPECT_EQ(session->events().size(), events);
}

TEST(WebHelpers, NormalizeFetchUrlUpgradesAllButLoopback) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"http://example.com/a?b#c", "https://example.com/a?b#c"},
      {"http://example.com:80/", "https://example.com/"},
      {"http://example.com:8080/", "https://example.com:8080/"},
      {"http://LOCALHOST:3/x", "http://localhost:3/x"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://127.0.0.2/", "https://127.0.0.2/"},
      {"https://example.com", "https://example.com/"},
      {"ftp://example.com/f", "ftp://example.com/f"},
  };
  for (const auto& c : cases) {
    const auto got = ordano::normalize_fetch_url(c.in);
    // Index 0 holds the URL and index 1 the error text.
    ASSERT_EQ(got.index(), 0u) << c.in << ": " << std::get<1>(got);
    EXPECT_EQ(std::get<0>(got), c.out) << c.in;
  }
}

TEST(WebHelpers, HostMatchesList) {
  // Just the host is compared, so an entry with a port does not match even when the URL has that
  // port. Entries that are empty after trimming and dropping dots match nothing, and a URL without
  // a host, such as mailto, matches no list.
  struct Case {
    const char* url;
    std::vector<std::string> list;
    bool match;
  } const cases[] = {
      {"https://example.com/", {"example.com"}, true},
      {"https://a.b.EXAMPLE.com/", {" .Example.Com "}, true},
      {"https://notexample.com/", {"example.com"}, false},
      {"https://example.com/", {"", "  ", "..."}, false},
      {"https://example.com/", {"example.com."}, false},
      {"https://example.com:8443/", {"example.com:8443"}, false},
      {"https://[::1]/", {"[::1]"}, true},
      {"not a url", {"example.com"}, false},
      {"mailto:a@example.com", {"example.com"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::host_matches_list(c.url, c.list), c.match) << c.url;
}

TEST(WebHelpers, PreviewCutsAtCharacters) {
  // Text of exactly the limit is returned whole, with no dots.
  const std::string exact(900, 'a');
  EXPECT_EQ(ordano::preview_text(exact, 900), exact);
  // 901 characters: the cut at 900 leaves a space at the end, which is trimmed before the dots are
  // added.
  std::string spaced(899, 'b');
  spaced += " c";
  EXPECT_EQ(ordano::preview_text(spaced, 900), std::string(899, 'b') + "...");
  // Five characters in ten bytes. The limit counts characters, so 3 keeps six bytes and 5 keeps
  // all of it.
  std::string wide;
  for (int i = 0; i < 5; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(ordano::preview_text(wide, 3), "\xC3\xA9\xC3\xA9\xC3\xA9...");
  EXPECT_EQ(ordano::preview_text(wide, 5), wide);
}

TEST(WebHelpers, SummaryForms) {
  const std::string body = "<title>T</title>";
  EXPECT_EQ(ordano::summarize_web_fetch("u", "Title?", "T", body, "text/html"), "Fetched u\nTitle: T");
  // An empty title element: the page text's first line.
  EXPECT_EQ(ordano::summarize_web_fetch("u", "title", "page words", "<title> </title>", "text/html"),
            "Fetched u\nTitle: page words");
  // With no title and no text line, the heading line remains with its newline.
  EXPECT_EQ(ordano::summarize_web_fetch("u", "title", " \n ", "", "text/plain"), "Fetched u\n");
  const std::string words = "one  two\nthree";
  EXPECT_EQ(ordano::summarize_web_fetch("u", "Summarize it", words, words, "text/plain"), "Fetched u\none two three");
  EXPECT_EQ(ordano::summarize_web_fetch("u", "Find X", words, words, "text/plain"),
            "Fetched u\nPrompt: Find X\nContent preview:\none two three");
}

TEST(WebHelpers, QuotedQueryEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"plain words", "\"plain words\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\r\nc", "\"a\\tb\\r\\nc\""},
      {"caf\xC3\xA9 e\xCC\x81", "\"caf\xC3\xA9 e\\u{301}\""},  // a combining mark is escaped
      {"\x01 \xC2\xA0 \xE2\x80\x8B", "\"\\u{1} \\u{a0} \\u{200b}\""},
      {"it's", "\"it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::quoted_query(c.in), c.out) << c.in;
  // The length is passed because a plain C string would end at the NUL.
  EXPECT_EQ(ordano::quoted_query(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(WebHelpers, LocalAddresses) {
  for (const char* local : {"127.0.0.1", "127.8.9.10", "localhost", "a.localhost", "[::1]", "::1", "0.0.0.0", "::",
                            "10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.64.0.1", "169.254.169.254",
                            "fe80::1", "[fe80::1%25eth0]", "fd00::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                            "64:ff9b::a9fe:a9fe"}) {
    EXPECT_TRUE(ordano::is_local_or_private_address(local)) << local;
  }
  for (const char* outside : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "example.com", "2001:db8::1", "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(ordano::is_local_or_private_address(outside)) << outside;
  }
  for (const char* link : {"169.254.0.1", "fe80::abcd", "[fe80::1]", "::ffff:169.254.169.254"}) {
    EXPECT_TRUE(ordano::is_link_local_address(link)) << link;
  }
  // Private but not link-local: the caller may name such an address, while a redirect to it is
  // refused.
  EXPECT_FALSE(ordano::is_link_local_address("10.0.0.1"));
}

}  // namespace
