// Code reviews: the request and its target, the reviewer's result with its
// findings, the end-of-review payload, and the reading of a reviewer's free
// text.
#include <gtest/gtest.h>

#include <string>

#include "ordano/records/review.h"
#include "record_rows.h"

namespace record_rows {
// A specialization must be declared before the first use that would instantiate the trait, so both
// stand above every check_rows call on these types, in the namespace of the trait itself.
template <>
struct WidensFloats<ordano::ReviewOutputEvent> : std::true_type {};
// The event holds a ReviewOutputEvent with the same f32 scores, but a trait does not carry over
// from a member to the type around it, so it needs its own entry.
template <>
struct WidensFloats<ordano::ExitedReviewModeEvent> : std::true_type {};
}  // namespace record_rows

namespace review_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// The order is part of the contract: it is the order in the error text and also the numbering of
// the tags, from uncommittedChanges as 0 to custom as 3.
constexpr const char* kTags = "expected one of `uncommittedChanges`, `baseBranch`, `commit`, `custom`";

std::string with_tags(const char* head) { return std::string(head) + kTags; }

TEST(ReviewRequest, TargetsAndHints) {
  // Kept in named strings because the rows take c_str() pointers, which must stay valid during the
  // check.
  const std::string base_branch = with_tags("error: unknown variant `BaseBranch`, ");
  const std::string snake = with_tags("error: unknown variant `base_branch`, ");
  const std::string variant_name = with_tags("error: unknown variant `UncommittedChanges`, ");
  // An empty hint is kept and written, while a null hint is dropped. A commit's title works the
  // other way and is written as null when absent. Custom instructions keep their outer spaces. As
  // a JSON number, 2 picks commit and 3 picks custom, 4 is out of range, and -1 is refused as a
  // wrong type, not as a bad index. In the array form an optional field must still have its place:
  // commit with only a sha fails with length 1, though the object form accepts it.
  check_rows<ReviewRequest>({
      {R"({"target":{"type":"uncommittedChanges"}})", R"({"target":{"type":"uncommittedChanges"}})"},
      {R"({"target":{"branch":"main","type":"uncommittedChanges","x":1}})", R"({"target":{"type":"uncommittedChanges"}})"},
      {R"({"target":{"branch":"main","type":"baseBranch"},"user_facing_hint":""})",
       R"({"target":{"type":"baseBranch","branch":"main"},"user_facing_hint":""})"},
      {R"({"target":{"type":"commit","sha":"abc"},"user_facing_hint":null})",
       R"({"target":{"type":"commit","sha":"abc","title":null}})"},
      {R"({"target":{"type":"commit","sha":"abc","title":"Fix"}})",
       R"({"target":{"type":"commit","sha":"abc","title":"Fix"}})"},
      {R"({"target":{"type":"commit","title":"Fix"}})", "error: missing field `sha`"},
      {R"({"target":{"type":"custom","instructions":" look "}})",
       R"({"target":{"type":"custom","instructions":" look "}})"},
      {R"({"target":{"type":"custom"}})", "error: missing field `instructions`"},
      {R"({"target":{"type":"BaseBranch","branch":"main"}})", base_branch.c_str()},
      {R"({"target":{"type":"base_branch","branch":"main"}})", snake.c_str()},
      {R"({"target":{"type":"UncommittedChanges"}})", variant_name.c_str()},
      // Positions name targets in JSON only.
      {R"({"target":{"type":2,"sha":"abc"}})", R"({"target":{"type":"commit","sha":"abc","title":null}})", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"target":{"type":3,"instructions":"i"}})", R"({"target":{"type":"custom","instructions":"i"}})", kSame,
       "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"target":{"type":4}})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4", kSame,
       "error: invalid type: integer `4`, expected variant identifier"},
      {R"({"target":{"type":-1}})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"target":{"type":true}})", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"({"target":{"sha":"abc"}})", "error: missing field `type`"},
      {R"({"target":{"type":"custom","type":"custom"}})", "error: duplicate field `type`", nullptr, nullptr},
      {R"({"target":"custom"})", "error: invalid type: string \"custom\", expected internally tagged enum ReviewTarget"},
      {R"({"user_facing_hint":"h"})", "error: missing field `target`"},
      {R"({"target":{"type":"custom","instructions":"i"},"target":{"type":"custom","instructions":"j"}})",
       "error: duplicate field `target`", nullptr, nullptr},
      {R"({"target":{"type":"custom","instructions":"i"},"user_facing_hint":5})",
       "error: invalid type: integer `5`, expected a string"},
      // Positional forms: the tag then every field; both request elements.
      {R"([["commit","abc",null],"h"])", R"({"target":{"type":"commit","sha":"abc","title":null},"user_facing_hint":"h"})"},
      {R"([["commit","abc"],null])", "error: invalid length 1, expected struct variant ReviewTarget::Commit with 2 elements"},
      {R"([["baseBranch"],null])", "error: invalid length 0, expected struct variant ReviewTarget::BaseBranch with 1 element"},
      {R"([["baseBranch","a","b"],null])", "error: invalid length 2, expected 1 element in sequence"},
      {R"([["uncommittedChanges","x"],null])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"([[],null])", "error: missing field `type`"},
      {R"([["custom","i"]])", "error: invalid length 1, expected struct ReviewRequest with 2 elements"},
      {R"([["custom","i"],null,1])", "error: invalid length 3, expected 2 elements in sequence",
       "error: invalid length 3, expected fewer elements in array"},
      {"null", "error: invalid type: null, expected struct ReviewRequest", kSame,
       "error: invalid type: unit value, expected struct ReviewRequest"},
  });
}

