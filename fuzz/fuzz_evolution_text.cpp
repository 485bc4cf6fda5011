// libFuzzer target for what the evolution engine reads from models and
// saved runs. The first byte picks the reader; the rest is the text.
//   0: a script's EVOLVE-BLOCK markers: the spans lie in the text in order
//      and hold the bodies; replacing every body keeps the blocks, the
//      markers and the text outside the bodies; the fingerprint ignores
//      white space added at the ends.
//   1: a model reply: the JSON object found in it, the summary reply,
//      whose failures quote at most 200 bytes of whole characters, the
//      question to the user (trimmed, 1 to 2000 characters, or the format
//      error), and the lines of a scripted engine's replies file.
//   2: the saved records (metrics, patch, settings, program entry): what
//      reads writes text that reads back to the same record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/codec/codec_error.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "vesko/evolution/config.h"
#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/controller/helpers.h"
#include "vesko/evolution/controller/replies.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/engines/scripted_engine.h"
#include "vesko/evolution/experience/summary.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/traits.h"

namespace {

namespace evolution = vesko::evolution;
using evolution::content::EvolveBlockScript;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_markers(std::string_view text) {
  const auto blocks = evolution::content::evolve_block_script::extract_blocks_with_spans(text);
  std::size_t previous_end = 0;
  for (const auto& block : blocks) {
    check(block.region_start >= previous_end && block.region_start < block.body_start);
    check(block.body_start <= block.body_end && block.body_end < block.region_end && block.region_end <= text.size());
    check(text[block.body_start - 1] == '\n');
    check(text.substr(block.body_start, block.body_end - block.body_start) == block.block.content);
    previous_end = block.region_end;
  }
  EvolveBlockScript script{std::string(text)};
  evolution::traits::ContentPatch patch;
  for (const auto& block : blocks) patch.blocks[block.block.name] = "x = 1";
  const auto failure = script.apply_patch(patch);
  check(failure.has_value() == blocks.empty());
  const auto patched = evolution::content::evolve_block_script::extract_blocks_with_spans(script.text());
  if (!blocks.empty()) {
    check(patched.size() == blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      check(patched[i].block.name == blocks[i].block.name);
      check(text.substr(blocks[i].region_start, blocks[i].body_start - blocks[i].region_start) ==
            std::string_view(script.text()).substr(patched[i].region_start,
                                                   patched[i].body_start - patched[i].region_start));
    }
  }
  check(evolution::controller::content_fingerprint(text) ==
        evolution::controller::content_fingerprint(" \t" + std::string(text) + "\r\n"));
}

void check_reply(std::string_view text) {
  if (const auto json = evolution::controller::extract_json_from_response(text)) {
    check(!json->empty() && json->front() == '{');
  }
  if (const auto stop = evolution::controller::check_mutation_question(text)) {
    using Question = evolution::error::EvolutionError::NeedsUserInput;
    if (const auto* question = std::get_if<Question>(&stop->value())) {
      check(!question->question.empty());
      check(evolution::controller::character_count(question->question) <= evolution::controller::kMaxQuestionChars);
      check(evolution::controller::trim_white_space(question->question) == question->question);
    } else {
      check(stop->display() == "failed to parse mutation output: invalid format: " +
                                   std::string(evolution::controller::kQuestionFormatText));
    }
  }
  const auto replies = evolution::engines::read_scripted_replies(text);
  if (replies.ok()) {
    check(replies.value().size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  } else {
    check(replies.error().rfind("line ", 0) == 0);
  }
  const auto parsed = evolution::experience::parse_summary_response(text);
  if (parsed.ok()) {
    const std::string written = quenlor::codec::to_json_text(parsed.value());
    check(quenlor::codec::read_json_text<evolution::experience::ParsedSummary>(written) == parsed.value());
  } else {
    check(quenlor::codec::is_valid_utf8(parsed.error()) || !quenlor::codec::is_valid_utf8(text));
  }
}

template <class T>
void check_round_trip(std::string_view text) {
  T value;
  try {
    value = quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const std::string written = quenlor::codec::to_json_text(value);
  try {
    const T again = quenlor::codec::read_json_text<T>(written);
    check(quenlor::codec::to_json_text(again) == written);
  } catch (const quenlor::codec::CodecError&) {
    // A number read from the text may be written as null only when it is
    // not finite, which JSON text cannot give: every read value reads back.
    std::abort();
  }
}

void check_records(std::string_view text) {
  check_round_trip<evolution::traits::EvaluationMetrics>(text);
  check_round_trip<evolution::traits::ContentPatch>(text);
  check_round_trip<evolution::config::EvolutionConfig>(text);
  check_round_trip<evolution::experience::ExperienceConfig>(text);
  check_round_trip<evolution::database::ProgramEntry<EvolveBlockScript>>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: check_markers(text); break;
    case 1: check_reply(text); break;
    default: check_records(text); break;
  }
  return 0;
}
