// Locating chunks in file text, the new text, and the unified diff.
#include <gtest/gtest.h>

#include "ordano/patch/line_diff.h"
#include "ordano/patch/patch_apply.h"

namespace {

using ordano::UpdateFileChunk;

// Gives the new text or the error as one string, so a table row can expect either. The file name
// is fixed to f, which is why f appears in the expected messages.
std::string applied(std::string_view old_text, const std::vector<UpdateFileChunk>& chunks) {
  auto r = ordano::apply_chunks_to_text(old_text, "f", chunks);
  if (auto* e = std::get_if<ordano::ApplyPatchError>(&r)) return "error: " + e->display();
  return std::get<std::string>(r);
}

TEST(PatchApply, LocatesChunks) {
  struct Case {
    const char* name;
    const char* old_text;
    // In each chunk the order is: optional context line, old lines, new lines, and whether the old
    // lines must stand at the end of the file.
    std::vector<UpdateFileChunk> chunks;
    const char* expected;
  };
  const Case cases[] = {
      {"exact", "a\nb\nc\n", {{std::nullopt, {"b"}, {"B"}, false}}, "a\nB\nc\n"},
      {"trailing spaces", "a\nb  \nc\n", {{std::nullopt, {"b"}, {"B"}, false}}, "a\nB\nc\n"},
      {"indentation", "a\n    b\nc\n", {{std::nullopt, {"b"}, {"B"}, false}}, "a\nB\nc\n"},
      {"en dash", "x \xe2\x80\x93 y\n", {{std::nullopt, {"x - y"}, {"z"}, false}}, "z\n"},
      {"curly quotes", "say \xe2\x80\x9chi\xe2\x80\x9d\n", {{std::nullopt, {"say \"hi\""}, {"ok"}, false}}, "ok\n"},
      {"exact later beats fuzzy earlier", "  b\nb\n", {{std::nullopt, {"b"}, {"X"}, false}}, "  b\nX\n"},
      {"context moves the search", "b\nctx\nb\n", {{std::string("ctx"), {"b"}, {"X"}, false}}, "b\nctx\nX\n"},
      {"end of file", "b\nb\nb\n", {{std::nullopt, {"b"}, {"X"}, true}}, "b\nb\nX\n"},
      {"end of file only", "b\nc\n", {{std::nullopt, {"b"}, {"X"}, true}}, "error: Failed to find expected lines in f:\nb"},
      {"add only goes to the end", "a\nb\n", {{std::string("a"), {}, {"z"}, false}}, "a\nb\nz\n"},
      {"no final line break", "only", {{std::nullopt, {"only"}, {"new"}, false}}, "new\n"},
      {"trailing blank lost", "a\n\n", {{std::nullopt, {"a"}, {"b"}, false}}, "b\n"},
      {"crlf", "a\r\nb\r\n", {{std::nullopt, {"a"}, {"A"}, false}}, "A\nb\r\n"},
      {"two chunks", "1\n2\n3\n4\n", {{std::nullopt, {"1"}, {"one"}, false}, {std::nullopt, {"3"}, {"three"}, false}},
       "one\n2\nthree\n4\n"},
      {"out of order fails", "1\n2\n3\n", {{std::nullopt, {"3"}, {"c"}, false}, {std::nullopt, {"1"}, {"a"}, false}},
       "error: Failed to find expected lines in f:\n1"},
      {"missing context", "a\n", {{std::string("nope"), {"a"}, {"b"}, false}}, "error: Failed to find context 'nope' in f"},
      {"an append and a replacement", "a\nb\n", {{std::nullopt, {}, {"z"}, false}, {std::nullopt, {"b"}, {"B"}, false}},
       "a\nB\nz\n"},
      {"trailing empty old line dropped", "a\nb\n", {{std::nullopt, {"b", ""}, {"B", ""}, false}}, "a\nB\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(applied(c.old_text, c.chunks), c.expected) << c.name;
}

TEST(PatchApply, SeekSequenceBounds) {
  const std::vector<std::string_view> lines{"a", "b"};
  // An empty pattern matches right where the search starts, so the result is the start index.
  EXPECT_EQ(ordano::seek_sequence(lines, {}, 1, false), 1u);
  // A pattern longer than the text, or a start behind the last line, must give no match instead of
  // reading out of range.
  EXPECT_EQ(ordano::seek_sequence(lines, {"a", "b", "c"}, 0, false), std::nullopt);
  EXPECT_EQ(ordano::seek_sequence(lines, {"a"}, 2, false), std::nullopt);
  // With the end flag the search looks at the last place the pattern fits: 2 lines minus 1 is
  // index 1.
  EXPECT_EQ(ordano::seek_sequence(lines, {"b"}, 0, true), 1u);
}

TEST(LineDiff, UnifiedHunks) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + "\n";
  std::string changed = ten;
  changed.replace(changed.find("5\n"), 2, "five\n");
  EXPECT_EQ(ordano::unified_diff(ten, changed, 1), "@@ -4,3 +4,3 @@\n 4\n-5\n+five\n 6\n");
  EXPECT_EQ(ordano::unified_diff(ten, ten, 1), "");
  // An empty side is written as 0,0, and a count of 1 is left out, so the new side is just +1.
  EXPECT_EQ(ordano::unified_diff("", "a\n", 3), "@@ -0,0 +1 @@\n+a\n");
  // The line break is part of the line, so losing it alone counts as a change and brings the
  // marker.
  EXPECT_EQ(ordano::unified_diff("a\n", "a", 3), "@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n");
  // Changes two lines apart share one hunk at radius 1; further apart they do not.
  std::string two = ten;
  two.replace(two.find("3\n"), 2, "x\n");
  two.replace(two.find("6\n"), 2, "y\n");
  EXPECT_EQ(ordano::unified_diff(ten, two, 1), "@@ -2,6 +2,6 @@\n 2\n-3\n+x\n 4\n 5\n-6\n+y\n 7\n");
  std::string far = ten;
  far.replace(far.find("2\n"), 2, "x\n");
  far.replace(far.find("8\n"), 2, "y\n");
  EXPECT_EQ(ordano::unified_diff(ten, far, 1), "@@ -1,3 +1,3 @@\n 1\n-2\n+x\n 3\n@@ -7,3 +7,3 @@\n 7\n-8\n+y\n 9\n");
}

TEST(LineDiff, EditScriptRebuildsTheNewText) {
  const std::string a = "a\nb\nc\nd\ne\nf\n", b = "b\nx\nc\ne\nf\ng\n";
  const auto old_lines = ordano::split_lines_keeping_breaks(a), new_lines = ordano::split_lines_keeping_breaks(b);
  std::string rebuilt;
  std::size_t edits = 0;
  // Equal lines are taken from the old text and inserted ones from the new, so a right result
  // proves both indexes. Deletions add nothing and are only counted.
  for (const auto& op : ordano::diff_lines(old_lines, new_lines)) {
    if (op.tag == ordano::DiffTag::Equal) rebuilt += old_lines[op.old_index];
    if (op.tag == ordano::DiffTag::Insert) rebuilt += new_lines[op.new_index];
    if (op.tag != ordano::DiffTag::Equal) ++edits;
  }
  EXPECT_EQ(rebuilt, b);
  EXPECT_EQ(edits, 4u);  // -a +x -d +g, the shortest
}

}  // namespace
