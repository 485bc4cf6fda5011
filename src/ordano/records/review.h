#pragma once
// Code reviews: what is to be reviewed (ReviewRequest, the payload of
// "entered_review_mode"), the reviewer's result (ReviewOutputEvent with its
// findings) and the end of a review (ExitedReviewModeEvent, the payload of
// "exited_review_mode").
//
// ReviewTarget is tagged by "type" in lower camel case: "uncommittedChanges"
// (nothing else read: other keys are dropped), "baseBranch" {"branch"},
// "commit" {"sha", "title": written null when absent}, "custom"
// {"instructions"}. A JSON integer 0..3 names the variant by position
// ("invalid value: integer `4`, expected variant index 0 <= i < 4"), a BSON
// integer never does; the positional form is the tag then every field.
// A request leaves "user_facing_hint" out when there is none and holds both
// elements in its positional form.
//
// Scores are 32-bit floats (0.8 is written 0.8 in JSON text and held as
// 0.800000011920929 in a JSON value and in BSON); every key of the result,
// its findings, locations and line ranges is required, "priority"
// included (an i32: 2.0 fails), and lines are u32. "review_output" is
// always written, null when absent.
//
// review_output_from_text reads the reviewer model's free-text answer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct ReviewTarget {
  // The working tree's staged, unstaged and untracked changes.
  struct UncommittedChanges {
    QUENLOR_RECORD(UncommittedChanges)
    bool operator==(const UncommittedChanges&) const = default;
  };
  struct BaseBranch {
    std::string branch;
    QUENLOR_RECORD(BaseBranch, QUENLOR_FIELD(branch, "branch"))
    bool operator==(const BaseBranch&) const = default;
  };
  struct Commit {
    std::string sha;
    std::optional<std::string> title;
    QUENLOR_RECORD(Commit, QUENLOR_FIELD(sha, "sha"), QUENLOR_FIELD(title, "title").null_when_absent().required_in_sequence())
    bool operator==(const Commit&) const = default;
  };
  struct Custom {
    std::string instructions;
    QUENLOR_RECORD(Custom, QUENLOR_FIELD(instructions, "instructions"))
    bool operator==(const Custom&) const = default;
  };

  std::variant<UncommittedChanges, BaseBranch, Commit, Custom> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ReviewTarget", "type", {"uncommittedChanges", "baseBranch", "commit", "custom"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const ReviewTarget&) const = default;
};

struct ReviewRequest {
  static constexpr std::string_view event_tag = "entered_review_mode";

  ReviewTarget target;
  std::optional<std::string> user_facing_hint;  // absent: the session derives one

  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(ReviewRequest, QUENLOR_FIELD(target, "target"), QUENLOR_FIELD(user_facing_hint, "user_facing_hint"))
  bool operator==(const ReviewRequest&) const = default;
};

struct ReviewLineRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // not checked against start
  QUENLOR_RECORD(ReviewLineRange, QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"))
  bool operator==(const ReviewLineRange&) const = default;
};

struct ReviewCodeLocation {
  std::filesystem::path absolute_file_path;
  ReviewLineRange line_range;
  QUENLOR_RECORD(ReviewCodeLocation,
                 QUENLOR_FIELD(absolute_file_path, "absolute_file_path"),
                 QUENLOR_FIELD(line_range, "line_range"))
  bool operator==(const ReviewCodeLocation&) const = default;
};

struct ReviewFinding {
  std::string title;
  std::string body;  // Markdown
  float confidence_score = 0;
  std::int32_t priority = 0;  // 0 most urgent; any i32 is kept
  ReviewCodeLocation code_location;
  QUENLOR_RECORD(ReviewFinding,
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(body, "body"),
                 QUENLOR_FIELD(confidence_score, "confidence_score"),
                 QUENLOR_FIELD(priority, "priority"),
                 QUENLOR_FIELD(code_location, "code_location"))
  bool operator==(const ReviewFinding&) const = default;
};

struct ReviewOutputEvent {
  std::vector<ReviewFinding> findings;
  std::string overall_correctness;
  std::string overall_explanation;
  float overall_confidence_score = 0;
  QUENLOR_RECORD(ReviewOutputEvent,
                 QUENLOR_FIELD(findings, "findings"),
                 QUENLOR_FIELD(overall_correctness, "overall_correctness"),
                 QUENLOR_FIELD(overall_explanation, "overall_explanation"),
                 QUENLOR_FIELD(overall_confidence_score, "overall_confidence_score"))
  bool operator==(const ReviewOutputEvent&) const = default;
};

struct ExitedReviewModeEvent {
  static constexpr std::string_view event_tag = "exited_review_mode";

  std::optional<ReviewOutputEvent> review_output;  // absent: the review ended without one

  static constexpr std::size_t positional_minimum = 1;
  QUENLOR_RECORD(ExitedReviewModeEvent, QUENLOR_FIELD(review_output, "review_output").null_when_absent())
  bool operator==(const ExitedReviewModeEvent&) const = default;
};

// The most text of a reviewer's answer that is parsed; a longer answer is
// taken as prose at once (a model's answer is outside input).
inline constexpr std::size_t kMaxReviewTextBytes = std::size_t{1} << 20;

// The reviewer's answer as JSON text, read as a reader going through the
// text in one pass reads it: one value with white space around it at most,
// "trailing characters" after it or after a record's last element, " at
// line L column C" on every failure. Throws quenlor::codec::CodecError.
// The records' rules hold, except that a finding may leave "priority" out
// or give it as null (the rubric lets the reviewer do so when it cannot
// tell): it then takes the priority its title's "[Pn]" tag names, else 3,
// the least urgent.
ReviewOutputEvent parse_review_output(std::string_view text);

// The result of a reviewer's answer, never failing: the whole text parsed;
// else, when a "{" comes before the last "}", the slice from the first "{"
// to the last "}" parsed; else no findings, an empty verdict, the whole
// text as the explanation and a score of 0. An answer over
// kMaxReviewTextBytes goes straight to that last result.
ReviewOutputEvent review_output_from_text(std::string_view text);

}  // namespace ordano
