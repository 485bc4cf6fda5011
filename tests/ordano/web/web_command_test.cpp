// `ordano web` and the web tools through `ordano tool call`, from outside:
// the built program on saved pages and against a fake page on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the built program and checks its exit code, output and error text. Pages are written into a
// temporary folder by page(), whose returned path goes on the command line; the last test uses a
// fake server instead. Exit code 0 means an answer, 1 a failure while working and 2 a wrong
// command line.
class WebCommand : public ::testing::Test {
 protected:
  std::string page(const std::string& name, const std::string& html) {
    const auto path = folder.path() / name;
    // Binary mode keeps bytes such as 0xFF and the newlines as given. The temporary stream is
    // closed at the end of this statement, so the file is complete before its path is used.
    std::ofstream(path, std::ios::binary) << html;
    return path.string();
  }
  test_support::TempFolder folder;
};

TEST_F(WebCommand, TextAndHitsOfASavedPage) {
  const auto text = test_support::run_tool(ORDANO_TOOL, {"web", "text", page("p.html", "<h1>A &amp; B</h1>\n<p>c\xFF</p>")});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The newline between the tags becomes one space, and the stray 0xFF becomes U+FFFD, the three
  // bytes EF BF BD.
  EXPECT_EQ(text.out, "A & B c\xEF\xBF\xBD\n");

  const auto results = page("r.html", R"(<a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fx.org%2F">X "q"</a>)");
  const auto hits = test_support::run_tool(ORDANO_TOOL, {"web", "hits", results});
  ASSERT_EQ(hits.exit_code, 0) << hits.err;
  // The target is taken out of the redirect's uddg parameter and percent-decoded, and the quotes
  // in the title are escaped for JSON.
  EXPECT_EQ(hits.out, R"([{"title":"X \"q\"","url":"https://x.org/"}])" "\n");

  const auto generic = test_support::run_tool(
      ORDANO_TOOL, {"web", "hits", page("g.html", R"(<a href="https://a.example/">A</a><a href="#">B</a>)")});
  // With no result__a link on the page, the generic link scan answers; the "#" link gives no hit.
  EXPECT_EQ(generic.out, R"([{"title":"A","url":"https://a.example/"}])" "\n");
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"web", "hits", page("e.html", "")}).out, "[]\n");
}

TEST_F(WebCommand, FailuresAndUsage) {
  const auto missing = test_support::run_tool(ORDANO_TOOL, {"web", "text", (folder.path() / "none.html").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("none.html"));
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
  // An unknown subcommand and a missing path are both usage errors, told apart from the unreadable
  // file above by the code.
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"web", "links", "x"}).exit_code, 2);
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"web", "text"}).exit_code, 2);
}

TEST_F(WebCommand, ToolCallReachesTheWebHandlers) {
  quenlor::testing::FakeHttpServer server;
  server.route("GET", "/page", {.body = "<title>Local page</title><p>body</p>", .content_type = "text/html"});
  test_support::ScopedEnv home("QUENLOR_HOME", folder.folder("home").string());
  // The word title in the prompt selects the "Title:" form of the answer checked below.
  const std::string args = R"({"url":")" + server.url("/page") + R"(","prompt":"title"})";
  const auto r = test_support::run_tool(
      ORDANO_TOOL, {"tool", "call", "web_fetch", args, "--feature", "web_fetch_tool", "--cwd", folder.path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(R"({"id":"tool","msg":{"type":"mcp_tool_call_begin","call_id":"call-1","invocation":{"server":"native","tool":"web_fetch")"));
  EXPECT_THAT(r.out, HasSubstr(R"("type":"mcp_tool_call_end")"));
  EXPECT_THAT(r.out, HasSubstr(R"(Title: Local page)"));
  EXPECT_THAT(r.out, HasSubstr(R"({"output":{"type":"function_call_output","call_id":"call-1")"));

  // Without the feature the tool set has no web_fetch.
  const auto off = test_support::run_tool(ORDANO_TOOL, {"tool", "call", "web_fetch", args, "--cwd", folder.path().string()});
  EXPECT_THAT(off.out, HasSubstr("unsupported call: web_fetch"));
  // The one request is from the first run; the run without the feature must not touch the page.
  EXPECT_EQ(server.request_count("/page"), 1u);
}

}  // namespace
