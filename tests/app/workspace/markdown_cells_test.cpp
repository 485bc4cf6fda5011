// Table cells of the agent's markdown: escaping, the general form of any
// JSON value, and the forms by column type.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/workspace/context/markdown_cells.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app::context {
namespace {

using codec::JsonValue;

JsonValue j(const char* text) { return codec::read_json_text<JsonValue>(text); }

TEST(MarkdownCells, EscapingDoublesBackslashesBeforeMarkingBarsAndKeepsOneLine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\\|", "\\\\\\|"},  // the added backslash is not doubled again
      {"a|b", "a\\|b"},
      {"line one\nline two\r\nend", "line one line two  end"},
      {"   ", ""},
      {"\xC2\xA0 x \xE3\x80\x80", "x"},  // Unicode white space trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(escape_markdown_text(c.in), c.out) << c.in;
}

TEST(MarkdownCells, TheGeneralFormOfEachJsonValue) {
  const struct {
    const char* value;
    std::string out;
  } cases[] = {
      {"null", ""},
      {"true", "true"},
      {"42", "42"},
      {"-7", "-7"},
      {"2.0", "2.0"},
      {"0.1", "0.1"},
      {"1e300", "1e300"},
      {"\" a|b \"", "a\\|b"},
      // Only the first four elements count; empty texts are dropped.
      {"[1, \"\", null, true, 5]", "1, true"},
      // An element's escape is escaped again.
      {"[\"a|b\"]", "a\\\\\\|b"},
      {"{\"b\": \"x|y\"}", "{\"b\":\"x\\|y\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringify_markdown_value(j(c.value)), c.out) << c.value;
}

TEST(MarkdownCells, ColumnTypesChooseTheirFormForTheirJsonType) {
  const struct {
    std::optional<std::string> value;  // nothing: the item has no such member
    std::string type;
    std::string out;
  } cases[] = {
      {"1234.5", "currency", "$1234.50"},
      {"-3", "currency", "$-3.00"},
      {"\"12\"", "currency", "12"},  // a text takes the general form
      {"1.234", "percentage", "+1.23%"},
      {"-0.5", "percentage_gradient", "-0.50%"},
      {"0", "percentage", "+0.00%"},
      {"42", "number", "42"},
      {"42.5", "number", "42.50"},
      {"0.1", "number", "0.10"},
      {"1500", "number", "1.5K"},
      {"-2500000", "number", "-2.5M"},
      {"3200000000", "number", "3.2B"},
      {"999950", "number", "1000.0K"},  // rounds up, keeps its suffix
      {"\"2024-03-01T09:30:00Z\"", "date", "2024-03-01"},
      {"\" 2024-03-01 \"", "date", "2024-03-01"},
      {"\"2024-03-01t09:30\"", "date", "2024-03-01t09:30"},
      {"20240301", "date", "20240301"},
      {"1234.5", "Currency", "1234.5"},  // type names are exact
      {"null", "currency", ""},
      {std::nullopt, "number", ""},
      {std::nullopt, "text", ""},
  };
  for (const auto& c : cases) {
    const std::optional<JsonValue> value = c.value ? std::optional<JsonValue>(j(c.value->c_str())) : std::nullopt;
    EXPECT_EQ(format_watchlist_value(value ? &*value : nullptr, c.type), c.out)
        << c.value.value_or("<absent>") << " as " << c.type;
  }
}

TEST(MarkdownCells, DecimalsRoundTheExactValueTiesToEven) {
  EXPECT_EQ(fixed_decimals(0.125, 2), "0.12");  // an exact tie goes to the even digit
  EXPECT_EQ(fixed_decimals(0.375, 2), "0.38");
  EXPECT_EQ(fixed_decimals(2.675, 2), "2.67");  // just below 2.675 as a double
  EXPECT_EQ(fixed_decimals(1e21, 1), "1000000000000000000000.0");
  EXPECT_EQ(fixed_decimals(-1.5, 0), "-2");
}

}  // namespace
}  // namespace quenlor::app::context
