// The tool set: exact lookup, the "Calling tool" line, the errors and their
// causes, and definitions passed through whatever the entry's case.
#include <gtest/gtest.h>

#include "../llm_support.h"
#include "support/captured_log.h"

namespace {

using llm::ToolSet;
using llm::ToolSetError;
using llm_test::TestTool;
using llm_test::ToolLog;

// The failed lookup returns an error value that carries the name asked for; it wraps no other
// error, so source() is null, and the "Calling tool" line is not written for a tool that was not
// found.
TEST(ToolSet, AnEmptySetFindsNothingAndLogsNothing) {
  CapturedLog log;
  const ToolSet tools;
  EXPECT_EQ(tools.get("x"), nullptr);
  auto outcome = llm_test::run(tools.call("lookup", R"({"a":1})"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), ToolSetError::Kind::ToolNotFoundError);
  EXPECT_EQ(outcome.error().display(), "ToolNotFoundError: lookup");
  EXPECT_EQ(outcome.error().debug(), R"(ToolNotFoundError("lookup"))");
  EXPECT_EQ(outcome.error().source(), nullptr);
  EXPECT_FALSE(log.has("Calling tool"));
}

TEST(ToolSet, LookupIsExactAndTheArgumentsAreLoggedAsOneString) {
  CapturedLog log;
  auto record = std::make_shared<ToolLog>();
  ToolSet tools;
  tools.add(std::make_unique<TestTool>("Calc", TestTool::Answer::Echo, "", record));
  EXPECT_NE(tools.get("Calc"), nullptr);
  // A different case or one trailing space is enough to miss, so names are neither folded nor
  // trimmed.
  EXPECT_EQ(tools.get("calc"), nullptr);
  EXPECT_EQ(tools.get("Calc "), nullptr);
  auto outcome = llm_test::run(tools.call("Calc", R"({"a": 1})"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), R"({"a": 1})") << "the tool gets the text unchanged";
  // The set owns the tool, so the test reads what reached it through the shared record.
  EXPECT_EQ(record->all(), (std::vector<std::string>{R"(call Calc {"a": 1})"}));
  const auto lines = log.containing("Calling tool Calc");
  ASSERT_EQ(lines.size(), 1u);
  // In this raw string the backslashes are real characters: the log writes the line break as
  // backslash and n, and the arguments as one quoted string with its inner quotes escaped.
  EXPECT_NE(lines[0].find(R"(Calling tool Calc with args:\n"{\"a\": 1}")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("target=lorvic"), std::string::npos);
}

TEST(ToolSet, AFailingToolIsWrappedTwiceDownToItsOwnError) {
  ToolSet tools;
  tools.add(std::make_unique<TestTool>("bad", TestTool::Answer::Fail, "disk full", std::make_shared<ToolLog>()));
  auto outcome = llm_test::run(tools.call("bad", "{}"));
  ASSERT_FALSE(outcome.ok());
  const ToolSetError& error = outcome.error();
  // One prefix comes from the set's error and one from the tool's error inside it, followed by the
  // text of the innermost error.
  EXPECT_EQ(error.display(), "ToolCallError: ToolCallError: disk full");
  ASSERT_NE(error.tool_error(), nullptr);
  EXPECT_EQ(error.source(), error.tool_error());
  const llm::DynError* own = error.tool_error()->source();
  ASSERT_NE(own, nullptr);
  // The cast shows that the concrete type survives both wrappers, not just its text.
  EXPECT_NE(dynamic_cast<const llm::TextError*>(own), nullptr);
  EXPECT_EQ(own->display(), "disk full");
  EXPECT_EQ(error.debug(), R"(ToolCallError(ToolCallError("disk full")))");
}

TEST(ToolType, DefinitionIsWhatTheToolAnswersInEitherCase) {
  for (const auto which : {llm::ToolType::Case::Plain, llm::ToolType::Case::Alternate}) {
    ToolSet tools;
    auto record = std::make_shared<ToolLog>();
    tools.add(std::make_unique<TestTool>("t", TestTool::Answer::Output, "", record), which);
    const llm::ToolDefinition definition = llm_test::run(tools.get("t")->definition("hi"));
    EXPECT_EQ(definition.name, "t");
    EXPECT_EQ(definition.description, "about hi");
    EXPECT_EQ(definition.parameters.text(), R"({"type":"object","properties":{}})");
    // The single entry shows that asking for a definition does not run the tool.
    EXPECT_EQ(record->all(), (std::vector<std::string>{"define t hi"}));
  }
}

}  // namespace
