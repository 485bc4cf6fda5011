// Formula dashboards as markdown: the sections each member gives, the
// fallbacks of members of the wrong type, and the raw block.
#include <gtest/gtest.h>

#include <string>

#include "app/workspace/context/dashboard_markdown.h"

namespace quenlor::app::context {
namespace {

// The kind is passed in lower case as strategy; the heading has it capitalised, while the id alpha
// stays as given.
const std::string kTitle = "# Strategy Dashboard: alpha\n\n";

TEST(DashboardMarkdown, TextThatIsNoJsonIsShownRaw) {
  // Text that does not parse goes between plain fences, without the json label, and unchanged.
  EXPECT_EQ(format_zir_data_as_markdown("", "strategy", "alpha"), kTitle + "## Raw Data\n```\n\n```\n");
  EXPECT_EQ(format_zir_data_as_markdown("{oops", "strategy", "alpha"), kTitle + "## Raw Data\n```\n{oops\n```\n");
}

TEST(DashboardMarkdown, SectionsByMember) {
  // A section depends on its member being present, even as null, while a value that is no object
  // at all gives none. A title of the wrong type shows as N/A, but a wrong column_name gives
  // Unknown and does not fall back to name; name is used only when column_name is absent. Metrics
  // that are not strings and columns that are not objects are skipped.
  const struct {
    const char* data;
    std::string sections;  // what stands between the title and the raw block
  } cases[] = {
      {"[1]", ""},
      {"\"text\"", ""},
      {R"({"config": null})", "## Dashboard Configuration\n\n"},
      {R"({"config": {"dashboard_title": 42, "description": "Daily scan"}})",
       "## Dashboard Configuration\n- **Title**: N/A\n- **Description**: Daily scan\n\n"},
      {R"({"chart_data": {"a": 1}})", "## Chart Data\n"},
      {R"({"chart_data": [1, {}]})", "## Chart Data\n### Chart 1 Configuration\n\n### Chart 2 Configuration\n\n"},
      {R"({"chart_data": [{"slice_name": "Equity", "form_data": {"viz_type": "line", "datasource": 7,
           "metrics": [1, "pnl", {}, "equity"]}}]})",
       "## Chart Data\n### Chart 1 Configuration\n- **Name**: Equity\n- **Visualization Type**: line\n"
       "- **Data Source**: N/A\n- **Metrics**: pnl, equity\n\n"},
      {R"({"chart_data": [{"form_data": {"metrics": "pnl"}}]})", "## Chart Data\n### Chart 1 Configuration\n\n"},
      {R"({"dataset_data": [{"columns": [{"column_name": 5, "name": "x", "type": "int"}, {"name": "x"}, 3]}]})",
       "## Dataset Information\n**Columns:**\n- Unknown (int)\n- x (unknown)\n\n"},
      {R"({"dataset_data": [{"name": 1, "columns": []}, {"name": "trades"}]})",
       "## Dataset Information\n### Unknown Dataset\n**Columns:**\n\n### trades\n\n"},
  };
  for (const auto& c : cases) {
    const std::string out = format_zir_data_as_markdown(c.data, "strategy", "alpha");
    // The json label on the fence shows that the input was parsed; everything before this position
    // is title and sections.
    const std::size_t raw = out.find("## Raw Data\n```json\n");
    ASSERT_NE(raw, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, raw), kTitle + c.sections) << c.data;
    EXPECT_TRUE(out.ends_with("\n```\n")) << out;
  }
}

TEST(DashboardMarkdown, TheRawBlockKeepsTheInputsMemberOrder) {
  // The member b stays ahead of a, 2.0 keeps its decimal, and an empty object stays on one line
  // within the two-space indent.
  EXPECT_EQ(format_zir_data_as_markdown(R"({"b": [1, {}], "a": {"z": 2.0, "y": null}})", "strategy", "alpha"),
            kTitle +
                "## Raw Data\n```json\n{\n  \"b\": [\n    1,\n    {}\n  ],\n  \"a\": {\n    \"z\": 2.0,\n    \"y\": null\n  }\n}"
                "\n```\n");
}

TEST(DashboardMarkdown, TheKindIsCapitalisedByFullUnicodeRules) {
  // One letter can become two: the German sharp s turns into SS, so the result is not a
  // byte-for-byte swap. A leading digit is left alone.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"strategy", "Strategy"}, {"", ""}, {"\xC3\x9F" "x", "SSx"}, {"\xC3\xA9lan", "\xC3\x89lan"}, {"9x", "9x"},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalize_first_letter(c.in), c.out) << c.in;
  // Without a kind the heading keeps both spaces around the gap.
  EXPECT_TRUE(format_zir_data_as_markdown("{}", "", "x").starts_with("#  Dashboard: x\n\n"));
}

}  // namespace
}  // namespace quenlor::app::context
