#pragma once
// What a review asks of the reviewer and how the user sees it named:
//
//   ResolvedReviewRequest r = resolve_review_request(request, cwd);
//   // r.prompt: the reviewer's input; r.user_facing_hint: "commit 1234567: Fix x"
//
// A base-branch review asks git for the merge base of HEAD and the branch;
// without one the prompt tells the reviewer to find it. kReviewRubric is the
// reviewer's base instructions: what to flag, how to write it, and the JSON
// answer the review reader parses.
//
// Errors: ReviewPromptError ("Review prompt cannot be empty", or the text of
// the git failure).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordano/records/review.h"

namespace ordano::review {

class ReviewPromptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ResolvedReviewRequest {
  ReviewTarget target;
  std::string prompt;
  std::string user_facing_hint;
};

std::string review_prompt(const ReviewTarget& target, const std::filesystem::path& cwd);
std::string user_facing_hint(const ReviewTarget& target);
ResolvedReviewRequest resolve_review_request(ReviewRequest request, const std::filesystem::path& cwd);

extern const std::string_view kReviewRubric;

}  // namespace ordano::review
