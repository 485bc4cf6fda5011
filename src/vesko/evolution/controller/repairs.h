/*
 * Each loop asks the evaluator about the candidate and passes a script failure, as text, to
 * request_fix, which gets a patch from the engine and applies it to the caller's object. An error
 * from request_fix ends the loop at once. A fix that could not be used returns nothing, so the
 * next check simply meets the candidate as it then stands. Both loops read max_fix_attempts but
 * count their attempts separately, so fixes spent on quick validation leave the evaluation its
 * full number.
 */
#pragma once
// The evolve step's two repair loops. Both change the candidate in place,
// so that the repaired script is what the step evaluates and inserts; a fix
// that does not apply or leaves an invalid script only uses up an attempt.
//
//   ensure_quick_valid           at most max_fix_attempts + 1 quick checks,
//                                a fix request after each failing one but
//                                the last
//   evaluate_with_bug_fix_retry  infrastructure failures retried twice per
//                                attempt (after 250 ms, then 500 ms) without
//                                a repair; status 401/403 never repaired;
//                                script failures sent for a bug fix
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "vesko/evolution/controller/controller.h"

// g++ 12 takes the frame of an awaitable coroutine inlined into its caller
// for a mismatched allocation (a false positive of its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesko::evolution::controller {

// Multiplied by the number of the retry, so the waits of one attempt add up to at most 750 ms.
inline constexpr std::chrono::milliseconds kInfrastructureRetryStep{250};
// The retry warning below spells this number out as "/2", so the two change together.
inline constexpr std::uint32_t kInfrastructureRetries = 2;

// Matches the wording of the displayed error, so a change to that message also changes which
// failures end the loop without a repair.
inline bool is_authorisation_failure(const error::EvalError& failure) {
  const std::string text = failure.display();
  return text.find("API request failed with status 401") != std::string::npos ||
         text.find("API request failed with status 403") != std::string::npos;
}

// Returns an error only when the engine call or the reading of its reply fails; std::nullopt means
// "check again", not "fixed".
template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<std::optional<error::EvolutionError>> EvolutionController<D, M>::request_fix(
    Content& candidate, const std::string& system, const std::string& failure, std::string_view unapplied_log,
    std::string_view invalid_log) {
  // Built from the candidate as it is now, since an earlier fix may have changed it, and used both
  // to ask for the reply and to read it.
  const quenlor::codec::JsonValue schema = content_patch_output_schema(candidate);
  error::Result<std::string> reply =
      co_await generate_mutation(system, domain_.prompt_builder().bug_fix_prompt(candidate, failure), schema);
  if (!reply) co_return std::move(reply).error();
  error::Result<traits::ContentPatch> fix = co_await parse_bug_fix_response(reply.value(), schema);
  if (!fix) co_return std::move(fix).error();
  // Validation runs only once the patch has applied. Neither failure is returned, because the
  // caller's next check decides whether the candidate will do.
  if (auto unapplied = candidate.apply_patch(fix.value())) {
    quenlor::log::warn(std::string(unapplied_log) + unapplied->display());
  } else if (auto invalid = candidate.validate()) {
    quenlor::log::warn(std::string(invalid_log) + invalid->display());
  }
  co_return std::nullopt;
}

// With max_fix_attempts = 2 the checks run at a = 0, 1 and 2, with fix requests after the first
// two; a third failure is returned as a validation error. With 0 there is one check and no fix.
template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<std::optional<error::EvolutionError>> EvolutionController<D, M>::ensure_quick_valid(
    Content& candidate, const std::string& system) {
  const std::uint32_t max = config_.max_fix_attempts;
  for (std::uint32_t a = 0;; ++a) {
    std::string failure;
    error::Result<bool, error::EvalError> valid = co_await domain_.evaluator().quick_validate(candidate);
    if (valid) {
      if (valid.value()) co_return std::nullopt;
      failure = "quick_validate returned false";
    } else {
      failure = valid.error().display();
    }
    // Tested before the request, so no engine call is spent on a fix that would never be checked.
    if (a >= max) co_return error::EvolutionError(error::ValidationError::invalid(std::move(failure)));
    quenlor::log::warn("Quick validation failed (attempt " + std::to_string(a + 1) + "/" +
                       std::to_string(static_cast<std::uint64_t>(max) + 1) + "): " + failure + ". Requesting fix...");
    if (auto stop = co_await request_fix(candidate, system, failure, "Failed to apply quick-validation fix patch: ",
                                         "Quick-validation fix produced invalid content: ")) {
      co_return stop;
    }
  }
}

