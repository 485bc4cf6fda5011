// `ordano prompts` end to end against a temporary agent home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

// Lists the prompts of a temporary home through a child process, first with none present and then
// with a single file, so the empty case must run before the file is written.
TEST(PromptsCommand, ListsTheHomesPrompts) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  auto run = test_support::run_tool(ORDANO_TOOL, {"prompts"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"custom_prompts", nlohmann::json::array()}}));

  const auto path = home.file("prompts/Review.MD", "---\ndescription: Review\n---\nLook at $1\n");
  run = test_support::run_tool(ORDANO_TOOL, {"prompts"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The name is the file name without its extension, which is accepted in upper case. The front
  // matter moves out of the content into `description`, `$1` stays unexpanded, and the hint that
  // was not given is null.
  EXPECT_EQ(nlohmann::json::parse(run.out),
            (nlohmann::json{{"custom_prompts",
                             {{{"name", "Review"},
                               {"path", path.native()},
                               {"content", "Look at $1\n"},
                               {"description", "Review"},
                               {"argument_hint", nullptr}}}}}));
  EXPECT_EQ(test_support::run_tool(ORDANO_TOOL, {"prompts", "extra"}).exit_code, 2);
}

}  // namespace