// The line range runs backwards, from 9 to 3, and is still accepted and written back, so the
// reader does not compare the two ends. The score 0.75 is exact in binary and 0.8 is not, which
// the float test relies on. The text must stay on one line, since later tests compute error
// columns from its size.
constexpr const char* kResult =
    R"({"findings":[{"title":"[P1] Off by one","body":"The loop *skips* the last bar.","confidence_score":0.8,"priority":1,"code_location":{"absolute_file_path":"/w/s.zir","line_range":{"start":9,"end":3}}}],"overall_correctness":"patch is incorrect","overall_explanation":"One bug.","overall_confidence_score":0.75})";

TEST(ReviewOutputEvent, EveryKeyIsRequired) {
  // The members are pasted into a single finding as they are, so they need commas between them and
  // none at the end. That is why loc is appended last.
  const auto finding = [](const std::string& members) {
    return R"({"findings":[{)" + members +
           R"(}],"overall_correctness":"c","overall_explanation":"e","overall_confidence_score":1})";
  };
  const std::string loc = R"("code_location":{"absolute_file_path":"/f","line_range":{"start":1,"end":2}})";
  const std::string no_priority = finding(R"("title":"t","body":"b","confidence_score":1,)" + loc);
  const std::string null_priority = finding(R"("title":"t","body":"b","confidence_score":1,"priority":null,)" + loc);
  // A whole number written as a float is still refused for an integer field, although the scores
  // accept integers.
  const std::string float_priority = finding(R"("title":"t","body":"b","confidence_score":1,"priority":1.0,)" + loc);
  // The priority has no range check beyond i32: 7 is read and written back.
  const std::string odd_priority = finding(R"("title":"t","body":"b","confidence_score":1,"priority":7,)" + loc);
  const std::string negative_line = finding(
      R"("title":"t","body":"b","confidence_score":1,"priority":1,"code_location":{"absolute_file_path":"/f","line_range":{"start":-1,"end":2}})");
  const std::string string_score = finding(R"("title":"t","body":"b","confidence_score":"1","priority":1,)" + loc);
  // Both body and code_location are absent, and the error names body, the first of them in field
  // order.
  const std::string two_missing = finding(R"("title":"t","confidence_score":1,"priority":1)");
  // Scores given as the integer 1 come back as 1.0, so the expected text differs from the input in
  // more than its priority.
  const std::string written_odd =
      R"({"findings":[{"title":"t","body":"b","confidence_score":1.0,"priority":7,"code_location":{"absolute_file_path":"/f","line_range":{"start":1,"end":2}}}],"overall_correctness":"c","overall_explanation":"e","overall_confidence_score":1.0})";
  // This reader is the strict one: a missing or null priority is an error here, whereas
  // review_output_from_text fills it in. Unknown keys are ignored, and empty texts and an empty
  // list of findings are valid.
  check_rows<ReviewOutputEvent>({
      {kResult, kResult},
      {R"({"findings":[],"overall_correctness":"","overall_explanation":"","overall_confidence_score":0,"extra":{"a":[1]}})",
       R"({"findings":[],"overall_correctness":"","overall_explanation":"","overall_confidence_score":0.0})"},
      {no_priority.c_str(), "error: missing field `priority`"},
      {null_priority.c_str(), "error: invalid type: null, expected i32", kSame,
       "error: invalid type: unit value, expected i32"},
      {float_priority.c_str(), "error: invalid type: floating point `1.0`, expected i32"},
      {odd_priority.c_str(), written_odd.c_str()},
      {negative_line.c_str(), "error: invalid value: integer `-1`, expected u32"},
      {string_score.c_str(), "error: invalid type: string \"1\", expected f32"},
      {two_missing.c_str(), "error: missing field `body`"},
      {R"({"overall_correctness":"c","overall_explanation":"e","overall_confidence_score":1})",
       "error: missing field `findings`"},
      {R"({"findings":{},"overall_correctness":"c","overall_explanation":"e","overall_confidence_score":1})",
       "error: invalid type: map, expected a sequence"},
      {R"([[],"c","e"])", "error: invalid length 3, expected struct ReviewOutputEvent with 4 elements"},
      {R"([[],"c","e",1,2])", "error: invalid length 5, expected 4 elements in sequence",
       "error: invalid length 5, expected fewer elements in array"},
  });
}

