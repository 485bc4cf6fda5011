// Command summaries over a table of vectors and scripts.
#include <gtest/gtest.h>

#include "common/codec/record.h"
#include "ordano/shell/command_summary.h"

namespace {

using ordano::ParsedCommand;
using Words = std::vector<std::string>;

ParsedCommand read(std::string cmd, std::string name, std::string path) {
  return {ParsedCommand::Read{std::move(cmd), std::move(name), std::move(path)}};
}
ParsedCommand list(std::string cmd, std::optional<std::string> path) { return {ParsedCommand::ListFiles{std::move(cmd), path}}; }
ParsedCommand summary_search(std::string cmd, std::optional<std::string> query, std::optional<std::string> path) {
  return {ParsedCommand::Search{std::move(cmd), query, path}};
}
ParsedCommand unknown(std::string cmd) { return {ParsedCommand::Unknown{std::move(cmd)}}; }

TEST(CommandSummary, Table) {
  struct Case {
    Words command;
    std::vector<ParsedCommand> expected;
  };
  const auto lc = [](std::string script) { return Words{"bash", "-lc", std::move(script)}; };
  const Case cases[] = {
      {{}, {unknown("")}},
      {{"cat", "foo.txt"}, {read("cat foo.txt", "foo.txt", "foo.txt")}},
      {{"cat", "--", "foo.txt"}, {read("cat -- foo.txt", "foo.txt", "foo.txt")}},
      {{"cat", "a", "b"}, {unknown("cat a b")}},
      {{"cat", "-n", "foo"}, {unknown("cat -n foo")}},
      {{"sed", "-n", "10,20p", "src/lib.rs"}, {read("sed -n 10,20p src/lib.rs", "lib.rs", "src/lib.rs")}},
      {{"sed", "-n", "10,20q", "f"}, {unknown("sed -n 10,20q f")}},
      {{"sed", "-n", "1,2,3p", "f"}, {unknown("sed -n 1,2,3p f")}},
      {{"head", "-n", "50", "f"}, {read("head -n 50 f", "f", "f")}},
      {{"head", "-n50", "f"}, {read("head -n50 f", "f", "f")}},
      {{"head", "f"}, {read("head f", "f", "f")}},
      {{"head", "-5", "f"}, {unknown("head -5 f")}},
      {{"tail", "-n", "+10", "f"}, {read("tail -n +10 f", "f", "f")}},
      {{"tail", "-n+10", "f"}, {read("tail -n+10 f", "f", "f")}},
      {{"head", "-n", "", "f"}, {read("head -n '' f", "f", "f")}},
      {{"tail", "-n", "", "f"}, {unknown("tail -n '' f")}},
      {{"ls", "-la", "--color", "auto", "dir"}, {list("ls -la --color auto dir", "dir")}},
      {{"ls", "-la"}, {list("ls -la", std::nullopt)}},
      {{"rg", "--files", "src/foo"}, {summary_search("rg --files src/foo", std::nullopt, "foo")}},
      {{"rg", "-n", "needle", "dir/sub"}, {summary_search("rg -n needle dir/sub", "needle", "sub")}},
      {{"fd", "main"}, {summary_search("fd main", "main", std::nullopt)}},
      {{"fd", "./main"}, {summary_search("fd ./main", std::nullopt, "main")}},
      {{"fd", "."}, {summary_search("fd .", std::nullopt, ".")}},
      {{"find", ".", "-name", "*.rs"}, {summary_search("find . -name '*.rs'", "*.rs", ".")}},
      {{"find", "-name", "foo"}, {summary_search("find -name foo", "foo", "foo")}},
      {{"yes", "|", "rm", "file"}, {unknown("rm file")}},
      {lc("cd src && cat main.rs"), {read("cat main.rs", "main.rs", "src/main.rs")}},
      {lc("cat a.txt | wc -l"), {read("cat a.txt", "a.txt", "a.txt")}},
      {lc("nl -ba f | sed -n 1,40p"), {read("nl -ba f | sed -n 1,40p", "f", "f")}},
      {lc("cat 'my notes.md'"), {read("cat 'my notes.md'", "my notes.md", "my notes.md")}},
      {lc("ls > out"), {unknown("ls > out")}},
      {lc("(ls)"), {unknown("(ls)")}},
      {lc("wc -l"), {unknown("wc -l")}},
      {lc("cd dir"), {}},
      {{"echo", "hi", "&&", "cat", "f"}, {read("cat f", "f", "f")}},
      {{"true"}, {unknown("true")}},
      {{"cat", "a", ";", "cat", "a"}, {read("cat a", "a", "a")}},
      {{"cd", "dir"}, {}},
      {{"pwsh", "-Command", "Get-ChildItem x"}, {unknown("Get-ChildItem x")}},
      {{"cat", std::string("a\0b", 3)}, {read("<command included NUL byte>", std::string("a\0b", 3), std::string("a\0b", 3))}},
  };
  for (const auto& c : cases) {
    const auto got = ordano::parse_command(c.command);
    ASSERT_EQ(got.size(), c.expected.size()) << ordano::shell_join(c.command);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], c.expected[i]) << ordano::shell_join(c.command) << " -> " << quenlor::codec::to_json_text(got[i]);
    }
  }
}

TEST(CommandSummary, Paths) {
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case shown[] = {{"a/b/src/", "b"}, {"src/dist", "src/dist"}, {".", "."}, {"/", ""}, {"a\\b\\c.rs", "c.rs"}};
  for (const auto& c : shown) EXPECT_EQ(ordano::short_display_path(c.path), c.shown) << c.path;
  EXPECT_EQ(ordano::join_paths("src", "main.rs"), "src/main.rs");
  EXPECT_EQ(ordano::join_paths("src/", "main.rs"), "src/main.rs");
  EXPECT_EQ(ordano::join_paths("src", "/abs"), "/abs");
  EXPECT_EQ(ordano::join_paths("src", "C:\\x"), "C:\\x");
  EXPECT_EQ(ordano::join_paths("", "f"), "f");
}

}  // namespace
