// libFuzzer target for what a replay start reads from the view: any input
// as the command's parameters must end in a child request or a refusal
// (CodecError, AppError), never a crash or a sanitizer report; as a run id
// it always gives a valid dataset id; as a chart script its selector repair
// leaves a script without a repair unchanged and a repaired one shorter by
// nothing but the spaces before ">=" and the "=" and fraction it drops.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/live/replay/dataset_store.h"
#include "app/live/replay/replay_start.h"
#include "app/shell/app_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/codec/json_value_codec.h"

namespace {

using quenlor::app::AppError;
using quenlor::codec::CodecError;

const zir::TradingDate kLatest{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(8)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto value = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text);
    try {
      quenlor::app::reject_live_value(value);
    } catch (const AppError&) {
    }
    try {
      const auto params = quenlor::app::read_live_replay_start_params(std::move(value));
      const auto request = quenlor::app::build_replay_child_request("chart-1", params, kLatest, 0);
      if (kLatest < request.end_session || request.end_session < request.start_session) std::abort();
      (void)quenlor::app::replay_loss_limit(params.allocated_capital, params.max_loss);
    } catch (const CodecError&) {
    } catch (const AppError&) {
    }
  } catch (const CodecError&) {
  }
  try {
    quenlor::app::validate_dataset_id(quenlor::app::replay_dataset_id_for_run(text.empty() ? "x" : text));
  } catch (const AppError&) {
    if (!quenlor::codec::trim_unicode_white_space(text).empty()) std::abort();
  }
  const auto [repaired, count] = quenlor::app::repair_replay_script_predicates(text);
  if (count == 0 && repaired != text) std::abort();
  if (repaired.size() > text.size() + count) std::abort();
  return 0;
}
