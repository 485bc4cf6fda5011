/*
 * Sends prompts to the engine and turns the replies into content patches. generate_mutation makes
 * the single call, and the two parsing coroutines build on it: one loops over corrections for the
 * main mutation, the other handles a repair reply with a local extraction first. Questions from
 * the model travel as errors, so they leave each of these coroutines by the same path as a failed
 * call.
 */
#pragma once
// The controller's engine calls: every prompt ends with the user-dialogue
// reference; a reply may stop the run with a question; the main mutation is
// sent back for correction while it is not JSON or does not parse, at most
// max_json_retries times in all; a repair reply gets one correction.
#include <string>
#include <utility>
#include <variant>

#include "common/log/log.h"
#include "vesko/evolution/controller/controller.h"

// g++ 12 takes the frame of an awaitable coroutine inlined into its caller
// for a mismatched allocation (a false positive of its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesko::evolution::controller {

// A correction's reply into `reply`: its text, or the raw output of a reply
// that was not JSON (logged after `not_json_log`); another error is returned.
inline std::optional<error::EvolutionError> take_corrected_reply(error::Result<std::string> corrected,
                                                                 std::string& reply, const std::string& not_json_log) {
  if (corrected) {
    reply = std::move(corrected).value();
    return std::nullopt;
  }
  const auto* not_json = std::get_if<error::EvolutionError::MutationEngineJsonError>(&corrected.error().value());
  // A question found by generate_mutation also arrives here as an error, and returning it makes
  // the caller stop instead of asking for another correction.
  if (not_json == nullptr) return std::move(corrected).error();
  quenlor::log::warn(not_json_log + not_json->error);
  reply = not_json->raw_output;
  return std::nullopt;
}

// Adds the dialogue reference, built from the current user guidance, to the user prompt and makes
// one engine call. An engine error is passed through unchanged, so callers can still tell a
// non-JSON reply from other failures.
template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<std::string>> EvolutionController<D, M>::generate_mutation(
    const std::string& system, const std::string& user, const quenlor::codec::JsonValue& schema) {
  const std::string prompt = user + "\n\n" + dialogue_reference(user_guidance_);
  error::Result<std::string> reply = co_await engine_.generate_with_schema(system, prompt, schema);
  if (!reply) co_return std::move(reply).error();
  if (auto question = check_mutation_question(reply.value())) co_return std::move(*question);
  co_return reply;
}

template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<traits::ContentPatch>> EvolutionController<D, M>::generate_with_json_retry(
    const std::string& system, const std::string& user, const Content& parent) {
  using error::EvolutionError;
  auto& builder = domain_.prompt_builder();
  const std::uint32_t max = config_.max_json_retries;
  // Counts the first call too, so with max 2 the log reads 1/3 and 2/3. Widening before the
  // addition keeps the largest 32-bit limit from wrapping to 0.
  const std::string total = std::to_string(static_cast<std::uint64_t>(max) + 1);
  const quenlor::codec::JsonValue schema = content_patch_output_schema(parent);
  // One budget for both phases: with max 2, a non-JSON first reply uses one correction and leaves
  // one for parse failures, so the engine is called at most three times. With max 0 the first
  // reply is final.
  std::uint32_t n = 0;
  std::string reply;
  {
    error::Result<std::string> first = co_await generate_mutation(system, user, schema);
    if (first) {
      reply = std::move(first).value();
    } else {
      const auto* not_json = std::get_if<EvolutionError::MutationEngineJsonError>(&first.error().value());
      if (not_json == nullptr) co_return std::move(first).error();
      // With no corrections left, the engine's JSON error is reported as a parse error.
      if (n >= max) co_return EvolutionError(error::ParseError::invalid_json(not_json->error));
      ++n;
      quenlor::log::warn("JSON correction attempt " + std::to_string(n) + "/" + total + ": LLM returned invalid JSON (" +
                         not_json->error + "), requesting fix...");
      error::Result<std::string> corrected =
          co_await generate_mutation(system, builder.json_correction_prompt(not_json->raw_output, not_json->error), schema);
      // Raw output that is still not JSON does not end the run here. It becomes the reply, and the
      // loop below tries to parse it and may spend another correction.
      if (auto failure = take_corrected_reply(std::move(corrected), reply,
                                              "Correction attempt " + std::to_string(n) + " still returned invalid JSON: ")) {
        co_return std::move(*failure);
      }
    }
  }
  for (;;) {
    // generate_mutation checks the replies that succeed. Raw output taken from a non-JSON error
    // has not been checked yet, so a question in it would be missed without this line.
    if (auto question = check_mutation_question(reply)) co_return std::move(*question);
    error::Result<traits::ContentPatch, error::ParseError> parsed = builder.parse_response(reply);
    if (parsed) {
      if (n > 0) quenlor::log::debug("JSON parsing succeeded after " + std::to_string(n) + " correction attempt(s)");
      co_return std::move(parsed).value();
    }
    const error::ParseError failure = parsed.error();
    if (n >= max) {
      quenlor::log::warn("JSON parsing failed after " + std::to_string(n) + " correction attempts. Last error: " +
                         failure.display());
      co_return EvolutionError(failure);
    }
    ++n;
    quenlor::log::warn("JSON correction attempt " + std::to_string(n) + "/" + total + ": parse failed (" +
                       failure.display() + "), requesting fix...");
    // The correction prompt takes the place of the user prompt and quotes the latest reply, not
    // the first. It is built before `reply` is overwritten below.
    error::Result<std::string> corrected =
        co_await generate_mutation(system, builder.json_correction_prompt(reply, failure.display()), schema);
    if (auto stop = take_corrected_reply(std::move(corrected), reply,
                                         "Correction attempt " + std::to_string(n) + " returned invalid JSON: ")) {
      co_return std::move(*stop);
    }
  }
}

// Tries the cheap ways first: the whole reply, then JSON cut out of it, and an engine call only
// when both fail.
template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<traits::ContentPatch>> EvolutionController<D, M>::parse_bug_fix_response(
    const std::string& reply, const quenlor::codec::JsonValue& schema) {
  auto& builder = domain_.prompt_builder();
  if (auto question = check_mutation_question(reply)) co_return std::move(*question);
  error::Result<traits::ContentPatch, error::ParseError> parsed = builder.parse_response(reply);
  if (parsed) co_return std::move(parsed).value();
  const error::ParseError failure = parsed.error();
  quenlor::log::warn("Bug fix response parsing failed: " + failure.display() + ". Attempting extraction...");
  // Helps when prose surrounds the object. If the extracted text does not parse either, the
  // correction below still reports the failure of the full reply.
  if (const std::optional<std::string> found = extract_json_from_response(reply)) {
    error::Result<traits::ContentPatch, error::ParseError> extracted = builder.parse_response(*found);
    if (extracted) {
      quenlor::log::debug("Successfully extracted and parsed JSON from bug fix response");
      co_return std::move(extracted).value();
    }
  }
  error::Result<std::string> corrected =
      co_await generate_mutation(builder.system_prompt(), builder.json_correction_prompt(reply, failure.display()), schema);
  // This is the last chance: a non-JSON error is returned as it is, and the corrected reply is
  // parsed once without extraction.
  if (!corrected) co_return std::move(corrected).error();
  error::Result<traits::ContentPatch, error::ParseError> again = builder.parse_response(corrected.value());
  if (!again) co_return error::EvolutionError(again.error());
  co_return std::move(again).value();
}

}  // namespace vesko::evolution::controller

#pragma GCC diagnostic pop
