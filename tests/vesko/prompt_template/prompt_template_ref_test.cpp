/*
 * Fixes the exact text of references to templates and models: a marker, the name, and for
 * templates a blank and the variables as compact JSON. The variables use an ordered JSON type, so
 * insertion order decides the output.
 */
#include "vesko/prompt_template_ref.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

TEST(PromptTemplateRef, NameBlankAndCompactVariablesInTheirOrder) {
  // Workspace comes before project, which sorting by name would reverse.
  Json vars = Json::object();
  vars["workspace_id"] = "w";
  vars["project_id"] = "p";
  vars["today"] = "2025-03-05";
  EXPECT_EQ(vesko::prompt_template_ref("agent/workspace_system", vars),
            R"(@@quenlor-template:agent/workspace_system {"workspace_id":"w","project_id":"p","today":"2025-03-05"})");
  EXPECT_EQ(vesko::prompt_template_ref("x", Json::object()), "@@quenlor-template:x {}");
}

TEST(PromptTemplateRef, TheNameGoesInVerbatimAndStringsAreQuotedOnce) {
  Json vars = Json::object();
  vars["code"] = "say \"hi\"\n\tend \xE2\x80\x94 ok";
  vars["n"] = 1.0;
  vars["list"] = Json::array({1, -2, nullptr, true});
  // The name's own trailing blank and the separator give two blanks before the brace. The dash
  // stays as raw UTF-8 bytes, while newline and tab are escaped.
  EXPECT_EQ(vesko::prompt_template_ref("  a b/\"c\" ", vars),
            "@@quenlor-template:  a b/\"c\"  "
            R"({"code":"say \"hi\"\n\tend )"
            "\xE2\x80\x94"
            R"( ok","n":1.0,"list":[1,-2,null,true]})");
  EXPECT_EQ(vesko::prompt_template_ref("", Json(nullptr)), "@@quenlor-template: null");
}

TEST(PromptTemplateRef, ModelsByAliasAndNumbersThatAreNotFinite) {
  EXPECT_EQ(vesko::model_ref("workspace-agent"), "@@quenlor-model:workspace-agent");
  Json vars = Json::object();
  vars["x"] = std::numeric_limits<double>::quiet_NaN();
  vars["y"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vesko::prompt_template_ref(vesko::templates::kTickerMetadata, vars),
            R"(@@quenlor-template:agent/ticker_metadata {"x":null,"y":null})");
}

// One bad string deep inside discards the whole set, including the valid "fine". 0xFF cannot occur
// in UTF-8, and E2 80 is a three-byte character cut short, so keys and values are both covered.
TEST(PromptTemplateRef, VariablesThatAreNotUtf8BecomeTheEmptyObject) {
  for (const bool in_key : {false, true}) {
    Json vars = Json::object();
    Json inner = Json::object();
    if (in_key) {
      inner["bad\xFF"] = 1;
    } else {
      inner["text"] = "cut \xE2\x80";
    }
    vars["outer"] = Json::array({Json("fine"), inner});
    EXPECT_EQ(vesko::prompt_template_ref("agent/x", vars), "@@quenlor-template:agent/x {}") << in_key;
  }
}

}  // namespace
