// The scaffold of document bodies: the title heading, the one
// table-of-contents tag, and a second pass that changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "uimcp/book/doc_scaffold.h"

namespace {

using quenlor::uimcp::ensure_doc_scaffold;
using quenlor::uimcp::escape_html;

// Runs document bodies through ensure_doc_scaffold and compares the exact bytes that come back.
// The constant is the opening tag expected wherever the title is inserted as a heading. Each
// result is fed in again with the same title and must return unchanged, which matters because
// stored bodies pass through the scaffold again when saved. Further tests cover the escaping alone
// and concurrent calls.
const std::string kOpen = R"(<h1 dir="auto" style="text-align: center">)";

struct Case {
  const char* what;
  std::string title;
  std::string content;
  std::string expected;
};

TEST(DocScaffold, EachCaseAndItsSecondPass) {
  // An h1 anywhere, even unclosed, keeps the title from being inserted. The tag goes after a
  // leading heading that is closed, otherwise to the front. Blank content, a no-break space
  // included, is replaced by an empty paragraph.
  const std::vector<Case> cases = {
      {"empty", "A&B", "", kOpen + "A&amp;B</h1><toc></toc><p dir=\"auto\"></p>"},
      {"only the tag", "A&B", "<toc></toc>", kOpen + "A&amp;B</h1><toc></toc><p dir=\"auto\"></p>"},
      {"only white space", "t", " \n\t\u00a0", kOpen + "t</h1><toc></toc><p dir=\"auto\"></p>"},
      {"empty title and content", "", "", kOpen + "</h1><toc></toc><p dir=\"auto\"></p>"},
      {"title escaped, apostrophe kept", "a<b>&\"c' &lt;", "<p>x</p>",
       kOpen + "a&lt;b&gt;&amp;&quot;c' &amp;lt;</h1><toc></toc><p>x</p>"},
      {"leading heading", "ignored", "<h1>x</h1><p>y</p>", "<h1>x</h1><toc></toc><p>y</p>"},
      {"leading heading, upper case over lines", "t", "\n  <H1 class=\"c\">x\ny</H1 ><p>z</p>",
       "\n  <H1 class=\"c\">x\ny</H1 ><toc></toc><p>z</p>"},
      {"first closing tag ends the heading", "t", "<h1>a</h1><h1>b</h1>", "<h1>a</h1><toc></toc><h1>b</h1>"},
      {"heading later", "t", "<p>a</p><h1>b</h1>", "<toc></toc><p>a</p><h1>b</h1>"},
      {"heading never closed", "t", "<h1>open<p>x</p>", "<toc></toc><h1>open<p>x</p>"},
      {"h10 is no heading", "t", "<h10>z</h10>", kOpen + "t</h1><toc></toc><h10>z</h10>"},
      {"h1x is no heading", "t", "<h1x>z</h1x>", kOpen + "t</h1><toc></toc><h1x>z</h1x>"},
      {"tags of every spelling removed, tocx kept", "t", "<TOC id=\"1\"/><p>a</p></toc ><Toc>b</tOc><tocx></tocx>",
       kOpen + "t</h1><toc></toc><p>a</p>b<tocx></tocx>"},
      {"the tag moves after the heading", "t", "<toc></toc><h1>x</h1><toc></toc><p>y</p>",
       "<h1>x</h1><toc></toc><p>y</p>"},
      {"outer white space kept, title untrimmed", " t ", " <p>a</p>\n", kOpen + " t </h1><toc></toc> <p>a</p>\n"},
      {"bytes that are not UTF-8 kept", "t", "\xff<p>\xfe</p>", kOpen + "t</h1><toc></toc>\xff<p>\xfe</p>"},
  };
  for (const auto& c : cases) {
    // For the title "A&B" the first pass writes A&amp;B; the second must neither escape that again
    // nor add another heading or tag.
    const std::string once = ensure_doc_scaffold(c.title, c.content);
    EXPECT_EQ(once, c.expected) << c.what;
    EXPECT_EQ(ensure_doc_scaffold(c.title, once), once) << c.what << " (second pass)";
  }
}

// An ampersand is escaped even when it starts a reference, so &lt; becomes &amp;lt;. The
// apostrophe and é stay.
TEST(DocScaffold, EscapingChangesOnlyTheFourCharacters) {
  EXPECT_EQ(escape_html("&lt;x\"y'z>é"), "&amp;lt;x&quot;y'z&gt;é");
}

// In a process that runs just this test, these calls are the first, so any set-up done on first
// use is entered by several threads at once.
TEST(DocScaffold, FirstCallsFromManyThreadsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and no lock is needed.
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while threads run.
    threads.emplace_back([&, i] { results[i] = ensure_doc_scaffold("t", "<p>a</p><h1>b</h1>"); });
  }
  // Joining makes the results visible here, and destroying a thread that is still joinable would
  // end the process.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "<toc></toc><p>a</p><h1>b</h1>");
}

}  // namespace
