// The prompt and the user's name of each review target, the base-branch
// prompt with and without a merge base found in a real repository, and the
// reviewer's base instructions.
#include <gtest/gtest.h>

#include "common/process/capture.h"
#include "ordano/review/review_prompts.h"
#include "support/temp_folder.h"

namespace {

using ordano::ReviewTarget;
using ordano::review::ReviewPromptError;

std::string git_out(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> all{"-c", "user.name=T", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = quenlor::process::run_and_capture({.program = "git", .args = all, .cwd = dir}, {});
  EXPECT_TRUE(run.status && quenlor::process::exit_code_of(*run.status) == 0) << run.err;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

TEST(ReviewPrompt, FixedTargets) {
  test_support::TempFolder dir;
  struct Case {
    ReviewTarget target;
    const char* prompt;
    const char* hint;
  };
  const Case cases[] = {
      {{ReviewTarget::UncommittedChanges{}},
       "Review the current code changes (staged, unstaged, and untracked files) and provide prioritized findings.",
       "current changes"},
      {{ReviewTarget::Commit{"0123456789abcdef", "Fix {sha} x"}},
       "Review the code changes introduced by commit 0123456789abcdef (\"Fix {sha} x\"). Provide prioritized, "
       "actionable findings.",
       "commit 0123456: Fix {sha} x"},
      {{ReviewTarget::Commit{"abc", std::nullopt}},
       "Review the code changes introduced by commit abc. Provide prioritized, actionable findings.",
       "commit abc"},
      {{ReviewTarget::Commit{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt}},
       "Review the code changes introduced by commit \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9. "
       "Provide prioritized, actionable findings.",
       "commit \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {{ReviewTarget::Custom{"  check the locking \n"}}, "check the locking", "check the locking"},
      // A no-break space and an ideographic space are white space too.
      {{ReviewTarget::Custom{"\xC2\xA0 check the locking\xE3\x80\x80"}}, "check the locking", "check the locking"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ordano::review::review_prompt(c.target, dir.path()), c.prompt);
    EXPECT_EQ(ordano::review::user_facing_hint(c.target), c.hint);
  }
  for (const char* blank : {" \n\t ", "\xE3\x80\x80\n\xC2\xA0"}) {
    try {
      ordano::review::review_prompt({ReviewTarget::Custom{blank}}, dir.path());
      ADD_FAILURE() << blank;
    } catch (const ReviewPromptError& e) {
      EXPECT_STREQ(e.what(), "Review prompt cannot be empty");
    }
  }
}

TEST(ReviewPrompt, BaseBranchWithAndWithoutMergeBase) {
  test_support::TempFolder dir;
  const auto repo = dir.folder("r");
  git_out(repo, {"init", "-q", "-b", "main"});
  git_out(repo, {"commit", "-q", "--allow-empty", "-m", "one"});
  const std::string base = git_out(repo, {"rev-parse", "HEAD"});
  git_out(repo, {"checkout", "-q", "-b", "topic"});
  git_out(repo, {"commit", "-q", "--allow-empty", "-m", "two"});

  EXPECT_EQ(ordano::review::review_prompt({ReviewTarget::BaseBranch{"main"}}, repo),
            "Review the code changes against the base branch 'main'. The merge base commit for this comparison is " +
                base + ". Run `git diff " + base +
                "` to inspect the changes relative to main. Provide prioritized, actionable findings.");
  EXPECT_EQ(ordano::review::review_prompt({ReviewTarget::BaseBranch{"gone"}}, repo),
            "Review the code changes against the base branch 'gone'. Start by finding the merge diff between the "
            "current branch and gone's upstream e.g. (`git merge-base HEAD \"$(git rev-parse --abbrev-ref "
            "\"gone@{upstream}\")\"`), then run `git diff` against that SHA to see what changes we would merge into "
            "the gone branch. Provide prioritized, actionable findings.");
  EXPECT_EQ(ordano::review::user_facing_hint({ReviewTarget::BaseBranch{"main"}}), "changes against 'main'");
  // Outside a repository the git error is the failure.
  try {
    ordano::review::review_prompt({ReviewTarget::BaseBranch{"main"}}, dir.path());
    ADD_FAILURE();
  } catch (const ReviewPromptError& e) {
    EXPECT_EQ(std::string(e.what()), "\"" + dir.path().native() + "\" is not a git repository");
  }
}

TEST(ReviewPrompt, RequestHintWinsWhenGiven) {
  test_support::TempFolder dir;
  const auto own = ordano::review::resolve_review_request({{ReviewTarget::UncommittedChanges{}}, ""}, dir.path());
  EXPECT_EQ(own.user_facing_hint, "");
  const auto derived =
      ordano::review::resolve_review_request({{ReviewTarget::Commit{"1234567890", "T"}}, std::nullopt}, dir.path());
  EXPECT_EQ(derived.user_facing_hint, "commit 1234567: T");
  EXPECT_EQ(derived.target, (ReviewTarget{ReviewTarget::Commit{"1234567890", "T"}}));
}

TEST(ReviewRubric, KeepsTheFixedParts) {
  const std::string_view r = ordano::review::kReviewRubric;
  EXPECT_EQ(r.substr(0, 21), "# Review guidelines:\n");
  EXPECT_EQ(r.back(), '\n');
  std::size_t at = 0;
  // In this order.
  for (const char* part : {"HOW MANY FINDINGS TO RETURN:", "GUIDELINES:", "[P0]", "[P3]", "FORMATTING GUIDELINES:",
                           "OUTPUT FORMAT:", "## Output schema  \xE2\x80\x94 MUST MATCH *exactly*", "\"findings\"",
                           "\"code_location\"", "\"overall_correctness\": \"patch is correct\" | \"patch is incorrect\"",
                           "\"overall_confidence_score\""}) {
    const auto found = r.find(part, at);
    ASSERT_NE(found, std::string_view::npos) << part;
    at = found;
  }
}

}  // namespace
