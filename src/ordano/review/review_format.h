#pragma once
// The reviewer's answer as the text the session records and shows when a
// review ends: the overall explanation, then the findings block
//
//   Review comment:
//
//   - [P1] Fix x — /w/f.rs:3-5
//     the body, indented
//
// or "Reviewer failed to output a response." when there is neither.

#include <string>
#include <vector>

#include "ordano/records/review.h"

namespace ordano::review {

std::string render_review_output_text(const ReviewOutputEvent& output);
// Called with at least one finding.
std::string format_review_findings_block(const std::vector<ReviewFinding>& findings);

}  // namespace ordano::review
