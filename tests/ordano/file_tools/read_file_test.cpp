// read_file through its handler: the argument checks in their order, slice
// windows, the line rules (line ends, the 500-byte cut, bad bytes) and the
// indentation walk with its floor, sibling and comment-header rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "file_tools_support.h"
#include "ordano/tools/handlers/read_file_handler.h"
#include "support/bounded_child.h"

namespace {

using file_tools_test::Harness;
using file_tools_test::quoted;

class ReadFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name, const std::string& bytes) {
    return h.folder.file(name, bytes).native();
  }
  file_tools_test::Answer read(const std::string& file, const std::string& more = "") {
    return h.call(handler, "read_file", "{\"file_path\":" + quoted(file) + more + "}");
  }
  Harness h;
  ordano::ReadFileHandler handler;
};

// Lines 1, 3, 6 and 7 at column 0, lines 2, 4 and 5 at column 4.
std::string seven_lines(const std::string& first = "fn a() {") {
  return first + "\n    one\nfn b() {\n    two\n    three\n}\nfn c() {}\n";
}

TEST_F(ReadFile, IndentationBlockStopsAtTheSecondFloorLineUnlessItIsAComment) {
  const auto plain = path("plain.rs", seven_lines());
  const auto commented = path("commented.rs", seven_lines("# c"));
  const std::string block = R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_levels":1})";
  EXPECT_EQ(read(plain, block).text, "L2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }");
  EXPECT_EQ(read(commented, block).text, "L1: # c\nL2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }");
  // Without the header rule the comment is the second floor line upwards.
  EXPECT_EQ(read(commented, R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_levels":1,"include_header":false})")
                .text,
            "L2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }");
  // Siblings cross floor-level lines: the whole file.
  EXPECT_EQ(read(plain, R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_levels":1,"include_siblings":true})")
                .text,
            "L1: fn a() {\nL2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }\nL7: fn c() {}");
  // No indentation object: anchor = offset, levels 0 (floor 0), cap = limit.
  EXPECT_EQ(read(plain, R"(,"offset":4,"mode":"indentation")").text,
            "L2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }");
  // The cap ends the walk, the upward step first.
  EXPECT_EQ(read(plain, R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_lines":3})").text,
            "L3: fn b() {\nL4:     two\nL5:     three");
}

TEST_F(ReadFile, IndentationFloorAndBlankLines) {
  // A tab counts 4 columns, so the tab line and the space lines are one
  // level: the floor (column 4) is met at line 3 and again at line 2.
  const auto nested = path("nested.py", "class A:\n    def f():\n\tx = 1\n        y = 2\n    def g():\n        z = 3\n");
  EXPECT_EQ(read(nested, R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_levels":1})").text,
            "L3: \tx = 1\nL4:         y = 2\nL5:     def g():\nL6:         z = 3");
  // Blank lines take the indentation above them and are trimmed at the ends.
  const auto blanks = path("blanks.txt", "\n  \nx\n   \n\n");
  EXPECT_EQ(read(blanks, R"(,"mode":"indentation","indentation":{"anchor_line":3,"include_siblings":true})").text,
            "L3: x");
  // A window of blank lines only is an empty answer, still a success.
  const auto only_blank = path("only.txt", "\n\u00a0\n\t\n");
  const auto empty = read(only_blank, R"(,"mode":"indentation","indentation":{"anchor_line":2})");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.success, true);
  // A cap of one line gives the anchor alone, blank or not.
  EXPECT_EQ(read(only_blank, R"(,"limit":1,"mode":"indentation","indentation":{"anchor_line":2})").text, "L2: \u00a0");
  EXPECT_EQ(read(only_blank, R"(,"mode":"indentation","indentation":{"anchor_line":2,"max_lines":1})").text,
            "L2: \u00a0");
}

TEST_F(ReadFile, SliceWindowsAndLineRules) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  const auto file = path("ten.txt", ten);
  EXPECT_EQ(read(file, R"(,"offset":5,"limit":2)").text, "L5: line 5\nL6: line 6");
  const auto three = path("three.txt", "a\nb\nc");
  EXPECT_EQ(read(three, R"(,"offset":3)").text, "L3: c");
  EXPECT_EQ(read(three, R"(,"offset":4)").text, "offset exceeds file length");
  // "\r\n" ends a line; a "\r" elsewhere stays.
  const auto windows = path("crlf.txt", "a\r\nb\rc\r\n\r\n");
  EXPECT_EQ(read(windows).text, "L1: a\nL2: b\rc\nL3: ");
  // 501 characters show 500; a cut inside a character drops it; bad bytes
  // show as U+FFFD and count their three bytes.
  const auto longer = path("long.txt", std::string(501, 'x') + "\n" + std::string(499, 'y') + "\xc3\xa9" + "\n" +
                                           std::string(498, 'z') + "\xff" + "\n");
  EXPECT_EQ(read(longer).text, "L1: " + std::string(500, 'x') + "\nL2: " + std::string(499, 'y') + "\nL3: " +
                                   std::string(498, 'z'));
  EXPECT_EQ(read(path("bad.txt", "a\xff" "b\n")).text, "L1: a\xef\xbf\xbd" "b");
  // A line longer than the read buffer is one line.
  const auto huge = path("huge.txt", std::string(20000, 'q') + "\nend");
  EXPECT_EQ(read(huge, R"(,"offset":2)").text, "L2: end");
}

