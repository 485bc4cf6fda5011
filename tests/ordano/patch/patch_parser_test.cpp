// The patch format: envelopes, hunks, chunks and every error with its line.
#include <gtest/gtest.h>

#include "ordano/patch/patch_parser.h"

namespace {

using ordano::ApplyPatchArgs;
using ordano::ParseError;

// Gives the displayed error, or "ok" for text that parses, so that a case which wrongly succeeds
// fails with a readable difference.
std::string error_of(std::string_view text) {
  const auto r = ordano::parse_patch(text);
  if (const auto* e = std::get_if<ParseError>(&r)) return e->display();
  return "ok";
}

// Pins the exact wording and line number of each error.
TEST(PatchParser, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid patch: The last line of the patch must be '*** End Patch'"},
      {"*** Begin Patch", "invalid patch: The last line of the patch must be '*** End Patch'"},
      {"*** Begin Patch \nx\n*** End Patch", "invalid patch: The first line of the patch must be '*** Begin Patch'"},
      {"*** Begin Patch\n*** Add File: a\n*** Bogus\n*** End Patch",
       "invalid hunk at line 3, '*** Bogus' is not a valid hunk header. Valid hunk headers: '*** Add File: {path}', "
       "'*** Delete File: {path}', '*** Update File: {path}'"},
      {"*** Begin Patch\n*** Add File: a\n+x\n\n*** End Patch",
       "invalid hunk at line 4, '' is not a valid hunk header. Valid hunk headers: '*** Add File: {path}', '*** "
       "Delete File: {path}', '*** Update File: {path}'"},
      {"*** Begin Patch\n*** Update File: a\n*** End Patch", "invalid hunk at line 2, Update file hunk for path 'a' is empty"},
      {"*** Begin Patch\n*** Update File: a\n@@\n*** End Patch", "invalid hunk at line 4, Update hunk does not contain any lines"},
      {"*** Begin Patch\n*** Update File: a\n@@\n*** End of File\n*** End Patch",
       "invalid hunk at line 4, Update hunk does not contain any lines"},
      {"*** Begin Patch\n*** Update File: a\n@@x\n*** End Patch",
       "invalid hunk at line 4, Unexpected line found in update hunk: '@@x'. Every line should start with ' ' "
       "(context line), '+' (added line), or '-' (removed line)"},
      {"*** Begin Patch\n*** Update File: a\n-a\n+b\nbad\n*** End Patch",
       "invalid hunk at line 5, Expected update hunk to start with a @@ context marker, got: 'bad'"},
      {"<<EOF\n*** Begin Patch\n*** End Patch", "invalid patch: The first line of the patch must be '*** Begin Patch'"},
      {"<<EOF\n*** Begin Patch\n*** Bogus\n*** End Patch\nEOF",
       "invalid hunk at line 2, '*** Bogus' is not a valid hunk header. Valid hunk headers: '*** Add File: {path}', "
       "'*** Delete File: {path}', '*** Update File: {path}'"},
      {"<<EOF\n*** Begin Patch\nx\n*** End Patch\nEND",
       "invalid patch: The first line of the patch must be '*** Begin Patch'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// One patch full of tolerated sloppiness: CRLF endings, blank lines around it, indented headers
// and spaces after a path.
TEST(PatchParser, HunksAndChunks) {
  const auto r = ordano::parse_patch(
      "\n  *** Begin Patch\r\n  *** Add File: a.txt  \r\n+one\r\n+\r\n*** Delete File: gone\r\n"
      "*** Update File: u\r\n*** Move to:  moved\r\n\r\n ctx\r\n-old\r\n+new\r\n@@ \r\n x\r\n@@ fn main\r\n+tail\r\n"
      "*** End of File\r\n*** End Patch\r\n\n");
  ASSERT_TRUE(std::holds_alternative<ApplyPatchArgs>(r)) << error_of("");
  const auto& args = std::get<ApplyPatchArgs>(r);
  ASSERT_EQ(args.hunks.size(), 3u);
  // Each '+' line ends in a newline, so a bare '+' adds an empty line: "one\n" and then "\n".
  EXPECT_EQ(std::get<ordano::AddFileHunk>(args.hunks[0]), (ordano::AddFileHunk{"a.txt", "one\n\n"}));
  EXPECT_EQ(std::get<ordano::DeleteFileHunk>(args.hunks[1]).path, "gone");
  const auto& u = std::get<ordano::UpdateFileHunk>(args.hunks[2]);
  EXPECT_EQ(u.path, "u");
  // Only one space after the colon belongs to the marker. The second is kept as part of the path.
  EXPECT_EQ(u.move_to, " moved");
  ASSERT_EQ(u.chunks.size(), 3u);
  // The first chunk may leave out its @@ line and then has no context at all. The blank line
  // before it is skipped, and the context line goes into both lists.
  EXPECT_EQ(u.chunks[0], (ordano::UpdateFileChunk{std::nullopt, {"ctx", "old"}, {"ctx", "new"}, false}));
  // A marker with nothing after it gives an empty context string, which is not the same as no
  // marker.
  EXPECT_EQ(u.chunks[1], (ordano::UpdateFileChunk{std::string(), {"x"}, {"x"}, false}));
  // Only added lines, so there is nothing to look for before them. '*** End of File' sets the last
  // flag.
  EXPECT_EQ(u.chunks[2], (ordano::UpdateFileChunk{std::string("fn main"), {}, {"tail"}, true}));
  // The kept text is the cleaned one, without carriage returns or anything outside the envelope.
  EXPECT_EQ(args.patch_text.find('\r'), std::string::npos);
  EXPECT_TRUE(args.patch_text.starts_with("*** Begin Patch\n"));
  EXPECT_TRUE(args.patch_text.ends_with("*** End Patch"));
  EXPECT_FALSE(args.working_dir);
}

TEST(PatchParser, EnvelopesAndHeredocs) {
  // A patch without hunks is valid to the parser. Refusing it is left to the code that uses the
  // result.
  const auto empty = ordano::parse_patch("*** Begin Patch\n*** End Patch");
  ASSERT_TRUE(std::holds_alternative<ApplyPatchArgs>(empty));
  EXPECT_TRUE(std::get<ApplyPatchArgs>(empty).hunks.empty());
  // The delimiter may be bare or in either kind of quotes, while the closing line is always plain
  // EOF.
  for (const char* opener : {"<<EOF", "<<'EOF'", "<<\"EOF\""}) {
    const auto r = ordano::parse_patch(std::string(opener) + "\n*** Begin Patch\n*** Delete File: x\n*** End Patch\nEOF");
    ASSERT_TRUE(std::holds_alternative<ApplyPatchArgs>(r)) << opener;
    // The heredoc lines are gone from the kept text, so it can be parsed again as a plain patch.
    EXPECT_EQ(std::get<ApplyPatchArgs>(r).patch_text, "*** Begin Patch\n*** Delete File: x\n*** End Patch");
  }
  // A blank line between chunks is an empty context line of the first.
  const auto blank = ordano::parse_patch("*** Begin Patch\n*** Update File: a\n@@\n-a\n+b\n\n@@\n-c\n+d\n*** End Patch");
  ASSERT_TRUE(std::holds_alternative<ApplyPatchArgs>(blank));
  const auto& chunks = std::get<ordano::UpdateFileHunk>(std::get<ApplyPatchArgs>(blank).hunks[0]).chunks;
  ASSERT_EQ(chunks.size(), 2u);
  // The empty string means the file must have an empty line after "a" for this chunk to match.
  EXPECT_EQ(chunks[0].before_lines, (std::vector<std::string>{"a", ""}));
}

}  // namespace
