#include "ordano/review/review_prompts.h"

#include <optional>
#include <variant>

#include "common/codec/utf8.h"
#include "common/overloaded.h"
#include "ordano/common/unicode_text.h"
#include "ordano/git/git_error.h"
#include "ordano/git/repository.h"

namespace ordano::review {

namespace {

constexpr std::string_view kUncommittedPrompt =
    "Review the current code changes (staged, unstaged, and untracked files) and provide prioritized findings.";
constexpr std::string_view kBaseBranchPrompt =
    "Review the code changes against the base branch '{baseBranch}'. The merge base commit for this comparison is "
    "{mergeBaseSha}. Run `git diff {mergeBaseSha}` to inspect the changes relative to {baseBranch}. Provide "
    "prioritized, actionable findings.";
constexpr std::string_view kBaseBranchWithoutMergeBasePrompt =
    "Review the code changes against the base branch '{branch}'. Start by finding the merge diff between the current "
    "branch and {branch}'s upstream e.g. (`git merge-base HEAD \"$(git rev-parse --abbrev-ref "
    "\"{branch}@{upstream}\")\"`), then run `git diff` against that SHA to see what changes we would merge into the "
    "{branch} branch. Provide prioritized, actionable findings.";
constexpr std::string_view kCommitWithTitlePrompt =
    "Review the code changes introduced by commit {sha} (\"{title}\"). Provide prioritized, actionable findings.";
constexpr std::string_view kCommitPrompt =
    "Review the code changes introduced by commit {sha}. Provide prioritized, actionable findings.";

// Every occurrence of `from` replaced by `to`, the inserted text not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The first seven characters (not bytes) of a commit id, or all of it.
std::string short_sha(std::string_view sha) {
  std::size_t at = 0;
  for (int chars = 0; chars < 7 && at < sha.size(); ++chars) {
    const auto* p = reinterpret_cast<const unsigned char*>(sha.data() + at);
    const std::size_t len = quenlor::codec::utf8_sequence_length(p, p + (sha.size() - at));
    at += len == 0 ? 1 : len;
  }
  return std::string(sha.substr(0, at));
}

}  // namespace

std::string review_prompt(const ReviewTarget& target, const std::filesystem::path& cwd) {
  return std::visit(
      quenlor::Overloaded{
          [](const ReviewTarget::UncommittedChanges&) { return std::string(kUncommittedPrompt); },
          [&](const ReviewTarget::BaseBranch& b) {
            std::optional<std::string> merge_base;
            try {
              merge_base = git::merge_base_with_head(cwd, b.branch);
            } catch (const git::GitToolingError& e) {
              throw ReviewPromptError(e.what());
            }
            if (merge_base) {
              return replace_all(replace_all(std::string(kBaseBranchPrompt), "{baseBranch}", b.branch),
                                 "{mergeBaseSha}", *merge_base);
            }
            return replace_all(std::string(kBaseBranchWithoutMergeBasePrompt), "{branch}", b.branch);
          },
          [](const ReviewTarget::Commit& c) {
            if (c.title) {
              return replace_all(replace_all(std::string(kCommitWithTitlePrompt), "{sha}", c.sha), "{title}", *c.title);
            }
            return replace_all(std::string(kCommitPrompt), "{sha}", c.sha);
          },
          [](const ReviewTarget::Custom& c) {
            const auto trimmed = trim_unicode_white_space(c.instructions);
            if (trimmed.empty()) throw ReviewPromptError("Review prompt cannot be empty");
            return std::string(trimmed);
          },
      },
      target.value);
}

std::string user_facing_hint(const ReviewTarget& target) {
  return std::visit(
      quenlor::Overloaded{
          [](const ReviewTarget::UncommittedChanges&) { return std::string("current changes"); },
          [](const ReviewTarget::BaseBranch& b) { return "changes against '" + b.branch + "'"; },
          [](const ReviewTarget::Commit& c) {
            return "commit " + short_sha(c.sha) + (c.title ? ": " + *c.title : std::string());
          },
          [](const ReviewTarget::Custom& c) { return std::string(trim_unicode_white_space(c.instructions)); },
      },
      target.value);
}

ResolvedReviewRequest resolve_review_request(ReviewRequest request, const std::filesystem::path& cwd) {
  std::string prompt = review_prompt(request.target, cwd);
  std::string hint = request.user_facing_hint ? std::move(*request.user_facing_hint) : user_facing_hint(request.target);
  return {std::move(request.target), std::move(prompt), std::move(hint)};
}

}  // namespace ordano::review