// A line that spans read buffers ends like any other: the file ends after
// its last "\n", with no empty line after it, in both modes.
TEST_F(ReadFile, ALineLongerThanTheBufferAddsNoLineAtTheEnd) {
  const std::string longer(9000, 'q');
  const struct {
    std::string bytes;
    std::uint64_t lines;
  } cases[] = {
      {longer + "\n", 1},
      {longer + "\nend\n", 2},
      {"start\n" + longer + "\n", 2},
      {longer + "\r\n" + longer + "\n", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const auto file = path("long" + std::to_string(n++) + ".txt", c.bytes);
    const auto all = ordano::slice::read(file, 1, 100);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(all));
    EXPECT_EQ(std::get<std::vector<std::string>>(all).size(), c.lines);
    EXPECT_EQ(read(file, ",\"offset\":" + std::to_string(c.lines + 1)).text, "offset exceeds file length");
    EXPECT_EQ(read(file, ",\"mode\":\"indentation\",\"offset\":" + std::to_string(c.lines + 1)).text,
              "anchor_line exceeds file length");
  }
}

// A device that never ends (the model may name any absolute path) is
// refused instead of read for ever: in a child, so that a read that does
// not end cannot hold the test; the bound is generous.
TEST_F(ReadFile, ADeviceIsRefusedNotReadForEver) {
  for (const bool indentation : {false, true}) {
    SCOPED_TRACE(indentation ? "indentation" : "slice");
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] {
          const auto lines = indentation
                                 ? ordano::indentation::read_block("/dev/zero", 1, 10, ordano::IndentationArgs{})
                                 : ordano::slice::read("/dev/zero", 1, 10);
          const auto* failure = std::get_if<std::string>(&lines);
          return failure != nullptr ? *failure : std::string("lines");
        },
        {.seconds = 60});
    ASSERT_TRUE(run.finished) << "the read of /dev/zero did not end: " << run.failure;
    EXPECT_EQ(run.result, "failed to read file: not a regular file");
  }
  EXPECT_EQ(read("/dev/null").text, "failed to read file: not a regular file");
}

// A file without line ends is one line, of which only what is shown is
// kept: read in a child whose address space is bounded well below the
// file's size, both modes answer.
TEST_F(ReadFile, ALineWithoutEndCostsBoundedMemory) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const auto file = path("blob.bin", "abc");
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB, all but "abc" a hole of zero bytes
    ::close(fd);
  }
  const std::string shown = "L1: abc" + std::string(497, '\0');
  const std::uint64_t held = test_support::address_space_bytes_now();
  ASSERT_GT(held, 0u);
  for (const bool indentation : {false, true}) {
    SCOPED_TRACE(indentation ? "indentation" : "slice");
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] {
          const auto lines = indentation ? ordano::indentation::read_block(file, 1, 10, ordano::IndentationArgs{})
                                         : ordano::slice::read(file, 1, 10);
          const auto* got = std::get_if<std::vector<std::string>>(&lines);
          return std::string(got != nullptr && got->size() == 1 && got->front() == shown ? "shown" : "other");
        },
        {.address_space = held + (std::uint64_t{768} << 20), .seconds = 120});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result, "shown");
  }
  // A long line is still judged by what it starts with: a comment header,
  // an indented body.
  const auto commented = path("long.rs", seven_lines("# " + std::string(100000, 'c')));
  EXPECT_EQ(read(commented, R"(,"mode":"indentation","indentation":{"anchor_line":4,"max_levels":1})").text,
            "L1: # " + std::string(498, 'c') + "\nL2:     one\nL3: fn b() {\nL4:     two\nL5:     three\nL6: }");
}

