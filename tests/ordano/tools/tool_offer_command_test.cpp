// `ordano tool specs` from outside: the tools array of a fresh agent home's
// turn, with feature switches and a refused feature name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct OfferRun {
  // Stays -1 when the pipe cannot be opened, so a test that asserts status 0 stops there.
  int status = -1;
  std::string out;
};

OfferRun run_offer(const std::string& flags) {
  // The process id keeps test processes that run side by side out of each other's home. Runs
  // within one process share the path, which is why it is removed at the end: the next run then
  // starts from an empty home.
  const auto home = std::filesystem::temp_directory_path() / ("ordano-tool-offer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  // stderr is dropped so that out holds just what the tool prints to stdout, which the tests parse
  // as JSON.
  const std::string command = "QUENLOR_HOME=" + home.string() + " " + ORDANO_TOOL + " tool specs " + flags + " 2>/dev/null";
  OfferRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the command and returns its wait status, which is 0 only for a normal exit
  // with code 0.
  run.status = ::pclose(pipe);
  std::filesystem::remove_all(home);
  return run;
}

// An entry without a name is listed by its type. Parsing throws on text that is not JSON, so the
// status is asserted before this is called.
std::vector<std::string> names(const std::string& out) {
  std::vector<std::string> result;
  for (const auto& tool : nlohmann::json::parse(out)) {
    result.push_back(tool.contains("name") ? tool["name"].get<std::string>() : tool["type"].get<std::string>());
  }
  return result;
}

TEST(ToolSpecsCommand, TheToolsArrayWithFeatureSwitches) {
  const OfferRun terminal = run_offer("--model zuz-5 --feature shell_tool --feature unified_exec --no-feature view_image_tool");
  ASSERT_EQ(terminal.status, 0);
  const auto all = names(terminal.out);
  // Stops the test before begin() + 6 could run past the end.
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 6),
            (std::vector<std::string>{"exec_command", "write_stdin", "list_mcp_resources",
                                      "list_mcp_resource_templates", "read_mcp_resource", "update_plan"}));
  const auto first = nlohmann::json::parse(terminal.out).at(0);
  EXPECT_EQ(first["type"], "function");
  EXPECT_EQ(first["strict"], false);

  const OfferRun searching = run_offer("--feature web_search_tool --feature web_search_request --no-feature shell_tool");
  ASSERT_EQ(searching.status, 0);
  int functions = 0;
  for (const auto& tool : nlohmann::json::parse(searching.out)) {
    EXPECT_NE(tool["type"], "web_search") << "the provider's search is not offered beside the function";
    // The empty default lets entries without a name go by uncounted instead of throwing.
    if (tool.value("name", "") == "web_search") ++functions;
  }
  EXPECT_EQ(functions, 1);

  EXPECT_NE(run_offer("--feature no_such_flag").status, 0);
  EXPECT_NE(run_offer("--model").status, 0);
}

}  // namespace
