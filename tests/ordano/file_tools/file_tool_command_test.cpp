// `ordano tool call` from outside reaching the file, plan and test tools
// through the router, with an agent home of its own.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using ::testing::HasSubstr;

// Every test writes files into a temporary workspace, runs the command named by ORDANO_TOOL and
// checks its exit code and standard output. The call method puts "tool call" before the given
// arguments and the workspace as --cwd after them, so a test names just the tool, its JSON and its
// flags.
class FileToolCommand : public ::testing::Test {
 protected:
  test_support::ToolRun call(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "call"});
    args.push_back("--cwd");
    args.push_back(workspace.string());
    return test_support::run_tool(ORDANO_TOOL, args);
  }
  // Adds quotes without escaping, so the path must hold no character that JSON escapes.
  static std::string json_path(const std::filesystem::path& path) { return "\"" + path.native() + "\""; }

  // Must stay the first member: home and workspace are made from it, and env then reads home.
  // Members are initialised in the order they are declared.
  test_support::TempFolder folder;
  const std::filesystem::path home = folder.folder("home");
  const std::filesystem::path workspace = folder.folder("ws");
  test_support::ScopedEnv env{"QUENLOR_HOME", home.string()};
};

TEST_F(FileToolCommand, ReadFileListDirAndThePlanAnswerThroughTheRouter) {
  const auto file = folder.file("ws/notes.txt", "first\nsecond\n");
  auto r = call({"read_file", "{\"file_path\":" + json_path(file) + ",\"offset\":2}", "--experimental", "read_file"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"output":{"type":"function_call_output","call_id":"call-1","output":"L2: second"}})" "\n");

  r = call({"list_dir", "{\"dir_path\":" + json_path(workspace) + "}", "--experimental", "list_dir"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Inside the raw string \n is a backslash and an n, as the line feed appears escaped in the
  // printed JSON.
  EXPECT_THAT(r.out, HasSubstr(R"("output":"Absolute path: )" + workspace.native() + R"(\nnotes.txt")"));

  r = call({"update_plan", R"({"plan":[{"step":"a","status":"pending"}]})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The event's line comes before the output's line, each ended by a real line feed.
  EXPECT_EQ(r.out,
            R"({"id":"tool","msg":{"type":"plan_update","explanation":null,"plan":[{"step":"a","status":"pending"}]}})"
            "\n"
            R"({"output":{"type":"function_call_output","call_id":"call-1","output":"Plan updated"}})"
            "\n");
}

TEST_F(FileToolCommand, ViewImageGrepAndTestSyncAnswerThroughTheRouter) {
  folder.file("ws/notes.txt", "a needle\n");
  auto r = call({"view_image", R"({"path":"notes.txt"})", "--feature", "view_image_tool"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The argument was relative, but the event carries the path joined to the workspace.
  EXPECT_EQ(r.out, R"({"id":"tool","msg":{"type":"view_image_tool_call","call_id":"call-1","path":")" +
                       (workspace / "notes.txt").native() +
                       R"("}})" "\n"
                       R"({"output":{"type":"function_call_output","call_id":"call-1","output":"attached local image path"}})"
                       "\n");

  r = call({"grep_files", R"({"pattern":"needle"})", "--experimental", "grep_files"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("output":")" + (workspace / "notes.txt").native() + "\""));

  // With one participant this single call fills the barrier, so no second caller is needed.
  r = call({"test_sync_tool", R"({"barrier":{"id":"solo","participants":1}})", "--experimental", "test_sync_tool"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("output":"ok")"));
}

}  // namespace