// Indentation mode on a file of very many short lines (a large data file
// or log) keeps only the lines the block can reach, not a record of every
// line: in a child whose address space is bounded well below what records
// of all 64 Mi lines would take.
TEST_F(ReadFile, ManyShortLinesCostBoundedMemoryInIndentationMode) {
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const auto file = path("many.txt", "a\n" + std::string(std::size_t{64} << 20, '\n') + "z\n");
  const std::uint64_t held = test_support::address_space_bytes_now();
  ASSERT_GT(held, 0u);
  const test_support::BoundedRun run = test_support::run_bounded(
      [&] {
        const auto first = ordano::indentation::read_block(file, 1, 10, ordano::IndentationArgs{});
        const auto* got = std::get_if<std::vector<std::string>>(&first);
        if (got == nullptr || *got != std::vector<std::string>{"L1: a"}) return std::string("first line");
        // The last line: the whole file is still walked for its count.
        const auto last =
            ordano::indentation::read_block(file, (std::uint64_t{64} << 20) + 2, 10, ordano::IndentationArgs{});
        got = std::get_if<std::vector<std::string>>(&last);
        if (got == nullptr || *got != std::vector<std::string>{"L" + std::to_string((64 << 20) + 2) + ": z"}) {
          return std::string("last line");
        }
        const auto past =
            ordano::indentation::read_block(file, (std::uint64_t{64} << 20) + 3, 10, ordano::IndentationArgs{});
        const auto* failure = std::get_if<std::string>(&past);
        return failure != nullptr ? *failure : std::string("no failure past the end");
      },
      {.address_space = held + (std::uint64_t{768} << 20), .seconds = 120});
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, "anchor_line exceeds file length");

  // A blank line takes the indentation of the nearest line above it, also
  // when that line lies far above the block: anchored on blank line 21
  // (column 8 from line 1) one level up the floor is column 4, so "top" at
  // column 0 is outside and only blank lines remain.
  const auto deep = path("deep.py", "        deep\n" + std::string(20, '\n') + "top\n");
  EXPECT_EQ(read(deep, R"(,"mode":"indentation","limit":3,"indentation":{"anchor_line":21,"max_levels":1})").text, "");
  EXPECT_EQ(read(deep, R"(,"mode":"indentation","limit":3,"indentation":{"anchor_line":22})").text, "L22: top");

  // Reading only around the anchor gives the block the whole file gives,
  // for every anchor, cap and rule.
  std::string code;
  const char* shapes[] = {"fn a() {", "    x = 1", "", "\t# note", "        deep", "}", "// c", "    "};
  for (int i = 0; i < 60; ++i) code += std::string(shapes[(i * 7 + i / 5) % 8]) + "\n";
  const auto mixed = path("mixed.rs", code);
  const auto whole = ordano::indentation::collect_file_lines(mixed);
  ASSERT_TRUE(std::holds_alternative<ordano::indentation::FileLines>(whole));
  for (std::uint64_t anchor = 1; anchor <= 61; ++anchor) {
    for (const std::uint64_t cap : {1, 2, 3, 5, 8, 30, 100}) {
      for (const int rules : {0, 1, 2, 3}) {
        ordano::IndentationArgs options;
        options.max_levels = static_cast<std::uint64_t>(rules);
        options.include_siblings = rules == 2;
        options.include_header = rules != 1;
        SCOPED_TRACE("anchor " + std::to_string(anchor) + " cap " + std::to_string(cap) + " rules " +
                     std::to_string(rules));
        EXPECT_EQ(
            ordano::indentation::read_block(mixed, anchor, cap, options),
            ordano::indentation::block_of(std::get<ordano::indentation::FileLines>(whole), anchor, cap, cap, options));
      }
    }
  }
}

TEST_F(ReadFile, FailuresInTheirOrder) {
  const auto file = path("f.txt", "one\n");
  const auto empty = path("empty.txt", "");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const std::string f = "\"file_path\":" + quoted(file);
  const Case cases[] = {
      {"{" + f + ",\"offset\":0,\"limit\":0}", "offset must be a 1-indexed line number"},
      {"{" + f + ",\"limit\":0,\"file_path\":\"x\"}", "failed to parse function arguments: duplicate field `file_path` at line 1 column "},
      {"{\"file_path\":\"rel/f.txt\",\"limit\":0}", "limit must be greater than zero"},
      {"{\"file_path\":\"rel/f.txt\"}", "file_path must be an absolute path"},
      {"{" + f + ",\"mode\":\"indentation\",\"indentation\":{\"anchor_line\":0}}",
       "anchor_line must be a 1-indexed line number"},
      {"{" + f + ",\"mode\":\"indentation\",\"indentation\":{\"max_lines\":0}}", "max_lines must be greater than zero"},
      {"{" + f + ",\"mode\":\"indentation\",\"indentation\":{\"anchor_line\":2}}", "anchor_line exceeds file length"},
      {"{\"file_path\":" + quoted(empty) + ",\"mode\":\"indentation\"}", "anchor_line exceeds file length"},
      {"{\"file_path\":" + quoted(empty) + "}", "offset exceeds file length"},
      {"{\"file_path\":" + quoted(h.folder.path() / "none") + "}", "failed to read file: No such file or directory"},
      {"{\"file_path\":" + quoted(h.folder.path()) + "}", "failed to read file: Is a directory"},
      {"{" + f + ",\"mode\":\"Indentation\"}", "failed to parse function arguments: unknown variant `Indentation`"},
      {"", "failed to parse function arguments: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto answer = h.call(handler, "read_file", c.arguments);
    EXPECT_TRUE(answer.failed) << c.arguments;
    EXPECT_EQ(answer.text.substr(0, c.message.size()), c.message) << c.arguments;
  }
  const auto custom = file_tools_test::answer_of(h.loop.run(handler.handle(h.invocation("read_file", Harness::custom("x")))));
  EXPECT_EQ(custom.text, "read_file handler received unsupported payload");
}

}  // namespace
