// Web-search actions: three known kinds and Other for everything else.
#include <gtest/gtest.h>

#include "ordano/records/web_search_action.h"
#include "record_rows.h"

namespace {

using ordano::WebSearchAction;
using record_rows::check_rows;
using record_rows::kSame;

// An unknown tag is not an error but becomes Other, and its members are dropped unchecked, so
// "url":5 passes under `other`. The same wrong type under a known action fails, as "query":5 under
// `search` does. The catch-all does not replace a missing tag.
TEST(WebSearchAction, ReadsAndWritesByTheRules) {
  // Names are matched by exact case, so `Search` becomes other. In JSON 1 stands for open_page and
  // 7, past the known actions, becomes other, but -1, 1.5 and true are errors. Since an action's
  // members are optional, ["search"] is complete, while ["search","q","extra"] has length 2 where
  // one value fits. ["scroll",1,2] shows that no length is enforced for an unknown action.
  check_rows<WebSearchAction>({
      {R"({"type":"search"})", R"({"type":"search"})"},
      {R"({"type":"search","query":null})", R"({"type":"search"})"},
      {R"({"type":"search","query":""})", R"({"type":"search","query":""})"},
      {R"({"query":"q","type":"search"})", R"({"type":"search","query":"q"})"},
      {R"({"type":"Search","query":"x"})", R"({"type":"other"})"},
      {R"({"type":"scroll","x":1})", R"({"type":"other"})"},
      {R"({"type":"other","query":"x","url":5})", R"({"type":"other"})"},
      {R"({"type":"open_page","url":"u","query":"q"})", R"({"type":"open_page","url":"u"})"},
      {R"({"type":"find_in_page","pattern":"p"})", R"({"type":"find_in_page","pattern":"p"})"},
      {R"({"pattern":"p","url":"u","type":"find_in_page"})", R"({"type":"find_in_page","url":"u","pattern":"p"})"},
      {R"({"url":"u"})", "error: missing field `type`"},
      {R"({"type":"search","type":"other"})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"type":"search","query":"a","query":"b"})", "error: duplicate field `query`", nullptr, nullptr},
      {R"({"type":"find_in_page","pattern":"a","pattern":null})", "error: duplicate field `pattern`", nullptr, nullptr},
      {R"({"type":"search","query":5})", "error: invalid type: integer `5`, expected a string"},
      {R"("search")", "error: invalid type: string \"search\", expected internally tagged enum WebSearchAction"},
      {"null", "error: invalid type: null, expected internally tagged enum WebSearchAction", kSame,
       "error: invalid type: unit value, expected internally tagged enum WebSearchAction"},
      {R"(["find_in_page","u","p"])", R"({"type":"find_in_page","url":"u","pattern":"p"})"},
      {R"(["search"])", R"({"type":"search"})"},
      {R"(["search","q","extra"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["scroll",1,2])", R"({"type":"other"})"},
      {"[]", "error: missing field `type`"},
      // Positions name the action in JSON, never in BSON.
      {R"({"type":1,"url":"u"})", R"({"type":"open_page","url":"u"})", kSame,
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":7})", R"({"type":"other"})", kSame, "error: invalid type: integer `7`, expected variant identifier"},
      {R"({"type":-1})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.5})", "error: invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"type":true})", "error: invalid type: boolean `true`, expected variant identifier"},
  });
}

TEST(WebSearchAction, DiagnosticTextNamesTheAction) {
  // A present optional member is wrapped in Some, which keeps it apart from an absent one.
  EXPECT_EQ(quenlor::codec::debug_text(WebSearchAction{WebSearchAction::Search{"q"}}), R"(Search { query: Some("q") })");
  // Both members are listed although url is absent; the JSON form would leave it out.
  EXPECT_EQ(quenlor::codec::debug_text(WebSearchAction{WebSearchAction::FindInPage{std::nullopt, "p"}}),
            R"(FindInPage { url: None, pattern: Some("p") })");
  // Other has no members and is printed without braces, so the tag it was read from cannot be seen
  // here.
  EXPECT_EQ(quenlor::codec::debug_text(WebSearchAction{WebSearchAction::Other{}}), "Other");
}

}  // namespace
