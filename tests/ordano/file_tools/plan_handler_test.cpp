// update_plan through its handler: the record sent unchanged as one
// "plan_update" event, and every refused argument text sending none.
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "file_tools_support.h"
#include "ordano/tools/builtin_tools.h"
#include "ordano/tools/handlers/plan_handler.h"

namespace {

using file_tools_test::Harness;

// Argument texts go through the handler and are judged on two sides: the answer it returns and the
// events the session holds afterwards. An accepted plan must add one event equal to what
// parse_update_plan_arguments makes of the same text, and a refused one must add none. One Harness
// serves all cases of a test, so its events pile up from case to case.
TEST(PlanTool, SendsThePlanAsOneEventAndAcknowledges) {
  Harness h;
  ordano::PlanHandler handler;
  // Several steps may be in progress at once, and an empty plan is accepted, as is a space after
  // the value.
  const std::string plans[] = {
      R"({"plan":[{"step":"read","status":"completed"},{"step":"write","status":"in_progress"}]})",
      R"({"explanation":"all at once","plan":[{"step":"a","status":"in_progress"},{"step":"b","status":"in_progress"},{"step":"c","status":"in_progress"}]})",
      R"({"plan":[]} )",
  };
  for (const auto& arguments : plans) {
    const auto before = h.events().size();
    const auto answer = h.call(handler, "update_plan", arguments);
    EXPECT_EQ(answer.text, "Plan updated");
    EXPECT_EQ(answer.success, true);
    // events() returns a copy, and the plan pointer below points into it, so it needs a name that
    // outlives the checks.
    const auto events = h.events();
    ASSERT_EQ(events.size(), before + 1) << arguments;
    const auto* plan = std::get_if<ordano::UpdatePlanArgs>(&events.back().msg.value);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(*plan, ordano::parse_update_plan_arguments(arguments));
    // The event carries the turn's sub_id, which the Harness sets.
    EXPECT_EQ(events.back().id, "turn-1");
  }
}

TEST(PlanTool, RefusedArgumentsSendNoEvent) {
  Harness h;
  ordano::PlanHandler handler;
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Unlike the grep_files record, this one refuses unknown keys.
  const Case cases[] = {
      {R"({"plan":[{"step":"a","status":"done"}]})", "failed to parse function arguments: unknown variant `done`"},
      {R"({"plan":[{"step":"a","status":"In_Progress"}]})",
       "failed to parse function arguments: unknown variant `In_Progress`"},
      {R"({"plan":[],"extra":1})", "failed to parse function arguments: unknown field `extra`"},
      {R"({"explanation":"x"})", "failed to parse function arguments: missing field `plan`"},
      {R"({"plan":[]}})", "failed to parse function arguments: trailing characters"},
      {"", "failed to parse function arguments: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    const auto answer = h.call(handler, "update_plan", c.arguments);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.text.substr(0, c.message.size()), c.message) << c.arguments << " gave " << answer.text;
  }
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("update_plan", Harness::custom("{}")))));
  EXPECT_EQ(custom.text, "update_plan handler received unsupported payload");
  // Checked once after every refusal, the custom payload included, since an event from any of them
  // would still be in the list.
  EXPECT_TRUE(h.events().empty());
  // The definition's description: three lines, each ended by a line feed.
  const auto& description = ordano::plan_tool().description;
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 3);
  EXPECT_TRUE(description.ends_with("\n"));
}

}  // namespace
