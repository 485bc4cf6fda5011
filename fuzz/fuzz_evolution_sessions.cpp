// libFuzzer target for what evolution sessions read from the web view, from
// files and from models. The first byte picks the reader; the rest is the
// text.
//   0: creation arguments (JSON text): what reads writes back to the same
//      arguments, and the saved settings they carry configure settings that
//      reproduce themselves when configured again;
//   1: a finalization record file: what reads writes text that reads back
//      to the same record;
//   2: a blockify turn's reply: a script that holds the marked blocks, or
//      the reader's failure with its lead-in;
//   3: a prompt: its parse error, and every cut of it, a prefix of whole
//      characters with at most one more (the ellipsis);
//   4: run arguments (JSON text): what reads writes back the same;
//   5: a dialogue record file: what reads writes text that reads back to the
//      same record;
//   6: restore arguments (JSON text): the versions they carry prepared as a
//      population (its programs and ids consistent), the restore checks run
//      over the saved settings and seed metrics;
//   7: statistics arguments (JSON text): what reads writes back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/evolution/create_session.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/evaluation_config.h"
#include "app/evolution/finalization.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/restore.h"
#include "app/evolution/run_records.h"
#include "app/evolution/stats.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace {

using namespace quenlor::app::evolution;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
bool read(std::string_view text, T& out) {
  try {
    out = quenlor::codec::read_json_text<T>(text);
    return true;
  } catch (const quenlor::codec::CodecError&) {
    return false;
  }
}

void creation(std::string_view text) {
  VazozIzuvirCreateSessionParams params;
  if (!read(text, params)) return;
  const std::string written = quenlor::codec::to_json_text(params);
  VazozIzuvirCreateSessionParams again;
  check(read(written, again));
  check(quenlor::codec::to_json_text(again) == written);
  if (!params.evaluation_config) return;
  ZirTradingConfig base;
  base.provider = "vesko";
  const ZirEvaluationSetup first = configure_zir_evaluation(base, params.evaluation_config, false);
  const ZirEvaluationSetup second = configure_zir_evaluation(base, first.evaluation_config, false);
  check(second.evaluation_config == first.evaluation_config);
  check(second.holdout == first.holdout);
  check(second.config == first.config);
}

void finalization(std::string_view text) {
  FinalizationRecord record;
  if (!read(text, record)) return;
  const std::string written = quenlor::codec::to_json_text(record);
  FinalizationRecord again;
  check(read(written, again));
  check(quenlor::codec::to_json_text(again) == written);
}

void blockify(std::string_view text) {
  const BlockifyOutcome outcome = read_blockify_reply(text, "Buy = 1;");
  if (!outcome.script) {
    check(outcome.error.rfind("Failed to parse blockify response as JSON (schema enforced): ", 0) == 0);
    return;
  }
  check(outcome.script->rfind("// === EVOLVE-BLOCK: ", 0) == 0);
  check(outcome.script->ends_with("// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n"));
}

std::size_t scalar_values(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void prompt(std::string_view text) {
  (void)extract_parse_error(text);
  for (std::size_t n = 0; n <= scalar_values(text) + 1 && n < 64; ++n) {
    const std::string cut = truncate(text, n);
    if (n == 0) {
      check(cut.empty());
      continue;
    }
    if (cut == text) continue;
    check(cut.ends_with("\xE2\x80\xA6"));
    const std::string_view kept = std::string_view(cut).substr(0, cut.size() - 3);
    check(text.substr(0, kept.size()) == kept);
    check(scalar_values(kept) == n);
  }
}

void run_arguments(std::string_view text) {
  VazozIzuvirRunIterationsParams params;
  if (!read(text, params)) return;
  check(params.effective_report_interval() >= 1);
  VazozIzuvirRunIterationsParams again;
  const std::string written = quenlor::codec::to_json_text(params);
  check(read(written, again));
  check(quenlor::codec::to_json_text(again) == written);
}

template <class T>
void round_trip(std::string_view text) {
  T record;
  if (!read(text, record)) return;
  const std::string written = quenlor::codec::to_json_text(record);
  T again;
  check(read(written, again));
  check(quenlor::codec::to_json_text(again) == written);
}

void restore(std::string_view text) {
  VazozIzuvirRehydrateSessionParams params;
  if (!read(text, params)) return;
  (void)validate_resume_evaluation_config(params.evaluation_config);
  (void)validate_resume_fitness(params.seed_metrics, true);
  const ZirEvaluationConfigDto saved = params.evaluation_config.value_or(ZirEvaluationConfigDto{});
  const ZirTradingConfig config = configure_zir_evaluation(ZirTradingConfig{}, saved, false).config;
  const auto prepared = prepare_restored_population(params.session_id, params.versions, saved, config);
  if (!prepared) return;
  check(!prepared.value().programs.empty());
  check(prepared.value().programs.size() == prepared.value().version_ids.size());
  for (const auto& [id, entry] : prepared.value().programs) {
    check(prepared.value().version_ids.contains(id.to_string()));
    check(entry.generation <= prepared.value().highest_generation);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      creation(text);
      break;
    case 1:
      finalization(text);
      break;
    case 2:
      blockify(text);
      break;
    case 3:
      prompt(text);
      break;
    case 4:
      run_arguments(text);
      break;
    case 5:
      round_trip<DialogueRecord>(text);
      break;
    case 6:
      restore(text);
      break;
    default:
      round_trip<VazozIzuvirGetStatsParams>(text);
      break;
  }
  return 0;
}
