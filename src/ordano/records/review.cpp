#include "ordano/records/review.h"

#include <charconv>

namespace ordano {

namespace {

// The reviewer's answer as the rubric allows it: a finding may leave its
// priority out or give it as null when the reviewer cannot tell. Otherwise
// the records' own rules, under their own names.
namespace answer {

struct ReviewFinding {
  std::string title;
  std::string body;
  float confidence_score = 0;
  std::optional<std::int32_t> priority;
  ReviewCodeLocation code_location;
  QUENLOR_RECORD(ReviewFinding, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(body, "body"),
                 QUENLOR_FIELD(confidence_score, "confidence_score"),
                 QUENLOR_FIELD(priority, "priority").required_in_sequence(),
                 QUENLOR_FIELD(code_location, "code_location"))
};

struct ReviewOutputEvent {
  std::vector<ReviewFinding> findings;
  std::string overall_correctness;
  std::string overall_explanation;
  float overall_confidence_score = 0;
  QUENLOR_RECORD(ReviewOutputEvent, QUENLOR_FIELD(findings, "findings"),
                 QUENLOR_FIELD(overall_correctness, "overall_correctness"),
                 QUENLOR_FIELD(overall_explanation, "overall_explanation"),
                 QUENLOR_FIELD(overall_confidence_score, "overall_confidence_score"))
};

}  // namespace answer

// The least urgent priority of the rubric's scale (P0 to P3).
constexpr std::int32_t kLowestPriority = 3;

// The priority a title's leading tag names ("[P1] Off by one" gives 1).
std::optional<std::int32_t> priority_tag(std::string_view title) {
  const std::size_t start = title.find_first_not_of(" \t");
  if (start == std::string_view::npos || title.substr(start, 2) != "[P") return std::nullopt;
  const std::string_view rest = title.substr(start + 2);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != ']') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

ReviewOutputEvent parse_review_output(std::string_view text) {
  answer::ReviewOutputEvent read = quenlor::codec::read_json_text_in_one_pass<answer::ReviewOutputEvent>(text);
  ReviewOutputEvent result;
  result.findings.reserve(read.findings.size());
  for (auto& finding : read.findings) {
    // A finding always holds a priority: the one given, else the title's.
    const std::int32_t priority =
        finding.priority ? *finding.priority : priority_tag(finding.title).value_or(kLowestPriority);
    result.findings.push_back(ReviewFinding{std::move(finding.title), std::move(finding.body), finding.confidence_score,
                                            priority, std::move(finding.code_location)});
  }
  result.overall_correctness = std::move(read.overall_correctness);
  result.overall_explanation = std::move(read.overall_explanation);
  result.overall_confidence_score = read.overall_confidence_score;
  return result;
}

ReviewOutputEvent review_output_from_text(std::string_view text) {
  if (text.size() <= kMaxReviewTextBytes) {
    try {
      return parse_review_output(text);
    } catch (const quenlor::codec::CodecError&) {
    }
    const std::size_t first = text.find('{');
    const std::size_t last = text.rfind('}');
    if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
      try {
        return parse_review_output(text.substr(first, last - first + 1));
      } catch (const quenlor::codec::CodecError&) {
      }
    }
  }
  ReviewOutputEvent prose;
  prose.overall_explanation = std::string(text);
  return prose;
}

}  // namespace ordano
