// list_dir through its handler: the walk order and its window, depth, type
// marks, the sort key against the shown name, and the failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "file_tools_support.h"
#include "ordano/tools/handlers/list_dir_handler.h"

namespace {

using file_tools_test::Harness;
using file_tools_test::quoted;

class ListDir : public ::testing::Test {
 protected:
  // b, a/{x,y}, c
  std::filesystem::path tree() {
    const auto root = h.folder.folder("tree");
    h.folder.file("tree/b", "");
    h.folder.file("tree/a/x", "");
    h.folder.file("tree/a/y", "");
    h.folder.file("tree/c", "");
    return root;
  }
  file_tools_test::Answer list(const std::filesystem::path& dir, const std::string& more = "") {
    return h.call(handler, "list_dir", "{\"dir_path\":" + quoted(dir.native()) + more + "}");
  }
  Harness h;
  ordano::ListDirHandler handler;
};

TEST_F(ListDir, WindowsOfTheWalkOrder) {
  const auto root = tree();
  const std::string head = "Absolute path: " + root.native() + "\n";
  struct Case {
    std::string more;
    std::string lines;
  };
  const Case cases[] = {
      {"", "a/\n  x\n  y\nb\nc"},
      // The walk order is a, b, c, a/x, a/y.
      {",\"limit\":2", "a/\nb\nMore than 2 entries found"},
      {",\"depth\":1", "a/\nb\nc"},
      // The window is sorted after it is cut: y without its parent.
      {",\"offset\":5", "  y"},
      // c and a/x, sorted: the child before the sibling.
      {",\"offset\":3,\"limit\":2", "  x\nc\nMore than 2 entries found"},
  };
  for (const auto& c : cases) {
    const auto answer = list(root, c.more);
    EXPECT_EQ(answer.text, head + c.lines) << c.more;
    EXPECT_EQ(answer.success, true);
  }
  EXPECT_EQ(list(root, ",\"offset\":6").text, "offset exceeds directory entry count");
  // An empty directory shows its header whatever the offset.
  const auto empty = h.folder.folder("empty");
  EXPECT_EQ(list(empty, ",\"offset\":9").text, "Absolute path: " + empty.native());
}

TEST_F(ListDir, KindsNamesAndSortKeys) {
  const auto root = h.folder.folder("kinds");
  h.folder.file("kinds/a/x", "");
  h.folder.file("kinds/a-b", "");
  std::filesystem::create_directory_symlink(root / "a", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  h.folder.file("kinds/bad-\xff", "");
  h.folder.file("kinds/" + std::string(200, 'e') + "\xc3\xa9", "");
  // "a-b" sorts before "a/x" (the hyphen's byte is below the slash's), so
  // with a window of a, a-b and a/x the sibling lands between a and x.
  EXPECT_EQ(list(root).text, "Absolute path: " + root.native() + "\na/\na-b\n  x\nbad-\xef\xbf\xbd\n" +
                                 std::string(200, 'e') + "\xc3\xa9\nlink@\npipe?");
  // A name is cut to 500 bytes at a character boundary.
  const std::string component = "x" + std::string(498, 'n') + "\xc3\xa9" + "tail";
  EXPECT_EQ(ordano::format_entry_component(component), "x" + std::string(498, 'n'));
  EXPECT_EQ(ordano::format_entry_name("a\\b"), "a/b");
}

TEST_F(ListDir, Failures) {
  const auto root = tree();
  struct Case {
    std::string arguments;
    std::string message;
  };
  const std::string d = "\"dir_path\":" + quoted(root.native());
  const Case cases[] = {
      {"{" + d + ",\"offset\":0,\"limit\":0}", "offset must be a 1-indexed entry number"},
      {"{" + d + ",\"limit\":0,\"depth\":0}", "limit must be greater than zero"},
      {"{\"dir_path\":\"rel\",\"depth\":0}", "depth must be greater than zero"},
      {"{\"dir_path\":\"rel\"}", "dir_path must be an absolute path"},
      // The positional form: path and offset 0, the rest defaulted.
      {"[" + quoted(root.native()) + ",0]", "offset must be a 1-indexed entry number"},
      {"{" + d + ",\"limit\":null}", "failed to parse function arguments: invalid type: null"},
      {"{\"dir_path\":" + quoted((root / "none").native()) + "}", "failed to read directory: No such file or directory"},
      {"{\"dir_path\":" + quoted((root / "b").native()) + "}", "failed to read directory: Not a directory"},
  };
  for (const auto& c : cases) {
    const auto answer = h.call(handler, "list_dir", c.arguments);
    EXPECT_TRUE(answer.failed) << c.arguments;
    EXPECT_EQ(answer.text.substr(0, c.message.size()), c.message) << c.arguments << " gave " << answer.text;
  }
  if (::geteuid() != 0) {
    // A subdirectory the walk cannot read fails the whole call.
    ASSERT_EQ(::chmod((root / "a").c_str(), 0), 0);
    EXPECT_EQ(list(root).text, "failed to read directory: Permission denied");
    EXPECT_EQ(list(root, ",\"depth\":1").text, "Absolute path: " + root.native() + "\na/\nb\nc");
    ::chmod((root / "a").c_str(), 0700);
  }
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("list_dir", Harness::custom("x")))));
  EXPECT_EQ(custom.text, "list_dir handler received unsupported payload");
}

}  // namespace