TEST(ExitedReviewModeEvent, TheResultIsAlwaysWritten) {
  const std::string with_result = std::string(R"({"review_output":)") + kResult + "}";
  // The key may be missing on input but is always present on output. The array form is stricter:
  // null is accepted as the element, an empty array is not.
  check_rows<ExitedReviewModeEvent>({
      {"{}", R"({"review_output":null})"},
      {R"({"review_output":null})", R"({"review_output":null})"},
      {with_result.c_str(), with_result.c_str()},
      {"[null]", R"({"review_output":null})"},
      {"[]", "error: invalid length 0, expected struct ExitedReviewModeEvent with 1 element"},
      {"[null,null]", "error: invalid length 2, expected 1 element in sequence",
       "error: invalid length 2, expected fewer elements in array"},
      {R"("x")", "error: invalid type: string \"x\", expected struct ExitedReviewModeEvent"},
  });
  // The tag is written as the first member of the event's own object, not as a wrapper around it.
  EXPECT_EQ(quenlor::codec::to_tagged_json_text("type", ExitedReviewModeEvent::event_tag, ExitedReviewModeEvent{}),
            R"({"type":"exited_review_mode","review_output":null})");
}

TEST(ReviewOutputEvent, ScoresKeepTheirFloatValue) {
  const ReviewOutputEvent result = quenlor::codec::read_json_text<ReviewOutputEvent>(kResult);
  // Compared with a float literal, because the double 0.8 is a different number and would not be
  // equal.
  EXPECT_EQ(result.findings.at(0).confidence_score, 0.8f);
  EXPECT_EQ(quenlor::codec::read_json_text<ReviewOutputEvent>(quenlor::codec::to_json_text(result)), result);
  const std::string value = quenlor::codec::to_json_text(quenlor::codec::to_json_value(result));
  // Written straight to text, the score is 0.8. As a JSON value it is widened to a double, which
  // shows the digits of the nearest float. Searching for the text instead of comparing the whole
  // output leaves the other members out of this check.
  EXPECT_NE(value.find(R"("confidence_score":0.800000011920929)"), std::string::npos) << value;
  // Every float fits a double exactly, so the widening loses nothing and the two results are
  // equal.
  EXPECT_EQ(quenlor::codec::read_bson<ReviewOutputEvent>(quenlor::codec::to_bson(result)), result);
}

TEST(ReviewFromText, WholeThenSliceThenProse) {
  // The whole text is not JSON, but the part from the first opening brace to the last closing
  // brace is, and so the fence and the prose around it fall away.
  const std::string fenced = std::string("Here is my review.\n```json\n") + kResult + "\n```\nThanks.";
  // The first opening brace belongs to the prose, so the slice starts too early and does not
  // parse. No later brace is tried.
  const std::string stray = std::string("Look at {this first. ") + kResult;
  // The mirror case: the slice runs to the last closing brace and takes in the words after the
  // result.
  const std::string after = std::string(kResult) + " and } more";
  struct Case {
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {kResult, true},
      {std::string("\n\n  ") + kResult + "\n", true},
      {fenced, true},
      {stray, false},
      {after, false},
      {"", false},
      {"The patch looks fine.", false},
      {"} before {", false},
  };
  // Prose is kept whole and unchanged as the explanation, with no findings, an empty verdict and a
  // score of 0. An empty answer goes the same way, as does a text whose only closing brace stands
  // before its opening one.
  for (const Case& c : cases) {
    const ReviewOutputEvent result = review_output_from_text(c.text);
    if (c.parsed) {
      EXPECT_EQ(result.overall_correctness, "patch is incorrect") << c.text;
      EXPECT_EQ(result.findings.size(), 1u) << c.text;
    } else {
      EXPECT_TRUE(result.findings.empty()) << c.text;
      EXPECT_EQ(result.overall_correctness, "") << c.text;
      EXPECT_EQ(result.overall_explanation, c.text);
      EXPECT_EQ(result.overall_confidence_score, 0.0f);
    }
  }
}

