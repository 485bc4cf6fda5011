// A reviewer's answer as the text the session records and shows.
#include <gtest/gtest.h>

#include "ordano/review/review_format.h"

namespace {

using ordano::ReviewFinding;
using ordano::ReviewOutputEvent;

ReviewFinding finding(std::string title, std::string body, std::uint32_t start, std::uint32_t end) {
  ReviewFinding f;
  f.title = std::move(title);
  f.body = std::move(body);
  f.code_location.absolute_file_path = "/w/f.rs";
  f.code_location.line_range = {start, end};
  return f;
}

TEST(ReviewRender, Texts) {
  struct Case {
    const char* name;
    ReviewOutputEvent output;
    const char* text;
  };
  const Case cases[] = {
      {"nothing", {{}, "patch is correct", "  \n ", 0}, "Reviewer failed to output a response."},
      {"unicode blank", {{}, "", "\xC2\xA0\n\xE3\x80\x80", 0}, "Reviewer failed to output a response."},
      {"unicode-padded", {{}, "", "\xE3\x80\x80Looks fine.\xC2\xA0", 0}, "Looks fine."},
      {"explanation only", {{}, "", " Looks fine. ", 0}, "Looks fine."},
      {"one finding",
       {{finding("[P1] Fix x", "line one\r\nline two\n", 3, 5)}, "", "Bad.", 0},
       "Bad.\n\nReview comment:\n\n- [P1] Fix x \xE2\x80\x94 /w/f.rs:3-5\n  line one\n  line two"},
      {"findings alone",
       {{finding("[P2] A", "", 7, 7), finding("[P3] B", "b", 1, 2)}, "", "", 0},
       "Full review comments:\n\n- [P2] A \xE2\x80\x94 /w/f.rs:7-7\n\n- [P3] B \xE2\x80\x94 /w/f.rs:1-2\n  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ordano::review::render_review_output_text(c.output), c.text) << c.name;
  EXPECT_EQ(ordano::review::format_review_findings_block({finding("t", "x", 1, 1)}),
            "\nReview comment:\n\n- t \xE2\x80\x94 /w/f.rs:1-1\n  x");
}

}  // namespace