// The outer loop counts versions of the script, the inner one repeats the same version after
// infrastructure failures. With max_fix_attempts = 1 there are at most two versions of three
// evaluations each, six in all.
template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<traits::EvaluationMetrics>> EvolutionController<D, M>::evaluate_with_bug_fix_retry(
    Content& candidate, const std::string& system) {
  using error::EvolutionError;
  const std::uint32_t max = config_.max_fix_attempts;
  // Widened to 64 bits first, as 4294967295 + 1 would wrap to 0 in 32 bits.
  const std::string total = std::to_string(static_cast<std::uint64_t>(max) + 1);
  Content error_content = candidate;
  std::optional<error::EvalError> last;
  for (std::uint32_t a = 0; a <= max; ++a) {
    // Starts again for each version, so a repaired script gets its own two retries.
    std::uint32_t t = 0;
    for (;;) {
      error::Result<traits::EvaluationMetrics, error::EvalError> metrics =
          co_await domain_.evaluator().evaluate(candidate);
      if (metrics) {
        if (a > 0) quenlor::log::debug("Evaluation succeeded on retry attempt " + std::to_string(a) + " after bug fix");
        co_return std::move(metrics).value();
      }
      const error::EvalError failure = metrics.error();
      // Asked before the authorisation test, so a 401 that counts as transient is retried instead
      // of ending the step at once.
      if (is_transient_evaluation_failure(failure)) {
        if (t < kInfrastructureRetries) {
          ++t;
          quenlor::log::warn("Retrying unchanged candidate after evaluation infrastructure failure (" +
                             std::to_string(t) + "/2)");
          // t has already been raised, so the first wait is one step and not zero. The coroutine
          // is suspended meanwhile and leaves its executor free for other work.
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kInfrastructureRetryStep * t);
          co_await timer.async_wait(boost::asio::use_awaitable);
          continue;
        }
        co_return EvolutionError(EvolutionError::EvaluationWithContent{failure, std::string(content_text(candidate))});
      }
      if (is_authorisation_failure(failure)) {
        co_return EvolutionError(EvolutionError::EvaluationWithContent{failure, std::string(content_text(candidate))});
      }
      // Copied before request_fix can change the candidate, so the text kept is the one that
      // failed with this error.
      last = failure;
      error_content = candidate;
      if (a >= max) {
        quenlor::log::warn("Evaluation failed after " + total + " attempts. Last error: " + failure.display());
        co_return EvolutionError(
            EvolutionError::EvaluationWithContent{failure, std::string(content_text(error_content))});
      }
      quenlor::log::warn("Evaluation failed (attempt " + std::to_string(a + 1) + "/" + total + "): " +
                         failure.display() + ". Requesting bug fix...");
      if (auto stop = co_await request_fix(candidate, system, failure.display(), "Failed to apply bug fix patch: ",
                                           "Bug fix produced invalid code: ")) {
        co_return std::move(*stop);
      }
      // Leaves only the inner loop; the next pass of the outer one evaluates the candidate after
      // the fix.
      break;
    }
  }
  co_return EvolutionError(EvolutionError::EvaluationWithContent{
      last.value_or(error::EvalError::failed("unknown error")), std::string(content_text(error_content))});
}

}  // namespace vesko::evolution::controller

#pragma GCC diagnostic pop