TEST(ReviewFromText, TheDirectReaderWordsItsFailuresInOnePass) {
  // Returns the word read when nothing is thrown, so a text that parses against expectation shows
  // up as a plain mismatch.
  const auto failure = [](std::string_view text) {
    try {
      parse_review_output(text);
      return std::string("read");
    } catch (const quenlor::codec::CodecError& error) {
      return error.message();
    }
  };
  // Column 0 means that no character was read at all.
  EXPECT_EQ(failure(""), "EOF while parsing a value at line 1 column 0");
  // The direct reader does not look past a code fence. Finding the result inside other text is
  // left to review_output_from_text.
  EXPECT_EQ(failure("```json"), "expected value at line 1 column 1");
  // Column 3 is the closing quote: the value is read to its end before its type is refused.
  EXPECT_EQ(failure("\"x\""), "invalid type: string \"x\", expected struct ReviewOutputEvent at line 1 column 3");
  // The table test words the same input as an invalid length of 5. Here the surplus element is
  // reported as trailing characters, and the elements are not counted.
  EXPECT_EQ(failure(R"([[],"c","e",1,2])"), "trailing characters at line 1 column 16");
  EXPECT_EQ(failure(R"([[],"c","e"])"),
            "invalid length 3, expected struct ReviewOutputEvent with 4 elements at line 1 column 12");
  // With n characters in the result, the space is at column n + 1 and the o at n + 2.
  EXPECT_EQ(failure(std::string(kResult) + " ok"), "trailing characters at line 1 column " +
                                                       std::to_string(std::string(kResult).size() + 2));
}

TEST(ReviewFromText, AnAnswerOverTheCapIsTakenAsProse) {
  // A valid result padded past the cap is not parsed at all.
  std::string padded = std::string(kResult) + std::string(kMaxReviewTextBytes, ' ');
  const ReviewOutputEvent result = review_output_from_text(padded);
  EXPECT_TRUE(result.findings.empty());
  // The cap stops the parsing but does not shorten the prose, so the full text is still there to
  // show.
  EXPECT_EQ(result.overall_explanation.size(), padded.size());
  // At the cap it still is.
  padded.resize(kMaxReviewTextBytes);
  // The resize removed only trailing spaces, so the result is whole again and the text is exactly
  // as long as the cap allows. This needs kResult itself to be shorter than the cap.
  EXPECT_EQ(review_output_from_text(padded).findings.size(), 1u);
}

// The reviewer may leave a finding's priority out or give it as null when
// it cannot tell; the finding then takes the priority its title's tag names
// ("[P2] ..."), or the lowest one without a tag, instead of the whole answer
// being shown as text.
TEST(ReviewFromText, AFindingWithoutAPriorityTakesItFromItsTitle) {
  // The priority argument is a complete member with its own trailing comma, or empty to leave the
  // key out. The title goes in without escaping, so it must hold no quote or backslash.
  const auto answer = [](const std::string& title, const std::string& priority) {
    return R"({"findings":[{"title":")" + title + R"(","body":"b","confidence_score":0.5,)" + priority +
           R"("code_location":{"absolute_file_path":"/f","line_range":{"start":1,"end":2}}}],)"
           R"("overall_correctness":"patch is incorrect","overall_explanation":"e","overall_confidence_score":0.5})";
  };
  struct Case {
    std::string text;
    std::int32_t priority;
  };
  // The tag counts only when the priority is missing or null: a title with P3 and a given priority
  // of 1 stays at 1. Spaces before the tag are allowed. A tag without a digit, as in Px, is
  // treated like no tag and gives 3. The repair also works inside a code fence and in the array
  // form, where null marks the place.
  const Case cases[] = {
      {answer("[P1] Off by one", ""), 1},
      {answer("[P2] Off by one", R"("priority":null,)"), 2},
      {answer("  [P0] Crash", ""), 0},
      {answer("Off by one", ""), 3},
      {answer("[Px] Off by one", R"("priority":null,)"), 3},
      {answer("[P3] Given wins", R"("priority":1,)"), 1},
      {std::string("```json\n") + answer("[P1] Fenced", "") + "\n```", 1},
      {R"([[["[P2] t","b",1,null,["/f",[1,2]]]],"c","e",1])", 2},
  };
  for (const Case& c : cases) {
    const ReviewOutputEvent result = review_output_from_text(c.text);
    // ASSERT, because the next line reads the first finding and the list would be empty had the
    // text been taken as prose.
    ASSERT_EQ(result.findings.size(), 1u) << c.text;
    EXPECT_EQ(result.findings[0].priority, c.priority) << c.text;
    // The explanation equals the whole text only when the answer fell back to prose, so this
    // confirms that it was parsed.
    EXPECT_NE(result.overall_explanation, c.text);
  }
  // The element stays required in the positional form, and a priority that
  // is there must still be an i32.
  EXPECT_TRUE(review_output_from_text(R"([[["[P2] t","b",1,["/f",[1,2]]]],"c","e",1])").findings.empty());
  // The tag does not repair a priority of the wrong type: 1.5 makes the whole answer prose even
  // though the title says P1.
  EXPECT_TRUE(review_output_from_text(answer("[P1] t", R"("priority":1.5,)")).findings.empty());
}

}  // namespace review_test
